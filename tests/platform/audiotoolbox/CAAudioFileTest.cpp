// The audio file utility class: each failing step throws its own message with the
// platform status, and a file appears at its path only when it was closed successfully.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "AudioToolboxTestSupport.h"
#include "platform/audiotoolbox/CAAudioFile.h"
#include "support/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

AudioStreamBasicDescription LosslessFormat(UInt32 channels) {
    AudioStreamBasicDescription f;
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatAppleLossless;
    f.mFormatFlags = kAppleLosslessFormatFlag_16BitSourceData;
    f.mChannelsPerFrame = channels;
    UInt32 size = sizeof f;
    // The caller fills in format, flags, rate and channels, and this call completes the rest, such
    // as the 4096 frames per packet that a later test reads back.
    EXPECT_EQ(AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, 0, nullptr, &size, &f), noErr);
    return f;
}

// The folder must already exist, or the checks here fail. The case with a missing folder therefore
// builds its FSRef directly.
FSRef Folder(const std::string& path) {
    FSRef ref;
    Boolean isFolder = false;
    EXPECT_EQ(FSPathMakeRef(path.c_str(), &ref, &isFolder), noErr);
    EXPECT_TRUE(isFolder);
    return ref;
}

// Writes `frames` frames of 16-bit stereo silence ramps through the interleaved client format.
void WriteFrames(CAAudioFile& file, UInt32 frames) {
    std::vector<int16_t> samples(size_t(frames) * 2);
    // The product outgrows 16 bits and wraps on the cast: index 885 gives 32745 and index 886
    // gives -32754, so the samples form a repeating sawtooth.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    // Two channels in one buffer, 4 bytes for each frame. The list only points at the local
    // samples, so Write has to be done with them when it returns.
    list.mBuffers[0] = AudioBuffer{2, UInt32(samples.size() * 2), samples.data()};
    file.Write(frames, &list);
}

TEST(CAAudioFile, EachFailingStepThrowsItsMessageAndLeavesNothing) {
    testsupport::TempDir dir;
    const auto stereo = LosslessFormat(2);
    const auto client = attest::ClientFormat(44100, 2, 16, true);
    struct Case {
        // Message and status together identify the step that failed: three rows share the same
        // message and differ only in the status.
        const char* message;
        OSStatus status;
        std::function<void(CAAudioFile&)> steps;
    } cases[] = {
        {"ExtAudioFileCreateWithURL failed", kAudio_FileNotFoundError,
         [&](CAAudioFile& f) { f.CreateNew(FSRef{dir.file("missing")}, "a.m4a", kAudioFileM4AType, stereo, nullptr); }},
        {"ExtAudioFileCreateWithURL failed", kAudio_ParamError,
         [&](CAAudioFile& f) { f.CreateNew(Folder(dir.path()), "../a.m4a", kAudioFileM4AType, stereo, nullptr); }},
        {"ExtAudioFileCreateWithURL failed", kAudioFileUnsupportedFileTypeError,
         [&](CAAudioFile& f) { f.CreateNew(Folder(dir.path()), "a.caf", FourCC("caff"), stereo, nullptr); }},
        {"Couldn't set file's channel layout", kExtAudioFileError_InvalidChannelMap,
         [&](CAAudioFile& f) {
             f.CreateNew(Folder(dir.path()), "a.m4a", kAudioFileM4AType, stereo, nullptr);
             // A mono layout does not fit the stereo file.
             f.SetFileChannelLayout(CAAudioChannelLayout::ForChannels(1));
         }},
        {"Couldn't set client format", kExtAudioFileError_InvalidDataFormat,
         [&](CAAudioFile& f) {
             f.CreateNew(Folder(dir.path()), "a.m4a", kAudioFileM4AType, stereo, nullptr);
             // The file was created at 44100 Hz, so a client rate of 48000 is refused.
             f.SetClientFormat(attest::ClientFormat(48000, 2, 16, true));
         }},
        {"Couldn't set client channel layout", kExtAudioFileError_InvalidChannelMap,
         [&](CAAudioFile& f) {
             f.CreateNew(Folder(dir.path()), "a.m4a", kAudioFileM4AType, stereo, nullptr);
             const auto layout = CAAudioChannelLayout::ForChannels(3);
             f.SetClientFormat(client, &layout);
         }},
        {"Couldn't write audio file", kExtAudioFileError_NonPCMClientFormat,
         [&](CAAudioFile& f) {
             f.CreateNew(Folder(dir.path()), "a.m4a", kAudioFileM4AType, stereo, nullptr);
             // No client format has been set, so the write itself is what fails.
             WriteFrames(f, 10);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CAAudioFile file;
        try {
            c.steps(file);
            ADD_FAILURE() << "nothing thrown";
        } catch (const CAXException& e) {
            EXPECT_EQ(e.GetOperation(), c.message);
            EXPECT_EQ(e.GetError(), c.status) << e.Describe();
        }
        // Called in each case, including those where CreateNew threw and no file was ever opened,
        // so Abandon must tolerate that.
        file.Abandon();
        EXPECT_FALSE(file.IsOpen());
        // Holds also for the rows in which CreateNew succeeded: an abandoned file leaves neither
        // its final name nor a temporary one.
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(CAAudioFile, FailureToPutTheFinishedFileInPlaceIsThrownAtClose) {
    testsupport::TempDir dir;
    const std::string folder = dir.file("gone");
    fs::create_directory(folder);
    CAAudioFile file;
    file.CreateNew(Folder(folder), "a.m4a", kAudioFileM4AType, LosslessFormat(2), nullptr);
    file.SetClientFormat(attest::ClientFormat(44100, 2, 16, true));
    // More than the 4096 frames of one packet, so a full packet and a partial one are written
    // before the folder disappears.
    WriteFrames(file, 5000);
    // The file being written has no name yet, so its folder can go away under it.
    fs::remove(folder);
    try {
        file.Close();
        ADD_FAILURE() << "nothing thrown";
    } catch (const CAXException& e) {
        EXPECT_EQ(e.GetOperation(), "AudioFileClose failed");
    }
    // The object must not stay open after a throwing Close, or its destructor would face the same
    // file again.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CAAudioFile, ReplacesAFileOnlyWhenClosed) {
    testsupport::TempDir dir;
    const std::string path = dir.file("song.m4a");
    const auto stereo = LosslessFormat(2);
    const auto client = attest::ClientFormat(44100, 2, 16, true);
    // Abandoned, dropped with the object, closed.
    for (int how : {1, 2, 0}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(testsupport::writeFile(path, std::string("old")));
        {
            CAAudioFile file;
            const auto layout = CAAudioChannelLayout::ForChannels(2);
            file.CreateNew(Folder(dir.path()), "song.m4a", kAudioFileM4AType, stereo, &layout.Layout());
            EXPECT_EQ(file.GetFileChannelLayout().Tag(), kAudioChannelLayoutTag_Stereo);
            EXPECT_EQ(file.GetFileDataFormat().mFramesPerPacket, 4096u);
            file.SetClientFormat(client, &layout);
            EXPECT_NE(file.GetConverter(), nullptr);
            WriteFrames(file, 3000);
            // The frames are written but the path still holds the three bytes of "old";
            // replacement waits for Close.
            EXPECT_EQ(testsupport::readFile(path).size(), 3u);
            if (how == 0) file.Close();
            if (how == 1) file.Abandon();
            // how == 2: the object goes away with the file open, which abandons it.
        }
        // Compares two truths: the file has grown past three bytes exactly when this round closed
        // it.
        EXPECT_EQ(testsupport::readFile(path).size() > 3u, how == 0);
        // One entry means that no temporary file was left beside the song in any of the rounds.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
    // 3000 frames do not fill a packet of 4096, so the file has to record the true length for the
    // padding not to be decoded.
    EXPECT_EQ(attest::FfmpegDecode(path, 2).frames(), 3000u);
}

TEST(CAAudioFile, DiscardTakesOnlyFilesOfItsOwnCaller) {
    testsupport::TempDir dir;
    const auto stereo = LosslessFormat(2);
    EXPECT_EQ(AudioFileDiscard(nullptr), kAudio_ParamError);
    ExtAudioFileRef ext = nullptr;
    const std::string path = dir.file("owned.m4a");
    ASSERT_EQ(ExtAudioFileCreateWithURL(path.c_str(), kAudioFileM4AType, &stereo, nullptr, 0, &ext), noErr);
    AudioFileID owned = nullptr;
    UInt32 size = sizeof owned;
    ASSERT_EQ(ExtAudioFileGetProperty(ext, kExtAudioFileProperty_AudioFile, &size, &owned), noErr);
    // That file belongs to its extended audio file.
    EXPECT_EQ(AudioFileDiscard(owned), kAudioFileOperationNotSupportedError);
    const auto client = attest::ClientFormat(44100, 2, 16, true);
    ASSERT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), noErr);
    // The refused discard must leave the extended file usable: it is still disposed normally and
    // its file appears, although no frames were written.
    EXPECT_EQ(ExtAudioFileDispose(ext), noErr);
    EXPECT_TRUE(fs::exists(path));
}

TEST(CAAudioChannelLayout, StandardLayoutForEachChannelCount) {
    const struct {
        UInt32 channels;
        AudioChannelLayoutTag tag;
    } cases[] = {{0, kAudioChannelLayoutTag_UseChannelDescriptions},
                 {1, kAudioChannelLayoutTag_Mono},
                 {2, kAudioChannelLayoutTag_Stereo},
                 {6, kAudioChannelLayoutTag_DiscreteInOrder | 6}};
    for (const auto& c : cases) {
        const auto layout = CAAudioChannelLayout::ForChannels(c.channels);
        EXPECT_EQ(layout.Tag(), c.tag);
        EXPECT_EQ(layout.NumberChannels(), c.channels);
        // Zero channels still yield a layout object, but one that reports itself invalid.
        EXPECT_EQ(layout.IsValid(), c.channels != 0);
    }
}

TEST(CAXException, DescribesFourCharacterAndNumericStatuses) {
    // A status whose four bytes are all printable is shown as quoted characters; one like -43 is
    // shown as a decimal number.
    EXPECT_EQ(CAXException("Couldn't set client format", kAudioFileUnsupportedDataFormatError).Describe(),
              "Couldn't set client format: 'fmt?'");
    EXPECT_EQ(CAXException("ExtAudioFileCreateWithURL failed", kAudio_FileNotFoundError).Describe(),
              "ExtAudioFileCreateWithURL failed: -43");
    EXPECT_NO_THROW(CAXException::ThrowIfError(noErr, "x"));
    EXPECT_THROW(CAXException::ThrowIfError(kAudio_ParamError, "x"), CAXException);
}

}  // namespace
