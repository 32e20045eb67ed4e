// The marker edits on a song of a user playlist: refusals, merging, removal by index and of
// all markers, and the player's markers following the playing song.
#include "ActionTestSupport.h"
#include "commands/UndoableAction/MarkerActions.h"

namespace {

using namespace actiontest;
using namespace Tonehaven;

class Player : public CTHHost::Transport {
public:
    double GetCurTimeSecond() const override { return 0; }
    void SetCurTimeSecond(double) override {}
    void SetMarkers(const std::vector<double>& seconds) override { markers = seconds; }
    std::vector<double> markers{-1};
};

class MarkerActionTest : public ActionFixture {
protected:
    void SetUp() override
    {
        ActionFixture::SetUp();
        playlist = Playlist(0, "A", {"x", "y"});
        id = RowIDs(playlist).front();
        SetMarkers("100;200;300;400;");
    }

    void SetMarkers(const std::string& text)
    {
        TonehavenPlaylistRecord r = Library(manager->convertRecordIDToSongID(playlist, id));
        r.Markers = text;
        manager->writeMetadata(library, r, false);
    }
    std::string Markers() { return Column("A", "Markers").front(); }

    TonehavenPlaylist* playlist = nullptr;
    Poco::UInt64 id = 0;
};

TEST_F(MarkerActionTest, AddKeepsTheListAscendingAndRefusesAnExistingPosition)
{
    EXPECT_FALSE(Stack(new AddMarkerAction(playlist, id, 200)));
    EXPECT_EQ(NumUndoSteps(), 0);
    auto* add = new AddMarkerAction(playlist, id, 250);
    ASSERT_TRUE(Stack(add));
    EXPECT_EQ(add->getNewMarkerIndex(), 2);
    EXPECT_EQ(Markers(), "100;200;250;300;400;");
    EXPECT_EQ(Column("Library", "Markers").front(), "100;200;250;300;400;");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Markers(), "100;200;300;400;");
}

TEST_F(MarkerActionTest, MoveMergesOntoAnotherMarkerAndRefusesIndicesOutOfRange)
{
    EXPECT_FALSE(Stack(new ChangeMarkerAction(playlist, id, -1, 50)));
    EXPECT_FALSE(Stack(new ChangeMarkerAction(playlist, id, 4, 50)));
    auto* move = new ChangeMarkerAction(playlist, id, 0, 350);
    ASSERT_TRUE(Stack(move));
    EXPECT_EQ(move->getNewMarkerIndex(), 2);
    EXPECT_EQ(Markers(), "200;300;350;400;");
    ASSERT_TRUE(Undo());
    auto* merge = new ChangeMarkerAction(playlist, id, 1, 300);
    ASSERT_TRUE(Stack(merge));
    EXPECT_TRUE(merge->isMerged());
    EXPECT_EQ(Markers(), "100;300;400;");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Markers(), "100;200;300;400;");

    SetMarkers("5;");
    auto* only = new ChangeMarkerAction(playlist, id, 0, 9);
    ASSERT_TRUE(Stack(only));
    EXPECT_EQ(only->getNewMarkerIndex(), 0);
    EXPECT_EQ(Markers(), "9;");
}

TEST_F(MarkerActionTest, RemoveChosenAndAllSurviveUndoRedoRounds)
{
    EXPECT_FALSE(Stack(new RemoveMarkerAction(playlist, id, std::set<Poco::UInt64>{})));
    EXPECT_FALSE(Stack(new RemoveMarkerAction(playlist, id, std::set<Poco::UInt64>{1, 4})));
    ASSERT_TRUE(Stack(new RemoveMarkerAction(playlist, id, std::set<Poco::UInt64>{0, 2})));
    EXPECT_EQ(Markers(), "200;400;");
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Markers(), "100;200;300;400;");

    ASSERT_TRUE(Stack(new RemoveMarkerAction(playlist, id)));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Markers(), "");
        ASSERT_TRUE(Undo());
        EXPECT_EQ(Markers(), "100;200;300;400;");
        ASSERT_TRUE(Redo());
    }
    // Removing all of no markers succeeds and undo writes the empty list again.
    ASSERT_TRUE(Stack(new RemoveMarkerAction(playlist, id)));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Markers(), "");
}

TEST_F(MarkerActionTest, ThePlayersMarkersFollowTheCurrentSongInSeconds)
{
    Player player;
    host->SetTransport(&player);
    const auto other = RowIDs(playlist)[1];
    host->SetPlayerCurrentSong(playlist, other, false);
    player.markers = {-1};
    ASSERT_TRUE(Stack(new AddMarkerAction(playlist, id, 44100)));
    EXPECT_EQ(player.markers, std::vector<double>{-1});  // not the playing song

    host->SetPlayerCurrentSong(playlist, id, false);
    ASSERT_TRUE(Stack(new AddMarkerAction(playlist, id, 88200)));
    EXPECT_EQ(player.markers, (std::vector<double>{100 / 44100.0, 200 / 44100.0, 300 / 44100.0, 400 / 44100.0,
                                                   1.0, 2.0}));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(player.markers.size(), 5u);
    host->SetTransport(nullptr);
}

}  // namespace
