// The song list as the interface uses it, on a library of 100,000 songs with 20 user playlists
// of 1,000 songs: opening both playlist groups, a page of 500 rows at offsets 0, 50,000 and
// 99,500 in every sort choice and both orders, and a keyword search (its count and first page). Beside each, the same
// statements through the sqlite3 C API in the same process, filling the same records: ours /
// reference (below 1 = faster) as the median of the paired runs with min and max, and the
// peak memory of each above what the process held before.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"

namespace {

using namespace benchsupport;
constexpr int kPlaylists = 20;
constexpr int kPlaylistSongs = 1000;
constexpr int kPage = 500;
const char* kKeyword = "title number 42";

using Records = std::vector<TonehavenPlaylistRecord>;

const std::string kArtistOrder =
    " ORDER BY \"InternalSortArtist\" ASC, \"InternalSortAlbum\" ASC, \"DiscNumber\" ASC, \"TrackNumber\" ASC, "
    "\"FilePaths\" ASC";
const std::string kSearch =
    "WHERE \"Title\" LIKE ? ESCAPE '\\' OR \"Artist\" LIKE ? ESCAPE '\\' OR \"Album\" LIKE ? ESCAPE '\\'";

// What opening a group does on its file: the check at the first open, then for each table the
// layout check, the journal mode, a transaction with the column count and the index check.
sqlite3* OpenReference(const std::string& path, const std::string& fixedName, std::vector<std::string>* tables)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    sqlite3_busy_timeout(db, 198000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    Run(db, "PRAGMA quick_check");
    std::vector<std::string> names;
    if (!fixedName.empty())
        names.push_back(fixedName);
    Run(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name",
        {}, [&](sqlite3_stmt* st) {
            if (Text(st, 0) != fixedName)
                names.push_back(Text(st, 0));
        });
    // The tables listed again, each with its layout checked: a foreign one is no playlist.
    Run(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    for (const std::string& name : names)
        Run(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {name});
    for (const std::string& name : names) {
        Run(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {name});
        Run(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid", {name});
        Run(db, "PRAGMA journal_mode=WAL");
        Run(db, "BEGIN IMMEDIATE");
        Run(db, "SELECT COUNT(*) FROM pragma_table_info(?)", {name});
        Run(db,
            "SELECT il.name, ii.seqno, ii.name FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii "
            "WHERE il.partial = 0 ORDER BY il.name, ii.seqno",
            {name});
        Run(db, "COMMIT");
    }
    *tables = names;
    return db;
}

// --- the material ---

struct Library {
    benchsupport::TempFolder folder;
    std::string path = folder.file("Tonehaven.db");
    std::string discPath = folder.file("TonehavenDisc.db");

    Library()
    {
        Tonehaven::PlaylistGroup group(path, "Library");
        group.getPlaylist("Library")->WriteRecords(benchsupport::LibrarySongs());
        for (int p = 0; p < kPlaylists; ++p) {
            Records rows(benchsupport::LibrarySongs().begin() + p * 4000,
                         benchsupport::LibrarySongs().begin() + p * 4000 + kPlaylistSongs);
            for (size_t i = 0; i < rows.size(); ++i)
                rows[i].PlayOrder = i + 1;
            group.create("Playlist " + std::to_string(p))->WriteRecords(rows);
        }
        Tonehaven::PlaylistGroup disc(discPath, "");
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // scripts/bench passes Google Benchmark's options to every program: honour its filter.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("PlaylistGroup", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        std::printf("building the library of %d songs with %d playlists ...\n", benchsupport::kLibrarySongs,
                    kPlaylists);
        Library library;
        const std::string columns = Columns();

        Measure open = Compare(
            [&] {
                Tonehaven::PlaylistGroup group(library.path, "Library");
                Tonehaven::PlaylistGroup disc(library.discPath, "");
                Expect(group.getNumPlaylists() == kPlaylists + 1 && disc.getNumPlaylists() == 0, "open");
            },
            [&] {
                std::vector<std::string> tables, discTables;
                sqlite3* db = OpenReference(library.path, "Library", &tables);
                sqlite3* disc = OpenReference(library.discPath, "", &discTables);
                Expect(tables.size() == kPlaylists + 1 && discTables.empty(), "open");
                sqlite3_close(db);
                sqlite3_close(disc);
            });
        Print("open both groups", open);

        Tonehaven::PlaylistGroup group(library.path, "Library");
        TonehavenPlaylist* all = group.getPlaylist("Library");
        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(library.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        // Every sort choice in both orders, a page at the start, the middle and the end.
        using Sort = void (TonehavenPlaylist::*)(Brightwell::SQLiteDatabase::SortOrder);
        const std::pair<const char*, Sort> choices[] = {
            {"play order", &TonehavenPlaylist::SortByPlayOrder}, {"title", &TonehavenPlaylist::SortByTitle},
            {"artist", &TonehavenPlaylist::SortByArtist},         {"album", &TonehavenPlaylist::SortByAlbum},
            {"genre", &TonehavenPlaylist::SortByGenre},           {"total time", &TonehavenPlaylist::SortByTotalTime},
            {"file format", &TonehavenPlaylist::SortByFileFormat}};
        std::vector<double> pageRatios;
        for (const auto& [name, sort] : choices)
            for (const auto order : {Brightwell::SQLiteDatabase::SortOrderAscending,
                                     Brightwell::SQLiteDatabase::SortOrderDescending}) {
                (all->*sort)(order);
                std::string orderBy;
                for (const std::string& field : all->GetSortFields())
                    orderBy += (orderBy.empty() ? " ORDER BY " : ", ") + Quote(field) + (order ? " DESC" : " ASC");
                for (const Poco::UInt64 offset : {Poco::UInt64(0), Poco::UInt64(benchsupport::kLibrarySongs / 2),
                                                  Poco::UInt64(benchsupport::kLibrarySongs - kPage)}) {
                    Records oursRows, referenceRows;
                    Measure page = Compare(
                        [&] {
                            oursRows.clear();
                            all->ReadRecords(&oursRows, kPage, offset);
                        },
                        [&] {
                            referenceRows.clear();
                            Run(db,
                                "SELECT " + columns + " FROM \"Library\"" + orderBy + " LIMIT " +
                                    std::to_string(kPage) + " OFFSET " + std::to_string(offset),
                                {}, [&](sqlite3_stmt* st) { referenceRows.push_back(Fill(st)); });
                        });
                    Expect(oursRows.size() == kPage && referenceRows.size() == kPage &&
                               oursRows.front().Id == referenceRows.front().Id &&
                               oursRows.back().Id == referenceRows.back().Id,
                           "page");
                    const std::string what = std::string("page by ") + name + (order ? " desc" : " asc") + " at " +
                                             std::to_string(offset);
                    Print(what.c_str(), page);
                    pageRatios.push_back(Median(PairedRatios(page.ours, page.reference)));
                }
            }
        std::sort(pageRatios.begin(), pageRatios.end());
        std::printf("pages of every choice: ours / reference median %.2f, worst %.2f over %zu pages\n",
                    Median(pageRatios), pageRatios.back(), pageRatios.size());
        all->SortByArtist(Brightwell::SQLiteDatabase::SortOrderAscending);

        Poco::UInt64 oursCount = 0, referenceCount = 0;
        Records oursRows, referenceRows;
        const std::string pattern = std::string("%") + kKeyword + "%";
        Measure search = Compare(
            [&] {
                all->Search(kKeyword);
                oursCount = all->GetNumSearchResults();
                oursRows.clear();
                all->ReadRecords(&oursRows, kPage, 0);
            },
            [&] {
                Run(db, "SELECT COUNT(*) FROM \"Library\" " + kSearch, {pattern, pattern, pattern},
                    [&](sqlite3_stmt* st) { referenceCount = Poco::UInt64(sqlite3_column_int64(st, 0)); });
                referenceRows.clear();
                Run(db,
                    "SELECT " + columns + " FROM \"Library\" " + kSearch + kArtistOrder + " LIMIT " +
                        std::to_string(kPage) + " OFFSET 0",
                    {pattern, pattern, pattern}, [&](sqlite3_stmt* st) { referenceRows.push_back(Fill(st)); });
            });
        Expect(oursCount == referenceCount && oursCount == 1111 && oursRows.size() == referenceRows.size() &&
                   oursRows.front().Id == referenceRows.front().Id,
               "search");
        Print("keyword search: count, first page", search);
        sqlite3_close(db);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "PlaylistGroupBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
