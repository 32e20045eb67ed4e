// Songs from files that other programs and the suite's writers made, checked against
// ffprobe; tags exchanged with mutagen.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "application/MiscUtil.h"
#include "models/TrackInfo.h"
#include "support/TestSupport.h"

namespace {

using modeltest::songOfFile;
using Tonehaven::TrackInfo;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::widen;

std::map<std::string, std::string> probe(const std::string& path) {
    const auto r = testsupport::run("ffprobe -v error -select_streams a:0 -show_entries "
                                    "stream=channels,sample_rate,bits_per_sample,bits_per_raw_sample,duration "
                                    "-of default=nw=1 " + shellQuote(path));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return testsupport::parseKeyValues(r.output);
}

// A DSD file of the suite's own writer: two channels of a changing bit pattern.
void writeDsd(const std::string& path, const char* format, uint32_t rate, size_t bytes) {
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(path), format, rate, 1, 2, 0));
    ASSERT_NE(writer, nullptr) << format;
    std::vector<uint8_t> left(bytes), right(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        left[i] = static_cast<uint8_t>(i * 37);
        right[i] = static_cast<uint8_t>(0x96 ^ i);
    }
    const uint8_t* channels[] = {left.data(), right.data()};
    ASSERT_EQ(writer->WriteAudioData(channels, static_cast<uint32_t>(bytes * 8)), bytes * 8);
    writer->CloseFile();
}

}  // namespace

TEST(TrackInfoPeerTest, FormatDataAgreeWithFfprobe) {
    TempDir dir;
    testsupport::runOrFail("sox -n -r 48000 -c 2 -b 24 " + shellQuote(dir.file("sox.wav")) + " synth 0.5 sine 440");
    testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=300:sample_rate=44100 -t 0.3 "
                           "-c:a pcm_s16be " + shellQuote(dir.file("ffmpeg.aiff")));
    testsupport::runOrFail("sox -n -r 96000 -c 1 -b 24 " + shellQuote(dir.file("sox.flac")) + " synth 0.25 sine 1000");
    testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i sine=sample_rate=88200 -t 0.2 -ac 2 -c:a flac "
                           "-sample_fmt s16 " + shellQuote(dir.file("ffmpeg.flac")));
    writeDsd(dir.file("suite.dsf"), "DSF", 2822400, 4096 * 5 + 100);
    writeDsd(dir.file("suite.dff"), "DSDIFF", 5644800, 30000);

    for (const char* name : {"sox.wav", "ffmpeg.aiff", "sox.flac", "ffmpeg.flac", "suite.dsf", "suite.dff"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        const auto song = songOfFile(path);
        ASSERT_TRUE(song && song->isOpened());
        auto peer = probe(path);
        const bool dsd = song->getBitsPerSample() == 1;
        EXPECT_EQ(std::to_string(song->getNumChannels()), peer["channels"]);
        const double peerRate = std::stod(peer["sample_rate"]);
        const double peerSeconds = std::stod(peer["duration"]);
        if (dsd) {
            // The peer counts DSD in bytes per channel: eight 1-bit samples each.
            EXPECT_EQ(song->getSampleRate(), 8 * peerRate);
            EXPECT_NEAR(song->getTotalTimeSecond(), peerSeconds, 4096 * 8 / song->getSampleRate());
        } else {
            EXPECT_EQ(song->getSampleRate(), peerRate);
            const std::string bits = peer["bits_per_raw_sample"] != "0" && !peer["bits_per_raw_sample"].empty() &&
                                             peer["bits_per_raw_sample"] != "N/A"
                                         ? peer["bits_per_raw_sample"]
                                         : peer["bits_per_sample"];
            EXPECT_EQ(std::to_string(song->getBitsPerSample()), bits);
            EXPECT_NEAR(song->getTotalTimeSecond(), peerSeconds, 0.001);
        }
        EXPECT_EQ(song->getNumSamples(),
                  static_cast<int64_t>(std::llround(song->getTotalTimeSecond() * song->getSampleRate())));
    }
}

TEST(TrackInfoPeerTest, MutagenTagsArriveInTheSlots) {
    TempDir dir;
    const std::string path = dir.file("tagged.flac");
    testsupport::runOrFail("sox -n -r 44100 -c 2 -b 16 " + shellQuote(path) + " synth 0.1 sine 440");
    const auto r = testsupport::runPython(
        "import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
        "f['TITLE'] = 'T\\u00edtulo'; f['ARTIST'] = 'Artist'; f['ALBUM'] = 'Album'; f['GENRE'] = 'Jazz'\n"
        "f['ALBUMARTIST'] = 'Band'; f['DATE'] = '1999-05-17'; f['TRACKNUMBER'] = '3/12'; f['DISCNUMBER'] = '1/2'\n"
        "f['REPLAYGAIN_TRACK_GAIN'] = '-6.50 dB'; f['REPLAYGAIN_TRACK_PEAK'] = '0.987654'\nf.save()\n",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto song = songOfFile(path);
    ASSERT_TRUE(song);
    EXPECT_EQ(song->getText(TrackInfo::kTitle).toStdString(), "T\xC3\xADtulo");
    EXPECT_EQ(song->getText(TrackInfo::kArtist), "Artist");
    EXPECT_EQ(song->getText(TrackInfo::kAlbum), "Album");
    EXPECT_EQ(song->getText(TrackInfo::kGenre), "Jazz");
    EXPECT_EQ(song->getText(TrackInfo::kAlbumArtist), "Band");
    EXPECT_EQ(song->getText(TrackInfo::kRecYear), "1999");
    // The FLAC reader takes the year of a date only.
    EXPECT_EQ(song->getText(TrackInfo::kTrackNumber), "3");
    EXPECT_EQ(song->getText(TrackInfo::kTotalTracks), "12");
    EXPECT_EQ(song->getText(TrackInfo::kDiscNumber), "1");
    EXPECT_EQ(song->getText(TrackInfo::kTotalDiscs), "2");
    EXPECT_FLOAT_EQ(song->getReplayGain(TrackInfo::kTitleGain).value(), -6.5f);
    EXPECT_FLOAT_EQ(song->getReplayGain(TrackInfo::kTitlePeak).value(), 0.987654f);
    EXPECT_TRUE(song->getReplayGain(TrackInfo::kAlbumGain).isNull());
}

TEST(TrackInfoPeerTest, TagsWrittenForTheSongReadBackInMutagen) {
    TempDir dir;
    const std::string path = dir.file("out.flac");
    TrackInfo song;
    song.setText(TrackInfo::kTitle, juce::String::fromUTF8("Caf\xC3\xA9"), false);
    song.setText(TrackInfo::kArtist, "Artist", false);
    song.setText(TrackInfo::kRecYear, "1999", false);
    song.setText(TrackInfo::kRecMonth, "5", false);
    song.setText(TrackInfo::kRecDay, "17", false);
    song.setText(TrackInfo::kTrackNumber, "3", false);
    song.setText(TrackInfo::kTotalTracks, "12", false);
    song.setReplayGain(TrackInfo::kTitleGain, -6.5f);
    song.setReplayGain(TrackInfo::kTitlePeak, 0.75f);
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(path), "FLAC", 44100, 16, 2, 0));
    ASSERT_NE(writer, nullptr);
    song.copyMetaDataTo(*writer);
    std::vector<float> left(4410, 0.25f), right(4410, -0.25f);
    const float* channels[] = {left.data(), right.data()};
    ASSERT_EQ(writer->WriteAudioData(channels, 4410), 4410u);
    writer->CloseFile();
    const auto r = testsupport::runPython(
        "import sys\nfrom mutagen.flac import FLAC\nf = FLAC(sys.argv[1])\n"
        "for k in sorted(f.keys()): print(k.upper() + '=' + f[k][0])\n",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto tags = testsupport::parseKeyValues(r.output);
    EXPECT_EQ(tags["TITLE"], "Caf\xC3\xA9");
    EXPECT_EQ(tags["ARTIST"], "Artist");
    EXPECT_EQ(tags["DATE"], "1999");  // the FLAC writer stores the year of a date
    EXPECT_EQ(tags["TRACKNUMBER"], "3/12");
    EXPECT_EQ(tags["REPLAYGAIN_TRACK_GAIN"], "-6.50 dB");
    EXPECT_EQ(tags["REPLAYGAIN_TRACK_PEAK"], "0.750000");
    EXPECT_EQ(tags["COMMENT"], MiscUtil::getApplicationDescription().toStdString());
    EXPECT_EQ(tags.count("REPLAYGAIN_ALBUM_GAIN"), 0u) << r.output;
}
