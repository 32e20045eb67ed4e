// Setting the album of 1,000 songs on the library of 100,000 songs whose 10 user playlists each
// hold those songs, through the undo history: perform, undo, redo; then the album of all
// 100,000 songs, beside the same change as one whole-row rewrite per affected row. Beside each, the same
// statements through the sqlite3 C API in the same process filling the same records (the
// library rows read by SongID, then every table's rows of the songs read 500 songs to a
// statement and written back):
// ours / reference (below 1 = faster) as the median of the paired runs with min and max, and the
// peak memory of each.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include <juce_events/juce_events.h>

#include "Application/Tonehaven/src/commands/EditBenchLibrary.h"
#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistManager.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/SongFieldSetAction.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using Records = std::vector<TonehavenPlaylistRecord>;
using R = TonehavenPlaylistRecord;

constexpr int kPlaylists = 10;
constexpr int kSongs = 1000;

std::vector<std::string> Tables()
{
    std::vector<std::string> tables{"Library"};
    for (int p = 0; p < kPlaylists; ++p)
        tables.push_back("Mix " + std::to_string(p));
    return tables;
}

// Calls f with the song IDs as comma-separated numbers, 500 songs at a time.
void ForEachSongList(const std::vector<Poco::UInt64>& songIDs, const std::function<void(const std::string&)>& f)
{
    for (std::size_t from = 0; from < songIDs.size(); from += 500) {
        std::string list;
        for (std::size_t i = from; i < std::min(songIDs.size(), from + 500); ++i)
            list.append(i == from ? "" : ",").append(std::to_string(songIDs[i]));
        f(list);
    }
}

// Writes whole rows through one prepared statement, each on its own Id.
void WriteRows(sqlite3* db, const std::string& table, const Records& rows)
{
    sqlite3_stmt* write = nullptr;
    Check(sqlite3_prepare_v2(db, InsertSql(table).c_str(), -1, &write, nullptr), db, "write");
    for (const auto& r : rows) {
        BindRow(write, r);
        sqlite3_bind_int64(write, 1, r.Id);
        Check(sqlite3_step(write), db, "step");
        sqlite3_reset(write);
    }
    sqlite3_finalize(write);
}

// One step timed on both sides, ours first or second by turn; run 0 warms the page cache and is
// not kept. check tells whether ours left what it should; reset (not timed) puts back what a
// reference run first changed, where ours reads it.
void TimeStep(int run, Measure& m, const std::function<void()>& ours, const std::function<void()>& reference,
              const std::function<bool()>& check, const std::function<void()>& reset = nullptr)
{
    double unused = 0, a = 0, b = 0;
    if (run % 2 == 0) {
        a = Seconds(ours, run ? &m.peakOurs : &unused);
        Expect(check(), "ours");
        b = Seconds(reference, run ? &m.peakReference : &unused);
    } else {
        b = Seconds(reference, run ? &m.peakReference : &unused);
        if (reset)
            reset();
        a = Seconds(ours, run ? &m.peakOurs : &unused);
        Expect(check(), "ours");
    }
    if (run) {
        m.ours.push_back(a);
        m.reference.push_back(b);
    }
}

// The statements of one field set: each library row by SongID, then each table's rows of the
// songs read and written back with the new album.
void ReferenceSet(sqlite3* db, const std::string& columns, const std::vector<Poco::UInt64>& songIDs,
                  const std::vector<std::string>& albums)
{
    Run(db, "BEGIN IMMEDIATE");
    Records songs;
    for (std::size_t i = 0; i < songIDs.size(); ++i) {
        Run(db, "SELECT " + columns + " FROM \"Library\" WHERE \"SongID\" = " + std::to_string(songIDs[i]) + " LIMIT 1",
            {}, [&](sqlite3_stmt* st) { songs.push_back(Fill(st)); });
        songs.back().Album = albums[i];
    }
    std::unordered_map<Poco::UInt64, const R*> bySong;
    for (const auto& song : songs)
        bySong[song.SongID] = &song;
    for (const std::string& table : Tables()) {
        Records output;
        ForEachSongList(songIDs, [&](const std::string& list) {
            Run(db, "SELECT " + columns + " FROM " + Quote(table) + " WHERE \"SongID\" IN (" + list + ")", {},
                [&](sqlite3_stmt* st) {
                    const R row = Fill(st);
                    R updated = *bySong.at(row.SongID);
                    updated.Id = row.Id;
                    updated.PlayOrder = row.PlayOrder;
                    output.push_back(std::move(updated));
                });
        });
        WriteRows(db, table, output);
    }
    Run(db, "COMMIT");
}

std::string AlbumOf(sqlite3* db, const std::string& table, Poco::UInt64 songID)
{
    std::string album;
    Run(db, "SELECT \"Album\" FROM " + Quote(table) + " WHERE \"SongID\" = " + std::to_string(songID), {},
        [&](sqlite3_stmt* st) { album = Text(st, 0); });
    return album;
}

// The same change as one whole-row rewrite per affected row: each table's rows of the songs
// read 500 songs to a statement, given their new album, and written back whole through one
// prepared statement, all in one transaction.
void ReferenceRewrite(sqlite3* db, const std::string& columns, const std::vector<Poco::UInt64>& songIDs,
                      const std::unordered_map<Poco::UInt64, std::string>& albums)
{
    Run(db, "BEGIN IMMEDIATE");
    std::unordered_map<Poco::UInt64, R> bySong;
    for (const std::string& table : Tables()) {
        const bool library = table == "Library";
        Records rows;
        ForEachSongList(songIDs, [&](const std::string& list) {
            Run(db, "SELECT " + columns + " FROM " + Quote(table) + " WHERE \"SongID\" IN (" + list + ")", {},
                [&](sqlite3_stmt* st) { rows.push_back(Fill(st)); });
        });
        for (R& row : rows) {
            if (library) {
                row.Album = albums.at(row.SongID);
                bySong[row.SongID] = row;
            } else {
                const Poco::Int64 id = row.Id;
                const Poco::UInt64 playOrder = row.PlayOrder;
                row = bySong.at(row.SongID);
                row.Id = id;
                row.PlayOrder = playOrder;
            }
        }
        WriteRows(db, table, rows);
    }
    Run(db, "COMMIT");
}

// Setting the album of every song of the library through the "Library" playlist, with undo and
// redo, beside the whole-row rewrite.
void WholeLibrary(Tonehaven::CommandManager* commands, TonehavenPlaylist* library, sqlite3* db,
                  const std::string& columns)
{
    std::vector<Poco::UInt64> rowIDs;
    library->GetAllIDs(&rowIDs);
    Measure perform, undo, redo;
    constexpr Poco::UInt64 kProbe = 20007;  // a song the user playlists hold too
    for (int run = 0; run < 6; ++run) {  // the first run warms the page cache
        const std::string album = "Whole " + std::to_string(run);
        auto* action = new Tonehaven::StringSetAction(library, rowIDs, &R::SetAlbum, &R::GetAlbum, album);
        const std::vector<Poco::UInt64> songIDs = action->getSongIDs();
        Expect(songIDs.size() == rowIDs.size(), "every song");
        std::unordered_map<Poco::UInt64, std::string> before, after;
        Run(db, "SELECT \"SongID\", \"Album\" FROM \"Library\"", {},
            [&](sqlite3_stmt* st) { before[Poco::UInt64(sqlite3_column_int64(st, 0))] = Text(st, 1); });
        for (const auto& [song, old] : before)
            after[song] = album;
        const auto holds = [&](const std::string& expected) {
            return [&, expected] {
                return AlbumOf(db, "Mix 7", kProbe) == expected && AlbumOf(db, "Library", kProbe) == expected;
            };
        };
        TimeStep(run, perform,
                 [&] { Expect(commands->stackActionInUndoList(action, true, "Action_Change", false), "perform"); },
                 [&] { ReferenceRewrite(db, columns, songIDs, after); }, holds(album),
                 [&] { ReferenceRewrite(db, columns, songIDs, before); });
        TimeStep(run, undo, [&] { Expect(commands->getUndoManager().undo(), "undo"); },
                 [&] { ReferenceRewrite(db, columns, songIDs, before); }, holds(before.at(kProbe)));
        TimeStep(run, redo, [&] { Expect(commands->getUndoManager().redo(), "redo"); },
                 [&] { ReferenceRewrite(db, columns, songIDs, after); }, holds(album));
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    }
    Print("set the album of all 100,000 songs", perform);
    Print("undo it", undo);
    Print("redo it", redo);
}


}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("FieldSetAction", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        WriteLibraryWithPlaylists(path, kPlaylists, 20000, kSongs);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        SongListControlParameter::setup();
        CTHHost::CreateInstance();
        auto* commands = Tonehaven::CommandManager::CreateInstance();
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(folder.file("")));
        auto* manager = Tonehaven::PlaylistManager::getInstance();
        manager->loadDatabase();
        TonehavenPlaylist* mix = manager->getGroup(0)->getPlaylist("Mix 3");
        std::vector<Poco::UInt64> rowIDs;
        Records rows;
        mix->GetRecordsWithPlayOrderFrom(1, &rows);
        for (const auto& r : rows)
            rowIDs.push_back(Poco::UInt64(r.Id));

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        sqlite3_busy_timeout(db, 198000);
        const std::string columns = Columns();

        Measure perform, undo, redo;
        for (int run = 0; run < 8; ++run) {  // the first run warms the page cache
            const std::string album = "Album " + std::to_string(run);
            auto* action = new Tonehaven::StringSetAction(mix, rowIDs, &R::SetAlbum, &R::GetAlbum, album);
            const std::vector<Poco::UInt64> songIDs = action->getSongIDs();
            std::vector<std::string> before;
            for (const auto id : songIDs)
                before.push_back(AlbumOf(db, "Library", id));
            const std::vector<std::string> after(songIDs.size(), album);
            const auto holds = [&](const std::string& expected) {
                return [&, expected] { return AlbumOf(db, "Mix 7", songIDs[5]) == expected; };
            };
            // Each side makes the same change, writing the same values.
            TimeStep(run, perform,
                     [&] { Expect(commands->stackActionInUndoList(action, true, "Action_Change", false), "perform"); },
                     [&] { ReferenceSet(db, columns, songIDs, after); }, holds(album),
                     [&] { ReferenceSet(db, columns, songIDs, before); });
            TimeStep(run, undo, [&] { Expect(commands->getUndoManager().undo(), "undo"); },
                     [&] { ReferenceSet(db, columns, songIDs, before); }, holds(before[5]));
            TimeStep(run, redo, [&] { Expect(commands->getUndoManager().redo(), "redo"); },
                     [&] { ReferenceSet(db, columns, songIDs, after); }, holds(album));
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        Print("set the album of 1,000 songs", perform);
        Print("undo it", undo);
        Print("redo it", redo);
        commands->getUndoManager().clearUndoHistory();
        WholeLibrary(commands, manager->getLibraryPlaylist(), db, columns);
        sqlite3_close(db);
        commands->getUndoManager().clearUndoHistory();
        Tonehaven::PlaylistManager::deleteInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "FieldSetActionBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
