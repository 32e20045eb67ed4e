// Songs written as several files: channel groups (".trk" files, multiple mono), sections cut
// at a size limit (".%03d" pieces) with their markers, discarding, and failures that must
// reach the caller. The pieces are checked by reading them back and against sox and ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SongWriteFixtures.h"
#include "file/AudioFileReadBase.h"
#include "file/ChannelGroupWrite.h"
#include "file/HighcrestFileUtil.h"
#include "file/SongWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace {

using testsupport::namesIn;
using testsupport::TempDir;
using testsupport::widen;
using Names = std::vector<std::string>;

using songwritefix::sampleAt;
using songwritefix::writeSignal;

std::unique_ptr<CAudioFileReadBase> openReader(const std::string& path) {
    return std::unique_ptr<CAudioFileReadBase>(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
}

// Every sample of every channel of the file equals the signal from `start` on, channel
// `firstChannel` onward.
void expectSignal(const std::string& path, uint64_t start, int firstChannel) {
    auto reader = openReader(path);
    ASSERT_NE(reader, nullptr) << path;
    const auto frames = static_cast<uint32_t>(reader->GetNumSamples());
    const int channels = reader->GetNumChannels();
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(channels), std::vector<int32_t>(frames));
    std::vector<int32_t*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    ASSERT_EQ(reader->ReadAudioData(pointers.data(), frames, 0), frames);
    for (int c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(buffers[c][i], sampleAt(start + i, firstChannel + c)) << path << " channel " << c << " frame " << i;
}

TEST(SongWrite, SizeLimitsAndFileNamesFollowTheRules) {
    const struct {
        int64_t asked, stored;
    } limits[] = {{-5, -1}, {0, 1048576}, {2097151, 1048576}, {2097152, 1048576}, {1073741824, 1072693248}};
    for (const auto& row : limits) {
        CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
        EXPECT_EQ(writer.GetFileSizeLimit(), -1);
        writer.SetFileSizeLimit(row.asked);
        EXPECT_EQ(writer.GetFileSizeLimit(), row.stored) << row.asked;
    }

    // (total, per file) -> files, and the channels of each file: the last file takes the rest.
    const struct {
        uint16_t total, perFile, files;
        std::vector<uint16_t> channels;
    } groups[] = {{2, 1, 2, {1, 1}}, {2, 2, 1, {2}}, {1, 2, 1, {1}}, {6, 4, 2, {4, 2}},
                  {6, 1, 6, {1, 1, 1, 1, 1, 1}}, {5, 2, 3, {2, 2, 1}}, {3, 0, 1, {3}}};
    for (const auto& row : groups) {
        EXPECT_EQ(CChannelGroupWrite::GetNumFilesToBeCreated(row.total, row.perFile), row.files)
            << row.total << "," << row.perFile;
        for (int k = 0; k < row.files; ++k)
            EXPECT_EQ(CChannelGroupWrite::GetNumChannelsOfFile(row.total, row.perFile, k), row.channels[k]);
        EXPECT_EQ(CChannelGroupWrite::GetNumChannelsOfFile(row.total, row.perFile, row.files), 0);
    }

    EXPECT_EQ(CChannelGroupWrite::GetFileNameToBeCreated(L"/d/B", L".wav", 2, 1), L"/d/B.trk2.wav");
    EXPECT_EQ(CChannelGroupWrite::GetFileNameToBeCreated(L"/d/B", L".wav", 2, 0), L"/d/B.trk1.wav");
    EXPECT_EQ(CChannelGroupWrite::GetFileNameToBeCreated(L"/d/B", L".wav", 2, 2), L"");
    EXPECT_EQ(CChannelGroupWrite::GetFileNameToBeCreated(L"/d/B", L".wav", 1, 0), L"/d/B.wav");
    EXPECT_EQ(CSongWrite::SectionBasePath(L"B", 7), L"B.007");
}

TEST(SongWrite, StereoAtOneChannelPerFileGivesTwoMonoFilesToldTheirChannel) {
    TempDir dir;
    CSongWrite writer("DSDIFF", 2822400, 1, 2, 1, 0);
    ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("Lied ö"), L".dff"));
    std::vector<uint8_t> left(4096, 0x55), right(4096, 0xAA);
    const uint8_t* channels[] = {left.data(), right.data()};
    EXPECT_EQ(writer.WriteAudioData(channels, 4096 * 8), 4096u * 8);
    EXPECT_EQ(writer.GetNumChannels(), 2);
    EXPECT_TRUE(writer.EjectAllFiles());
    EXPECT_EQ(namesIn(dir.path()), (Names{"Lied ö.trk1.dff", "Lied ö.trk2.dff"}));

    // The channel IDs of a stereo pair's left and right mono file, and each file's own bytes.
    const struct {
        const char* name;
        const char* channelID;
        uint8_t byte;
    } files[] = {{"Lied ö.trk1.dff", "SLFT", 0x55}, {"Lied ö.trk2.dff", "SRGT", 0xAA}};
    for (const auto& f : files) {
        const std::vector<uint8_t> bytes = testsupport::readFile(dir.file(f.name));
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_NE(text.find(f.channelID), std::string::npos) << f.name;
        auto reader = openReader(dir.file(f.name));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->GetNumChannels(), 1);
        std::vector<uint8_t> data(4096);
        uint8_t* out[] = {data.data()};
        ASSERT_EQ(reader->ReadAudioData(out, 4096 * 8, 0), 4096u * 8);
        EXPECT_EQ(data, std::vector<uint8_t>(4096, f.byte)) << f.name;
    }
}

TEST(SongWrite, SixChannelsInFilesOfFourWriteEveryChannel) {
    TempDir dir;
    CSongWrite writer("WAV", 48000, 16, 6, 4, 0);
    ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("six"), L".wav"));
    EXPECT_EQ(writeSignal(writer, 6, 0, 3000), 3000u);
    EXPECT_EQ(writer.GetNumChannels(), 6);
    ASSERT_TRUE(writer.EjectAllFiles());
    EXPECT_EQ(namesIn(dir.path()), (Names{"six.trk1.wav", "six.trk2.wav"}));
    expectSignal(dir.file("six.trk1.wav"), 0, 0);
    expectSignal(dir.file("six.trk2.wav"), 0, 4);
    EXPECT_EQ(openReader(dir.file("six.trk2.wav"))->GetNumChannels(), 2);
}

TEST(SongWrite, SectionsTakeTheirNumberedNamesWhenClosedAndSplitTheMarkers) {
    TempDir dir;
    CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
    writer.SetMarkers({10, 1500, 2500});
    ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("B"), L".wav"));
    EXPECT_EQ(writeSignal(writer, 2, 0, 1000), 1000u);
    // The first section is written under the plain name until the second one starts.
    EXPECT_FALSE(testsupport::readWritingFile(dir.path()).empty());
    ASSERT_TRUE(writer.CloseCurrentSection(true));
    EXPECT_EQ(namesIn(dir.path()), (Names{"B.001.wav"}));
    ASSERT_TRUE(writer.OpenNewSection());
    EXPECT_EQ(writeSignal(writer, 2, 1000, 1000), 1000u);
    EXPECT_EQ(writer.GetNumSections(), 2);
    ASSERT_TRUE(writer.EjectAllFiles());
    EXPECT_EQ(namesIn(dir.path()), (Names{"B.001.wav", "B.002.wav"}));

    auto first = openReader(dir.file("B.001.wav"));
    auto second = openReader(dir.file("B.002.wav"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->GetMarkers(), (std::vector<uint64_t>{10}));
    EXPECT_EQ(second->GetMarkers(), (std::vector<uint64_t>{500}));
    expectSignal(dir.file("B.001.wav"), 0, 0);
    expectSignal(dir.file("B.002.wav"), 1000, 0);
}

TEST(SongWrite, ALimitCutsTheSongAndRenamesEachSectionWhenTheNextStarts) {
    TempDir dir;
    CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
    writer.SetFileSizeLimit(1048576);
    ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("B"), L".wav"));
    uint64_t written = 0;
    while (writer.GetNumSections() < 2) {
        // Only the hidden file being written.
        ASSERT_EQ(namesIn(dir.path()).size(), 1u);
        ASSERT_EQ(namesIn(dir.path())[0][0], '.');
        written += writeSignal(writer, 2, written, 4096);
    }
    // The second section has started: the first now carries its number, the second is
    // still being written.
    const Names during = namesIn(dir.path());
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[1], "B.001.wav");
    ASSERT_TRUE(writer.EjectAllFiles());
    EXPECT_EQ(namesIn(dir.path()), (Names{"B.001.wav", "B.002.wav"}));
    EXPECT_GT(testsupport::readFile(dir.file("B.001.wav")).size(), 1048576u);
}

// A song cut into pieces never passes through its plain name: an unrelated file there stays
// as it was. A song of one piece takes the plain name, replacing what was there as any file.
TEST(SongWrite, PiecesLeaveAnUnrelatedFileAtThePlainNameUntouched) {
    TempDir dir;
    const std::string text("RIFF\x04\0\0\0WAVE someone else's file", 36);
    const std::vector<uint8_t> unrelated(text.begin(), text.end());
    for (const bool stereoPerFile : {true, false}) {
        ASSERT_TRUE(testsupport::writeFile(dir.file("B.wav"), text));
        ASSERT_TRUE(testsupport::writeFile(dir.file("B.trk1.wav"), text));
        CSongWrite writer("WAV", 44100, 16, 2, stereoPerFile ? 2 : 1, 0);
        ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("B"), L".wav"));
        EXPECT_EQ(writeSignal(writer, 2, 0, 1000), 1000u);
        ASSERT_TRUE(writer.CloseCurrentSection(true));
        ASSERT_TRUE(writer.OpenNewSection());
        EXPECT_EQ(writeSignal(writer, 2, 1000, 700), 700u);
        ASSERT_TRUE(writer.EjectAllFiles());
        EXPECT_EQ(testsupport::readFile(dir.file("B.wav")), unrelated);
        EXPECT_EQ(testsupport::readFile(dir.file("B.trk1.wav")), unrelated);
        if (stereoPerFile) {
            EXPECT_EQ(namesIn(dir.path()), (Names{"B.001.wav", "B.002.wav", "B.trk1.wav", "B.wav"}));
            expectSignal(dir.file("B.001.wav"), 0, 0);
            expectSignal(dir.file("B.002.wav"), 1000, 0);
        } else {
            EXPECT_EQ(namesIn(dir.path()), (Names{"B.001.trk1.wav", "B.001.trk2.wav", "B.002.trk1.wav",
                                                  "B.002.trk2.wav", "B.trk1.wav", "B.wav"}));
            expectSignal(dir.file("B.002.trk2.wav"), 1000, 1);
        }
        for (const auto& name : namesIn(dir.path())) ::unlink(dir.file(name).c_str());
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("B.wav"), text));
    CSongWrite lone("WAV", 44100, 16, 2, 2, 0);
    ASSERT_TRUE(lone.OpenAudioFile(dir.wfile("B"), L".wav"));
    EXPECT_EQ(writeSignal(lone, 2, 0, 1000), 1000u);
    ASSERT_TRUE(lone.EjectAllFiles());
    EXPECT_EQ(namesIn(dir.path()), (Names{"B.wav"}));
    expectSignal(dir.file("B.wav"), 0, 0);
}

TEST(SongWrite, RemoveFileDeletesEveryPieceItWroteAndNothingElse) {
    TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("keep.wav"), std::string("not ours")));
    CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
    ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("B"), L".wav"));
    for (int s = 0; s < 3; ++s) {
        if (s > 0) {
            ASSERT_TRUE(writer.CloseCurrentSection(true));
            ASSERT_TRUE(writer.OpenNewSection());
        }
        writeSignal(writer, 2, 0, 500);
    }
    // Two closed pieces and the third one's file being written.
    const Names before = namesIn(dir.path());
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[1], "B.001.wav");
    EXPECT_EQ(before[2], "B.002.wav");
    writer.RemoveFile();
    EXPECT_FALSE(writer.HasFileError());
    EXPECT_EQ(namesIn(dir.path()), (Names{"keep.wav"}));

    // A lone section that is discarded leaves a file that was at its name as it was.
    CSongWrite again("WAV", 44100, 16, 2, 2, 0);
    ASSERT_TRUE(again.OpenAudioFile(dir.wfile("keep"), L".wav"));
    writeSignal(again, 2, 0, 500);
    again.RemoveFile();
    EXPECT_EQ(namesIn(dir.path()), (Names{"keep.wav"}));
    EXPECT_EQ(testsupport::readFile(dir.file("keep.wav")).size(), 8u);
}

TEST(SongWrite, FailedRenamesAndWritesReachTheCaller) {
    {
        // The numbered name is taken by a folder: the section cannot take it.
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("B.001.wav").c_str(), 0755), 0);
        CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("B"), L".wav"));
        writeSignal(writer, 2, 0, 1000);
        EXPECT_FALSE(writer.CloseCurrentSection(true));
        EXPECT_TRUE(writer.HasFileError());
        EXPECT_EQ(writeSignal(writer, 2, 1000, 1000), 0u);  // no section to write into
        EXPECT_FALSE(writer.EjectAllFiles());
    }
    {
        // A full disk: the song is not reported written and leaves no file.
        TempDir dir;
        CSongWrite writer("WAV", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(writer.OpenAudioFile(dir.wfile("full"), L".wav"));
        {
            testsupport::FileSizeLimit limit(200000);
            writeSignal(writer, 2, 0, 100000);
        }
        EXPECT_FALSE(writer.EjectAllFiles());
        EXPECT_TRUE(writer.HasFileError());
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
    {
        // An unknown format opens nothing.
        TempDir dir;
        CSongWrite writer("NOPE", 44100, 16, 2, 2, 0);
        EXPECT_FALSE(writer.OpenAudioFile(dir.wfile("x"), L".wav"));
        EXPECT_EQ(writeSignal(writer, 2, 0, 10), 0u);
        EXPECT_FALSE(writer.EjectAllFiles());
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
}

// Pieces cut at 1 MiB open in ffprobe, their durations add up to the song's, and sox joins
// them into exactly the samples of the song written whole.
TEST(SongWritePeer, PiecesAtOneMebibyteJoinIntoTheWholeSong) {
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffprobe")) GTEST_SKIP() << "sox or ffprobe missing";
    TempDir dir;
    constexpr uint64_t kFrames = 44100 * 15;  // about 2.6 MB of 16-bit stereo
    {
        CSongWrite whole("WAV", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(whole.OpenAudioFile(dir.wfile("whole"), L".wav"));
        ASSERT_EQ(writeSignal(whole, 2, 0, kFrames), kFrames);
        ASSERT_TRUE(whole.EjectAllFiles());
    }
    ASSERT_EQ(::mkdir(dir.file("cut").c_str(), 0755), 0);
    CSongWrite cut("WAV", 44100, 16, 2, 2, 0);
    cut.SetFileSizeLimit(1048576);
    ASSERT_TRUE(cut.OpenAudioFile(widen(dir.file("cut/Stück")), L".wav"));
    ASSERT_EQ(writeSignal(cut, 2, 0, kFrames), kFrames);
    const int sections = cut.GetNumSections();
    ASSERT_TRUE(cut.EjectAllFiles());
    ASSERT_GE(sections, 3);

    const Names pieces = namesIn(dir.file("cut"));
    ASSERT_EQ(pieces.size(), static_cast<size_t>(sections));
    double total = 0;
    std::string soxArgs;
    for (int s = 1; s <= sections; ++s) {
        char name[32];
        std::snprintf(name, sizeof(name), "Stück.%03d.wav", s);
        EXPECT_EQ(pieces[static_cast<size_t>(s - 1)], name);
        const std::string path = dir.file("cut/" + std::string(name));
        const auto probe = testsupport::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                            testsupport::shellQuote(path));
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        total += std::stod(probe.output);
        soxArgs += " " + testsupport::shellQuote(path);
    }
    EXPECT_NEAR(total, static_cast<double>(kFrames) / 44100.0, 1e-3);
    testsupport::runOrFail("sox" + soxArgs + " " + testsupport::shellQuote(dir.file("joined.wav")));
    const std::vector<int32_t> joined = testsupport::ffmpegDecodeS32(dir.file("joined.wav"));
    const std::vector<int32_t> whole = testsupport::ffmpegDecodeS32(dir.file("whole.wav"));
    ASSERT_EQ(whole.size(), kFrames * 2);
    EXPECT_TRUE(joined == whole);
}

}  // namespace
