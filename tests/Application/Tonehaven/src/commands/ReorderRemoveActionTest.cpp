// Moving songs within a playlist and removing songs from a playlist or the library, with undo,
// the next song to play and the progress window.
#include "ActionTestSupport.h"
#include "commands/UndoableAction/PermutateAction.h"
#include "commands/UndoableAction/RemoveSongAction.h"

namespace {

using namespace actiontest;
using namespace Tonehaven;
using Titles = std::vector<std::string>;

Titles Numbers(int from, int to)
{
    Titles t;
    for (int i = from; i <= to; ++i)
        t.push_back(std::to_string(i));
    return t;
}

class ReorderRemoveActionTest : public ActionFixture {
protected:
    std::set<Poco::UInt64> Rows(TonehavenPlaylist* playlist, const std::vector<int>& playOrders)
    {
        const auto ids = RowIDs(playlist);
        std::set<Poco::UInt64> rows;
        for (int p : playOrders)
            rows.insert(ids[std::size_t(p - 1)]);
        return rows;
    }
};

TEST_F(ReorderRemoveActionTest, MoveGivesTheNewOrderTouchesOnlyItsRangeAndUndoes)
{
    TonehavenPlaylist* five = Playlist(0, "Five", Numbers(1, 5));
    ASSERT_TRUE(Stack(new PermutateAction(five, Rows(five, {2, 4}), 1)));
    EXPECT_EQ(Column("Five", "Title"), (Titles{"2", "4", "1", "3", "5"}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Five", "Title"), Numbers(1, 5));

    TonehavenPlaylist* ten = Playlist(0, "Ten", Numbers(1, 10));
    auto* move = new PermutateAction(ten, Rows(ten, {3}), 6);
    EXPECT_EQ(move->getRangeStart(), 3u);
    EXPECT_EQ(move->getRangeEnd(), 6u);
    ASSERT_TRUE(Stack(move));
    EXPECT_EQ(Column("Ten", "Title"), (Titles{"1", "2", "4", "5", "3", "6", "7", "8", "9", "10"}));

    // 0 acts as 1, past the end as the end.
    ASSERT_TRUE(Stack(new PermutateAction(five, Rows(five, {5}), 0)));
    EXPECT_EQ(Column("Five", "Title"), (Titles{"5", "1", "2", "3", "4"}));
    ASSERT_TRUE(Stack(new PermutateAction(five, Rows(five, {1}), 99)));
    EXPECT_EQ(Column("Five", "Title"), (Titles{"1", "2", "3", "4", "5"}));
    ExpectInvariants();
}

TEST_F(ReorderRemoveActionTest, MoveIsRefusedInTheLibraryWhileSortedOrOnceThePlaylistIsGone)
{
    TonehavenPlaylist* five = Playlist(0, "Five", Numbers(1, 5));
    const std::string before = Dump();
    EXPECT_FALSE(Stack(new PermutateAction(library, Rows(library, {2}), 1)));
    SongListControlParameter::lastSort = 2;
    EXPECT_FALSE(Stack(new PermutateAction(five, Rows(five, {2}), 1)));
    SongListControlParameter::lastSort = 1;
    auto* move = new PermutateAction(five, Rows(five, {2}), 1);
    ASSERT_TRUE(Stack(move));
    ASSERT_TRUE(manager->getGroup(0)->remove("Five"));
    EXPECT_FALSE(move->undo());
    EXPECT_FALSE(move->perform());
    EXPECT_EQ(Dump().find("\"Five\""), std::string::npos);
    EXPECT_NE(before, "");
}

TEST_F(ReorderRemoveActionTest, RemoveFromAPlaylistClosesTheGapAndUndoPutsTheSongsBack)
{
    TonehavenPlaylist* five = Playlist(0, "Five", Numbers(1, 5));
    std::vector<std::pair<CommonProgressDialog::Change, float>> progress;
    std::vector<std::string> messages;
    CommonProgressDialog::setHandler([&](CommonProgressDialog::Change c, const CommonProgressDialog& d) {
        progress.emplace_back(c, d.getProgress());
        if (c == CommonProgressDialog::Change::Message)
            messages.push_back(d.getMessage().toStdString());
    });
    auto* remove = new RemoveSongAction(five, Rows(five, {2, 3}));
    ASSERT_TRUE(Stack(remove));
    CommonProgressDialog::setHandler(nullptr);
    EXPECT_EQ(Column("Five", "Title"), (Titles{"1", "4", "5"}));
    EXPECT_EQ(Column("Five", "PlayOrder"), (Titles{"1", "2", "3"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"RemoveSongs_PreparingToRemoveSong", "RemoveSongs_RemovingSong#2",
                                                  "RemoveSongs_RemovingSong#3"}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, CommonProgressDialog::Change::Hide);
    EXPECT_EQ(remove->getProgressDialog().getProgress(), 1.0f);
    EXPECT_FALSE(remove->getProgressDialog().isShown());

    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Five", "Title"), Numbers(1, 5));
    EXPECT_FALSE(remove->getProgressDialog().isShown());
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Column("Five", "Title"), (Titles{"1", "4", "5"}));
    ExpectInvariants();

    // Crop keeps only the selected songs.
    auto ids = RowIDs(five);
    ASSERT_TRUE(Stack(new RemoveSongAction(five, std::vector<Poco::UInt64>{ids[0], ids[2]})));
    EXPECT_EQ(Column("Five", "Title"), (Titles{"4"}));
}

TEST_F(ReorderRemoveActionTest, LibraryRemovalTakesEveryRowAndUndoRestoresThemWithSongIDAndReplayGain)
{
    Playlist(0, "A", {"1", "2", "3"});
    TonehavenPlaylist* b = Playlist(0, "B", {"2", "9", "2", "3"});
    manager->writeReplayGain(manager->convertRecordIDToSongID(b, RowIDs(b)[0]), -3.5f, 0.5f, -4.0f, 0.75f);
    const auto bBefore = Column("B", "PlayOrder, SongID, Title, TitleReplayGain, AlbumPeakLevel");
    ASSERT_NE(bBefore.front().find("-3.5"), std::string::npos);
    const auto libraryBefore = Column("Library", "SongID, Title, TitleReplayGain");
    std::set<Poco::UInt64> rows;
    for (const auto id : RowIDs(library)) {
        TonehavenPlaylistRecord r;
        library->ReadRecord(&r, Poco::Int64(id));
        if (r.Title == "2" || r.Title == "3")
            rows.insert(id);
    }
    ASSERT_TRUE(Stack(new RemoveSongAction(library, rows)));
    EXPECT_EQ(Column("B", "Title"), (Titles{"9"}));
    EXPECT_EQ(Column("A", "Title"), (Titles{"1"}));
    ExpectInvariants();
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("B", "PlayOrder, SongID, Title, TitleReplayGain, AlbumPeakLevel"), bBefore);
    auto libraryAfter = Column("Library", "SongID, Title, TitleReplayGain");
    std::sort(libraryAfter.begin(), libraryAfter.end());
    auto sortedBefore = libraryBefore;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    EXPECT_EQ(libraryAfter, sortedBefore);
    ExpectInvariants();
}

TEST_F(ReorderRemoveActionTest, TheNextSongIsTheNextRemainingElseThePreviousElseNone)
{
    TonehavenPlaylist* five = Playlist(0, "Five", Numbers(1, 5));
    const auto ids = RowIDs(five);
    host->SetPlayerCurrentSong(five, ids[1], false);
    EXPECT_EQ(RemoveSongAction::getRecordIDToPlayAfterRemove({ids[0]}), ids[1]);
    EXPECT_EQ(RemoveSongAction::getRecordIDToPlayAfterRemove({ids[1], ids[2]}), ids[3]);
    EXPECT_EQ(RemoveSongAction::getRecordIDToPlayAfterRemove({ids[1], ids[2], ids[3], ids[4]}), ids[0]);
    EXPECT_EQ(RemoveSongAction::getRecordIDToPlayAfterRemove(std::set<Poco::UInt64>(ids.begin(), ids.end())), 0u);

    ASSERT_TRUE(Stack(new RemoveSongAction(five, Rows(five, {2, 3}))));
    EXPECT_EQ(host->GetCurrentRecordID(), ids[3]);
}

TEST_F(ReorderRemoveActionTest, ARemovalOrUndoThatCannotBeDoneChangesNothing)
{
    TonehavenPlaylist* five = Playlist(0, "Five", Numbers(1, 5));
    auto* remove = new RemoveSongAction(five, Rows(five, {4, 5}));
    manager->deleteSongsWithPlayOrderRange(five, 4, 5);
    const std::string before = Dump();
    EXPECT_FALSE(Stack(remove));
    EXPECT_EQ(Dump(), before);

    auto* again = new RemoveSongAction(five, Rows(five, {1}));
    ASSERT_TRUE(Stack(again));
    // The removed song leaves the library: the playlist cannot take it back.
    manager->deleteSongsWithSongIDs({Library(manager->convertRecordIDToSongID(library, RowIDs(library)[0])).SongID});
    const std::string gone = Dump();
    EXPECT_FALSE(again->undo());
    EXPECT_EQ(Dump(), gone);
}

}  // namespace
