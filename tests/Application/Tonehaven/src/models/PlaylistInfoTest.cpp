// Stored playlist sorts: what one run saves the next run applies, by name and last row first;
// unknown names and empty sort fields change nothing; a damaged file costs only the sorts.
#include <gtest/gtest.h>

#include "ModelsTestSupport.h"
#include "PlaylistInfo.h"

using Brightwell::SQLiteDatabase;
using Tonehaven::PlaylistGroup;
using Tonehaven::PlaylistInfo;

namespace {

class InfoTest : public modelstest::GroupFixture {
protected:
    std::string infoPath = dir.file("TonehavenPlayListInfo.db");

    std::string Sort(PlaylistGroup& group, const std::string& name)
    {
        TonehavenPlaylist* playlist = group.getPlaylist(name);
        const auto fields = playlist->GetSortFields();
        return (fields.empty() ? std::string("-") : fields.front()) + " " + std::to_string(playlist->GetSortOrder());
    }
};

TEST_F(InfoTest, ASortSavedAtShutdownReturnsAtTheNextStart)
{
    {
        PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
        PlaylistGroup& disc = Group("TonehavenDisc.db", "", 1);
        library.create("Jazz")->SortByArtist(SQLiteDatabase::SortOrderDescending);
        library.getPlaylist("Library")->SortByAlbum(SQLiteDatabase::SortOrderAscending);
        library.create("Unsorted");
        disc.create("Disc A")->SortByGenre(SQLiteDatabase::SortOrderDescending);
        disc.create("Disc B")->SortByTotalTime(SQLiteDatabase::SortOrderDescending);
        PlaylistInfo info(infoPath);
        EXPECT_TRUE(info.isOpen());
        info.load(library);  // a first run: nothing stored
        EXPECT_EQ(Sort(library, "Jazz"), "InternalSortArtist 1");
        info.save(library);
        info.save(disc);
    }
    EXPECT_EQ(sqlite3("TonehavenPlayListInfo.db", "SELECT * FROM TonehavenPlaylistDatabase;"),
              "1|Library|InternalSortAlbum|0\n2|Jazz|InternalSortArtist|1\n3|Unsorted||0\n"
              "4|Disc B|TotalTime|1\n");  // a group without a fixed playlist stores no first row
    groups.clear();

    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    PlaylistGroup& disc = Group("TonehavenDisc.db", "", 1);
    PlaylistInfo info(infoPath);
    info.load(library);
    info.load(disc);
    EXPECT_EQ(Sort(library, "Jazz"), "InternalSortArtist 1");
    EXPECT_EQ(library.getPlaylist("Jazz")->GetSortFields().size(), 5u);
    EXPECT_EQ(Sort(library, "Library"), "InternalSortAlbum 0");
    EXPECT_EQ(Sort(library, "Unsorted"), "- 0");
    EXPECT_EQ(Sort(disc, "Disc B"), "TotalTime 1");
    EXPECT_EQ(Sort(disc, "Disc A"), "- 0");

    // Every shutdown appends one row per stored playlist.
    info.save(library);
    EXPECT_EQ(sqlite3("TonehavenPlayListInfo.db", "SELECT count(*) FROM TonehavenPlaylistDatabase;"), "7\n");
}

TEST_F(InfoTest, TheLaterRowWinsAndUnknownNamesOrEmptyFieldsChangeNothing)
{
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    library.create("Jazz");
    library.create("Rock");
    { PlaylistInfo create(infoPath); }
    sqlite3("TonehavenPlayListInfo.db",
            "INSERT INTO TonehavenPlaylistDatabase (PlaylistName, PlaylistSortField, SortOrder) VALUES "
            "('Jazz', 'Genre', 0), ('Jazz', 'TotalTime', 1), ('jazz', 'FileFormat', 0), ('Nope', 'Genre', 1), "
            "('Rock', 'FileFormat', 1), ('Rock', '', 0), ('Rock', 'Title', 0);");
    PlaylistInfo info(infoPath);
    info.load(library);
    EXPECT_EQ(Sort(library, "Jazz"), "TotalTime 1");
    EXPECT_EQ(Sort(library, "Rock"), "FileFormat 1");
    EXPECT_EQ(Sort(library, "Library"), "- 0");
}

TEST_F(InfoTest, ADamagedFileCostsOnlyTheStoredSorts)
{
    const std::string garbage(8192, 'x');
    ASSERT_TRUE(testsupport::writeFile(infoPath, garbage));
    PlaylistGroup& library = Group("Tonehaven.db", "Library", 0);
    library.create("Jazz")->SortByGenre(SQLiteDatabase::SortOrderAscending);
    PlaylistInfo info(infoPath);
    EXPECT_FALSE(info.isOpen());
    EXPECT_NE(info.openError().find(infoPath), std::string::npos) << info.openError();
    info.load(library);
    info.save(library);
    EXPECT_EQ(Sort(library, "Jazz"), "Genre 0");
    EXPECT_EQ(library.getNames(), (std::vector<std::string>{"Library", "Jazz"}));
    const auto bytes = testsupport::readFile(infoPath);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), garbage);
}

}  // namespace
