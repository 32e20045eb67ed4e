/*
 * Checks how the platform code names file systems, measures free space and places the per-user
 * data folder. Real answers are compared with what stat and Python's statvfs report for the same
 * path, while other kinds of volume are simulated by tying a type and a size to a folder. Those
 * simulations live outside the fixture, which therefore clears them when a test ends. The data
 * folder is tested in two halves: choosing its path from the environment, then creating it with
 * the right permissions.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/system/FileSystem.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {
class FileSystemTest : public ::testing::Test {
protected:
    // Without this, a later test in the same process would still see volumes tied to folders that
    // are gone.
    void TearDown() override { platform::clearSimulatedVolumes(); }
    testsupport::TempDir m_dir;
};
}  // namespace

TEST(FileSystemNames, MagicNumbersGiveTheSystemsTypeNames) {
    struct Case {
        uint64_t magic;
        const char* name;
    };
    // Two magics share the name hfs, and the last entry shows the fallback: an unknown magic
    // becomes its own hex text with a 0x prefix.
    const Case kCases[] = {{0x4d44, "msdos"},   {0x2011BAB0, "exfat"}, {0x4244, "hfs"},    {0x482b, "hfs"},
                           {0x9660, "cd9660"},  {0x15013346, "udf"},   {0xEF53, "ext4"},   {0x01021994, "tmpfs"},
                           {0x12345678, "0x12345678"}};
    for (const auto& c : kCases) EXPECT_EQ(platform::fileSystemTypeName(c.magic), c.name) << std::hex << c.magic;
}

TEST_F(FileSystemTest, RealFileSystemAgreesWithCoreutilsAndPython) {
    // stat -f prints the type magic in hex.
    for (const std::string& path : {m_dir.path(), std::string("/proc")}) {
        const auto r = testsupport::run("stat -f -c %t " + testsupport::shellQuote(path));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto type = platform::fileSystemType(path);
        ASSERT_TRUE(type.has_value()) << path;
        // The output has no 0x prefix, so the base is given: "ef53" reads as 0xEF53, which is ext4
        // in the table above.
        EXPECT_EQ(*type, std::stoull(r.output, nullptr, 16)) << path;
    }
    EXPECT_EQ(platform::fileSystemTypeName(*platform::fileSystemType("/proc")), "proc");

    // f_bavail counts the blocks an unprivileged user may still take, in units of f_frsize, so the
    // product is bytes.
    const auto py = testsupport::runPython("import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize)",
                                           {m_dir.path()});
    ASSERT_EQ(py.exitCode, 0) << py.output;
    const auto free = platform::freeSpace(m_dir.path());
    ASSERT_TRUE(free.has_value());
    // Other programs write meanwhile: equal within a margin.
    const double expected = std::stod(py.output);
    // The margin is 512 MiB plus one percent: with 100 GiB free, the two readings may differ by
    // 1.5 GiB.
    EXPECT_NEAR(static_cast<double>(*free), expected, 512.0 * 1024 * 1024 + expected * 0.01);

    EXPECT_FALSE(platform::fileSystemType(m_dir.file("missing")).has_value());
    EXPECT_FALSE(platform::freeSpace(m_dir.file("missing")).has_value());
    EXPECT_FALSE(platform::isOpticalVolume(m_dir.path()));
}

TEST_F(FileSystemTest, SimulatedVolumesAnswerForEverythingBelowThem) {
    const std::string usb = m_dir.file("usb"), disc = m_dir.file("disc"), bd = m_dir.file("usb/bd");
    std::filesystem::create_directories(bd);
    std::filesystem::create_directories(disc + "/sub");
    std::filesystem::create_directories(m_dir.file("usbstick"));  // shares a prefix, not a folder
    // The ull suffix matters: 5 GiB is 5368709120 bytes, too large for a 32-bit int shift.
    platform::simulateVolume(usb, platform::kMsdosMagic, 5ull << 30);
    platform::simulateVolume(bd, platform::kUdfMagic, 0);
    platform::simulateVolume(disc, platform::kIso9660Magic, 0);

    EXPECT_EQ(platform::fileSystemType(usb), platform::kMsdosMagic);
    EXPECT_EQ(platform::freeSpace(usb), 5ull << 30);
    EXPECT_EQ(platform::fileSystemType(bd), platform::kUdfMagic);  // the deepest folder wins
    // The dots must be resolved before matching: this path is usb/bd, so it gets the inner volume
    // and not the outer one.
    EXPECT_EQ(platform::fileSystemType(usb + "/../usb/bd/."), platform::kUdfMagic);
    EXPECT_TRUE(platform::isOpticalVolume(bd));
    EXPECT_TRUE(platform::isOpticalVolume(disc + "/sub"));
    EXPECT_FALSE(platform::isOpticalVolume(usb));
    EXPECT_NE(platform::fileSystemType(m_dir.file("usbstick")), platform::kMsdosMagic);
    // A path that does not exist cannot be examined, simulated or not.
    EXPECT_FALSE(platform::fileSystemType(usb + "/missing").has_value());
}

TEST(UserDataFolder, ComesFromAnAbsoluteXdgDataHomeElseTheHomeFolder) {
    struct Case {
        const char* dataHome;
        const char* home;
        std::string folder;
    };
    // Trailing slashes are dropped before the name is added, and an empty variable counts like an
    // unset one.
    const std::vector<Case> cases = {
        {"/x/data", "/home/u", "/x/data/Tonehaven"},
        {"/x/data//", "/home/u", "/x/data/Tonehaven"},
        {"relative/data", "/home/u", "/home/u/.local/share/Tonehaven"},  // only absolute ones count
        {nullptr, "/home/u", "/home/u/.local/share/Tonehaven"},
        {"", "/home/u", "/home/u/.local/share/Tonehaven"},
    };
    for (const Case& c : cases) {
        ScopedEnv data("XDG_DATA_HOME", c.dataHome);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::userDataFolder("Tonehaven"), c.folder) << (c.dataHome ? c.dataHome : "(unset)");
    }
}

TEST(UserDataFolder, IsMadeOrNarrowedToTheUserAlone) {
    testsupport::TempDir dir;
    // Neither a nor a/b exists yet, so the call has to create the parents as well.
    const std::string made = dir.file("a/b/Tonehaven");
    ASSERT_TRUE(platform::makeUserDataFolder(made));
    struct stat info {};
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Widening the folder first proves that a second call narrows an existing one back to 0700.
    ASSERT_EQ(::chmod(made.c_str(), 0755), 0);
    ASSERT_TRUE(platform::makeUserDataFolder(made));
    ASSERT_EQ(::stat(made.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_TRUE(testsupport::writeFile(dir.file("file"), std::string("x")));
    // A regular file can serve neither as the folder nor as its parent.
    EXPECT_FALSE(platform::makeUserDataFolder(dir.file("file")));
    EXPECT_FALSE(platform::makeUserDataFolder(dir.file("file/Tonehaven")));
}
