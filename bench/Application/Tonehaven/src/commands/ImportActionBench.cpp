// Undoing and redoing an import of 1,000 songs into a user playlist (which already holds 100)
// on the library of 100,000 songs, through the undo history. Beside each, the same statements
// through the sqlite3 C API in the same process on the same file: for undo, the playlist's
// imported rows read and deleted, then the new songs' library rows read by SongID and deleted
// and the playlist asked for rows of them, a few hundred songs a statement; for redo, the library searched for the songs' files,
// the 1,000 library rows and the 1,000 playlist rows written. Ours and the reference take turns
// on the same state: ours / reference (below 1 = faster) as the median of the paired runs with
// min and max, and the peak memory of each.
#include <sqlite3.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistGroup.h"
#include "PlaylistManager.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/ImportAction.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using Records = std::vector<TonehavenPlaylistRecord>;

// The import is appended behind these rows, so its rows take the play orders kBefore + 1 to
// kBefore + kImported, here 101 to 1100. ReferenceUndo, the row capture in main and the count
// checks all rely on that range.
constexpr int kBefore = 100;
constexpr int kImported = 1000;
const char* const kPlaylist = "Import";

// Makes songs the library does not know out of 1,000 it does: the IDs are cleared and the folder
// in the path is changed, while the other fields stay realistic.
Records ImportedSongs()
{
    Records songs(LibrarySongs().begin() + 50000, LibrarySongs().begin() + 50000 + kImported);
    for (auto& s : songs) {
        s.Id = 0;
        s.SongID = 0;
        // The 7 is the length of "/Music/". A path without that part makes find return npos, and
        // replace then throws std::out_of_range.
        s.FilePaths.replace(s.FilePaths.find("/Music/"), 7, "/Imported/");
    }
    return songs;
}

// Owns one prepared statement, so that it is finalized on every way out of a scope, also when a
// step in the middle of a loop throws.
struct Statement {
    Statement(sqlite3* db, const std::string& sql) { Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql); }
    ~Statement() { sqlite3_finalize(st); }
    sqlite3_stmt* st = nullptr;
};

// Takes the import out of both tables in one transaction. It needs the import whole, with its rows
// at play orders 101 to 1100, and songIDs must name the songs as they now stand in the library.
void ReferenceUndo(sqlite3* db, const std::string& columns, const std::vector<Poco::UInt64>& songIDs)
{
    const std::string first = std::to_string(kBefore + 1), last = std::to_string(kBefore + kImported);
    // IMMEDIATE takes the write lock at the start, so any wait for the other connection happens
    // here and not at the first DELETE, after rows have been read.
    Run(db, "BEGIN IMMEDIATE");
    Records kept;
    Run(db, "SELECT " + columns + " FROM " + Quote(kPlaylist) + " WHERE \"PlayOrder\" BETWEEN " + first + " AND " + last +
                " ORDER BY \"PlayOrder\"",
        {}, [&](sqlite3_stmt* st) { kept.push_back(Fill(st)); });
    Run(db, "DELETE FROM " + Quote(kPlaylist) + " WHERE \"PlayOrder\" BETWEEN " + first + " AND " + last);
    // With 101 to 1100 just deleted and only 1 to 100 left, the search from 1100 up finds nothing;
    // what is measured is the lookup itself.
    Run(db, "SELECT " + columns + " FROM " + Quote(kPlaylist) + " WHERE \"PlayOrder\" >= " + last + " ORDER BY \"PlayOrder\"");
    // The new songs a few hundred a statement: their library rows read and deleted, and the
    // playlist asked for any row of them.
    for (std::size_t from = 0; from < songIDs.size(); from += 500) {
        std::string songs, ids;
        Records rows;
        for (std::size_t i = from; i < std::min(songIDs.size(), from + 500); ++i)
            songs += (songs.empty() ? "" : ",") + std::to_string(songIDs[i]);
        Run(db, "SELECT " + columns + " FROM \"Library\" WHERE \"SongID\" IN (" + songs + ")", {},
            [&](sqlite3_stmt* st) { rows.push_back(Fill(st)); });
        // The rows are deleted by the Id just read, because each redo inserts them as new rows and
        // an Id remembered from an earlier run may no longer fit.
        for (const auto& r : rows)
            ids += (ids.empty() ? "" : ",") + std::to_string(r.Id);
        Run(db, "DELETE FROM \"Library\" WHERE Id IN (" + ids + ")");
        // An aggregate without GROUP BY gives one row even when nothing matches, here with NULL,
        // since the playlist's rows of these songs are already gone.
        Run(db, "SELECT min(\"PlayOrder\") FROM " + Quote(kPlaylist) + " WHERE \"SongID\" IN (" + songs +
                    ") AND \"PlayOrder\" != 0");
    }
    Run(db, "COMMIT");
}

// Puts the import back in one transaction, library rows before playlist rows. The rows carry their
// SongID, so the songs return under the same song IDs and the next undo can find them.
void ReferenceRedo(sqlite3* db, const std::string& columns, const Records& libraryRows, const Records& playlistRows)
{
    Run(db, "BEGIN IMMEDIATE");
    for (std::size_t from = 0; from < libraryRows.size(); from += 500) {
        std::vector<std::string> files;
        std::string marks;
        for (std::size_t i = from; i < std::min(libraryRows.size(), from + 500); ++i) {
            files.push_back(libraryRows[i].FilePaths);
            // One "?" goes in per file, so the marks and the bound values stay equal in number:
            // 1,000 rows make two statements of 500 marks each.
            marks += marks.empty() ? "?" : ",?";
        }
        Run(db, "SELECT " + columns + " FROM \"Library\" WHERE \"FilePaths\" IN (" + marks + ")", files,
            [](sqlite3_stmt* st) { Fill(st); });
    }
    Run(db, "SELECT COUNT(*) FROM " + Quote(kPlaylist));
    // The pairs hold pointers so that the loop does not copy the 1,000 records of each table.
    for (const auto& [table, rows] : {std::pair<std::string, const Records*>{"Library", &libraryRows},
                                      std::pair<std::string, const Records*>{kPlaylist, &playlistRows}}) {
        Statement write(db, InsertSql(table));
        for (const auto& r : *rows) {
            BindRow(write.st, r);
            Check(sqlite3_step(write.st), db, "write");
            // A stepped statement must be reset before it can take new values; without this the
            // binding for the second row would fail.
            sqlite3_reset(write.st);
        }
    }
    Run(db, "SELECT last_insert_rowid()");
    Run(db, "COMMIT");
}

// Reads through the reference's connection, which sees what either side has committed, so one
// check serves both.
int Count(sqlite3* db, const std::string& table)
{
    int n = 0;
    Run(db, "SELECT COUNT(*) FROM " + Quote(table), {}, [&](sqlite3_stmt* st) { n = sqlite3_column_int(st, 0); });
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        // A filter that does not match "ImportAction" ends the program with success before the
        // costly library is built.
        if (arg.rfind(option, 0) == 0 && !std::regex_search("ImportAction", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        std::printf("building the library of %d songs with a playlist of %d ...\n", kLibrarySongs, kBefore);
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        {
            // The block closes this group before the manager opens the same file.
            Tonehaven::PlaylistGroup group(path, "Library");
            group.getPlaylist("Library")->WriteRecords(LibrarySongs());
            Records rows(LibrarySongs().begin(), LibrarySongs().begin() + kBefore);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i].Id = 0;
                // Play orders start at 1, so the last of these rows gets 100 and the import
                // continues at 101.
                rows[i].PlayOrder = i + 1;
            }
            group.create(kPlaylist)->WriteRecords(rows);
        }
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        SongListControlParameter::setup();
        CTHHost::CreateInstance();
        auto* commands = Tonehaven::CommandManager::CreateInstance();
        Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(folder.file("")));
        auto* manager = Tonehaven::PlaylistManager::getInstance();
        manager->loadDatabase();
        TonehavenPlaylist* playlist = manager->getGroup(0)->getPlaylist(kPlaylist);
        // The action enters the history before it has any songs; importSongs then fills it. It is
        // used through this pointer until the history is cleared and is not deleted here.
        auto* import = new Tonehaven::ImportAction(playlist);
        Expect(commands->stackActionInUndoList(import, true, "Action_AddAudioFiles", false), "stack");
        Records songs = ImportedSongs();
        Expect(import->importSongs(songs), "import");
        import->notifyImportCompletion();
        const std::vector<Poco::UInt64> songIDs = import->getNewSongIDs();
        // Every song must have become a new library row, as the later checks expect exactly
        // kImported more rows in the library as well as in the playlist.
        Expect(songIDs.size() == std::size_t(kImported), "new songs");

        // What the reference writes back: the imported rows as new rows.
        Records libraryRows, playlistRows;
        playlist->GetRecordsWithPlayOrderRange(kBefore + 1, kBefore + kImported, &playlistRows);
        for (auto& r : playlistRows) {
            TonehavenPlaylistRecord row;
            // The library row is looked up by SongID and keeps it; only the row Id is cleared.
            // That is what keeps songIDs valid for every later ReferenceUndo.
            manager->getLibraryPlaylist()->GetRecordWithSongID(r.SongID, &row);
            row.Id = 0;
            libraryRows.push_back(row);
            r.Id = 0;
        }

        sqlite3* db = nullptr;
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        // The engine keeps its own connection to this file, so a locked database is waited for, up
        // to 198 seconds, before a statement fails.
        sqlite3_busy_timeout(db, 198000);
        const std::string columns = Columns();
        // Checks both tables between the timed steps: 1,100 and 101,000 rows with the import
        // whole, 100 and 100,000 without it.
        const auto imported = [&](bool whole) {
            Expect(Count(db, kPlaylist) == kBefore + (whole ? kImported : 0), "playlist rows");
            Expect(Count(db, "Library") == kLibrarySongs + (whole ? kImported : 0), "library rows");
        };

        Measure undo, redo;
        double unused = 0;
        for (int run = 0; run < 8; ++run) {  // the first run warms the page cache
            double oursUndo = 0, oursRedo = 0, refUndo = 0, refRedo = 0;
            // Run 0 sends its peaks to unused and its times are dropped below, which leaves seven
            // pairs.
            double* peakOurs = run ? &undo.peakOurs : &unused;
            double* peakRef = run ? &undo.peakReference : &unused;
            const auto oursUndoJob = [&] { Expect(commands->getUndoManager().undo(), "undo"); };
            const auto oursRedoJob = [&] { Expect(commands->getUndoManager().redo(), "redo"); };
            const auto refUndoJob = [&] { ReferenceUndo(db, columns, songIDs); };
            const auto refRedoJob = [&] { ReferenceRedo(db, columns, libraryRows, playlistRows); };
            // Both start and end with the import whole; who goes first takes turns.
            if (run % 2 == 0) {
                // Either side's undo is followed by a redo, whichever side makes it, since both
                // leave the same rows. Our undo must come before our redo within a run, so that
                // the history ends each run where it began.
                oursUndo = Seconds(oursUndoJob, peakOurs);
                imported(false);
                refRedo = Seconds(refRedoJob, run ? &redo.peakReference : &unused);
                imported(true);
                refUndo = Seconds(refUndoJob, peakRef);
                imported(false);
                oursRedo = Seconds(oursRedoJob, run ? &redo.peakOurs : &unused);
            } else {
                refUndo = Seconds(refUndoJob, peakRef);
                imported(false);
                refRedo = Seconds(refRedoJob, run ? &redo.peakReference : &unused);
                imported(true);
                oursUndo = Seconds(oursUndoJob, peakOurs);
                imported(false);
                oursRedo = Seconds(oursRedoJob, run ? &redo.peakOurs : &unused);
            }
            imported(true);
            if (run) {
                undo.ours.push_back(oursUndo);
                undo.reference.push_back(refUndo);
                redo.ours.push_back(oursRedo);
                redo.reference.push_back(refRedo);
            }
            // Lets messages queued by the undo and redo be handled here, outside the timed steps.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        Print("undo an import of 1,000 songs", undo);
        Print("redo it", redo);
        sqlite3_close(db);
        // The history goes first, while the playlist its action was built on still exists; the
        // manager and the other instances follow.
        commands->getUndoManager().clearUndoHistory();
        Tonehaven::PlaylistManager::deleteInstance();
        Tonehaven::CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ImportActionBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
