// A child removing 1,000 library songs and undoing the removal, over and over, is killed at
// random moments; after every kill sqlite3 finds the files undamaged, play orders dense, no
// playlist row without its library song, and either every song or none (a removal and its
// undo are each one transaction).
#include <filesystem>
#include <random>
#include <set>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "CrashChildSupport.h"

TEST(RemoveSongCrash, KilledAtRandomARemovalOrItsUndoIsWholeOrAbsent)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("Tönehaven");
    std::mt19937 random(20261214);
    std::set<std::string> seen;
    // At least 12 kills; on a slow machine the child may not have finished a removal by then,
    // so go on, with later kills, until both states have been met.
    for (int run = 0; run < 40 && (run < 12 || seen.size() < 2); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int delayMs = int(300 + random() % (1200 + 150 * run));
        ASSERT_NO_FATAL_FAILURE(crashtest::KillChildAfter(TH_REMOVE_CHILD, folder, delayMs));

        const std::string library = folder + "/Tonehaven.db";
        ASSERT_TRUE(std::filesystem::exists(library)) << "the child was ready without a library file";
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
