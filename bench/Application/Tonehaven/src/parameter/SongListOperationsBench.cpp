// Searching and sorting the song list of 100,000 songs as the interface asks for them: a write
// of "SongListControl/SearchKeyword" or of a SortBy parameter, timed until the window's song
// lines (40) are written. Beside each, the same statements through the sqlite3 C API in the same
// process: the count with LIKE on the three searchable fields and the first page of 40 rows in
// the list's order. Ours / reference (below 1 = faster): median of the paired runs, min and max.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "common/database/LibrarySongs.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using SLCP = SongListControlParameter;
using Records = std::vector<TonehavenPlaylistRecord>;
// Used both as the module's window size and as the LIMIT of the reference SELECTs, so both sides
// fetch pages of the same length.
constexpr int kWindow = 40;

// The one list the benchmark shows: the library's own table.
class OneList : public SLCP::Hooks {
public:
    explicit OneList(std::shared_ptr<TonehavenPlaylist> list) : m_list(std::move(list)) {}
    // Group 0, index 0 is the one valid position; every other pair gets a null pointer, in step
    // with the single name playlistNames gives for group 0.
    std::shared_ptr<TonehavenPlaylist> playlist(int group, int index) const override
    {
        return group == 0 && index == 0 ? m_list : nullptr;
    }
    std::vector<std::string> playlistNames(int group) const override
    {
        return group == 0 ? std::vector<std::string>{"Library"} : std::vector<std::string>{};
    }

private:
    // Shared with main, whose orderBy reads the sort state from this same object.
    std::shared_ptr<TonehavenPlaylist> m_list;
};

THParameter* Find(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// Text of the window's top line, which main searches for the title of the reference's first row.
std::string FirstLine() { return Find(SLCP::kID_SongLine(0))->GetValue().stringValue; }

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        // The filter is a regex searched anywhere in the name, so "SongList" runs this benchmark
        // while "Meter" exits with 0 before the library is built.
        if (arg.rfind(option, 0) == 0 && !std::regex_search("SongListOperations", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string path = folder.file("Tonehaven.db");
        std::printf("building the library of %d songs ...\n", kLibrarySongs);
        auto list = std::make_shared<TonehavenPlaylist>("Library");
        list->OpenTable(path, false);
        list->WriteRecords(LibrarySongs());

        OneList hooks(list);
        SLCP::setup();
        SLCP::setHooks(&hooks);
        SLCP::numOfSongListChanged();
        Find(SLCP::kID_WindowSize)->SetValue(ParameterValue(kWindow));
        Find(SLCP::kID_SelectedSongList)->SetValue(ParameterValue(0));

        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE the open fails on a missing file, so it has to come after the
        // playlist has made its table there.
        Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
        const std::string columns = Columns();
        // Built anew on each call, because the list's sort fields and direction can change. Fields
        // A and B in descending order give ORDER BY A DESC, B DESC.
        const auto orderBy = [&] {
            std::string sql;
            const bool descending = list->GetSortOrder() == Brightwell::SQLiteDatabase::SortOrderDescending;
            for (const std::string& field : list->GetSortFields())
                sql += (sql.empty() ? " ORDER BY " : ", ") + Quote(field) + (descending ? " DESC" : " ASC");
            return sql;
        };
        // Three placeholders, one per field, all bound to the same pattern. The keywords contain
        // no % or _, so they go in without escaping.
        const std::string where =
            " WHERE \"Title\" LIKE ? ESCAPE '\\' OR \"Artist\" LIKE ? ESCAPE '\\' OR \"Album\" LIKE ? ESCAPE '\\'";

        // Two keywords in turn, of different counts, so that every write re-pages the window.
        const char* keywords[] = {"title number 42", "title number 4"};
        // Each side counts its own calls: an even count picks keywords[0], an odd one keywords[1].
        int oursTurn = 0, referenceTurn = 0;
        Records referenceRows;
        Poco::UInt64 referenceCount = 0;
        std::string oursFirst;
        Find(SLCP::kID_SortByArtist)->SetValue(ParameterValue(0));
        Measure search = Compare(
            [&] {
                Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(keywords[oursTurn++ % 2]));
                // Taken as soon as SetValue returns, so the check below sees the line as the write
                // left it.
                oursFirst = FirstLine();
            },
            [&] {
                const std::string pattern = std::string("%") + keywords[referenceTurn++ % 2] + "%";
                Run(db, "SELECT COUNT(*) FROM \"Library\"" + where, {pattern, pattern, pattern},
                    [&](sqlite3_stmt* st) { referenceCount = Poco::UInt64(sqlite3_column_int64(st, 0)); });
                // Emptied on every call, so the check after the runs sees one page of the last
                // keyword and not a pile of pages.
                referenceRows.clear();
                Run(db,
                    "SELECT " + columns + " FROM \"Library\"" + where + orderBy() + " LIMIT " + std::to_string(kWindow),
                    {pattern, pattern, pattern}, [&](sqlite3_stmt* st) { referenceRows.push_back(Fill(st)); });
            });
        // The warm-up run made ours one turn ahead: one more brings both to the same keyword.
        if (oursTurn % 2 != referenceTurn % 2) {
            Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(keywords[oursTurn++ % 2]));
            oursFirst = FirstLine();
        }
        // Compares the last search of each side: a full page, equal counts, and the reference's
        // first title contained in our first line.
        Expect(referenceRows.size() == std::size_t(kWindow) &&
                   Poco::UInt64(Find(SLCP::kID_NumOfSong)->GetValue().intValue) == referenceCount &&
                   oursFirst.find(referenceRows.front().Title) != std::string::npos,
               "search");
        Print("search through the parameters", search);

        // The sort reference has no WHERE clause, so the last search must not stay in force.
        Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(""));
        int oursOrder = 0, referenceOrder = 0;
        Measure sort = Compare(
            [&] {
                Find(SLCP::kID_SortByArtist)->SetValue(ParameterValue(oursOrder++ % 2));
                oursFirst = FirstLine();
            },
            [&] {
                // Even turns sort ascending and odd ones descending, paired with the 0 and 1
                // written to the parameter.
                const std::string order = referenceOrder++ % 2 ? " DESC" : " ASC";
                std::string by;
                // The direction is repeated for each field, since SQL applies DESC only to the
                // term it follows. Later fields decide only between rows equal in the earlier
                // ones.
                for (const char* f : {"InternalSortArtist", "InternalSortAlbum", "DiscNumber", "TrackNumber", "FilePaths"})
                    by += (by.empty() ? " ORDER BY " : ", ") + Quote(f) + order;
                referenceRows.clear();
                Run(db, "SELECT " + columns + " FROM \"Library\"" + by + " LIMIT " + std::to_string(kWindow), {},
                    [&](sqlite3_stmt* st) { referenceRows.push_back(Fill(st)); });
            });
        if (oursOrder % 2 != referenceOrder % 2) {
            Find(SLCP::kID_SortByArtist)->SetValue(ParameterValue(oursOrder++ % 2));
            oursFirst = FirstLine();
        }
        Expect(referenceRows.size() == std::size_t(kWindow) && oursFirst.find(referenceRows.front().Title) != std::string::npos,
               "sort");
        Print("sort by artist through the parameters", sort);
        std::printf("target: ours / reference <= 2 for each\n");
        sqlite3_close(db);
        // The hooks object lives in this block, so the module is detached from it before the block
        // ends.
        SLCP::setHooks(nullptr);
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SongListOperationsBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
