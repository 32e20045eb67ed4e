#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "file/BinaryFile64.h"
#include "file/JuceFile.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Both back ends must behave alike for every operation the readers and writers use.
struct Backend {
    const char* name;
    std::function<CAbstractFile*(bool)> make;
    friend void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }
};

class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    std::unique_ptr<CAbstractFile> open(const std::string& path, bool write) {
        std::unique_ptr<CAbstractFile> f(GetParam().make(write));
        EXPECT_NE(f->Open(testsupport::widen(path).c_str()), -1) << path;
        return f;
    }
    TempDir dir;
};

TEST_P(BackendTest, ReadsIntegerFieldsInBothByteOrders) {
    const std::string path = dir.file("fields.bin");
    ASSERT_TRUE(testsupport::writeFile(path, std::vector<uint8_t>{0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x20}));
    auto f = open(path, false);
    EXPECT_EQ(f->GetFileSize(), 9);
    EXPECT_EQ(f->ReadDataBigEndian(3), 0x010203);
    EXPECT_EQ(f->ReadDataLittleEndian(4), 0xFFFFFFFFll);  // no sign extension
    EXPECT_EQ(f->Tell(), 7);
    EXPECT_EQ(f->ReadDataLittleEndian(4), 0x2010);  // bytes missing at the end count as zero
    EXPECT_EQ(f->Tell(), 9);
    f->Seek(0, 0);
    EXPECT_EQ(f->ReadDataBigEndian(12), 0x010203FFFFFFFF10ll);  // above 8 reads 8
}

TEST_P(BackendTest, SeeksJumpsAndClamps) {
    const std::string path = dir.file("seek.bin");
    std::vector<uint8_t> bytes(100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(testsupport::writeFile(path, bytes));
    auto f = open(path, false);
    EXPECT_EQ(f->Seek(10, 0), 10);
    EXPECT_EQ(f->Seek(5, 1), 15);
    EXPECT_EQ(f->Seek(-16, 2), 84);  // origin 2 adds the offset to the end on every back end
    uint8_t b = 0;
    EXPECT_EQ(f->Read(&b, 1), 1u);
    EXPECT_EQ(b, 84);
    EXPECT_EQ(f->MoveToEnd(), 100);
    EXPECT_EQ(f->Read(&b, 1), 0u);
    f->Seek(50, 0);
    EXPECT_EQ(f->Jump(1000), 100);  // beyond the end lands exactly at the end
    EXPECT_EQ(f->Jump(-1000), 0);   // before the start lands at 0
    EXPECT_EQ(f->Jump(7), 7);
    // The position survives a failed seek and follows reads, also one cut short by the end.
    EXPECT_EQ(f->Seek(-5, 0), -1);
    EXPECT_EQ(f->Tell(), 7);
    uint8_t rest[200];
    EXPECT_EQ(f->Read(rest, 200), 93u);
    EXPECT_EQ(f->Tell(), 100);
    EXPECT_EQ(f->Seek(3, 0), 3);
    EXPECT_EQ(f->Read(rest, 4), 4u);
    EXPECT_EQ(f->Tell(), 7);
    EXPECT_EQ(rest[0], 3);
    EXPECT_EQ(f->stopPosForFindChunk(10, -1), 100);
    EXPECT_EQ(f->stopPosForFindChunk(10, 20), 30);
    EXPECT_EQ(f->stopPosForFindChunk(10, 500), 100);
    EXPECT_EQ(f->stopPosForFindChunk(10, INT64_MAX), 100);  // no overflow
}

TEST_P(BackendTest, MissingFileAndFolderFailToOpen) {
    std::unique_ptr<CAbstractFile> f(GetParam().make(false));
    EXPECT_EQ(f->Open(dir.wfile("missing.bin").c_str()), -1);
    EXPECT_FALSE(f->IsFileOpen());
    EXPECT_TRUE(f->GetFilePathW().empty());
    char date[11], time[9];
    EXPECT_FALSE(f->GetFileTimeStamp(date, time));
    EXPECT_STREQ(date, "    -  -  ");
    EXPECT_STREQ(time, "  :  :  ");
    EXPECT_EQ(f->Open(testsupport::widen(dir.path()).c_str()), -1);  // a folder is no file
    EXPECT_TRUE(f->GetFilePathW().empty());
}

TEST_P(BackendTest, ReportsModificationTimeStamp) {
    const std::string path = dir.file("stamp.bin");
    ASSERT_TRUE(testsupport::writeFile(path, std::string("x")));
    struct tm local {};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 5;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes(path.c_str(), tv), 0);
    auto f = open(path, false);
    char date[11], time[9];
    ASSERT_TRUE(f->GetFileTimeStamp(date, time));
    EXPECT_STREQ(date, "2021-01-05");
    EXPECT_STREQ(time, "07:08:09");
}

TEST_P(BackendTest, WritesIntegerFieldsAndTracksShortWrites) {
    const std::string path = dir.file("out.bin");
    if (std::string(GetParam().name) == "juce") {
        ASSERT_TRUE(testsupport::writeFile(path, std::string()));  // it opens existing files only
    }
    {
        auto f = open(path, true);
        f->WriteDataBigEndian(0x01020304, 4);
        f->WriteDataLittleEndian(0x0A0B, 2);
        f->WriteDataLittleEndian(-1, 8);
        EXPECT_FALSE(f->HasWriteError());
        f->Close();
        EXPECT_EQ(f->Write("x", 1), 0u);  // a closed entity writes nothing, and says so
        EXPECT_TRUE(f->HasWriteError());
    }
    const auto bytes = testsupport::readFile(path);
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(FileAccess, BackendTest,
                         ::testing::Values(Backend{"posix", [](bool w) { return new CBinaryFile64(w); }},
                                           Backend{"juce", [](bool w) { return new CJuceFile(w); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryFile64, NullPathBindsStandardStreamsWithoutClosingThem) {
    int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    {
        CBinaryFile64 in(false);
        EXPECT_EQ(in.Open(nullptr), 0);
        EXPECT_TRUE(in.IsFileOpen());
        EXPECT_TRUE(in.GetFilePathW().empty());
        EXPECT_EQ(in.Close(), 0);
        CBinaryFile64 out(true);
        EXPECT_EQ(out.Open(nullptr), 1);
    }  // destructor of a bound entity must leave the descriptor alone too
    EXPECT_NE(::fcntl(STDIN_FILENO, F_GETFD), -1) << "standard input was closed";
    EXPECT_NE(::fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output was closed";
    ::close(saved);
}

TEST(BinaryFile64, WriteModeTruncatesAndFactoriesOpen) {
    TempDir dir;
    const std::string path = dir.file("f.bin");
    ASSERT_TRUE(testsupport::writeFile(path, std::string("old contents")));
    CBinaryFile64::Factory wf(testsupport::widen(path), true);
    std::unique_ptr<CAbstractFile> w(wf.create());
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsWriteMode());
    EXPECT_EQ(w->Write("new", 3), 3u);
    w.reset();
    EXPECT_EQ(testsupport::readFile(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(::access(path.c_str(), R_OK | W_OK), 0);

    CBinaryFile64::Factory missing(dir.wfile("nope/none.bin"), false);
    EXPECT_EQ(missing.create(), nullptr);
    CJuceFile::Factory jf(testsupport::widen(path), false);
    std::unique_ptr<CAbstractFile> j(jf.create());
    ASSERT_NE(j, nullptr);
    EXPECT_EQ(j->GetFilePath(), path);
    EXPECT_EQ(j->GetFileSize(), 3);
}

TEST(BinaryFile64, WriteToFullDeviceIsReported) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    CBinaryFile64 f(true);
    ASSERT_NE(f.Open(L"/dev/full"), -1);
    EXPECT_EQ(f.Write("abcd", 4), 0u);
    EXPECT_TRUE(f.HasWriteError());
}

}  // namespace
