// A child removing 1,000 library songs and undoing the removal, over and over, is killed at
// random moments; after every kill sqlite3 finds the files undamaged, play orders dense, no
// playlist row without its library song, and either every song or none (a removal and its
// undo are each one transaction).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <random>
#include <thread>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"

extern char** environ;

TEST(RemoveSongCrash, KilledAtRandomARemovalOrItsUndoIsWholeOrAbsent)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("Tönehaven");
    std::mt19937 random(20261214);
    std::set<std::string> seen;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        char* argv[] = {const_cast<char*>(TH_REMOVE_CHILD), const_cast<char*>(folder.c_str()), nullptr};
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, TH_REMOVE_CHILD, nullptr, nullptr, argv, environ), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1200));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

        const std::string library = folder + "/Tonehaven.db";
        EXPECT_EQ(managertest::InvariantFaults(library, folder + "/TonehavenDisc.db"), "");
        const auto counts = managertest::Sqlite3(
            library, "SELECT (SELECT COUNT(*) FROM Library) || ' ' || (SELECT COUNT(*) FROM Mix)");
        if (counts.exitCode != 0)
            continue;  // killed before "Mix" existed
        EXPECT_TRUE(counts.output == "1000 1000\n" || counts.output == "0 0\n") << "counts: " << counts.output;
        seen.insert(counts.output);
    }
    EXPECT_EQ(seen.size(), 2u) << "the kills never met both a removed and a restored library";
}
