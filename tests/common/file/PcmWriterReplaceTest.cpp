// The PCM writers replace a file only when the new one is complete: they write under a
// temporary name beside the final path, rename at close, and on any failure remove only
// what they created and report it through HasWriteError.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <memory>

#include "PcmWriterTestUtil.h"
#include "file/AiffFileWrite.h"
#include "file/JuceFlacFileWrite.h"
#include "file/TemporaryFileJournal.h"
#include "file/TemporaryOutputFile.h"

using namespace pcmtest;
using testsupport::TempDir;

namespace {

struct WriterKind {
    const char* name;
    const char* extension;
    std::function<std::unique_ptr<CAudioFileWriteBase>()> make;
};

void PrintTo(const WriterKind& kind, std::ostream* os) { *os << kind.name; }

const WriterKind kWriters[] = {
    {"AIFF", ".aif", [] { return std::make_unique<CAiffFileWrite>(); }},
    {"FLAC", ".flac", [] { return std::make_unique<CJuceFlacFileWrite>(); }},
};

class PcmWriterReplace : public ::testing::TestWithParam<WriterKind> {
protected:
    std::string path(const std::string& stem) const { return dir.file(stem + GetParam().extension); }

    std::unique_ptr<CAudioFileWriteBase> open(const std::string& file) {
        auto w = GetParam().make();
        EXPECT_EQ(w->OpenFile(testsupport::widen(file), 44100, 16, 2, 5), 0);
        w->GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"New", false);
        return w;
    }

    uint32_t write(CAudioFileWriteBase& w, uint32_t frames) {
        const Channels samples = makeSamples(2, frames, 16, frames);
        return w.WriteAudioData(pointers(samples).data(), frames);
    }

    // The file is a complete one of this format with the given number of frames.
    void expectComplete(const std::string& file, uint32_t frames) {
        const auto r = testsupport::run("ffprobe -v error -count_packets -show_entries stream=duration_ts,channels "
                                        "-of csv=p=0 " + testsupport::shellQuote(file));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(decodeWithFfmpeg(file, 16).size(), frames * 4u);
        if (std::string(GetParam().extension) == ".flac") {
            const auto t = testsupport::run("flac -s -t " + testsupport::shellQuote(file));
            EXPECT_EQ(t.exitCode, 0) << t.output;
        } else {
            EXPECT_EQ(decodeWithSox(scratch, file, 16).size(), frames * 4u);
        }
    }

    TempDir dir;
    TempDir scratch;  // the peers' output, apart from the folder under test
    const Bytes old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
};

TEST_P(PcmWriterReplace, ExistingFileStaysUntilTheNewOneIsComplete) {
    const std::string final = path("song");
    ASSERT_TRUE(testsupport::writeFile(final, old));
    auto w = open(final);
    EXPECT_EQ(write(*w, 3000), 3000u);
    // While writing, the old file is untouched and the new one is a hidden temporary file.
    EXPECT_EQ(testsupport::readFile(final), old);
    const auto names = namesIn(dir.path());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& n : names)
        if (n != "song" + std::string(GetParam().extension)) {
            EXPECT_EQ(n[0], '.') << n;
        }
    w->CloseFile();
    EXPECT_FALSE(w->HasWriteError());
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    expectComplete(final, 3000);

    // Destroying an open writer completes it the same way.
    auto again = open(final);
    write(*again, 100);
    again.reset();
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    expectComplete(final, 100);
}

TEST_P(PcmWriterReplace, RemoveFileLeavesTheOldFile) {
    const std::string final = path("song");
    ASSERT_TRUE(testsupport::writeFile(final, old));
    auto w = open(final);
    write(*w, 100);
    w->RemoveFile();
    EXPECT_EQ(testsupport::readFile(final), old);
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    EXPECT_EQ(w->GetCurSamplePosition(), 0);
}

TEST_P(PcmWriterReplace, CloseAndRenameGivesTheFileItsNewName) {
    const std::string temporary = path("export.part"), final = path("Take 1 \xC3\xA9");
    auto w = open(temporary);
    write(*w, 500);
    EXPECT_TRUE(w->CloseAndRenameFile(testsupport::widen(final)));
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
    expectComplete(final, 500);
}

TEST_P(PcmWriterReplace, FailedWriteRemovesOnlyWhatWasCreated) {
    const std::string final = path("song");
    ASSERT_TRUE(testsupport::writeFile(final, old));
    auto w = open(final);
    // A disk that fills up: writes beyond 64 KiB fail (the signal that would end the
    // process is ignored, as a full disk sends none).
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += write(*w, 10000);
    w->CloseFile();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_LT(accepted, 200000u);  // the writer stops taking samples once the disk is full
    EXPECT_TRUE(w->HasWriteError());
    EXPECT_EQ(testsupport::readFile(final), old);
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);
}

TEST_P(PcmWriterReplace, FailedRenameIsReported) {
    const std::string final = path("song");
    auto w = open(final);
    write(*w, 100);
    // Something else takes the final name meanwhile: a folder that is not empty.
    ASSERT_EQ(::mkdir(final.c_str(), 0755), 0);
    ASSERT_TRUE(testsupport::writeFile(final + "/inside", old));
    w->CloseFile();
    EXPECT_TRUE(w->HasWriteError());
    EXPECT_EQ(testsupport::readFile(final + "/inside"), old);
    EXPECT_EQ(namesIn(dir.path()).size(), 1u);  // no temporary file left
}

TEST_P(PcmWriterReplace, UnusablePathsGiveTwo) {
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
    for (const std::string& bad : {dir.file("missing/x"), dir.file("folder"), dir.file("folder/"), std::string()}) {
        SCOPED_TRACE(bad);
        auto w = GetParam().make();
        EXPECT_EQ(w->OpenFile(testsupport::widen(bad), 44100, 16, 2, 5), 2);
        EXPECT_FALSE(w->IsFileOpen());
        w->CloseFile();
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(namesIn(dir.file("folder")).empty());
}

TEST_P(PcmWriterReplace, NothingIsTakenWithoutAnOpenFile) {
    auto w = GetParam().make();
    EXPECT_EQ(write(*w, 10), 0u);
    const float f[] = {0.5f};
    const float* fch[] = {f, f};
    EXPECT_EQ(w->WriteAudioData(fch, 1), 0u);
    EXPECT_EQ(w->GetCurSamplePosition(), 0);
    EXPECT_FALSE(w->CloseAndRenameFile(testsupport::widen(path("x"))));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Writers, PcmWriterReplace, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// The journal of temporary files: a writer on a thread that keeps one records its file before
// writing and forgets it at close; what a killed process left is found and removed, and only
// that. The kill is stood in for by a writer that is never closed (its record stays).
// An AIFF writer that says which temporary file it writes.
struct ProbedAiffWrite : CAiffFileWrite {
    using CAudioFileWriteBase::GetTemporaryFilePath;
};

TEST(TemporaryOutputFile, JournalNamesOnlyTheFilesLeftBehind) {
    TempDir dir;
    const std::string journal = dir.file("journal");
    const std::string out = dir.file("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const std::string stranger = out + "/.other.dsf.0123abcd.tmp";
    testsupport::writeFile(stranger, "not ours");

    std::string abandoned;
    // Never closed while the test looks: its process "was killed" (its file and record stay).
    ProbedAiffWrite left;
    {
        const TemporaryFileJournal::Scope scope(journal);
        // Finished and removed writes leave no record.
        CAiffFileWrite kept, dropped;
        ASSERT_EQ(kept.OpenFile(testsupport::widen(out + "/kept.aif"), 44100, 16, 2, 5), 0);
        ASSERT_EQ(dropped.OpenFile(testsupport::widen(out + "/dropped.aif"), 44100, 16, 2, 5), 0);
        EXPECT_EQ(TemporaryFileJournal::Read(journal).size(), 2u);
        kept.CloseFile();
        dropped.RemoveFile();
        EXPECT_TRUE(TemporaryFileJournal::Read(journal).empty());

        ASSERT_EQ(left.OpenFile(testsupport::widen(out + "/left.aif"), 44100, 16, 2, 5), 0);
        abandoned = testsupport::narrow(left.GetTemporaryFilePath());
        const auto named = TemporaryFileJournal::Read(journal);
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0], abandoned);
    }
    // Another thread, or this one outside the scope, records nothing.
    ProbedAiffWrite unrecorded;
    ASSERT_EQ(unrecorded.OpenFile(testsupport::widen(out + "/unrecorded.aif"), 44100, 16, 2, 5), 0);
    EXPECT_EQ(TemporaryFileJournal::Read(journal).size(), 1u);

    ASSERT_TRUE(std::filesystem::exists(abandoned));
    EXPECT_EQ(TemporaryFileJournal::RemoveLeftovers(journal), 1u);
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(stranger));
    EXPECT_TRUE(std::filesystem::exists(out + "/kept.aif"));
    EXPECT_TRUE(std::filesystem::exists(testsupport::narrow(unrecorded.GetTemporaryFilePath())));
    EXPECT_TRUE(std::filesystem::is_empty(journal));
    unrecorded.CloseFile();

    // A record naming something that is not a temporary file of ours removes nothing.
    testsupport::writeFile(journal + "/1-00000000.record", out + "/kept.aif");
    testsupport::writeFile(journal + "/2-00000000.record", stranger.substr(0, stranger.size() - 2));
    EXPECT_EQ(TemporaryFileJournal::RemoveLeftovers(journal), 0u);
    EXPECT_TRUE(std::filesystem::exists(out + "/kept.aif"));
    EXPECT_TRUE(std::filesystem::is_empty(journal));
}

TEST(TemporaryOutputFile, NameStaysBesideTheFinalPathAndShort) {
    EXPECT_EQ(CTemporaryOutputFile::MakeTemporaryPath(L"/a/b/song.aif", 0xABC), L"/a/b/.song.aif.00000abc.tmp");
    EXPECT_EQ(CTemporaryOutputFile::MakeTemporaryPath(L"song.flac", 1), L".song.flac.00000001.tmp");
    const std::wstring longName(300, L'\u00E9');
    const std::wstring t = CTemporaryOutputFile::MakeTemporaryPath(L"/x/" + longName, 7);
    EXPECT_EQ(t.substr(0, 4), L"/x/.");
    EXPECT_LE(testsupport::narrow(t.substr(3)).size(), 255u);
}

}  // namespace
