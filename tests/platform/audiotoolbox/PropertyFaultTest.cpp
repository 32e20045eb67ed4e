// Injected property faults: the audio file service answers the injected status until the
// fault is lifted, for that property only, and leaves the caller's data alone.
#include <gtest/gtest.h>

#include "AudioToolboxTestSupport.h"
#include "support/TestSupport.h"

using namespace platform;

TEST(AudioFilePropertyFault, AnswersTheInjectedStatusUntilLifted) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("source.wav");
    const std::string mp3 = dir.file("tagged.mp3");
    ASSERT_TRUE(attest::WriteWav(wav, attest::MakeSignal(44100, 2, 16, 44100), 16));
    // The title tag gives the info dictionary an entry to return, so the last call in this test
    // can show that the real answer is back.
    ASSERT_TRUE(attest::Ffmpeg("-i " + testsupport::shellQuote(wav) + " -metadata title=T -c:a libmp3lame " +
                               testsupport::shellQuote(mp3)));
    attest::Reader reader(mp3);
    ASSERT_EQ(reader.status(), noErr);
    AudioFileID file = nullptr;
    UInt32 size = sizeof file;
    ASSERT_EQ(ExtAudioFileGetProperty(reader.ref(), kExtAudioFileProperty_AudioFile, &size, &file), noErr);

    AudioFileSimulatePropertyFault(kAudioFilePropertyInfoDictionary, kAudioFileUnsupportedPropertyError);
    // One entry put here beforehand shows interference: a failing call that cleared the dictionary
    // or added to it would change the size from 1.
    AudioFileInfoDictionary info{{"untouched", L"yes"}};
    size = sizeof info;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info),
              kAudioFileUnsupportedPropertyError);
    EXPECT_EQ(info.size(), 1u);
    // Other properties answer as before.
    UInt32 bitRate = 0;
    // The size argument goes in by pointer, so it is set afresh for the type of each property
    // before the call.
    size = sizeof bitRate;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyBitRate, &size, &bitRate), noErr);
    EXPECT_GT(bitRate, 0u);

    // Injecting noErr is how a fault is lifted. The call names only the property, not a file, so
    // the fault is not bound to this handle.
    AudioFileSimulatePropertyFault(kAudioFilePropertyInfoDictionary, noErr);
    size = sizeof info;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyInfoDictionary, &size, &info), noErr);
    EXPECT_EQ(info[std::string("title")], L"T");
}
