/*
 * Checks that FileSystemInfo sets its MS-DOS flag from the magic number of the volume holding a
 * path. Simulated volumes stand in for real mounts, and checkFS is then called again on one object
 * to see when the flag changes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/FileSystem.h"
#include "support/TestSupport.h"
#include "tevo_juce/FileSystemInfo.h"

TEST(FileSystemInfo, OnlyMsdosVolumesAreFat) {
    testsupport::TempDir dir;
    struct Case {
        const char* folder;
        uint64_t magic;
        bool isMsdos;
    };
    // exFAT is listed because it must not count as FAT despite its name.
    const Case kCases[] = {{"fat", platform::kMsdosMagic, true},
                           {"exfat", platform::kExfatMagic, false},
                           {"hfs", platform::kHfsMagic, false},
                           {"hfsplus", platform::kHfsPlusMagic, false},
                           {"ext4", platform::kExtMagic, false}};
    for (const auto& c : kCases) {
        std::filesystem::create_directory(dir.file(c.folder));
        platform::simulateVolume(dir.file(c.folder), c.magic, 0);
        EXPECT_EQ(FileSystemInfo(dir.file(c.folder).c_str()).m_isMsdos, c.isMsdos) << c.folder;
    }
    EXPECT_FALSE(FileSystemInfo(dir.file("missing").c_str()).m_isMsdos);
    EXPECT_FALSE(FileSystemInfo(nullptr).m_isMsdos);
    EXPECT_FALSE(FileSystemInfo(dir.path().c_str()).m_isMsdos);  // the real temporary folder

    // A path that cannot be examined leaves the flag as it was.
    FileSystemInfo info(dir.file("fat").c_str());
    ASSERT_TRUE(info.m_isMsdos);
    info.checkFS(dir.file("missing").c_str());
    EXPECT_TRUE(info.m_isMsdos);
    // A path that can be examined does overwrite the flag, here from true to false.
    info.checkFS(dir.file("exfat").c_str());
    EXPECT_FALSE(info.m_isMsdos);
    // Simulated volumes are global state and would otherwise outlast this test.
    platform::clearSimulatedVolumes();
}
