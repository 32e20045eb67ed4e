// A child changing the library 1,000 songs at a time is killed at random moments, twenty times
// over the same files; after every kill sqlite3 finds the files undamaged, every playlist's play
// orders dense and no user-playlist row whose song the library lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "ManagerTestSupport.h"

namespace {

TEST(PlaylistManagerCrash, KilledAtRandomItLeavesEveryOperationWholeOrAbsent)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("Tönehaven");
    std::mt19937 random(20240611);
    int sawSongs = 0;
    // Twenty kills; on a slow machine go on, with later kills, until one came after a commit.
    for (int run = 0; run < 20 || (sawSongs == 0 && run < 40); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_NO_FATAL_FAILURE(managertest::KillChildAfterReady(
            {TH_MANAGER_CHILD, folder, std::to_string(run * 7)}, int(150 + random() % (900 + 200 * run))));

        ASSERT_TRUE(std::filesystem::exists(folder + "/Tonehaven.db")) << "the child was ready without a library file";
        EXPECT_EQ(managertest::InvariantFaults(folder + "/Tonehaven.db", folder + "/TonehavenDisc.db"), "");
        const auto count = managertest::Sqlite3(folder + "/Tonehaven.db", "SELECT COUNT(*) FROM Library");
        if (count.exitCode == 0 && count.output != "0\n")
            ++sawSongs;
    }
    EXPECT_GT(sawSongs, 0) << "the child never committed anything before it was killed";
}

}  // namespace
