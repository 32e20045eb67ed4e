// The playlist manager on the library of 100,000 songs with a playlist of 1,000: adding 1,000
// songs to the playlist as an import does (half of them already in the library, half new, each
// looked up by its files), then deleting those 1,000 rows from the playlist. Beside each, the
// same statements through the sqlite3 C API in the same process filling the same records: ours /
// reference (below 1 = faster) as the median of the paired runs with min and max, and the peak
// memory of each. Between runs the new songs leave the library again (not timed).
#include <sqlite3.h>

#include <cstdio>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "PlaylistManager.h"
#include "THParameterManager.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using Records = std::vector<TonehavenPlaylistRecord>;

constexpr int kPairs = 9;
constexpr int kPlaylistSongs = 1000;
constexpr int kBatch = 1000;
constexpr Poco::UInt64 kFirstNewSongID = Poco::UInt64(kLibrarySongs) + 1;

// What an import hands over: rows without IDs, half of them of files the library holds.
Records Batch()
{
    Records batch;
    for (int i = 0; i < kBatch; ++i) {
        TonehavenPlaylistRecord r = LibrarySongs()[std::size_t(50000 + i)];
        r.Id = 0;
        r.SongID = 0;
        r.PlayOrder = 0;
        if (i % 2)
            r.FilePaths = "<FilePaths><File Path=\"/home/listener/Music/New/" + std::to_string(i) +
                          ".flac\" Format=\"FLAC\" Offset=\"0\" Length=\"0\"/></FilePaths>";
        batch.push_back(r);
    }
    return batch;
}

void BackFill(sqlite3* db, Records& rows)
{
    Poco::Int64 last = 0;
    Run(db, "SELECT last_insert_rowid()", {}, [&](sqlite3_stmt* st) { last = sqlite3_column_int64(st, 0); });
    for (std::size_t i = rows.size(); i-- > 0;)
        if (rows[i].Id == 0)
            rows[i].Id = last--;
}

void Insert(sqlite3* db, const std::string& table, const Records& rows)
{
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, InsertSql(table).c_str(), -1, &insert, nullptr), db, "insert");
    for (const auto& r : rows) {
        BindRow(insert, r);
        Check(sqlite3_step(insert), db, "step");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
}

// The statements of adding the batch to the playlist, as the manager runs them.
Records ReferenceAdd(sqlite3* db, const std::string& columns, Poco::UInt64* lastSongID)
{
    Records work = Batch(), toLibrary;
    std::vector<std::size_t> libraryIndex;
    Run(db, "BEGIN IMMEDIATE");
    // The library rows of the batch's files, 500 files a statement, the lowest row ID of each.
    std::map<std::string, TonehavenPlaylistRecord> inLibrary;
    for (std::size_t from = 0; from < work.size(); from += 500) {
        std::vector<std::string> files;
        std::string marks;
        for (std::size_t i = from; i < std::min(work.size(), from + 500); ++i) {
            files.push_back(work[i].FilePaths);
            marks += i == from ? "?" : ",?";
        }
        Run(db, "SELECT " + columns + " FROM \"Library\" WHERE \"FilePaths\" IN (" + marks + ")", files,
            [&](sqlite3_stmt* st) {
                TonehavenPlaylistRecord row = Fill(st);
                auto [at, added] = inLibrary.emplace(row.FilePaths, row);
                if (!added && row.Id < at->second.Id)
                    at->second = row;
            });
    }
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (const auto found = inLibrary.find(work[i].FilePaths); found != inLibrary.end()) {
            work[i] = found->second;
        } else {
            work[i].SongID = ++*lastSongID;
            libraryIndex.push_back(i);
            toLibrary.push_back(work[i]);
        }
    }
    Insert(db, "Library", toLibrary);
    BackFill(db, toLibrary);
    for (std::size_t k = 0; k < libraryIndex.size(); ++k)
        work[libraryIndex[k]] = toLibrary[k];
    Poco::UInt64 n = 0;
    Run(db, "SELECT COUNT(*) FROM \"Mix\"", {}, [&](sqlite3_stmt* st) { n = Poco::UInt64(sqlite3_column_int64(st, 0)); });
    for (std::size_t i = 0; i < work.size(); ++i) {
        work[i].Id = 0;
        work[i].PlayOrder = n + 1 + i;
    }
    Insert(db, "Mix", work);
    BackFill(db, work);
    Run(db, "COMMIT");
    return work;
}

// The statements of deleting rows of the playlist, as the manager runs them: the first play order
// that changes and the deletion, 500 IDs a statement, then the rows to renumber.
void ReferenceDelete(sqlite3* db, const std::string& columns, const std::vector<Poco::UInt64>& ids)
{
    std::vector<std::string> lists;
    for (std::size_t from = 0; from < ids.size(); from += 500) {
        std::string list;
        for (std::size_t i = from; i < std::min(ids.size(), from + 500); ++i)
            list += (i == from ? "" : ",") + std::to_string(Poco::Int64(ids[i]));
        lists.push_back(list);
    }
    Run(db, "BEGIN IMMEDIATE");
    Poco::UInt64 first = 0;
    for (const std::string& list : lists)
        Run(db, "SELECT min(\"PlayOrder\") FROM \"Mix\" WHERE Id IN (" + list + ") AND \"PlayOrder\" != 0", {},
            [&](sqlite3_stmt* st) {
                const Poco::UInt64 m = Poco::UInt64(sqlite3_column_int64(st, 0));
                if (m != 0 && (first == 0 || m < first))
                    first = m;
            });
    for (const std::string& list : lists)
        Run(db, "DELETE FROM \"Mix\" WHERE Id IN (" + list + ")");
    Records rest;
    Run(db, "SELECT " + columns + " FROM \"Mix\" WHERE \"PlayOrder\" >= " + std::to_string(first) +
                " ORDER BY \"PlayOrder\" ASC",
        {}, [&](sqlite3_stmt* st) { rest.push_back(Fill(st)); });
    Run(db, "COMMIT");
}

Poco::UInt64 Count(sqlite3* db, const std::string& sql)
{
    Poco::UInt64 n = 0;
    Run(db, sql, {}, [&](sqlite3_stmt* st) { n = Poco::UInt64(sqlite3_column_int64(st, 0)); });
    return n;
}

std::vector<Poco::UInt64> IdsOf(const Records& rows)
{
    std::vector<Poco::UInt64> ids;
    for (const auto& r : rows)
        ids.push_back(Poco::UInt64(r.Id));
    return ids;
}

}  // namespace

int main(int argc, char** argv)
{
    // scripts/bench passes Google Benchmark's options to every program: honour its filter.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("PlaylistManager", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        std::printf("building the library of %d songs with a playlist of %d ...\n", kLibrarySongs, kPlaylistSongs);
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        {
            Tonehaven::PlaylistGroup group(path, "Library");
            group.getPlaylist("Library")->WriteRecords(LibrarySongs());
            Records rows(LibrarySongs().begin(), LibrarySongs().begin() + kPlaylistSongs);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i].Id = 0;
                rows[i].PlayOrder = i + 1;
            }
            group.create("Mix")->WriteRecords(rows);
        }
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        SongListControlParameter::setup();
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(folder.file("")));
        auto* manager = Tonehaven::PlaylistManager::getInstance();
        manager->loadDatabase();
        TonehavenPlaylist* mix = manager->getGroup(0)->getPlaylist("Mix");

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_busy_timeout(db, 198000);
        const std::string columns = Columns();
        Poco::UInt64 referenceLastSongID = Count(db, "SELECT max(SongID) FROM \"Library\"");
        const auto restore = [&] {
            Run(db, "DELETE FROM \"Library\" WHERE SongID >= " + std::to_string(kFirstNewSongID));
            Expect(Count(db, "SELECT COUNT(*) FROM \"Library\"") == Poco::UInt64(kLibrarySongs) &&
                       Count(db, "SELECT COUNT(*) FROM \"Mix\"") == Poco::UInt64(kPlaylistSongs),
                   "restore");
        };

        Measure add, remove;
        for (int run = 0; run < kPairs + 1; ++run) {  // the first run warms the page cache
            Measure* target = run == 0 ? nullptr : &add;
            Measure* targetRemove = run == 0 ? nullptr : &remove;
            double unused = 0;
            Records ours = Batch(), reference;
            const auto addOurs = [&] { manager->addSongs(mix, ours, nullptr); };
            const auto addReference = [&] { reference = ReferenceAdd(db, columns, &referenceLastSongID); };
            const auto removeOurs = [&] { manager->deleteSongs(mix, IdsOf(ours)); };
            const auto removeReference = [&] { ReferenceDelete(db, columns, IdsOf(reference)); };
            // Which goes first alternates.
            for (int side = 0; side < 2; ++side) {
                const bool oursNow = (side == 0) == (run % 2 == 0);
                const double a = Seconds(oursNow ? std::function<void()>(addOurs) : addReference,
                                         target ? (oursNow ? &target->peakOurs : &target->peakReference) : &unused);
                Expect(Count(db, "SELECT COUNT(*) FROM \"Mix\"") == Poco::UInt64(kPlaylistSongs + kBatch) &&
                           Count(db, "SELECT COUNT(*) FROM \"Library\"") == Poco::UInt64(kLibrarySongs + kBatch / 2),
                       "add");
                const double r =
                    Seconds(oursNow ? std::function<void()>(removeOurs) : removeReference,
                            targetRemove ? (oursNow ? &targetRemove->peakOurs : &targetRemove->peakReference) : &unused);
                restore();
                if (target) {
                    (oursNow ? target->ours : target->reference).push_back(a);
                    (oursNow ? targetRemove->ours : targetRemove->reference).push_back(r);
                }
            }
            Expect(ours.size() == reference.size() && ours.front().SongID == reference.front().SongID &&
                       ours.back().PlayOrder == reference.back().PlayOrder,
                   "records");
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        Print("add 1,000 (500 new) to a playlist", add);
        Print("delete those 1,000 from it", remove);
        sqlite3_close(db);
        Tonehaven::PlaylistManager::deleteInstance();
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PlaylistManagerBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
