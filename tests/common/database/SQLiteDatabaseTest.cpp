// The table wrapper: creating and completing tables, names, search, sort and paging, writes and
// their transactions, quoting of any name or text.
#include <gtest/gtest.h>

#include <stdexcept>

#include "DatabaseTestSupport.h"

using Brightwell::SQLiteDatabase;
using Brightwell::SQLiteDatabaseException;
using Brightwell::SQLiteTransaction;
namespace th_test_database_sqlite_database {

using dbtest::Song;
using dbtest::SongTable;
using dbtest::sqlite3;

namespace {

std::vector<std::string> Titles(SongTable& table, Poco::UInt64 count = 1000, Poco::UInt64 offset = 0)
{
    std::vector<TonehavenPlaylistRecord> rows;
    table.ReadRecords(&rows, count, offset);
    std::vector<std::string> titles;
    for (const auto& r : rows)
        titles.push_back(r.Title);
    return titles;
}

class TableTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string path = dir.file("Tonehaven.db");
};

TEST_F(TableTest, OpeningAMissingFileCreatesItAndTheTableInWalMode)
{
    SongTable table("Library");
    EXPECT_EQ(table.GetNumRecords(), 0u);  // no connection yet
    table.OpenTable(path, false);
    EXPECT_EQ(sqlite3(path, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite3(path, "SELECT substr(sql, 1, 100) FROM sqlite_master WHERE name = 'Library';"),
              "CREATE TABLE \"Library\" (Id INTEGER PRIMARY KEY AUTOINCREMENT, \"SongID\" INTEGER, "
              "\"FilePaths\" VARCHAR,\n");
    EXPECT_EQ(table.GetNumFieldsInCurrentTable(), 50);

    std::vector<std::string> names;
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, std::vector<std::string>{"Library"});  // without sqlite_sequence
}

TEST_F(TableTest, AnOlderTableGainsItsMissingColumnsAndOldRowsReadDefaults)
{
    // The first 40 columns, as an older version stored them, with one row written by sqlite3.
    std::string create = "CREATE TABLE Library (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i = 0; i < 40; ++i)
        create += std::string(", ") + TonehavenPlaylistRecord::m_field[i].first + " " +
                  TonehavenPlaylistRecord::m_field[i].second;
    sqlite3(path, create + "); INSERT INTO Library (SongID, Title, SampleRate) VALUES (9, 'Old', NULL);");

    SongTable table("Library");
    table.OpenTable(path, false);
    EXPECT_EQ(table.GetNumFieldsInCurrentTable(), 50);
    EXPECT_EQ(sqlite3(path, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('Library') "
                            "WHERE cid > 40 ORDER BY cid);"),
              "DiscNumber,TotalDiscs,TitleReplayGain,TitlePeakLevel,AlbumReplayGain,AlbumPeakLevel,"
              "iTunesPersistentID,PhonoEQType,FilePhonoEQType,InvertPhase\n");

    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 1));
    EXPECT_EQ(r.SongID, 9u);
    EXPECT_EQ(r.Title, "Old");
    EXPECT_EQ(r.SampleRate, 44100u);  // NULL reads the default
    EXPECT_EQ(r.NumChannels, 2u);
    EXPECT_TRUE(r.DiscNumber.isNull());
    EXPECT_TRUE(r.TrackNumber.isNull());
    EXPECT_EQ(r.RecDate, "    -  -  -");
}

TEST_F(TableTest, DropExistingLeavesAnEmptyCompleteTable)
{
    {
        SongTable table("Library");
        table.OpenTable(path, false);
        table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("a"), Song("b")});
    }
    SongTable table("Library");
    table.OpenTable(path, true);
    EXPECT_EQ(table.GetNumRecords(), 0u);
    EXPECT_EQ(table.GetNumFieldsInCurrentTable(), 50);
}

TEST_F(TableTest, TableNamesAreByteSortedAndCatalogueNamesWork)
{
    for (const char* name : {"b", "Z", "name", "sql", "\xc3\xa9t\xc3\xa9", "a"}) {
        SongTable table(name);
        table.OpenTable(path, false);
        table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song(name)});
        EXPECT_EQ(table.GetNumRecords(), 1u) << name;
    }
    std::vector<std::string> names = {"kept"};
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "Z", "a", "b", "name", "sql", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(TableTest, RenameInOtherLetterCasePassesThroughAFreeName)
{
    SongTable table("Jazz");
    table.RenameTable("Blues");  // no connection: only the name
    EXPECT_EQ(table.GetTableName(), "Blues");
    table.OpenTable(path, false);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("So What")});

    table.RenameTable("blues");
    std::vector<std::string> names;
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, std::vector<std::string>{"blues"});
    EXPECT_EQ(Titles(table), std::vector<std::string>{"So What"});

    // Where the underscore name is taken, the passage takes the next free one.
    SongTable other("BLUES_");
    other.OpenTable(path, false);
    table.RenameTable("BLUES");
    table.RenameTable("BLUES");  // the very same name: nothing changes
    EXPECT_EQ(table.GetTableName(), "BLUES");
    names.clear();
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, (std::vector<std::string>{"BLUES", "BLUES_"}));
    EXPECT_EQ(Titles(table), std::vector<std::string>{"So What"});
    EXPECT_THROW(table.RenameTable("blues_"), SQLiteDatabaseException);  // another table's name
    EXPECT_EQ(table.GetTableName(), "BLUES");
    EXPECT_EQ(Titles(table), std::vector<std::string>{"So What"});
}

TEST_F(TableTest, RemoveTableDropsAndCompacts)
{
    {
        SongTable big("Big");
        big.OpenTable(path, false);
        std::vector<TonehavenPlaylistRecord> rows(2000, Song(std::string(500, 'x')));
        big.WriteRecords(rows);
    }
    sqlite3(path, "PRAGMA wal_checkpoint(TRUNCATE);");
    const auto before = testsupport::readFile(path).size();
    SQLiteDatabase::RemoveTable(path, "Big");
    SQLiteDatabase::RemoveTable(path, "Missing");
    sqlite3(path, "PRAGMA wal_checkpoint(TRUNCATE);");
    EXPECT_LT(testsupport::readFile(path).size(), before / 10);
    std::vector<std::string> names;
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_TRUE(names.empty());
}

TEST_F(TableTest, RemoveTableInsideATransactionCompactsAfterTheCommit)
{
    SongTable keep("Keep"), big("Big");
    keep.OpenTable(path, false);
    big.OpenTable(path, false);
    big.WriteRecords(std::vector<TonehavenPlaylistRecord>(2000, Song(std::string(500, 'x'))));
    {
        SQLiteTransaction transaction(keep);
        keep.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("kept")});
        SQLiteDatabase::RemoveTable(path, "Big");
        transaction.Commit();
    }
    EXPECT_EQ(sqlite3(path, "PRAGMA freelist_count;"), "0\n");
    EXPECT_EQ(sqlite3(path, "SELECT Title FROM Keep;"), "kept\n");
}

// --- search, sort and pages ---

class SearchTest : public TableTest {
protected:
    void SetUp() override
    {
        table.OpenTable(path, false);
        table.WriteRecords(std::vector<TonehavenPlaylistRecord>{
            Song("Lovely Day", "Bill Withers", "Menagerie"), Song("GLOVES", "x", "y"),
            Song("Don't Stop", "Fleetwood Mac", "Rumours"), Song("100% Pure", "a", "b"),
            Song("\xc3\x89toile", "c", "d"),
            Song("A_B", "e", "f"), Song("AxB", "g", "love songs")});
    }
    std::vector<std::string> Found(const std::string& keyword, const std::string& field, int option)
    {
        table.SetSearchKeyword(keyword, field, SQLiteDatabase::SearchOption(option));
        std::set<Poco::UInt64> ids;
        table.GetIDs(ids, true);
        EXPECT_EQ(table.GetNumSearchResults(), ids.size());
        table.SetSortFields({"Title"}, SQLiteDatabase::SortOrderAscending);
        return Titles(table);
    }
    SongTable table{"Library"};
};

TEST_F(SearchTest, OptionsQuotesWildcardsAndAsciiCase)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Found("love", "Title", 2), (V{"GLOVES", "Lovely Day"}));
    EXPECT_EQ(Found("love", "", 2), (V{"AxB", "GLOVES", "Lovely Day"}));  // Title, Artist, Album
    EXPECT_EQ(Found("lov", "Title", 0), (V{"Lovely Day"}));
    EXPECT_EQ(Found("day", "Title", 1), (V{"Lovely Day"}));
    EXPECT_EQ(Found("Don't", "", 2), (V{"Don't Stop"}));                  // the quote matches itself
    EXPECT_EQ(Found("'", "Title", 2), (V{"Don't Stop"}));
    EXPECT_EQ(Found("100%", "Title", 0), (V{"100% Pure"}));
    EXPECT_EQ(Found("A_B", "Title", 2), V{"A_B"});                         // "_" matches itself
    EXPECT_EQ(Found("_", "Title", 2), V{"A_B"});
    EXPECT_EQ(Found("%", "Title", 2), (V{"100% Pure"}));                  // "%" matches itself
    EXPECT_EQ(Found("\\", "Title", 2), V{});                               // so does the escape character
    EXPECT_EQ(Found("\xc3\xa9toile", "Title", 2), V{});                        // no folding beyond ASCII
    EXPECT_EQ(Found("\xc3\x89TOILE", "Title", 2), (V{"\xc3\x89toile"}));
    EXPECT_EQ(Found("x\"; DROP TABLE \"Library", "Title", 2), V{});
    EXPECT_EQ(table.GetNumRecords(), 7u);

    table.Search("ROLLS");  // no hit; "contains" in every searchable column
    EXPECT_EQ(table.GetNumSearchResults(), 0u);
    table.Search("");
    EXPECT_EQ(table.GetNumSearchResults(), 7u);
}

TEST_F(SearchTest, WithoutSearchableColumnsEveryRowMatches)
{
    SongTable plain("Library", false);
    plain.OpenTable(path, false);
    plain.Search("nothing like this");
    EXPECT_EQ(plain.GetNumSearchResults(), 7u);
    std::vector<Poco::UInt64> ids;
    plain.GetSortedIDs(ids, true);
    EXPECT_EQ(ids.size(), 7u);
}

TEST_F(SearchTest, APageOfOneAtOffsetKIsRowKOfTheSearchedSortedList)
{
    table.SetSearchKeyword("o", "Title", SQLiteDatabase::SearchContains);
    table.SetSortFields({"Title"}, SQLiteDatabase::SortOrderDescending);
    const auto all = Titles(table, table.GetNumSearchResults(), 0);
    ASSERT_EQ(all, (std::vector<std::string>{"\xc3\x89toile", "Lovely Day", "GLOVES", "Don't Stop"}));
    for (size_t k = 0; k < all.size(); ++k)
        EXPECT_EQ(Titles(table, 1, k), std::vector<std::string>{all[k]}) << k;
    EXPECT_TRUE(Titles(table, 1, all.size()).empty());

    std::vector<Poco::UInt64> sorted;
    table.GetSortedIDs(sorted, true);
    ASSERT_EQ(sorted.size(), all.size());
    TonehavenPlaylistRecord r;
    for (size_t k = 0; k < all.size(); ++k) {
        ASSERT_TRUE(table.ReadRecord(&r, Poco::Int64(sorted[k])));
        EXPECT_EQ(r.Title, all[k]);
    }
    table.GetSortedIDs(sorted, false);
    EXPECT_EQ(sorted.size(), 7u);
}

TEST_F(SearchTest, SortingIDsTakesAnyNumberOfIDsAndLeavesOutMissingOnes)
{
    table.SetSortFields({"Title"}, SQLiteDatabase::SortOrderAscending);
    std::vector<Poco::UInt64> sorted = {99};
    table.SortIDWithCurrentSortOrder({}, sorted);
    EXPECT_TRUE(sorted.empty());
    table.SortIDWithCurrentSortOrder({1, 2, 3, 1000}, sorted);
    EXPECT_EQ(sorted, (std::vector<Poco::UInt64>{3, 2, 1}));  // Don't Stop, GLOVES, Lovely Day

    std::set<Poco::UInt64> many;
    for (Poco::UInt64 id = 1; id <= 100000; ++id)
        many.insert(id);
    table.SortIDWithCurrentSortOrder(many, sorted);
    std::vector<Poco::UInt64> expected;
    table.GetSortedIDs(expected, false);
    EXPECT_EQ(sorted, expected);
}

// --- writes ---

TEST_F(TableTest, WritesStoredRecordsFirstThenNewOnesWithConsecutiveIDs)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    EXPECT_EQ(table.GetMaxValue("SongID"), 0u);
    EXPECT_EQ(table.GetLastInsertID(), 0);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("one"), Song("two"), Song("three")});
    EXPECT_EQ(table.GetLastInsertID(), 3);

    auto seven = Song("seven");
    seven.Id = 7;
    seven.SongID = 70;
    auto replaced = Song("two again");
    replaced.Id = 2;
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("new a"), seven, Song("new b"), replaced});
    // 7 and 2 first, then the new rows after the highest ID so far, in input order.
    EXPECT_EQ(sqlite3(path, "SELECT Id, Title FROM Library ORDER BY Id;"),
              "1|one\n2|two again\n3|three\n7|seven\n8|new a\n9|new b\n");
    EXPECT_EQ(table.GetLastInsertID(), 9);
    EXPECT_EQ(table.GetMaxValue("SongID"), 70u);

    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{});
    table.DeleteRecord(7);
    table.DeleteRecord(12345);
    std::vector<Poco::UInt64> ids;
    table.GetAllIDs(&ids);
    EXPECT_EQ(ids, (std::vector<Poco::UInt64>{1, 2, 3, 8, 9}));
    TonehavenPlaylistRecord untouched = Song("untouched");
    EXPECT_FALSE(table.ReadRecord(&untouched, 7));
    EXPECT_EQ(untouched.Title, "untouched");
    std::vector<TonehavenPlaylistRecord> all = {Song("kept")};
    table.ReadRecords(&all);
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0].Title, "kept");
    EXPECT_EQ(all[5].Id, 9);
}

TEST_F(TableTest, AWriteKeepsColumnsThatTheRecordLacks)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("a")});
    // A later version's layout: one more column, set by that version.
    sqlite3(path, "ALTER TABLE Library ADD COLUMN Rating INTEGER; UPDATE Library SET Rating = 5;");
    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 1));
    r.Title = "b";
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
    EXPECT_EQ(sqlite3(path, "SELECT Title, Rating FROM Library;"), "b|5\n");
    EXPECT_EQ(table.GetNumFieldsInCurrentTable(), 51);
}

TEST_F(TableTest, HostileNamesAreQuotedAndHarmNothing)
{
    SongTable library("Library");
    library.OpenTable(path, false);
    library.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("safe")});
    for (const char* name : {"a\"b", "x\"; DROP TABLE \"Library", "it's", "--", "[x]"}) {
        SongTable table(name);
        table.OpenTable(path, false);
        table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song(name, "O'Brien")});
        table.SetSortFields({"Title"}, SQLiteDatabase::SortOrderAscending);
        table.Search("O'B");
        EXPECT_EQ(Titles(table), std::vector<std::string>{name});
        table.RenameTable(std::string(name) + "\"2");
        EXPECT_EQ(table.GetNumRecords(), 1u);
        SQLiteDatabase::RemoveTable(path, table.GetTableName());
    }
    std::vector<std::string> names;
    SQLiteDatabase::GetTableNames(path, &names);
    EXPECT_EQ(names, std::vector<std::string>{"Library"});
    EXPECT_EQ(sqlite3(path, "SELECT Title FROM Library;"), "safe\n");
}

TEST_F(TableTest, ScopesGroupWritesToOneFileAndAnExceptionRollsBack)
{
    SongTable library("Library"), playlist("Jazz");
    library.OpenTable(path, false);
    playlist.OpenTable(path, false);
    {
        SQLiteTransaction outer(library);
        library.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("one")});
        {
            SQLiteTransaction inner(playlist);  // joins
            playlist.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("one")});
            inner.Commit();
        }
        // Another connection sees nothing before the commit.
        EXPECT_EQ(sqlite3(path, "SELECT count(*) FROM Library;"), "0\n");
        outer.Commit();
    }
    EXPECT_EQ(sqlite3(path, "SELECT (SELECT count(*) FROM Library) || (SELECT count(*) FROM Jazz);"), "11\n");

    try {
        SQLiteTransaction outer(library);
        library.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("two")});
        playlist.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("two")});
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(library.GetNumRecords() + playlist.GetNumRecords(), 2u);

    // An inner scope that ends without commit dooms the outer one.
    SQLiteTransaction outer(library);
    library.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("three")});
    { SQLiteTransaction inner(playlist); }
    EXPECT_THROW(outer.Commit(), SQLiteDatabaseException);
    EXPECT_EQ(library.GetNumRecords(), 1u);
}

TEST_F(TableTest, ARowTheEngineRefusesFailsTheWholeWriteWithTheEnginesMessage)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("kept")});
    sqlite3(path, "CREATE TRIGGER refuse BEFORE INSERT ON Library WHEN NEW.Title = 'bad' "
                  "BEGIN SELECT RAISE(ABORT, 'no bad titles here'); END;");
    for (const Poco::Int64 id : {Poco::Int64(0), Poco::Int64(5)}) {
        auto bad = Song("bad");
        bad.Id = id;
        try {
            table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("first"), bad, Song("last")});
            ADD_FAILURE() << "no exception";
        } catch (const SQLiteDatabaseException& e) {
            EXPECT_NE(e.displayText().find("no bad titles here"), std::string::npos) << e.displayText();
            EXPECT_NE(e.displayText().find(dir.path()), std::string::npos) << e.displayText();
        }
        EXPECT_EQ(sqlite3(path, "SELECT Id, Title FROM Library ORDER BY Id;"), "1|kept\n");
    }
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("fine")});
    EXPECT_EQ(Titles(table), (std::vector<std::string>{"kept", "fine"}));
}

TEST_F(TableTest, TextsKeepEveryByteNulIncluded)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    auto song = Song(std::string("a\0b", 3));
    song.Artist = std::string("\0", 1);
    song.Album = std::string(1, '\xff') + std::string("\0x\0", 3);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{song, Song("plain")});
    EXPECT_EQ(sqlite3(path, "SELECT hex(Title), hex(Artist), hex(Album) FROM Library ORDER BY Id;"),
              "610062|00|FF007800\n706C61696E||\n");
    std::vector<TonehavenPlaylistRecord> rows;
    table.ReadRecords(&rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Title, song.Title);
    EXPECT_EQ(rows[0].Artist, song.Artist);
    EXPECT_EQ(rows[0].Album, song.Album);
    EXPECT_EQ(rows[1].Title, "plain");
}

TEST_F(TableTest, AFailedStatementLeavesTheObjectUsable)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    table.SetSortFields({"NoSuchColumn"}, SQLiteDatabase::SortOrderAscending);
    try {
        Titles(table);
        FAIL() << "no exception";
    } catch (const SQLiteDatabaseException& e) {
        EXPECT_NE(e.displayText().find(dir.path()), std::string::npos) << e.displayText();
    }
    table.SetSortFields({}, SQLiteDatabase::SortOrderAscending);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("fine")});
    EXPECT_EQ(Titles(table), std::vector<std::string>{"fine"});
}

}  // namespace

}  // namespace th_test_database_sqlite_database
