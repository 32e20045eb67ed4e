// Songs exported as recorder projects: the folder, project file and pieces they make, the
// names cut to fit the project file, names that must not leave the output folder, the DSF
// variant's whole blocks, discarding, the 99-piece table, and read-back into the same song.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QRProjectFile.h"
#include "QRProjectWrite.h"
#include "QRProjectWriteDsd4096Align.h"
#include "common/file/SongWriteFixtures.h"
#include "file/AudioFileReadBase.h"
#include "file/HighcrestFileUtil.h"
#include "file/SongRead.h"
#include "support/TestSupport.h"

namespace {

using testsupport::namesIn;
using testsupport::TempDir;
using testsupport::widen;
using Names = std::vector<std::string>;

using songwritefix::sampleAt;

uint64_t writePcm(CAudioRecorderOutput& out, uint64_t frames) { return songwritefix::writeSignal(out, 2, 0, frames); }

// DSD bytes of both channels: byte i of the song is (i * 7 + channel) & 0xFF.
uint32_t writeDsd(CAudioRecorderOutput& out, uint64_t startByte, uint32_t bytes) {
    std::vector<uint8_t> left(bytes), right(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        left[i] = static_cast<uint8_t>((startByte + i) * 7);
        right[i] = static_cast<uint8_t>((startByte + i) * 7 + 1);
    }
    const uint8_t* ch[] = {left.data(), right.data()};
    return out.WriteAudioData(ch, bytes * 8);
}

std::unique_ptr<CQRProjectFileRead> readProject(const std::string& path) {
    auto reader = std::make_unique<CQRProjectFileRead>();
    EXPECT_EQ(reader->OpenFile(widen(path)), 0) << path;
    return reader;
}

std::unique_ptr<CAudioFileReadBase> openReader(const std::string& path) {
    return std::unique_ptr<CAudioFileReadBase>(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
}

TEST(QRProjectWrite, AProjectIsAFolderWithItsFileAndPiecesAndReadsBackIntoTheSameSong) {
    TempDir dir;
    CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
    writer.SetMarkers({100, 20000});
    ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Concert at the hall"));
    EXPECT_EQ(writer.GetShortName(), L"Concert at t");
    EXPECT_EQ(writePcm(writer, 30000), 30000u);
    ASSERT_TRUE(writer.EjectAllFiles());

    EXPECT_EQ(namesIn(dir.path()), (Names{"Concert at the hall"}));
    const std::string folder = dir.file("Concert at the hall");
    EXPECT_EQ(namesIn(folder), (Names{"Concert at t.wav", "Concert at the hall.prj"}));

    auto reader = readProject(folder + "/Concert at the hall.prj");
    const CPlaylistSong* song = reader->GetPlaylistPtr()->GetSongPtr(0);
    ASSERT_EQ(song->GetNumSections(), 1u);
    EXPECT_EQ(song->GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0)->GetFilePath(), widen(folder + "/Concert at t.wav"));
    EXPECT_EQ(song->m_markers, (std::vector<uint64_t>{100, 20000}));
    EXPECT_EQ(song->GetSongName(), L"Concert at the hall");

    // The song read through the project holds every sample written.
    CSongRead read;
    ASSERT_TRUE(read.OpenSong(song, false));
    ASSERT_EQ(read.GetNumSamples(), 30000);
    std::vector<int32_t> left(30000), right(30000);
    int32_t* ch[] = {left.data(), right.data()};
    ASSERT_EQ(read.ReadAudioData(ch, 30000, 0), 30000u);
    for (uint32_t i = 0; i < 30000; ++i) {
        ASSERT_EQ(left[i], sampleAt(i, 0)) << i;
        ASSERT_EQ(right[i], sampleAt(i, 1)) << i;
    }
}

TEST(QRProjectWrite, ASongPastTheLimitBecomesNumberedPiecesListedInTheProject) {
    TempDir dir;
    CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
    writer.SetFileSizeLimit(1048576);
    ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Take"));
    constexpr uint64_t kFrames = 44100 * 15;
    ASSERT_EQ(writePcm(writer, kFrames), kFrames);
    const int sections = writer.GetNumSections();
    ASSERT_GE(sections, 3);
    ASSERT_TRUE(writer.EjectAllFiles());

    const std::string folder = dir.file("Take");
    Names expected;
    for (int s = 1; s <= sections; ++s) expected.push_back("Take." + std::string(s < 10 ? "00" : "0") + std::to_string(s) + ".wav");
    expected.push_back("Take.prj");
    EXPECT_EQ(namesIn(folder), expected);

    const std::vector<uint8_t> record = testsupport::readFile(folder + "/Take.prj");
    ASSERT_EQ(record.size(), 22698u);
    EXPECT_EQ(testsupport::getLE(record, 22196, 4), static_cast<uint64_t>(sections - 1));
    uint64_t total = 0;
    for (int s = 0; s < sections; ++s) {
        const std::string path = folder + "/" + expected[static_cast<size_t>(s)];
        const size_t at = 20 + 28 * static_cast<size_t>(s);
        EXPECT_EQ(testsupport::getText(record, at, expected[static_cast<size_t>(s)].size()), expected[static_cast<size_t>(s)]);
        EXPECT_EQ(testsupport::getLE(record, at + 20, 4), testsupport::readFile(path).size());
        auto piece = openReader(path);
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(testsupport::getLE(record, at + 24, 4), static_cast<uint64_t>(piece->GetNumSamples()));
        total += static_cast<uint64_t>(piece->GetNumSamples());
    }
    EXPECT_EQ(total, kFrames);
    auto reader = readProject(folder + "/Take.prj");
    CSongRead read;
    ASSERT_TRUE(read.OpenSong(reader->GetPlaylistPtr()->GetSongPtr(0), false));
    EXPECT_EQ(read.GetNumSamples(), static_cast<int64_t>(kFrames));
}

TEST(QRProjectWrite, NamesAreCleanedAndCutToFitTheProjectFile) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("out").c_str(), 0755), 0);
    const std::wstring out = widen(dir.file("out"));
    const struct {
        const wchar_t* project;
        const char* folder;  // empty: refused
    } cases[] = {
        {L"../escape", "..escape"}, {L"a/../../b", "a....b"}, {L"..", ""}, {L".", ""}, {L"/", ""},
        {L"", ""}, {L"??", ""}, {L"  ", ""},
    };
    for (const auto& c : cases) {
        CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
        const bool opened = writer.OpenProject(out, c.project);
        EXPECT_EQ(opened, c.folder[0] != 0) << testsupport::narrow(c.project);
        if (opened) {
            writePcm(writer, 100);
            EXPECT_TRUE(writer.EjectAllFiles());
            struct stat st {};
            EXPECT_EQ(::stat((dir.file("out/") + c.folder).c_str(), &st), 0) << c.folder;
        }
    }
    EXPECT_EQ(namesIn(dir.path()), (Names{"out"}));  // nothing beside the output folder

    // S keeps whole UTF-8 characters and leaves room for ".%03d" and the extension.
    EXPECT_EQ(CQRProjectWrite::MakeShortName(L"Konzert in der Halle", L".wav"), L"Konzert in d");
    EXPECT_EQ(CQRProjectWrite::MakeShortName(L"Übertragung", L".wav"), L"Übertragung");
    EXPECT_EQ(CQRProjectWrite::MakeShortName(L"東京の夜のコンサート", L".dsf"), L"東京の夜");
    EXPECT_EQ(CQRProjectWrite::MakeShortName(L"ééééééééééé", L".dff"), L"éééééé");
    CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
    writer.SetFileSizeLimit(0);
    ASSERT_TRUE(writer.OpenProject(out, L"東京の夜のコンサート"));
    writePcm(writer, 44100 * 7);  // two pieces at 1 MiB
    ASSERT_GE(writer.GetNumSections(), 2);
    ASSERT_TRUE(writer.EjectAllFiles());
    const Names names = namesIn(dir.file("out/東京の夜のコンサート"));
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "東京の夜.001.wav");
    EXPECT_EQ(names[0].size(), 20u);
    auto reader = readProject(dir.file("out/東京の夜のコンサート/東京の夜のコンサート.prj"));
    CSongRead read;
    EXPECT_TRUE(read.OpenSong(reader->GetPlaylistPtr()->GetSongPtr(0), false));
}

TEST(QRProjectWrite, RemoveFileLeavesNothingAndTheTableTakesNinetyNinePieces) {
    TempDir dir;
    {
        CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
        writer.SetFileSizeLimit(0);
        ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Gone"));
        writePcm(writer, 44100 * 7);
        ASSERT_GE(writer.GetNumSections(), 2);
        writer.RemoveFile();
        EXPECT_TRUE(namesIn(dir.path()).empty());
    }
    {
        // A project folder that holds other files stays, with them.
        ASSERT_EQ(::mkdir(dir.file("Kept").c_str(), 0755), 0);
        ASSERT_TRUE(testsupport::writeFile(dir.file("Kept/notes.txt"), std::string("x")));
        CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Kept"));
        writePcm(writer, 1000);
        writer.RemoveFile();
        EXPECT_EQ(namesIn(dir.file("Kept")), (Names{"notes.txt"}));
    }
    {
        // The 100th piece is refused: writing stops and the eject reports it; the project
        // lists the 99 pieces written.
        CQRProjectWrite writer("WAV", 44100, 16, 2, 2, 0);
        ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Many"));
        for (int s = 1; s < 99; ++s) {
            writePcm(writer, 10);
            ASSERT_TRUE(writer.CloseCurrentSection(true));
            ASSERT_TRUE(writer.OpenNewSection()) << s;
        }
        writePcm(writer, 10);
        ASSERT_TRUE(writer.CloseCurrentSection(true));
        EXPECT_FALSE(writer.OpenNewSection());
        EXPECT_EQ(writePcm(writer, 10), 0u);
        EXPECT_FALSE(writer.EjectAllFiles());
        const std::vector<uint8_t> record = testsupport::readFile(dir.file("Many/Many.prj"));
        ASSERT_EQ(record.size(), 22698u);
        EXPECT_EQ(testsupport::getLE(record, 22196, 4), 98u);
        EXPECT_EQ(testsupport::getText(record, 20 + 28 * 98, 12), "Many.099.wav");
    }
    {
        // Channels spread over several files per piece cannot be listed.
        CQRProjectWrite writer("WAV", 44100, 16, 2, 1, 0);
        EXPECT_FALSE(writer.OpenProject(widen(dir.path()), L"Mono"));
        EXPECT_EQ(namesIn(dir.path()), (Names{"Kept", "Many"}));
    }
}

TEST(QRProjectWriteDsd4096Align, DsdGoesOnInWholeBlocksAndTheRestAtEject) {
    TempDir dir;
    {
        CQRProjectWriteDsd4096Align writer("DSF", 2822400, 1, 2, 2, 0);
        ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Blocks"));
        EXPECT_EQ(writeDsd(writer, 0, 0) + 0, 0u);
        const uint8_t* none[] = {nullptr, nullptr};
        EXPECT_EQ(writer.WriteAudioData(none, 7), 0u);  // below one byte: dropped
        // 9000 bytes per channel in writes of 3000: two whole blocks go on at once.
        uint64_t at = 0;
        for (int i = 0; i < 3; ++i) at += writeDsd(writer, at, 3000) / 8;
        EXPECT_EQ(at, 9000u);
        EXPECT_EQ(writer.GetStagedBytes(), 808u);
        EXPECT_EQ(writer.GetCurrentSectionPtr()->GetCurSamplePosition(), 2 * 4096 * 8);
        ASSERT_TRUE(writer.EjectAllFiles());
        auto piece = openReader(dir.file("Blocks/Blocks.dsf"));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->GetNumSamples(), 9000 * 8);
        std::vector<uint8_t> left(9000), right(9000);
        uint8_t* ch[] = {left.data(), right.data()};
        ASSERT_EQ(piece->ReadAudioData(ch, 9000 * 8, 0), 9000u * 8);
        for (uint32_t i = 0; i < 9000; ++i) {
            ASSERT_EQ(left[i], static_cast<uint8_t>(i * 7)) << i;
            ASSERT_EQ(right[i], static_cast<uint8_t>(i * 7 + 1)) << i;
        }
    }
    {
        // 10 000 samples (1250 bytes) then eject: one block of 1250 bytes.
        CQRProjectWriteDsd4096Align writer("DSF", 2822400, 1, 2, 2, 0);
        ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"Short"));
        EXPECT_EQ(writeDsd(writer, 0, 1250), 10000u);
        EXPECT_EQ(writer.GetCurrentSectionPtr()->GetCurSamplePosition(), 0);
        ASSERT_TRUE(writer.EjectAllFiles());
        auto piece = openReader(dir.file("Short/Short.dsf"));
        ASSERT_NE(piece, nullptr);
        EXPECT_EQ(piece->GetNumSamples(), 10000);
    }
}

// Every DSF piece but the last holds whole 4096-byte blocks per channel, each opens in
// ffprobe, and the project reads back into the song written.
TEST(QRProjectWriteDsd4096Align, DsfPiecesHoldWholeBlocks) {
    TempDir dir;
    CQRProjectWriteDsd4096Align writer("DSF", 2822400, 1, 2, 2, 0);
    writer.SetFileSizeLimit(0);
    ASSERT_TRUE(writer.OpenProject(widen(dir.path()), L"DSF piece"));
    constexpr uint32_t kBytes = 705600 * 3 + 1234;  // 3 s and a bit: four pieces at 1 MiB
    uint64_t at = 0;
    while (at < kBytes) at += writeDsd(writer, at, std::min<uint32_t>(3001, kBytes - static_cast<uint32_t>(at))) / 8;
    ASSERT_TRUE(writer.EjectAllFiles());

    const std::string folder = dir.file("DSF piece");
    auto project = readProject(folder + "/DSF piece.prj");
    const CPlaylistSong* song = project->GetPlaylistPtr()->GetSongPtr(0);
    ASSERT_GE(song->GetNumSections(), 3u);
    uint64_t total = 0;
    for (unsigned s = 0; s < song->GetNumSections(); ++s) {
        const std::string path = testsupport::narrow(song->GetSectionPtr(s)->GetTrackPtr(0)->GetFilePtr(0)->GetFilePath());
        const std::vector<uint8_t> bytes = testsupport::readFile(path);
        // The "data" chunk after the 28-byte DSD and 52-byte fmt chunks; the sample count in fmt.
        ASSERT_EQ(testsupport::getText(bytes, 80), "data");
        const uint64_t dataBytes = testsupport::getLE(bytes, 84, 8) - 12;
        const uint64_t samples = testsupport::getLE(bytes, 28 + 36, 8);
        EXPECT_EQ(dataBytes % (2 * 4096), 0u) << path;
        if (s + 1 < song->GetNumSections()) {
            EXPECT_EQ(samples, dataBytes / 2 * 8) << path;
        }
        total += samples;
        if (testsupport::haveProgram("ffprobe")) {
            const auto probe = testsupport::run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                                testsupport::shellQuote(path));
            EXPECT_EQ(probe.exitCode, 0) << probe.output;
            EXPECT_NE(probe.output.find("dsd_lsbf_planar"), std::string::npos) << probe.output;
        }
    }
    EXPECT_EQ(total, static_cast<uint64_t>(kBytes) * 8);
    CSongRead read;
    ASSERT_TRUE(read.OpenSong(song, false));
    ASSERT_EQ(read.GetNumSamples(), static_cast<int64_t>(kBytes) * 8);
    std::vector<uint8_t> left(kBytes), right(kBytes);
    uint8_t* ch[] = {left.data(), right.data()};
    ASSERT_EQ(read.ReadAudioData(ch, kBytes * 8, 0), kBytes * 8);
    for (uint32_t i = 0; i < kBytes; ++i) ASSERT_EQ(left[i], static_cast<uint8_t>(i * 7)) << i;
}

}  // namespace

// The writer opens only what the project reader takes back: the rates of each format that
// the recorder reads, and never a format or rate it refuses; a refused project leaves nothing.
TEST(QRProjectWrite, RefusesAtOpenTheFormatsAndRatesTheReaderRefuses) {
    TempDir dir;
    const struct {
        const char* format;
        uint32_t rate;
        uint16_t bits;
        bool accepted;
    } cases[] = {
        {"WAV", 44100, 16, true},    {"WAV", 192000, 24, true},   {"WAV", 352800, 24, false},
        {"WAV", 32000, 16, false},   {"WAV", 22050, 16, false},   {"BWF", 96000, 24, true},
        {"DSF", 2822400, 1, true},   {"DSF", 11289600, 1, true},  {"DSF", 22579200, 1, false},
        {"DSDIFF", 5644800, 1, true}, {"DSDIFF", 44100, 1, false}, {"WSD", 2822400, 1, true},
        {"AIFF", 44100, 16, false},  {"FLAC", 48000, 24, false},
    };
    int opened = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.rate));
        const std::wstring name = L"P" + std::to_wstring(opened);
        CQRProjectWrite writer(c.format, c.rate, c.bits, 2, 2, 0);
        const bool open = writer.OpenProject(widen(dir.path()), name);
        EXPECT_EQ(open, c.accepted);
        if (!open) {
            EXPECT_EQ(namesIn(dir.path()).size(), size_t(opened));
            continue;
        }
        ++opened;
        if (c.bits == 1) {
            EXPECT_EQ(writeDsd(writer, 0, 8192), 8192u * 8);
        } else {
            EXPECT_EQ(writePcm(writer, 1000), 1000u);
        }
        ASSERT_TRUE(writer.EjectAllFiles());
        // What was written reads back.
        const std::string prj = dir.file(testsupport::narrow(name) + "/" + testsupport::narrow(name) + ".prj");
        CQRProjectFileRead reader;
        EXPECT_EQ(reader.OpenFile(widen(prj)), 0);
    }
}
