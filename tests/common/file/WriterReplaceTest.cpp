// Every writer as a user meets it: overwriting a file that is there, a disk that fills up
// half-way, an abandoned or refused write, a path that is a symbolic link, a read-only old
// file and a path relative to the working folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file/AiffFileWrite.h"
#include "file/BwfFileWrite.h"
#include "file/CoreAudioFileWriteAac.h"
#include "file/CoreAudioFileWriteAlac.h"
#include "file/DsdiffFileWrite.h"
#include "file/DsfFileWrite.h"
#include "file/JuceFlacFileRead.h"
#include "file/JuceFlacFileWrite.h"
#include "file/WavFileWrite.h"
#include "file/WsdFileWrite.h"
#include "support/TestSupport.h"

using testsupport::shellQuote;
using testsupport::TempDir;

namespace {

struct WriterKind {
    const char* name;
    const char* extension;
    std::function<std::unique_ptr<CAudioFileWriteBase>()> make;
    bool dsd;
    // Bytes of the file per frame (two channels); 0 for compressed formats.
    uint32_t bytesPerFrame;
};

void PrintTo(const WriterKind& kind, std::ostream* os) { *os << kind.name; }

const WriterKind kWriters[] = {
    {"WAV", ".wav", [] { return std::make_unique<CWavFileWrite>(); }, false, 4},
    {"BWF", ".wav", [] { return std::make_unique<CBwfFileWrite>(); }, false, 4},
    {"AIFF", ".aif", [] { return std::make_unique<CAiffFileWrite>(); }, false, 4},
    {"FLAC", ".flac", [] { return std::make_unique<CJuceFlacFileWrite>(); }, false, 0},
    {"AAC", ".m4a", [] { return std::make_unique<CCoreAudioFileWriteAac>(); }, false, 0},
    {"ALAC", ".m4a", [] { return std::make_unique<CCoreAudioFileWriteAlac>(); }, false, 0},
    {"DSF", ".dsf", [] { return std::make_unique<CDsfFileWrite>(); }, true, 2},
    {"DSDIFF", ".dff", [] { return std::make_unique<CDsdiffFileWrite>(4096); }, true, 2},
    {"WSD", ".wsd", [] { return std::make_unique<CWsdFileWrite>(); }, true, 2},
};

class WriterReplace : public ::testing::TestWithParam<WriterKind> {
protected:
    std::string path(const std::string& stem) const { return dir.file(stem + GetParam().extension); }

    int open(CAudioFileWriteBase& w, const std::string& file, uint16_t channels = 2) {
        return w.OpenFile(testsupport::widen(file), GetParam().dsd ? 2822400 : 44100, GetParam().dsd ? 1 : 16,
                          channels, 0);
    }

    // Writes frames in one call (DSD: bytes of each channel) and returns the writer's result
    // in frames.
    uint32_t write(CAudioFileWriteBase& w, uint32_t frames, uint32_t seed) {
        if (GetParam().dsd) {
            std::vector<uint8_t> bytes(frames);
            for (uint32_t i = 0; i < frames; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + seed) * 2654435761u >> 24);
            const uint8_t* ch[2] = {bytes.data(), bytes.data()};
            return w.WriteAudioData(ch, 8 * frames) / 8;
        }
        std::vector<int32_t> left(frames), right(frames);
        uint32_t state = seed * 2654435761u + 1;
        for (uint32_t i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            left[i] = static_cast<int32_t>(state & 0xFFFF0000u);
            right[i] = static_cast<int32_t>((state << 16) & 0xFFFF0000u);
        }
        const int32_t* ch[2] = {left.data(), right.data()};
        return w.WriteAudioData(ch, frames);
    }

    // A complete file of this format at the path, and a copy of it to compare with.
    void makeOldFile(const std::string& file) {
        auto w = GetParam().make();
        ASSERT_EQ(open(*w, file), 0);
        ASSERT_EQ(write(*w, 3000, 1), 3000u);
        w->CloseFile();
        ASSERT_FALSE(w->HasWriteError());
        ASSERT_EQ(::system(("cp " + shellQuote(file) + " " + shellQuote(scratch.file("old"))).c_str()), 0);
    }

    void expectOldFileAt(const std::string& file) {
        const auto r = testsupport::run("cmp " + shellQuote(scratch.file("old")) + " " + shellQuote(file));
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    TempDir dir;
    TempDir scratch;  // copies, apart from the folder under test
};

TEST_P(WriterReplace, FullDiskHalfWayLeavesTheOldFileByteIdentical) {
    const std::string file = path("song");
    makeOldFile(file);
    auto w = GetParam().make();
    ASSERT_EQ(open(*w, file), 0);
    const uint32_t asked = 200000;
    const rlim_t limit = 16 * 1024;
    uint32_t stored = 0;
    {
        testsupport::FileSizeLimit full(limit);
        stored = write(*w, asked, 2);
        // Once the disk is full nothing more is taken.
        EXPECT_EQ(write(*w, 1000, 3), 0u);
        EXPECT_EQ(write(*w, 1000, 3), 0u);
        w->CloseFile();
    }
    EXPECT_LT(stored, asked);
    // Only what reached the file counts: never more frames than the room on the disk.
    if (GetParam().bytesPerFrame != 0) {
        EXPECT_LE(uint64_t(stored) * GetParam().bytesPerFrame, limit);
    }
    EXPECT_TRUE(w->HasWriteError());
    expectOldFileAt(file);
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 1u);  // no temporary file left
}

TEST_P(WriterReplace, RefusedOpenAndRemoveFileLeaveTheOldFile) {
    const std::string file = path("song");
    makeOldFile(file);
    auto w = GetParam().make();
    EXPECT_EQ(open(*w, file, 0), 2);  // no channel: refused
    expectOldFileAt(file);

    ASSERT_EQ(open(*w, file), 0);
    EXPECT_EQ(write(*w, 2000, 4), 2000u);
    w->RemoveFile();
    EXPECT_FALSE(w->IsFileOpen());
    expectOldFileAt(file);
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 1u);
}

TEST_P(WriterReplace, ReplacingKeepsPermissionsAndTheLink) {
    const std::string target = path("target");
    makeOldFile(target);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = path("link");
    ASSERT_EQ(::symlink((std::string("target") + GetParam().extension).c_str(), link.c_str()), 0);

    auto w = GetParam().make();
    ASSERT_EQ(open(*w, link), 0);
    EXPECT_EQ(write(*w, 5000, 5), 5000u);
    w->CloseFile();
    ASSERT_FALSE(w->HasWriteError());

    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const auto r = testsupport::run("cmp -s " + shellQuote(scratch.file("old")) + " " + shellQuote(target));
    EXPECT_NE(r.exitCode, 0) << "the target holds the new file";
    const auto probe = testsupport::run("ffprobe -v error -show_entries stream=channels -of csv=p=0 " + shellQuote(link));
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 2u);
}

TEST_P(WriterReplace, PathWithoutAFolderIsInTheWorkingFolder) {
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    auto w = GetParam().make();
    const std::string name = std::string("Chanson \xC3\xA9t\xC3\xA9") + GetParam().extension;
    const int opened = open(*w, name);
    if (opened == 0) {
        write(*w, 1000, 6);
        w->CloseFile();
    }
    ASSERT_EQ(::chdir(previous), 0);
    ASSERT_EQ(opened, 0);
    EXPECT_FALSE(w->HasWriteError());
    EXPECT_EQ(testsupport::namesIn(dir.path()), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterReplace, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriterReplaceDevice, DeviceIsWrittenInPlaceNeverReplaced) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CWavFileWrite w;
    EXPECT_EQ(w.OpenFile(L"/dev/full", 44100, 16, 2, 0), 2);
    EXPECT_TRUE(w.HasWriteError());
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(FlacReadPath, RelativePathOpensInTheWorkingFolder) {
    TempDir dir;
    const auto made = testsupport::run("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                                       "\"sine=frequency=440:duration=0.1:sample_rate=44100\" -c:a flac " +
                                       shellQuote(dir.file("song.flac")));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    CJuceFlacFileRead reader;
    const int opened = reader.OpenFile(L"song.flac");
    const int64_t samples = reader.GetNumSamples();
    reader.CloseFile();
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(samples, 4410);
}

}  // namespace
