// The song panel's file facts of songs made by sox, ffmpeg (an MP3 at 320 kbps) and the suite's
// DSD writer, published the way the program does it: the song read from its file, its record
// written as the import writes it, the song of the current record rebuilt from that record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "THParameterManager.h"
#include "database/TonehavenPlaylistRecord.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "platform/system/Resources.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using SI = SongInformationParameter;
using testsupport::shellQuote;

// Reads the value published under an address as a string. A value of another type, or a null text,
// gives a marker that no expectation matches, so the test fails with a readable message instead of
// building a string from null.
std::string Text(const std::string& address)
{
    const ParameterValue v =
        THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->GetValue();
    return v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "<not a text>";
}

// The current song and record as the application's host hands them to the panel.
struct SongHost : SI::Host {
    // The test swaps the record and the song directly between refreshes, and the methods below
    // hand out whatever is set at that moment.
    TonehavenPlaylistRecord record;
    std::shared_ptr<Tonehaven::TrackInfo> song;
    int recorderStatus() const override { return 0; }
    bool currentRecord(TonehavenPlaylistRecord& out) const override
    {
        out = record;
        return true;
    }
    // May be null, which stands for a current record without a song in memory. The last part of
    // the test uses that state.
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override { return song; }
    uint64_t currentRecordID() const override { return 1; }
    uint64_t currentSongID() const override { return 1; }
    // The record holds its file paths in serialised form, so they go through TrackInfo's own
    // decoding to get back the plain path that the panel shows.
    std::string primaryAudioFile(const std::string& filePaths) const override
    {
        return Tonehaven::TrackInfo::deserializePrimaryAudioFile(juce::String::fromUTF8(filePaths.c_str()))
            .getFullPathName()
            .toStdString();
    }
    double totalTimeSecond(Tonehaven::TrackInfo& s) const override { return s.getTotalTimeSecond(); }
    void reloadIfNeeded(Tonehaven::TrackInfo& s) const override
    {
        if (s.needsReload())
            s.reload(false);
    }
    bool peakFiles(const CPlaylistFile&, std::vector<juce::File>&) const override { return false; }
    void postCommand(int) const override {}
};

// Returns void because the ASSERT macros require it. A failed one leaves only this helper; the
// caller then checks for itself that the song could be read.
void WriteDsf(const std::string& path)
{
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(path), "DSF", 2822400, 1, 2, 0));
    ASSERT_NE(writer, nullptr);
    // This gives 16384 bytes per channel. At one bit per sample that makes 131072 samples, or
    // about 0.05 seconds at 2822400 Hz.
    std::vector<uint8_t> left(4096 * 4), right(4096 * 4);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = uint8_t(i * 37);
        right[i] = uint8_t(0x96 ^ i);
    }
    const uint8_t* channels[] = {left.data(), right.data()};
    // The length is passed and returned in samples, not bytes, hence the factor of 8.
    ASSERT_EQ(writer->WriteAudioData(channels, uint32_t(left.size() * 8)), left.size() * 8);
    writer->CloseFile();
}

}  // namespace

TEST(SongInformationFacts, PublishedForFilesOfOtherPrograms)
{
    platform::setResourcesFolder(std::string(TONEHAVEN_SOURCE_DIR) + "/resources");
    CTJEResource::CreateInstance();
    WaveFormParameter::setup();
    SI::setup();
    SongHost host;
    // The panel keeps a pointer to this local object, so it has to be unset before the test
    // function ends.
    SI::setHost(&host);

    testsupport::TempDir dir;
    struct Case {
        std::string name, make, channel, sampleRate, bitDepth, totalTime;
    };
    // An empty command selects the suite's own DSD writer, and an empty total time asks only that
    // some length is shown. As an example of the format, 205.5 seconds is 3 minutes and 25.5
    // seconds, "00:03:25.500". For the MP3, the bit depth field shows the bit rate.
    const std::vector<Case> cases = {
        {"stereo é.wav", "sox -n -r 44100 -b 16 -c 2 OUT trim 0 205.5", "STEREO", "44.1 kHz", "16 bit",
         "00:03:25.500"},
        {"320.mp3",
         "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:a libmp3lame "
         "-b:a 320k OUT",
         "STEREO", "44.1 kHz", "320 kbps", ""},
        {"six.wav", "sox -n -r 48000 -b 24 -c 6 OUT synth 0.5 sine 440", "MULTI", "48.0 kHz", "24 bit",
         "00:00:00.500"},
        {"mono.flac", "sox -n -r 96000 -b 24 -c 1 OUT synth 0.25 sine 1000", "MONO", "96.0 kHz", "24 bit",
         "00:00:00.250"},
        {"suite.dsf", "", "STEREO", "2.8 MHz", "1 bit", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.make.empty()) {
            WriteDsf(path);
        } else {
            std::string command = c.make;
            // The path is quoted for the shell because one of the names contains a space.
            command.replace(command.find("OUT"), 3, shellQuote(path));
            testsupport::runOrFail(command);
        }
        const auto read = modeltest::songOfFile(path);
        ASSERT_TRUE(read && read->isOpened());
        // Starting from an empty record keeps facts of the previous file from passing for this
        // one's.
        host.record = TonehavenPlaylistRecord();
        read->copyTo(host.record);
        host.song = std::make_unique<Tonehaven::TrackInfo>(host.record, true);

        SI::refresh();
        EXPECT_EQ(Text(SI::kID_Channel), c.channel);
        EXPECT_EQ(Text(SI::kID_SampleRate), c.sampleRate);
        EXPECT_EQ(Text(SI::kID_BitDepth), c.bitDepth);
        // Comparing with the path given to the tool also shows that the accented name survives
        // being written to the record and decoded again.
        EXPECT_EQ(Text(SI::kID_FilePath), path);
        EXPECT_EQ(Text(SI::kID_Format), host.record.FileFormat);
        // The format above is compared with the record it came from, so two empty texts would
        // match. This check rules that out.
        EXPECT_FALSE(host.record.FileFormat.empty());
        if (!c.totalTime.empty())
            EXPECT_EQ(Text(SI::kID_TotalTime), c.totalTime);
        else
            EXPECT_NE(Text(SI::kID_TotalTime), SI::kNoTotalTime);
    }

    // Without an in-memory song the panel shows no length.
    host.song.reset();
    // The record is still set here, so the empty facts result from the missing song alone.
    SI::refresh();
    EXPECT_EQ(Text(SI::kID_TotalTime), SI::kNoTotalTime);
    EXPECT_EQ(Text(SI::kID_Channel), "");

    SI::setHost(nullptr);
    THParameterManager::deleteInstance();
    CTJEResource::ReleaseInstance();
    platform::setResourcesFolder("");
}
