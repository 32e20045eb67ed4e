// A child undoing and redoing a 1,000-song import into a playlist is killed at random moments;
// after every kill sqlite3 finds the files undamaged, play orders dense, no playlist row
// without its library song, and the import either whole or undone (each undo and redo is one
// transaction).
#include <filesystem>
#include <random>
#include <set>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "CrashChildSupport.h"

TEST(ImportUndoCrash, KilledAtRandomAnImportIsWholeOrUndone)
{
    testsupport::TempDir dir;
    std::mt19937 random(20261214);
    std::set<std::string> seen;
    const auto metBoth = [&] { return seen.count("100 100\n") && seen.count("1100 1100\n"); };
    // At least 10 kills; on a slow machine go on, with later kills, until both states were met.
    for (int run = 0; run < 30 && (run < 10 || !metBoth()); ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string folder = dir.file("Tönehaven " + std::to_string(run));
        const int delayMs = int(400 + random() % (1200 + 200 * run));
        ASSERT_NO_FATAL_FAILURE(crashtest::KillChildAfter(TH_IMPORT_CHILD, folder, delayMs));

        const std::string library = folder + "/Tonehaven.db";
        ASSERT_TRUE(std::filesystem::exists(library)) << "the child was ready without a library file";
        EXPECT_EQ(managertest::InvariantFaults(library, folder + "/TonehavenDisc.db"), "");
        const auto counts = managertest::Sqlite3(
            library, "SELECT (SELECT COUNT(*) FROM Library) || ' ' || (SELECT COUNT(*) FROM Mix)");
        if (counts.exitCode != 0)
            continue;  // killed before "Mix" existed
        // Before the first songs, before the import, or the import whole or undone.
        EXPECT_TRUE(counts.output == "0 0\n" || counts.output == "100 100\n" || counts.output == "1100 1100\n")
            << "counts: " << counts.output;
        seen.insert(counts.output);
    }
    EXPECT_TRUE(metBoth()) << "the kills never met both an undone and a whole import";
}
