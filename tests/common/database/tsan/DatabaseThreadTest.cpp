// One table object used from two threads, beside a second table of the same file written from a
// third, under ThreadSanitizer: settings, reads, writes and new row IDs must not race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DatabaseTestSupport.h"

using Brightwell::SQLiteDatabase;
using dbtest::Song;
using dbtest::SongTable;

namespace {

// Writes batches of new rows and checks that the last new ID it is told is its own batch's.
void WriteBatches(SongTable& table, const std::string& tag, int batches, std::atomic<int>& wrong)
{
    for (int b = 0; b < batches; ++b) {
        std::vector<TonehavenPlaylistRecord> rows;
        for (int i = 0; i < 3; ++i)
            rows.push_back(Song(tag + std::to_string(b) + "-" + std::to_string(i), "artist", "album"));
        table.WriteRecords(rows);
        TonehavenPlaylistRecord last;
        if (!table.ReadRecord(&last, table.GetLastInsertID()) || last.Title != rows.back().Title)
            ++wrong;
    }
}

TEST(DatabaseThreads, OneObjectFromTwoThreadsBesideAnotherTableOfTheFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("Tonehaven.db");
    SongTable library("Library"), jazz("Jazz");
    library.OpenTable(path, false);
    jazz.OpenTable(path, false);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};

    std::thread writer([&] { WriteBatches(library, "L", 150, wrong); });
    std::thread other([&] { WriteBatches(jazz, "J", 150, wrong); });
    std::thread reader([&] {
        int round = 0;
        while (!done.load()) {
            library.SetSortFields({"Title"}, SQLiteDatabase::SortOrder(round % 2));
            library.SetSearchKeyword(round % 3 ? "L1" : "", "Title", SQLiteDatabase::SearchContains);
            const auto count = library.GetNumSearchResults();
            std::vector<TonehavenPlaylistRecord> page;
            library.ReadRecords(&page, 5, count / 2);
            std::vector<Poco::UInt64> ids;
            library.GetSortedIDs(ids, true);
            std::set<Poco::UInt64> some(ids.begin(), ids.end());
            if (!some.empty())
                library.SortIDWithCurrentSortOrder(some, ids);
            ++round;
        }
    });
    writer.join();
    other.join();
    done = true;
    reader.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(library.GetNumRecords(), 450u);
    EXPECT_EQ(jazz.GetNumRecords(), 450u);
}

}  // namespace
