#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/FileSystem.h"
#include "support/TestSupport.h"
#include "util/FileUtil.h"

namespace {

TEST(FileUtil, RemovesIllegalFileNameLetters) {
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"a::b?? ", L"ab"},
        {L"\"#*,/:;<>?@\\^|", L""},
        {L"AC/DC: Live @ Home  ", L"ACDC Live  Home"},
        {L"plain", L"plain"},
        {L"../../etc/passwd", L"....etcpasswd"},  // cannot leave its folder any more
    };
    for (const auto& c : cases) {
        std::wstring s = c.in;
        EXPECT_EQ(CFileUtil::RemoveIllegalLettersForFileName(s), static_cast<int>(c.out.size()));
        EXPECT_EQ(s, c.out);
    }
    wchar_t buf[] = L"x?y ";
    EXPECT_EQ(CFileUtil::RemoveIllegalLettersForFileName(buf), 2);
    EXPECT_STREQ(buf, L"xy");
}

TEST(FileUtil, SplitsPaths) {
    struct Case {
        std::wstring path, dir, name, stem, ext;
    } cases[] = {
        {L"/x/song.flac", L"/x/", L"song.flac", L"song", L"flac"},
        {L"/x.y/song", L"/x.y/", L"song", L"song", L""},
        {L"", L"", L"", L"", L""},
        {L"song.tar.gz", L"", L"song.tar.gz", L"song.tar", L"gz"},
        {L"/dir/", L"/dir/", L"", L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring out;
        EXPECT_EQ(CFileUtil::FilePathToDirectory(c.path, out), static_cast<int>(c.dir.size()));
        EXPECT_EQ(out, c.dir);
        CFileUtil::FilePathToName(c.path, out);
        EXPECT_EQ(out, c.name);
        CFileUtil::FilePathToNameNoExtension(c.path, out);
        EXPECT_EQ(out, c.stem);
        EXPECT_EQ(CFileUtil::FilePathToExtension(c.path, out), static_cast<int>(c.ext.size()));
        EXPECT_EQ(out, c.ext);
    }
}

TEST(FileUtil, CreatesAndRemovesOnDisk) {
    testsupport::TempDir dir;
    const std::wstring sub = dir.wfile("sub");
    CFileUtil::CreateNewDirectory(sub);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/f.bin"), std::string("x")));
    CFileUtil::RemoveFile(dir.wfile("sub/f.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sub/f.bin")));
    CFileUtil::DeleteDirectory(sub);
    EXPECT_FALSE(std::filesystem::exists(dir.file("sub")));
    EXPECT_FALSE(CFileUtil::IsOnCDRomDrive(dir.wfile("")));  // a temporary folder is no optical disc
}

TEST(FileUtil, SimulatedDiscCountsAsCdDrive) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("Volumes/Audio CD"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("Volumes/Audio CD/1 Track 1.aiff"), std::string("x")));
    platform::simulateVolume(dir.file("Volumes/Audio CD"), platform::kIso9660Magic, 0);
    EXPECT_TRUE(CFileUtil::IsOnCDRomDrive(dir.wfile("Volumes/Audio CD/1 Track 1.aiff")));
    EXPECT_TRUE(CFileUtil::IsOnCDRomDrive(dir.wfile("Volumes/Audio CD")));
    EXPECT_FALSE(CFileUtil::IsOnCDRomDrive(dir.wfile("Volumes")));
    platform::clearSimulatedVolumes();
    EXPECT_FALSE(CFileUtil::IsOnCDRomDrive(dir.wfile("Volumes/Audio CD/1 Track 1.aiff")));
}

}  // namespace
