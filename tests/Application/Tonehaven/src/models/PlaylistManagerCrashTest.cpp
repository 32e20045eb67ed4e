// A child changing the library 1,000 songs at a time is killed at random moments, twenty times
// over the same files; after every kill sqlite3 finds the files undamaged, every playlist's play
// orders dense and no user-playlist row whose song the library lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "ManagerTestSupport.h"

extern char** environ;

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
        std::string seed = std::to_string(run * 7);
        char* argv[] = {const_cast<char*>(TH_MANAGER_CHILD), const_cast<char*>(folder.c_str()), seed.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, TH_MANAGER_CHILD, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % (900 + 200 * run)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

        if (!std::filesystem::exists(folder + "/Tonehaven.db"))
            continue;  // killed before the library file was made: nothing to be whole
        EXPECT_EQ(managertest::InvariantFaults(folder + "/Tonehaven.db", folder + "/TonehavenDisc.db"), "");
        const auto count = managertest::Sqlite3(folder + "/Tonehaven.db", "SELECT COUNT(*) FROM Library");
        if (count.exitCode == 0 && count.output != "0\n")
            ++sawSongs;
    }
    EXPECT_GT(sawSongs, 0) << "the child never committed anything before it was killed";
}

}  // namespace
