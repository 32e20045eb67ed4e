// The song row: its 50 columns, defaults, absent values, derived sort keys and operations, as
// stored in the file and as the sqlite3 program reads and writes them.
#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <cmath>

#include "DatabaseTestSupport.h"

namespace th_test_database_tonehaven_playlist_record {

using dbtest::Song;
using dbtest::SongTable;
using dbtest::sqlite3;

namespace {

// Members are built from top to bottom, since path comes from dir, and destroyed in reverse, so
// the table goes before its directory. Keep that order when adding members.
class SongRowTest : public ::testing::Test {
protected:
    // The table and the sqlite3 program work on the same path, which lets a test write through one
    // and check through the other.
    void SetUp() override { table.OpenTable(path, false); }
    testsupport::TempDir dir;
    std::string path = dir.file("Tonehaven.db");
    SongTable table{"Library"};
};

// Id takes cid 0, so the field at m_field[i] must show up at cid i + 1: the first field is
// expected as cid 1. The last number is pk, which is 1 for Id and 0 for the rest. Adding, moving
// or retyping a field changes what this query has to return.
TEST_F(SongRowTest, TableInfoShowsIdAndTheFiftyColumnsInOrder)
{
    std::string expected = "0|Id|INTEGER|1\n";
    for (int i = 0; i < TonehavenPlaylistRecord::kNumFields; ++i)
        expected += std::to_string(i + 1) + "|" + TonehavenPlaylistRecord::m_field[i].first + "|" +
                    TonehavenPlaylistRecord::m_field[i].second + "|0\n";
    EXPECT_EQ(sqlite3(path, "SELECT cid, name, type, pk FROM pragma_table_info('Library');"), expected);
}

TEST_F(SongRowTest, ANewRecordIsRowOneWithEveryDefault)
{
    // The record is stored without touching any field, so whatever the query shows comes from the
    // constructor's defaults.
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{TonehavenPlaylistRecord()});
    EXPECT_EQ(table.GetLastInsertID(), 1);
    // As stored: absent numbers are the empty text, never NULL.
    EXPECT_EQ(sqlite3(path, "SELECT Id, SampleRate, NumChannels, BitRate, quote(RecDate), quote(RecTime), "
                            "quote(TotalTime), typeof(BitsPerSample), typeof(TrackNumber), typeof(AlbumPeakLevel), "
                            "quote(TitleReplayGain), typeof(Gain), Gain, LinkError FROM Library;"),
              "1|44100|2|192000|'    -  -  -'|'  :  :  :'|''|text|text|text|''|real|0.0|0\n");

    // The way back: a number stored as the empty text has to become a null field again, not a 0.
    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 1));
    const TonehavenPlaylistRecord d;
    EXPECT_EQ(r.Id, 1);
    EXPECT_EQ(r.SongID, 0u);
    EXPECT_EQ(r.SampleRate, 44100u);
    EXPECT_EQ(r.NumChannels, 2u);
    EXPECT_EQ(r.BitRate, 192000u);
    EXPECT_EQ(r.RecDate, "    -  -  -");
    EXPECT_EQ(r.RecTime, "  :  :  :");
    // These are the nullable integers; the nullable reals follow in a loop of their own because
    // the two pointer types differ.
    for (const auto* n : {&r.BitsPerSample, &r.TrackNumber, &r.TotalTracks, &r.DiscNumber, &r.TotalDiscs})
        EXPECT_TRUE(n->isNull());
    for (const auto* n : {&r.TitleReplayGain, &r.TitlePeakLevel, &r.AlbumReplayGain, &r.AlbumPeakLevel})
        EXPECT_TRUE(n->isNull());
    EXPECT_EQ(r.Title, d.Title);
    EXPECT_EQ(r.FilePhonoEQType, 0u);
}

// Two nullable fields, TotalDiscs and AlbumPeakLevel, are deliberately never set, while
// TrackNumber and TitlePeakLevel are set to zero. One row therefore covers both absent and
// present-with-zero for integers and reals.
TEST_F(SongRowTest, EveryFieldRoundTripsAndZeroStaysPresent)
{
    TonehavenPlaylistRecord w;
    // The largest signed 64-bit value, which is also the largest integer SQLite can store. A trip
    // through a narrower type would change it.
    w.SongID = 0x7fffffffffffffffull;
    // The path mixes multi-byte UTF-8 with an apostrophe, so it survives only if the text is bound
    // or quoted properly.
    w.FilePaths = "<FilePaths><File Path=\"/m/\xe6\x97\xa5\xe6\x9c\xac/it's.dsf\"/></FilePaths>";
    w.PlayOrder = 12;
    w.LinkError = true;
    w.Markers = "0;44100;";
    w.FileFormat = "DSF";
    w.SampleRate = 2822400;
    w.BitsPerSample = Poco::UInt16(1);
    w.NumChannels = 6;
    w.BitRate = 5644800;
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which is the 01:02:05 checked after the
    // write.
    w.SetTotalTime(3725);
    w.Gain = -3.5f;
    w.Balance = 0.1f;
    w.FadeInType = 2;
    w.FadeInTime = 1.25f;
    w.FadeOutType = 3;
    w.FadeOutTime = 0.3f;
    w.DCCut = true;
    w.Title = "T";
    w.SortTitle = "ST";
    w.Artist = "A";
    w.SortArtist = "SA";
    w.Album = "Al";
    w.SortAlbum = "SAl";
    w.AlbumArtist = "AA";
    w.SortAlbumArtist = "SAA";
    w.Genre = "G";
    w.Location = "L";
    w.SetRecDate(2010, 5, 7);
    w.SetRecTime(9, 5, 0);
    w.AttachedPicturePath = "/p.jpg";
    w.ISRC = "JPX000000001";
    w.Publisher = "P";
    w.PublisherWebsite = "https://example.org";
    w.TrackNumber = Poco::UInt16(0);
    // The top of the 16-bit range: reading it as a signed 16-bit number would turn it negative.
    w.TotalTracks = Poco::UInt16(65535);
    w.DiscNumber = Poco::UInt16(2);
    w.TitleReplayGain = -7.25f;
    w.TitlePeakLevel = 0.0f;
    w.AlbumReplayGain = 1e-3f;
    w.iTunesPersistentID = "ABCDEF0123456789";
    w.PhonoEQType = 9;
    w.FilePhonoEQType = 1;
    w.InvertPhase = true;
    // The braces copy w into the vector, so the write cannot put a row ID into w itself. That is
    // why w.Id is set by hand before the comparison.
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{w});
    EXPECT_EQ(w.TotalTime, "01:02:05");
    // The storage class tells the cases apart: a zero track number is an integer, the unset
    // TotalDiscs is text, and a zero peak is a real.
    EXPECT_EQ(sqlite3(path, "SELECT typeof(TrackNumber), TrackNumber, typeof(TotalDiscs), typeof(TitlePeakLevel) "
                            "FROM Library;"),
              "integer|0|text|real\n");

    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 1));
    w.Id = 1;
    // Field by field, as text, so that a mismatch names its field.
    auto text = [](const auto& v) { return v.isNull() ? std::string("-") : std::to_string(v.value()); };
    // The fields are joined in a fixed order with a bar between them. A new field of the record is
    // not compared until it is added here. Floats print with six decimals, so 1e-3f becomes
    // 0.001000 and smaller differences would not show; the direct comparisons after this one check
    // two floats exactly.
    auto all = [&](const TonehavenPlaylistRecord& x) {
        return std::to_string(x.Id) + "|" + std::to_string(x.SongID) + "|" + x.FilePaths + "|" +
               std::to_string(x.PlayOrder) + "|" + std::to_string(x.LinkError) + "|" + x.Markers + "|" + x.FileFormat +
               "|" + std::to_string(x.SampleRate) + "|" + text(x.BitsPerSample) + "|" + std::to_string(x.NumChannels) +
               "|" + std::to_string(x.BitRate) + "|" + x.TotalTime + "|" + std::to_string(x.Gain) + "|" +
               std::to_string(x.Balance) + "|" + std::to_string(x.FadeInType) + "|" + std::to_string(x.FadeInTime) +
               "|" + std::to_string(x.FadeOutType) + "|" + std::to_string(x.FadeOutTime) + "|" +
               std::to_string(x.DCCut) + "|" + x.Title + "|" + x.SortTitle + "|" + x.Artist + "|" + x.SortArtist +
               "|" + x.Album + "|" + x.SortAlbum + "|" + x.AlbumArtist + "|" + x.SortAlbumArtist + "|" + x.Genre +
               "|" + x.Location + "|" + x.RecDate + "|" + x.RecTime + "|" + x.AttachedPicturePath + "|" + x.ISRC +
               "|" + x.Publisher + "|" + x.PublisherWebsite + "|" + text(x.TrackNumber) + "|" + text(x.TotalTracks) +
               "|" + text(x.DiscNumber) + "|" + text(x.TotalDiscs) + "|" + text(x.TitleReplayGain) + "|" +
               text(x.TitlePeakLevel) + "|" + text(x.AlbumReplayGain) + "|" + text(x.AlbumPeakLevel) + "|" +
               x.iTunesPersistentID + "|" + std::to_string(x.PhonoEQType) + "|" + std::to_string(x.FilePhonoEQType) +
               "|" + std::to_string(x.InvertPhase);
    };
    EXPECT_EQ(all(r), all(w));
    EXPECT_EQ(r.Balance, 0.1f);  // exact after the trip through a double column
    EXPECT_EQ(r.TitleReplayGain.value(), -7.25f);
}

TEST_F(SongRowTest, InternalSortColumnsHoldTheSortAsTextElseThePlainTextAndAreNeverRead)
{
    // With no sort artist set, the internal column falls back to the artist, Zappa. The album is
    // empty as well, so its internal column stays empty.
    auto zappa = Song("Peaches", "Zappa");
    auto beatles = Song("Help", "The Beatles");
    // A given sort text wins over the plain one: the row keeps The Beatles as artist and gets
    // Beatles as its internal key.
    beatles.SortArtist = "Beatles";
    auto blank = Song("\xef\xbc\xa1 full-width", " ", "the Album");  // a text of a blank is not empty
    // The single blank must win over the full-width title, since only an empty sort text falls
    // back. The album keeps its leading "the", because no article is stripped when the key is
    // derived.
    blank.SortTitle = " ";
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{zappa, beatles, blank});
    EXPECT_EQ(sqlite3(path, "SELECT quote(InternalSortTitle), InternalSortArtist, InternalSortAlbum, "
                            "quote(InternalSortAlbumArtist) FROM Library ORDER BY Id;"),
              "'Peaches'|Zappa||''\n'Help'|Beatles||''\n' '| |the Album|''\n");
    // A value put there by another program is not read back into any field.
    sqlite3(path, "UPDATE Library SET InternalSortArtist = 'X';");
    // Both the artist and the empty sort artist must come back as written, although the internal
    // column now holds X.
    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 1));
    EXPECT_EQ(r.Artist, "Zappa");
    EXPECT_EQ(r.SortArtist, "");
}

TEST_F(SongRowTest, RowsThatSqliteWritesReadCorrectly)
{
    // NULL everywhere but the title, an integer-valued text and a non-number in nullable columns.
    sqlite3(path, "INSERT INTO Library (Id, Title) VALUES (5, 'nulls');"
                  "INSERT INTO Library (Id, Title, TrackNumber, DiscNumber, TitleReplayGain, SampleRate) "
                  "VALUES (6, 'texts', '7', 'x', '-1.5', '48000');");
    TonehavenPlaylistRecord r;
    ASSERT_TRUE(table.ReadRecord(&r, 5));
    EXPECT_EQ(r.Title, "nulls");
    // A NULL reads as the field's own default, here 44100 rather than 0, while the nullable fields
    // read as absent.
    EXPECT_EQ(r.SampleRate, 44100u);
    EXPECT_EQ(r.BitRate, 192000u);
    EXPECT_TRUE(r.DiscNumber.isNull());
    EXPECT_TRUE(r.TitleReplayGain.isNull());
    EXPECT_EQ(r.RecDate, "    -  -  -");
    // The same record is used again. Row 5 left DiscNumber null, so finding it present afterwards
    // can only come from row 6.
    ASSERT_TRUE(table.ReadRecord(&r, 6));
    EXPECT_EQ(r.TrackNumber.value(), 7u);
    EXPECT_FALSE(r.DiscNumber.isNull());
    EXPECT_EQ(r.DiscNumber.value(), 0u);  // not a number: present with 0
    EXPECT_EQ(r.TitleReplayGain.value(), -1.5f);
    EXPECT_EQ(r.SampleRate, 48000u);
}

TEST_F(SongRowTest, PagesReadTheSameRecordsAsTheConnectorsOwnExtractor)
{
    // Values other programs may leave: NULL, texts in number columns and numbers in text
    // columns, numbers beyond 32 bits and below 0 in narrow columns, reals in integer columns,
    // blobs, zeros and empty texts in nullable columns.
    std::string sql = "INSERT INTO Library (Id, Title) VALUES (1, 'nulls');"
                      "INSERT INTO Library (Id, SongID, LinkError, SampleRate, NumChannels, FadeInType, DCCut, "
                      "Title, Artist, Gain, TrackNumber, DiscNumber, TitleReplayGain, AlbumPeakLevel, Album) VALUES "
                      "(2, -5, 4294967296, 4294967297, 65537, 257, 2, 42, 1.5, '0.25', '0', 0, 0.0, '', x'616263'),"
                      "(3, '12x', 'yes', 44100.9, -1, -3, 4294967296, '', X'', 'x', 'x', '', ' 3', 1e300, NULL),"
                      "(4, 9223372036854775807, 1, 2822400, 2, 0, 0, 'Ünïcødé', 'a', -0.0, 65535, 65536, -1e-30,"
                      " -2.5, 'A');";
    dbtest::sqlite3(path, sql);
    // Appended rows: the default record for every column left NULL.
    dbtest::sqlite3(path, "INSERT INTO Library (Id) VALUES (5); INSERT INTO Library DEFAULT VALUES;");

    // The six rows are read three ways: page by page, all at once, and by Poco's extractor, which
    // serves as the reference.
    std::vector<TonehavenPlaylistRecord> pages, ours;
    // The first call takes two rows from offset 0 and the second the rest from offset 2. Both
    // append to the same vector, so a row lost or repeated at the page boundary shows in the size
    // or in the dumps.
    table.ReadRecords(&pages, 2, 0);
    table.ReadRecords(&pages, 100, 2);
    table.ReadRecords(&ours);
    std::vector<TonehavenPlaylistRecord> connector;
    {
        // A separate session of its own, closed at the end of the block before the tables below
        // are created in the same file.
        Poco::Data::Session session("SQLite", path);
        // Extraction goes by column position, so the list names Id first and then the fields in
        // the order of m_field.
        std::string columns = "Id";
        for (const auto& field : TonehavenPlaylistRecord::m_field)
            columns += std::string(", \"") + field.first + "\"";
        session << "SELECT " + columns + " FROM Library", Poco::Data::Keywords::into(connector),
            Poco::Data::Keywords::now;
    }
    // These sizes are asserted, not just expected, because the checks at the end index into pages.
    ASSERT_EQ(connector.size(), 6u);
    ASSERT_EQ(pages.size(), connector.size());
    // Written back whole, each list into a table of its own: every field the same.
    SongTable a("A"), b("B"), c("C");
    // All three tables are opened before the first write, in the same file as Library, so that one
    // sqlite3 call can dump each of them.
    for (auto* t : {&a, &b, &c})
        t->OpenTable(path, false);
    a.WriteRecords(pages);
    b.WriteRecords(ours);
    c.WriteRecords(connector);
    // Comparing dumps covers the stored columns without listing them, and an absent value still
    // differs from a zero because it is stored as empty text.
    const std::string dumpA = dbtest::sqlite3(path, "SELECT * FROM A ORDER BY Id;");
    EXPECT_EQ(dumpA, dbtest::sqlite3(path, "SELECT * FROM B ORDER BY Id;"));
    EXPECT_EQ(dumpA, dbtest::sqlite3(path, "SELECT * FROM C ORDER BY Id;"));
    EXPECT_EQ(pages[1].SampleRate, 1u);           // the low 32 bits, as the connector reads it
    // LinkError was written as 4294967296, which is 2 to the 32nd. Its low 32 bits are 0, so it
    // reads false although the stored number is not zero.
    EXPECT_FALSE(pages[1].LinkError);             // truth values read as 32-bit numbers
    EXPECT_FALSE(pages[1].TrackNumber.isNull());  // '0' is a number
    EXPECT_TRUE(pages[1].TitleReplayGain.value() == 0.0f);
    // An empty text in a nullable column means absent, in contrast to the '0' and 0.0 of the same
    // row.
    EXPECT_TRUE(pages[1].AlbumPeakLevel.isNull());
    EXPECT_EQ(pages[1].Album, "abc");
    // Index 4 is row 5, inserted with nothing but its Id.
    EXPECT_EQ(pages[4].BitRate, 192000u);
}

TEST(SongRecord, CanCombineWithFollowsItsThreeRules)
{
    // A bit depth of 0 leaves BitsPerSample null instead of storing a zero, which gives the absent
    // case further down.
    auto make = [](const char* format, Poco::UInt32 rate, Poco::UInt16 channels, int bits) {
        TonehavenPlaylistRecord r;
        r.FileFormat = format;
        r.SampleRate = rate;
        r.NumChannels = channels;
        if (bits > 0)
            r.BitsPerSample = Poco::UInt16(bits);
        return r;
    };
    // The reference record. The refused partners built from it below each differ in one property,
    // so a failure points to that property.
    const auto wav = make("WAV", 44100, 2, 16);
    EXPECT_TRUE(wav.CanCombineWith(wav));
    for (const char* format : {"BWF", "AIFF", "DSDIFF", "DSF", "WSD"})
        EXPECT_TRUE(make(format, 44100, 2, 16).CanCombineWith(make(format, 44100, 2, 16))) << format;
    EXPECT_FALSE(make("FLAC", 44100, 2, 16).CanCombineWith(make("FLAC", 44100, 2, 16)));
    // Even two identical records are refused when the format is in lower case: the name is
    // compared with its case.
    EXPECT_FALSE(make("wav", 44100, 2, 16).CanCombineWith(make("wav", 44100, 2, 16)));
    EXPECT_FALSE(wav.CanCombineWith(make("WAV", 44100, 2, 24)));
    EXPECT_FALSE(wav.CanCombineWith(make("WAV", 48000, 2, 16)));
    EXPECT_FALSE(wav.CanCombineWith(make("WAV", 44100, 1, 16)));
    EXPECT_FALSE(wav.CanCombineWith(make("BWF", 44100, 2, 16)));
    // Two missing bit depths do not count as equal.
    EXPECT_FALSE(make("WAV", 44100, 2, 0).CanCombineWith(make("WAV", 44100, 2, 0)));  // bits absent
    auto broken = wav;
    // A link error on either side is enough, so the check runs in both directions.
    broken.LinkError = true;
    EXPECT_FALSE(wav.CanCombineWith(broken));
    EXPECT_FALSE(broken.CanCombineWith(wav));

    // The vector starts with an entry to show that the call appends and leaves what is already
    // there.
    std::vector<std::string> names = {"Genre"};
    TonehavenPlaylistRecord::GetAllKeywordSearchableFields(&names);
    EXPECT_EQ(names, (std::vector<std::string>{"Genre", "Title", "Artist", "Album"}));

    TonehavenPlaylistRecord t;
    // A length of a day or more keeps its hours, two digits up to 99:59:59.
    t.SetTotalTime(86400 + 61);
    EXPECT_EQ(t.TotalTime, "24:01:01");
    // 200 hours do not fit into two digits, so the text stops at the largest value, 99:59:59.
    t.SetTotalTime(200 * 3600);
    EXPECT_EQ(t.TotalTime, "99:59:59");
    Poco::Nullable<int> y, m, d;
    // A missing month is written as two blanks, which keeps the day at its fixed place. Reading it
    // back gives a null month and still finds day 31.
    t.SetRecDate(1999, Poco::Nullable<int>(), 31);
    t.GetRecDate(&y, &m, &d);
    EXPECT_EQ(t.GetRecDate(), "1999-  -31");
    EXPECT_TRUE(m.isNull());
    EXPECT_EQ(d.value(), 31);
}

}  // namespace

}  // namespace th_test_database_tonehaven_playlist_record
