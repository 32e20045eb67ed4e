// Setting the album of 1,000 songs on the library of 100,000 songs whose 10 user playlists each
// hold those songs, through the undo history: perform, undo, redo. Beside each, the same
// statements through the sqlite3 C API in the same process filling the same records (the
// library rows read by SongID, then every table's rows of the songs read 500 songs to a
// statement and written back):
// ours / reference (below 1 = faster) as the median of the paired runs with min and max, and the
// peak memory of each.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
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
        for (std::size_t from = 0; from < songs.size(); from += 500) {
            std::string list;
            for (std::size_t i = from; i < std::min(songs.size(), from + 500); ++i)
                list.append(i == from ? "" : ",").append(std::to_string(songs[i].SongID));
            Run(db, "SELECT " + columns + " FROM " + Quote(table) + " WHERE \"SongID\" IN (" + list + ")", {},
                [&](sqlite3_stmt* st) {
                    const R row = Fill(st);
                    R updated = *bySong.at(row.SongID);
                    updated.Id = row.Id;
                    updated.PlayOrder = row.PlayOrder;
                    output.push_back(std::move(updated));
                });
        }
        sqlite3_stmt* write = nullptr;
        Check(sqlite3_prepare_v2(db, InsertSql(table).c_str(), -1, &write, nullptr), db, "write");
        for (const auto& r : output) {
            BindRow(write, r);
            sqlite3_bind_int64(write, 1, r.Id);
            Check(sqlite3_step(write), db, "step");
            sqlite3_reset(write);
        }
        sqlite3_finalize(write);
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
            double unused = 0;
            // reset (not timed) puts back what a reference run first changed, where ours reads it.
            const auto time = [&](Measure& m, const std::function<void()>& ours, const std::function<void()>& reference,
                                  const std::string& expected, const std::function<void()>& reset = nullptr) {
                // Ours first or second by turn.
                const bool oursFirst = run % 2 == 0;
                double a = 0, b = 0;
                if (oursFirst) {
                    a = Seconds(ours, run ? &m.peakOurs : &unused);
                    Expect(AlbumOf(db, "Mix 7", songIDs[5]) == expected, "ours");
                    b = Seconds(reference, run ? &m.peakReference : &unused);
                } else {
                    b = Seconds(reference, run ? &m.peakReference : &unused);
                    if (reset)
                        reset();
                    a = Seconds(ours, run ? &m.peakOurs : &unused);
                    Expect(AlbumOf(db, "Mix 7", songIDs[5]) == expected, "ours");
                }
                if (run) {
                    m.ours.push_back(a);
                    m.reference.push_back(b);
                }
            };
            // Each side makes the same change, writing the same values.
            time(perform, [&] { Expect(commands->stackActionInUndoList(action, true, "Action_Change", false), "perform"); },
                 [&] { ReferenceSet(db, columns, songIDs, after); }, album,
                 [&] { ReferenceSet(db, columns, songIDs, before); });
            time(undo, [&] { Expect(commands->getUndoManager().undo(), "undo"); },
                 [&] { ReferenceSet(db, columns, songIDs, before); }, before[5]);
            time(redo, [&] { Expect(commands->getUndoManager().redo(), "redo"); },
                 [&] { ReferenceSet(db, columns, songIDs, after); }, album);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        Print("set the album of 1,000 songs", perform);
        Print("undo it", undo);
        Print("redo it", redo);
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
