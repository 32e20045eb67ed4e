// The playlist table: the seven sort choices against the same ORDER BY run by sqlite3, the
// keyword search in one column, lookups and deletions by SongID, PlayOrder and FilePaths (and
// that they use indexes), spreading an edit to every row of a song, rows without ReplayGain.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <Poco/Data/SQLite/Utility.h>

#include <sstream>

#include "DatabaseTestSupport.h"
#include "TonehavenPlaylist.h"

namespace th_test_database_tonehaven_playlist {

using Brightwell::SQLiteDatabase;
using dbtest::Song;


namespace {

using Rows = std::vector<TonehavenPlaylistRecord>;

// Each test starts with an empty Library table in a directory of its own. The helpers below go
// through the table object, so they see the sort currently set on it, while direct sqlite3 calls
// see only the stored rows.
class PlaylistTest : public ::testing::Test {
protected:
    void SetUp() override { table.OpenTable(path, false); }

    // The row IDs in the table's current sort, as one line of numbers.
    std::string SortedIDs()
    {
        // Every ID ends with a newline, the shape in which sqlite3 prints a one-column result, so
        // the two strings can be compared directly.
        std::vector<Poco::UInt64> ids;
        table.GetSortedIDs(ids, true);
        std::string text;
        for (const Poco::UInt64 id : ids)
            text += std::to_string(id) + "\n";
        return text;
    }

    // Order and duplicates are kept, so comparing titles also checks the order in which rows came
    // back.
    std::vector<std::string> Titles(const Rows& rows)
    {
        std::vector<std::string> titles;
        for (const auto& r : rows)
            titles.push_back(r.Title);
        return titles;
    }

    std::vector<Poco::UInt64> PlayOrders()
    {
        // Starting from 0 takes in every row, as play orders are unsigned.
        Rows rows;
        table.GetRecordsWithPlayOrderFrom(0, &rows);
        std::vector<Poco::UInt64> orders;
        for (const auto& r : rows)
            orders.push_back(r.PlayOrder);
        return orders;
    }

    // Rows 1..n at play orders 1..n, song IDs 100 + i.
    void AddNumbered(int n)
    {
        // In an empty table the row IDs also come out as 1 to n, and several tests count on that.
        // Row 3, for example, has Id 3, play order 3 and song ID 103. Call this before writing
        // other rows.
        Rows rows;
        for (int i = 1; i <= n; ++i) {
            TonehavenPlaylistRecord r = Song("song " + std::to_string(i));
            r.PlayOrder = Poco::UInt64(i);
            r.SongID = Poco::UInt64(100 + i);
            rows.push_back(r);
        }
        table.WriteRecords(rows);
    }

    testsupport::TempDir dir;
    std::string path = dir.file("Tonehaven.db");
    TonehavenPlaylist table{"Library"};
};

// The file path is built from the title, so distinct titles give distinct paths. Most sort choices
// end with FilePaths, which then settles ties and leaves one possible order. A null disc or track
// stays absent in the record.
TonehavenPlaylistRecord Track(const std::string& title, const std::string& artist, const std::string& album,
                              Poco::Nullable<Poco::UInt16> disc, Poco::Nullable<Poco::UInt16> track, int seconds)
{
    TonehavenPlaylistRecord r = Song(title, artist, album);
    r.DiscNumber = disc;
    r.TrackNumber = track;
    r.SetTotalTime(seconds);
    r.FilePaths = "<FilePaths><File Path=\"/music/" + title + ".flac\"/></FilePaths>";
    return r;
}

TEST_F(PlaylistTest, EachSortChoiceOrdersAsTheSameOrderByInSqlite3)
{
    const Poco::Nullable<Poco::UInt16> none;
    // The rows are chosen to collide: three share an album, two last 190 seconds, and track
    // numbers 2 and 10 would swap if they were compared as text.
    Rows rows = {
        Track("Help", "The Beatles", "Help!", 1, 2, 138),
        Track("Yesterday", "The Beatles", "Help!", 1, 10, 125),
        Track("Ticket", "The Beatles", "Help!", none, 1, 190),
        Track("Baba", "The Who", "Who's Next", 1, 1, 301),
        Track("zeta", "abba", "arrival", none, none, 190),
        Track("Über", "Ärzte", "Jazz ist anders", 2, 3, 200),
        Track("Bolero", "Bob", "B-Sides", 1, 10, 90000),
        Track("Alpha", "Zed", "Zed", 1, 2, 0),
    };
    rows[0].SortArtist = rows[1].SortArtist = rows[2].SortArtist = "Beatles";
    // Rock and rock differ only in case, so the genre order matches sqlite3 only if both compare
    // case in the same way.
    rows[0].Genre = "Rock";
    rows[3].Genre = "rock";
    rows[4].FileFormat = "DSF";
    rows[5].FileFormat = "FLAC";
    // Play orders run against the order of insertion: the first row gets 8 and the last gets 1. A
    // sort by PlayOrder that fell back to row IDs would be noticed.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i].PlayOrder = rows.size() - i;
    table.WriteRecords(rows);

    // Pairs a sort method with the keys it stands for. The keys are joined by commas without
    // blanks, because the same text is compared with the stored sort fields as well as turned into
    // an ORDER BY.
    struct Case {
        void (TonehavenPlaylist::*sort)(SQLiteDatabase::SortOrder);
        const char* keys;
    };
    const Case cases[] = {
        {&TonehavenPlaylist::SortByPlayOrder, "PlayOrder"},
        {&TonehavenPlaylist::SortByTitle,
         "InternalSortTitle,InternalSortArtist,InternalSortAlbum,DiscNumber,TrackNumber,FilePaths"},
        {&TonehavenPlaylist::SortByArtist, "InternalSortArtist,InternalSortAlbum,DiscNumber,TrackNumber,FilePaths"},
        {&TonehavenPlaylist::SortByAlbum, "InternalSortAlbum,InternalSortAlbumArtist,DiscNumber,TrackNumber,FilePaths"},
        {&TonehavenPlaylist::SortByGenre, "Genre,InternalSortAlbum,DiscNumber,TrackNumber,FilePaths"},
        {&TonehavenPlaylist::SortByTotalTime, "TotalTime,InternalSortTitle"},
        {&TonehavenPlaylist::SortByFileFormat, "FileFormat,InternalSortAlbum,DiscNumber,TrackNumber,FilePaths"},
    };
    for (const Case& c : cases)
        for (const auto order : {SQLiteDatabase::SortOrderAscending, SQLiteDatabase::SortOrderDescending}) {
            (table.*c.sort)(order);
            std::string keys;
            std::stringstream list(c.keys);
            // Each key gets its own direction, since DESC in SQL applies only to the key it
            // follows: "TotalTime,InternalSortTitle" becomes "TotalTime DESC, InternalSortTitle
            // DESC". Using order as a condition relies on the ascending value being zero.
            for (std::string key; std::getline(list, key, ',');)
                keys += (keys.empty() ? "" : ", ") + key + (order ? " DESC" : " ASC");
            EXPECT_EQ(SortedIDs(), dbtest::sqlite3(path, "SELECT Id FROM Library ORDER BY " + keys + ";")) << keys;
            // The stored fields are the plain keys without a direction, so the same list is
            // expected for both orders.
            std::string stored;
            for (const auto& f : table.GetSortFields())
                stored += (stored.empty() ? "" : ",") + f;
            EXPECT_EQ(stored, c.keys);
        }

    // Reads through the table's current sort, so a sort method has to be called first.
    auto titles = [&] {
        Rows sorted;
        table.ReadRecords(&sorted, 100, 0);
        return Titles(sorted);
    };
    // The Beatles sort as Beatles, among the Bs; lower case after every upper-case ASCII
    // letter, the umlaut after all ASCII; numbered discs first, track 2 before 10.
    table.SortByArtist(SQLiteDatabase::SortOrderAscending);
    // Ticket follows its album mates although its track number is 1: its disc is absent and
    // therefore stored as empty text, and SQLite puts numbers before text.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Help", "Yesterday", "Ticket", "Bolero", "Baba", "Alpha", "zeta",
                                                  "Über"}));
    // Equal lengths (03:10) in title-key order; 25 hours keeps its hours ("25:00:00") and
    // comes last.
    table.SortByTotalTime(SQLiteDatabase::SortOrderAscending);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alpha", "Yesterday", "Help", "Ticket", "zeta", "Über", "Baba",
                                                  "Bolero"}));
}

TEST_F(PlaylistTest, SortByTakesOnlyFirstKeysAndSortFieldIndexAnswersTheirColumns)
{
    // This is also the answer for PlayOrder, so a 2 does not tell an unsorted table from one
    // sorted by play order.
    EXPECT_EQ(table.SortFieldIndex(), 2);  // no sort yet
    // One name sets the whole key list that starts with it, five keys in this case. The descending
    // order matters for the loop below, which asks for ascending and must not get it.
    table.SortBy("InternalSortArtist", SQLiteDatabase::SortOrderDescending);
    EXPECT_EQ(table.GetSortOrder(), SQLiteDatabase::SortOrderDescending);
    EXPECT_EQ(table.GetSortFields().size(), 5u);
    // None of these names starts a sort choice: some are real columns, one is empty and one
    // differs only in case. Each call must leave both the field and the order of the previous sort
    // alone.
    for (const char* other : {"Title", "Artist", "", "internalsortartist", "SongID"}) {
        table.SortBy(other, SQLiteDatabase::SortOrderAscending);
        EXPECT_EQ(table.SortFieldIndex(), 23) << other;
        EXPECT_EQ(table.GetSortOrder(), SQLiteDatabase::SortOrderDescending) << other;
    }
    // The expected number is the column of the first key; the keys behind it do not influence the
    // answer.
    const std::pair<const char*, int> firstKeys[] = {{"PlayOrder", 2},  {"InternalSortTitle", 20},
                                                     {"InternalSortArtist", 23}, {"InternalSortAlbum", 26},
                                                     {"Genre", 30},     {"TotalTime", 10},
                                                     {"FileFormat", 5}};
    for (const auto& [name, column] : firstKeys) {
        table.SortBy(name, SQLiteDatabase::SortOrderAscending);
        EXPECT_EQ(table.SortFieldIndex(), column) << name;
        EXPECT_EQ(table.GetSortFields().front(), name);
    }
    // This list matches none of the sort choices, so the answer falls back to 2. The sort before
    // it was by FileFormat, column 5, which shows that the change took effect.
    table.SetSortFields({"Title", "Artist"}, SQLiteDatabase::SortOrderAscending);
    EXPECT_EQ(table.SortFieldIndex(), 2);
}

TEST_F(PlaylistTest, SearchInOneColumnIgnoresSortTextsAndCase)
{
    // The word is placed in the title of two rows, once in capitals and inside a longer word, in
    // the artist of one and in the album of another, so each search has its own expected rows.
    Rows rows = {Song("Lovely Day", "Bill Withers"), Song("GLOVES", "X"), Song("Hello", "Lovers", "Album"),
                 Song("Other", "Y", "Glove box")};
    rows.push_back(Song("Quiet"));
    // The word occurs only in the sort title of this row, so no search below may return it.
    rows.back().SortTitle = "love";
    table.WriteRecords(rows);

    // While a search is set, reading pages returns only the matching rows, so this shows the
    // result of the latest search.
    auto found = [&] {
        Rows result;
        table.ReadRecords(&result, 100, 0);
        return Titles(result);
    };
    table.SearchTitle("love");
    EXPECT_EQ(table.GetNumSearchResults(), 2u);
    EXPECT_EQ(found(), (std::vector<std::string>{"Lovely Day", "GLOVES"}));
    // A new search replaces the one before it. If the two were combined, Hello would drop out,
    // since its title does not contain the word.
    table.SearchArtist("love");
    EXPECT_EQ(found(), std::vector<std::string>{"Hello"});
    table.SearchAlbum("GLOVE");
    EXPECT_EQ(found(), std::vector<std::string>{"Other"});
    // The general search covers title, artist and album together and returns a matching row once.
    table.Search("love");
    EXPECT_EQ(found(), (std::vector<std::string>{"Lovely Day", "GLOVES", "Hello", "Other"}));
}

TEST_F(PlaylistTest, LookupsBySongPlayOrderFilePathsAndITunesID)
{
    // An empty table answers 0 for both maximums.
    EXPECT_EQ(table.GetMaxSongID(), 0u);
    EXPECT_EQ(table.GetMaxPlayOrder(), 0u);
    AddNumbered(5);
    // Song 103 ends up with three rows, at play orders 3, 9 and 0, which lets the lookups below
    // tell all rows, the first row and the smallest position apart.
    Rows more = {Song("again"), Song("queued"), Song("quoted")};
    more[0].SongID = 103;
    more[0].PlayOrder = 9;
    more[1].SongID = 103;  // PlayOrder 0: not counted by the minimum
    more[2].SongID = 7;
    // The quotes, the semicolon and the comment dashes are plain data here. A lookup that pasted
    // them into its SQL would fail or match something else.
    more[2].FilePaths = "<FilePaths><File Path=\"/music/Rock 'n' Roll; -- \"\"x.flac\"/></FilePaths>";
    more[2].iTunesPersistentID = "1A2B'; DROP TABLE Library; --";
    table.WriteRecords(more);

    Rows rows;
    EXPECT_TRUE(table.GetRecordsWithSongID(103, &rows));
    EXPECT_EQ(Titles(rows), (std::vector<std::string>{"song 3", "again", "queued"}));
    EXPECT_TRUE(table.GetRecordsWithSongID(999, &rows));  // nothing added, but the vector is not empty
    EXPECT_EQ(rows.size(), 3u);
    // The result tells whether the vector holds anything after the call, so it has to be emptied
    // first if the answer is to mean that this song was found.
    rows.clear();
    EXPECT_FALSE(table.GetRecordsWithSongID(999, &rows));

    TonehavenPlaylistRecord record = Song("untouched");
    record.SongID = 55;
    // A failed lookup sets SongID to 0 and leaves the title as it was. A caller can therefore
    // check SongID, but must not take the other fields as a result.
    EXPECT_FALSE(table.GetRecordWithSongID(999, &record));
    EXPECT_EQ(record.Title, "untouched");
    EXPECT_EQ(record.SongID, 0u);
    EXPECT_FALSE(table.GetRecordWithSongID(0, &record));  // no song has ID 0
    EXPECT_TRUE(table.GetRecordWithSongID(105, &record));
    EXPECT_EQ(record.Title, "song 5");

    // The rows of song 103 are at 3, 9 and 0. The 0 is skipped, so 3 is the smallest; if nothing
    // else is left, the answer is 0, the same as for an unknown song.
    EXPECT_EQ(table.GetMinPlayOrderWithSongID(103), 3u);
    EXPECT_EQ(table.GetMinPlayOrderWithSongID(999), 0u);
    EXPECT_EQ(table.GetMinPlayOrderWithSongID(7), 0u);  // its only row is at 0
    EXPECT_EQ(table.GetMaxSongID(), 105u);
    EXPECT_EQ(table.GetMaxPlayOrder(), 9u);

    EXPECT_TRUE(table.GetRecordWithPlayOrder(4, &record));
    EXPECT_EQ(record.Title, "song 4");
    EXPECT_FALSE(table.GetRecordWithPlayOrder(6, &record));
    // A position in the gap between 5 and 9 finds nothing, and the record keeps the song read
    // before.
    EXPECT_EQ(record.Title, "song 4");

    // The stale entry must vanish: this lookup replaces the vector's content, whereas the one by
    // song ID adds to it.
    rows = {Song("stale")};
    // Both ends of the range are included.
    EXPECT_TRUE(table.GetRecordsWithPlayOrderRange(2, 4, &rows));
    EXPECT_EQ(Titles(rows), (std::vector<std::string>{"song 2", "song 3", "song 4"}));
    // A range whose start lies behind its end is empty, not an error, and still clears the vector.
    EXPECT_FALSE(table.GetRecordsWithPlayOrderRange(3, 2, &rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(table.GetRecordsWithPlayOrderFrom(5, &rows));
    EXPECT_EQ(Titles(rows), (std::vector<std::string>{"song 5", "again"}));

    rows.clear();
    EXPECT_TRUE(table.GetRecordsWithFilePaths(more[2].FilePaths, &rows));
    EXPECT_EQ(Titles(rows), std::vector<std::string>{"quoted"});
    rows.clear();
    // The whole text has to match, so one trailing blank is enough to find nothing.
    EXPECT_FALSE(table.GetRecordsWithFilePaths(more[2].FilePaths + " ", &rows));
    EXPECT_TRUE(table.HasITunesSong(more[2].iTunesPersistentID));
    // The beginning of a stored ID is not a match either.
    EXPECT_FALSE(table.HasITunesSong("1A2B"));
    // Five numbered rows and three more: the table is still complete after the lookups with SQL
    // text in their values.
    EXPECT_EQ(table.GetNumRecords(), 8u);
}

TEST_F(PlaylistTest, DeletionsLeaveGapsUntilTheOwnerRenumbers)
{
    AddNumbered(5);
    // Both ends are deleted, and the rows at 4 and 5 keep their positions instead of moving up.
    table.DeleteRecordsWithPlayOrderRange(2, 3);
    EXPECT_EQ(PlayOrders(), (std::vector<Poco::UInt64>{1, 4, 5}));
    // The reversed range deletes nothing.
    table.DeleteRecordsWithPlayOrderRange(5, 4);
    EXPECT_EQ(PlayOrders(), (std::vector<Poco::UInt64>{1, 4, 5}));
    // Song ID 104 belongs to the row at play order 4.
    table.DeleteRecordsWithSongID(104);
    EXPECT_EQ(PlayOrders(), (std::vector<Poco::UInt64>{1, 5}));
}

TEST_F(PlaylistTest, LookupsAndDeletionsOfManyRowsAtOnceReachPastOneStatementsShare)
{
    AddNumbered(1200);
    std::vector<Poco::UInt64> ids;
    std::vector<std::string> files;
    // 1100 row IDs in descending order, from 1150 down to 51. The smallest comes near the end, so
    // an answer based on the first part of the list alone would be wrong.
    for (Poco::UInt64 id = 1150; id > 50; --id)
        ids.push_back(id);
    ids.push_back(99999);  // no such row
    for (int i = 1200; i > 100; --i)
        files.push_back("<FilePaths><File Path=\"/music/song " + std::to_string(i) + ".flac\"/></FilePaths>");
    Rows rows{Song("a"), Song("b")};
    // The two matching paths are the first and the last of the 1100 asked for, so both ends of the
    // list have to be looked up.
    rows[0].FilePaths = files.front();
    rows[1].FilePaths = files.back();
    table.WriteRecords(rows);

    Rows found;
    table.GetRecordsWithAnyFilePaths(files, &found);
    // Only the number of rows is checked, which leaves the order of the result open.
    EXPECT_EQ(Titles(found).size(), 2u);
    // Row 51 has play order 51, and the unknown ID does not disturb the minimum. Asked for alone,
    // as in the next check, it gives 0.
    EXPECT_EQ(table.GetMinPlayOrderOfRecords(ids), 51u);
    EXPECT_EQ(table.GetMinPlayOrderOfRecords({99999}), 0u);
    table.DeleteRecords(ids);
    // Rows 1 to 50 and 1151 to 1200 remain, which makes 100. The two rows added later have IDs
    // above 1200, so the condition leaves them out, and they bring the full count to 102.
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT COUNT(*), MIN(PlayOrder), MAX(PlayOrder) FROM Library WHERE Id <= 1200"),
              "100|1|1200\n");
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT COUNT(*) FROM Library"), "102\n");
}

TEST_F(PlaylistTest, UpdateInAnotherPlaylistRewritesEveryRowOfTheSongKeepingIdAndPosition)
{
    AddNumbered(8);
    TonehavenPlaylistRecord row3, row7;
    ASSERT_TRUE(table.GetRecordWithPlayOrder(3, &row3));
    ASSERT_TRUE(table.GetRecordWithPlayOrder(7, &row7));
    row7.SongID = 42;
    row3.SongID = 42;
    // These records were read from the table and carry their IDs, so writing them replaces rows 3
    // and 7 instead of adding new ones. Both now belong to song 42.
    table.WriteRecords(Rows{row3, row7});

    TonehavenPlaylistRecord edit = Song("New Title", "New Artist");
    // The Id and the play order point elsewhere on purpose. Rows are found by song ID alone, so
    // row 1 must stay as it is and 99 must not appear in the table.
    edit.Id = 1;
    edit.PlayOrder = 99;
    edit.SongID = 42;
    edit.Gain = -3.5f;
    edit.Markers = "0;44100;";
    table.UpdateRecordsInAnotherPlaylist(Rows{edit});

    // Selecting by the new title as well as by Id would also list any further row that had
    // received the edit by mistake.
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT Id, PlayOrder, SongID, Title, Artist, Gain, Markers FROM Library "
                            "WHERE Title = 'New Title' OR Id IN (1, 3, 7) ORDER BY Id;"),
              "1|1|101|song 1||0.0|\n"
              "3|3|42|New Title|New Artist|-3.5|0;44100;\n"
              "7|7|42|New Title|New Artist|-3.5|0;44100;\n");

    // A table without the song: nothing is written.
    TonehavenPlaylist other("Other");
    other.OpenTable(path, false);
    other.UpdateRecordsInAnotherPlaylist(Rows{edit});
    EXPECT_EQ(other.GetNumRecords(), 0u);
}

TEST_F(PlaylistTest, RowsLackingAnyReplayGainValueIncludingOlderNullColumns)
{
    TonehavenPlaylistRecord complete = Song("complete"), noAlbumPeak = Song("no album peak"), none = Song("none");
    // The complete row has an album peak of 0.0, which counts as present. A check for nonzero
    // values would list it wrongly.
    for (auto* r : {&complete, &noAlbumPeak}) {
        r->TitleReplayGain = -6.0f;
        r->TitlePeakLevel = 0.9f;
        r->AlbumReplayGain = -7.0f;
        r->AlbumPeakLevel = 0.0f;
    }
    // One missing value out of four is enough for a row to be listed.
    noAlbumPeak.AlbumPeakLevel.clear();
    table.WriteRecords(Rows{complete, noAlbumPeak, none});
    Rows rows;
    table.GetAllRecordsWithoutReplayGain(&rows);
    EXPECT_EQ(Titles(rows), (std::vector<std::string>{"no album peak", "none"}));

    // A table written before the ReplayGain columns existed: they read NULL.
    std::string create = "CREATE TABLE Old (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    // Only the first 42 fields become columns, so the table opened below is narrower than the
    // record. The row count of the result then shows that opening and reading both cope with that.
    for (int i = 0; i < 42; ++i)
        create += std::string(", ") + TonehavenPlaylistRecord::m_field[i].first + " " +
                  TonehavenPlaylistRecord::m_field[i].second;
    dbtest::sqlite3(path, create + "); INSERT INTO Old (SongID, Title) VALUES (1, 'older');");
    TonehavenPlaylist old("Old");
    old.OpenTable(path, false);
    rows.clear();
    old.GetAllRecordsWithoutReplayGain(&rows);
    EXPECT_EQ(Titles(rows), std::vector<std::string>{"older"});
}

// Every statement the lookups run, taken from the connection as it runs, is planned by sqlite3
// without a scan of the table.
// The statements a table's connection runs while it lives, with their values in place.
class StatementTrace {
public:
    // Registers a callback that fills statements for as long as the object lives. SQLite keeps the
    // address of that vector, so the object must stay where it is until the destructor has removed
    // the callback.
    explicit StatementTrace(SQLiteDatabase& table) : m_connection(table.GetConnection())
    {
        // Covers only the registration: it ends with the constructor, before the test runs its
        // lookups on the same connection.
        auto lock = m_connection->Acquire();
        // The lambda has to be free of captures to convert to the C function pointer SQLite takes,
        // so the vector travels through the context argument.
        sqlite3_trace_v2(
            Poco::Data::SQLite::Utility::dbHandle(m_connection->Session()), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void* statement, void*) {
                // Returns the SQL with its bound values filled in, so it can be run again by the
                // sqlite3 program. The result may be null when memory runs out; an empty string is
                // recorded then, which keeps the number of statements right. The text belongs to
                // the caller and is released with sqlite3_free.
                char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
                static_cast<std::vector<std::string>*>(context)->push_back(sql ? sql : "");
                sqlite3_free(sql);
                return 0;
            },
            &statements);
    }
    ~StatementTrace()
    {
        auto lock = m_connection->Acquire();
        // Removing the callback here comes before the members are destroyed, so SQLite never holds
        // a pointer to a vector that is gone.
        sqlite3_trace_v2(Poco::Data::SQLite::Utility::dbHandle(m_connection->Session()), 0, nullptr, nullptr);
    }
    std::vector<std::string> statements;

private:
    // Shared ownership keeps the connection open for the destructor, even if the table lets go of
    // it first.
    std::shared_ptr<Brightwell::SQLiteConnection> m_connection;
};

TEST_F(PlaylistTest, EverySortChoiceInEitherOrderPagesAlongAnIndex)
{
    AddNumbered(40);
    using Sort = void (TonehavenPlaylist::*)(SQLiteDatabase::SortOrder);
    const Sort sorts[] = {&TonehavenPlaylist::SortByPlayOrder, &TonehavenPlaylist::SortByTitle,
                          &TonehavenPlaylist::SortByArtist,    &TonehavenPlaylist::SortByAlbum,
                          &TonehavenPlaylist::SortByGenre,     &TonehavenPlaylist::SortByTotalTime,
                          &TonehavenPlaylist::SortByFileFormat};
    std::vector<std::string> pages;
    {
        // The trace lives only in this block, and its list is copied out before it ends.
        StatementTrace trace(table);
        for (const Sort sort : sorts)
            for (const auto order : {SQLiteDatabase::SortOrderAscending, SQLiteDatabase::SortOrderDescending}) {
                (table.*sort)(order);
                Rows rows;
                // Ten rows from offset 20 of 40 make a full page in the middle of the table, so
                // the size check also shows that limit and offset were applied.
                table.ReadRecords(&rows, 10, 20);
                EXPECT_EQ(rows.size(), 10u);
            }
        pages = trace.statements;
    }
    // Seven sorts in two orders with one statement per page. A sort method that ran SQL of its own
    // would raise the count.
    ASSERT_EQ(pages.size(), 14u);
    for (const std::string& sql : pages) {
        const std::string plan = dbtest::sqlite3(path, "EXPLAIN QUERY PLAN " + sql + ";");
        // SQLite names a temporary B-tree in its plan when it has to sort the rows itself. Its
        // absence means that the index alone delivers the order.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << sql << "\n" << plan;
    }
    // The indexes are all the file gained: sqlite3 finds the rows as they were written.
    EXPECT_EQ(dbtest::sqlite3(path, "PRAGMA integrity_check;"), "ok\n");
    // The song IDs run from 101 to 140, and 40 times their mean of 120.5 is 4820.
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT count(*), sum(SongID) FROM Library;"), "40|4820\n");
}

TEST_F(PlaylistTest, LookupsBySongPlayOrderAndFilePathsUseIndexes)
{
    AddNumbered(50);
    std::vector<std::string> statements;
    {
        StatementTrace trace(table);
        Rows rows;
        TonehavenPlaylistRecord record;
        table.GetRecordsWithSongID(103, &rows);
        table.GetRecordWithSongID(103, &record);
        table.GetMinPlayOrderWithSongID(103);
        table.GetMaxSongID();
        table.GetMaxPlayOrder();
        table.GetRecordWithPlayOrder(4, &record);
        table.GetRecordsWithPlayOrderFrom(40, &rows);
        table.GetRecordsWithPlayOrderRange(2, 4, &rows);
        // The apostrophe also tests the trace: the statement has to come out correctly quoted to
        // be planned by sqlite3 afterwards.
        table.GetRecordsWithFilePaths("x'y", &rows);
        table.HasITunesSong("abc");
        table.DeleteRecordsWithSongID(120);
        table.DeleteRecordsWithPlayOrderRange(30, 31);
        statements = trace.statements;
    }
    // One statement for each of the twelve calls. A new call in the block has to be counted here.
    ASSERT_EQ(statements.size(), 12u);
    for (const std::string& sql : statements) {
        const std::string plan = dbtest::sqlite3(path, "EXPLAIN QUERY PLAN " + sql + ";");
        // SQLite writes SCAN when it walks a table or index from end to end and SEARCH when it
        // goes straight to the matching entries, so even a full walk along an index fails this
        // check.
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << sql << "\n" << plan;
        EXPECT_NE(plan.find("INDEX"), std::string::npos) << sql << "\n" << plan;
    }
}

TEST_F(PlaylistTest, IndexNamesNeverClashAfterRenames)
{
    // SQLite keeps the names of a table's indexes when the table is renamed, so from here on they
    // no longer tell which table they belong to.
    table.RenameTable("Renamed");
    TonehavenPlaylist again("Library");
    again.OpenTable(path, false);  // the first index names now belong to "Renamed"
    // A rename that changes nothing but the case, which SQLite treats as the same table name.
    again.RenameTable("library");
    // The name contains a blank, so it has to be quoted wherever it appears in SQL. It is allowed
    // because SQLite reserves only names that begin with "sqlite_".
    TonehavenPlaylist fourth("sqlite stuff");
    fourth.OpenTable(path, false);
    // Ten indexes for each of the three tables, which gives the 30 expected below.
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT tbl_name, count(*) FROM sqlite_master WHERE type = 'index' "
                            "GROUP BY tbl_name ORDER BY tbl_name;"),
              "Renamed|10\nlibrary|10\nsqlite stuff|10\n");
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT count(DISTINCT name) FROM sqlite_master WHERE type = 'index';"), "30\n");
    // Reopening finds the indexes and adds none.
    TonehavenPlaylist reopened("Renamed");
    reopened.OpenTable(path, false);
    EXPECT_EQ(dbtest::sqlite3(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index';"), "30\n");
}

TEST_F(PlaylistTest, TheEnginesOwnTablesAreNoTablesOfTheFile)
{
    AddNumbered(3);
    // ANALYZE makes SQLite store its statistics in a table of its own, sqlite_stat1, in the same
    // file.
    dbtest::sqlite3(path, "ANALYZE;");
    // Without that table the last check would pass without testing anything, so its existence is
    // asserted first.
    ASSERT_EQ(dbtest::sqlite3(path, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1';"), "1\n");
    std::vector<std::string> names;
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, std::vector<std::string>{"Library"});
}

}  // namespace

}  // namespace th_test_database_tonehaven_playlist
