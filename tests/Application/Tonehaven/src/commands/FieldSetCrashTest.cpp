// Setting the album of every song of the library (ten user playlists holding a hundredth of
// the songs each) is one transaction: a forked child doing it is killed at chosen writes inside
// it (held there by the engine's update hook, so the kill lands exactly where the case says),
// and sqlite3 then finds the file undamaged and the library wholly as it was before the edit,
// or wholly as the edit left it. 10,000 songs by default; TONEHAVEN_CRASH_LIBRARY_SONGS=100000
// runs it at the size of a large collection (about a minute).
#include <Poco/Data/SQLite/Utility.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Application/Tonehaven/src/models/ManagerTestSupport.h"
#include "CrashChildSupport.h"
#include "PlaylistGroup.h"
#include "commands/UndoableAction/SongFieldSetAction.h"

namespace {

using managertest::Quoted;
using managertest::Sqlite3;

int LibrarySongs()
{
    const char* songs = std::getenv("TONEHAVEN_CRASH_LIBRARY_SONGS");
    return songs && std::atoi(songs) >= 1000 ? std::atoi(songs) : 10000;
}

const int kSongs = LibrarySongs();
constexpr int kPlaylists = 10;
const int kPlaylistSongs = kSongs / 100;
// Rows the edit writes: every library row, and every playlist row of its songs.
const int kWrites = kSongs + kPlaylists * kPlaylistSongs;

std::string Mix(int p) { return "Mix " + std::to_string(p); }

// The value of a column of song i (an SQL expression of i) as an import leaves it.
std::string ColumnValue(const std::string& name, const std::string& type)
{
    const std::string title = "'Title ' || i", artist = "'Artist ' || (i % 700)", album = "'Album ' || (i / 12)";
    if (name == "SongID")
        return "i";
    if (name == "FilePaths")
        return "printf(" + Quoted(managertest::FilePaths("/music/%d.flac"), '\'') + ", i)";
    if (name == "FileFormat")
        return "'FLAC'";
    if (name == "SampleRate")
        return "44100";
    if (name == "BitsPerSample")
        return "16";
    if (name == "NumChannels")
        return "2";
    if (name == "Title" || name == "InternalSortTitle")
        return title;
    if (name == "Artist" || name == "InternalSortArtist" || name == "AlbumArtist" || name == "InternalSortAlbumArtist")
        return artist;
    if (name == "Album" || name == "InternalSortAlbum")
        return album;
    if (name == "RecDate" || name == "RecTime") {
        const TonehavenPlaylistRecord defaults;
        return Quoted(name == "RecDate" ? defaults.RecDate : defaults.RecTime, '\'');
    }
    if (name == "TrackNumber")
        return "i % 12 + 1";
    if (name == "TotalTracks" || name == "DiscNumber" || name == "TotalDiscs" ||
        name.find("ReplayGain") != std::string::npos || name.find("PeakLevel") != std::string::npos)
        return "''";
    return type == std::string("VARCHAR") ? "''" : type == std::string("REAL") ? "0.0" : "0";
}

void Exec(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
}

// The library file in the folder: tables and indexes made by the library itself, the rows put
// in by the sqlite3 C API in one statement each, with the indexes built after the rows.
void BuildLibrary(const std::string& folder)
{
    const std::string path = folder + "/Tonehaven.db";
    {
        Tonehaven::PlaylistGroup group(path, "Library");
        for (int p = 0; p < kPlaylists; ++p)
            ASSERT_NE(group.create(Mix(p)), nullptr);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::vector<std::pair<std::string, std::string>> indexes;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
        indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                             reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    sqlite3_finalize(st);
    ASSERT_FALSE(indexes.empty());
    std::string columns, values;
    for (const auto& [name, type] : TonehavenPlaylistRecord::m_field) {
        columns += (columns.empty() ? "" : ", ") + Quoted(name);
        values += (values.empty() ? "" : ", ") + ColumnValue(name, type);
    }
    ASSERT_NO_FATAL_FAILURE(Exec(db, "BEGIN"));
    for (const auto& index : indexes)
        ASSERT_NO_FATAL_FAILURE(Exec(db, "DROP INDEX " + Quoted(index.first)));
    ASSERT_NO_FATAL_FAILURE(Exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                         std::to_string(kSongs) + ") INSERT INTO \"Library\" (" + columns +
                                         ") SELECT " + values + " FROM n"));
    for (int p = 0; p < kPlaylists; ++p) {
        const int first = p * (kSongs / 25) + 1;
        std::string select;
        for (const auto& [name, type] : TonehavenPlaylistRecord::m_field)
            select += (select.empty() ? "" : ", ") +
                      (name == std::string("PlayOrder") ? "Id - " + std::to_string(first - 1) : Quoted(name));
        ASSERT_NO_FATAL_FAILURE(Exec(db, "INSERT INTO " + Quoted(Mix(p)) + " (" + columns + ") SELECT " + select +
                                             " FROM \"Library\" WHERE Id BETWEEN " + std::to_string(first) + " AND " +
                                             std::to_string(first + kPlaylistSongs - 1)));
    }
    for (const auto& index : indexes)
        ASSERT_NO_FATAL_FAILURE(Exec(db, index.second));
    ASSERT_NO_FATAL_FAILURE(Exec(db, "COMMIT"));
    ASSERT_EQ(sqlite3_close(db), SQLITE_OK);
}

// Counts of rows whose album is "New": the library's, then each playlist's, separated by "|".
std::string NewAlbums(const std::string& path)
{
    std::string sql = "SELECT (SELECT COUNT(*) FROM \"Library\" WHERE Album = 'New')";
    for (int p = 0; p < kPlaylists; ++p)
        sql += " || '|' || (SELECT COUNT(*) FROM " + Quoted(Mix(p)) + " WHERE Album = 'New')";
    const auto r = Sqlite3(path, sql);
    return r.exitCode == 0 ? r.output : "sqlite3 failed: " + r.output;
}

std::string Counts(int library, int playlist)
{
    std::string counts = std::to_string(library);
    for (int p = 0; p < kPlaylists; ++p)
        counts += "|" + std::to_string(playlist);
    return counts + "\n";
}

struct Case {
    const char* what;
    bool undo;     // perform whole, then undo and be killed inside the undo
    int killAt;    // the write (1 ...) inside the transaction at which the child is held and killed
    bool edited;   // whether the library is then wholly as the edit left it
};

// Holds the child at the chosen write of the transaction: tells the parent through the pipe and
// waits there to be killed.
struct Hold {
    int fd;
    int at = 0;
    int writes = 0;

    static void Hook(void* self, int, const char*, const char*, sqlite3_int64)
    {
        auto* hold = static_cast<Hold*>(self);
        if (hold->at != 0 && ++hold->writes == hold->at) {
            const char reached = 'r';
            if (write(hold->fd, &reached, 1) != 1)
                _exit(6);
            for (;;)
                pause();
        }
    }
};

// The forked child: opens the library, sets the album of every song (and undoes it) with the
// hook armed for the case; never returns. An exit code tells where it ended by itself.
[[noreturn]] void RunChild(const std::string& folder, const Case& c, int fd)
{
    int code = 3;
    try {
        crashtest::OpenLibrary(folder.c_str());
        TonehavenPlaylist* library = Tonehaven::PlaylistManager::getInstance()->getLibraryPlaylist();
        std::vector<Poco::UInt64> rows;
        library->GetAllIDs(&rows);
        Tonehaven::StringSetAction edit(library, rows, &TonehavenPlaylistRecord::SetAlbum,
                                        &TonehavenPlaylistRecord::GetAlbum, "New");
        Hold hold{fd};
        library->GetConnection()->Run([&](Poco::Data::Session& session) {
            sqlite3_update_hook(Poco::Data::SQLite::Utility::dbHandle(session), &Hold::Hook, &hold);
        });
        hold.at = c.undo ? 0 : c.killAt;
        if (!edit.perform())
            _exit(4);
        hold.at = c.killAt;
        if (c.undo)
            edit.undo();
        code = 5;  // the chosen write never came
    } catch (...) {
    }
    _exit(code);
}

TEST(FieldSetCrash, KilledInsideTheWholeLibraryEditOrItsUndoTheLibraryIsWholeBeforeOrAfterIt)
{
    testsupport::TempDir dir;
    const std::string built = dir.file("built"), folder = dir.file("Tönehaven ライブラリ");
    ASSERT_EQ(mkdir(built.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(BuildLibrary(built));
    const std::string library = folder + "/Tonehaven.db";
    ASSERT_EQ(NewAlbums(built + "/Tonehaven.db"), Counts(0, 0));
    const auto before = Sqlite3(built + "/Tonehaven.db", ".sha3sum");
    ASSERT_EQ(before.exitCode, 0) << before.output;

    const Case cases[] = {
        {"perform, at its last write before the commit", false, kWrites, false},
        {"undo of a whole perform, half-way", true, kWrites / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto copied = testsupport::run("rm -rf " + testsupport::shellQuote(folder) + " && cp -r " +
                                             testsupport::shellQuote(built) + " " + testsupport::shellQuote(folder));
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            RunChild(folder, c, pipeFds[1]);
        }
        close(pipeFds[1]);
        // Wait for the child to reach the write (seconds; bounded generously for busy machines
        // and the large size), then kill it there.
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = poll(&ready, 1, 180000);
        char reached = 0;
        const bool held = polled == 1 && read(pipeFds[0], &reached, 1) == 1 && reached == 'r';
        close(pipeFds[0]);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(held) << "the child did not reach the write; it ended with "
                          << (WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status));

        EXPECT_EQ(managertest::InvariantFaults(library, folder + "/TonehavenDisc.db"), "");
        if (c.edited) {
            EXPECT_EQ(NewAlbums(library), Counts(kSongs, kPlaylistSongs));
        } else {
            EXPECT_EQ(NewAlbums(library), Counts(0, 0));
            EXPECT_EQ(Sqlite3(library, ".sha3sum").output, before.output);
        }
    }
}

}  // namespace
