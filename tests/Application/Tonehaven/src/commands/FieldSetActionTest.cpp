// The protocol every edit follows (history, disc edits, targets resolved afresh) and the
// field-set edits, on real library files read back by sqlite3.
#include "ActionTestSupport.h"
#include "commands/UndoableAction/MarkerActions.h"
#include "commands/UndoableAction/SongFieldSetAction.h"

namespace {

using namespace actiontest;
using Tonehaven::StringSetAction;
using R = TonehavenPlaylistRecord;

// An edit that changes nothing and answers as told.
class Plain : public Tonehaven::UndoableActionBase {
public:
    // The result given here is what perform answers, so one class can stand for both an accepted
    // and a refused edit.
    explicit Plain(bool result = true) : UndoableActionBase(nullptr), m_result(result) {}
    bool perform() override { return m_result; }
    bool undo() override { return true; }
    bool m_result;
};

// The tests share what the fixture holds: commands, manager, library and host. A test that
// replaces one of these must leave a usable one behind.
class FieldSetActionTest : public ActionFixture {};

TEST_F(FieldSetActionTest, HistoryKeepsSuccessesOnlyNeverMergesAndKeepsAtLeastThirtyTransactions)
{
    // A perform that answers false must leave neither a step to undo nor an empty transaction, so
    // the count and canUndo are both checked.
    EXPECT_FALSE(Stack(new Plain(false)));
    EXPECT_EQ(NumUndoSteps(), 0);
    EXPECT_FALSE(commands->getUndoManager().canUndo());

    // Two edits in one transaction stay two actions (no merging), 10 units each.
    EXPECT_TRUE(Stack(new Plain()));
    // The false as second argument adds the action to the transaction opened by the edit before
    // it, so two separate actions must be counted there.
    EXPECT_TRUE(commands->stackActionInUndoList(new Plain(), false, "", false));
    EXPECT_EQ(commands->getUndoManager().getNumActionsInCurrentTransaction(), 2);

    // 3,000 actions fill the 30,000 units: older transactions go.
    for (int i = 0; i < 3100; ++i)
        Stack(new Plain());
    // 3,100 transactions of 10 units make 31,000, so at least the oldest hundred must go. The
    // lower bound shows that trimming drops just the excess and not the whole history.
    EXPECT_LE(NumUndoSteps(), 3000);
    EXPECT_GE(NumUndoSteps(), 2900);
    // Transactions of 200 actions (2,000 units) each: 30 remain although they pass the limit.
    commands->getUndoManager().clearUndoHistory();
    // The outer call opens a named transaction and the inner loop, starting at 1, adds 199 more
    // actions. In all that is 40 times 2,000, or 80,000 units; the unit limit alone would leave
    // only 15 transactions, so finding 30 proves the minimum count wins.
    for (int t = 0; t < 40; ++t) {
        commands->stackActionInUndoList(new Plain(), true, "t" + juce::String(t), false);
        for (int i = 1; i < 200; ++i)
            commands->stackActionInUndoList(new Plain(), false, "", false);
    }
    EXPECT_GE(NumUndoSteps(), 30);
    // Descriptions come newest first, so entry 0 is the last transaction stacked.
    EXPECT_EQ(commands->getUndoManager().getUndoDescriptions()[0], "t39");
}

TEST_F(FieldSetActionTest, TitlesOfSeveralSongsUndoToEachOwnValueThroughAnyPlaylistEvenOnceItIsGone)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"one", "two", "three"});
    // B holds the same songs in another order and one of them twice, so an edit made through A has
    // to reach rows at other positions and both copies.
    Playlist(0, "B", {"two", "one", "two"});
    const auto ids = RowIDs(a);
    auto* action = new StringSetAction(a, ids, &R::SetTitle, &R::GetTitle, "New");
    ASSERT_TRUE(Stack(action));
    // Kept as a copy, since the first song is written to directly further down.
    const auto songIDs = action->getSongIDs();
    EXPECT_EQ(Column("Library", "Title"), (std::vector<std::string>{"New", "New", "New"}));
    EXPECT_EQ(Column("B", "Title"), (std::vector<std::string>{"New", "New", "New"}));

    // One undo has to give back three different titles, so the action must remember an old value
    // for each song and not one for the whole edit.
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Column("Library", "Title"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(Column("B", "Title"), (std::vector<std::string>{"two", "one", "two"}));

    // A redo keeps the values of the first perform: a change made meanwhile is not captured.
    TonehavenPlaylistRecord one = Library(songIDs[0]);
    one.Title = "meanwhile";
    manager->writeMetadata(library, one, false);
    // From here on the pointer a must not be used. Redo and undo still have to work, which they
    // can only do by finding the songs without the playlist the edit was made through.
    ASSERT_TRUE(manager->getGroup(0)->remove("A"));
    ASSERT_TRUE(Redo());
    EXPECT_EQ(Column("B", "Title"), (std::vector<std::string>{"New", "New", "New"}));
    ASSERT_TRUE(Undo());
    // Had the redo captured old values again, the first title would now come back as "meanwhile"
    // instead of "one".
    EXPECT_EQ(Column("Library", "Title"), (std::vector<std::string>{"one", "two", "three"}));
    ExpectInvariants();
}

TEST_F(FieldSetActionTest, EachInstanceWritesItsColumnAndUndoRestoresIt)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"x"});
    const auto id = RowIDs(a).front();
    TonehavenPlaylistRecord song = Library(manager->convertRecordIDToSongID(a, id));
    // The flag starts as true so that setting it to false is a visible change, from 1 to 0 in the
    // column.
    song.DCCut = true;
    manager->writeMetadata(library, song, false);

    struct Case {
        Tonehaven::UndoableActionBase* action;
        // The texts are as sqlite3 prints them: a column without a value reads as an empty string,
        // and a real number keeps its decimal point.
        std::string column, before, after;
    };
    const Poco::Nullable<Poco::UInt16> seven(Poco::UInt16(7));
    const std::vector<Case> cases{
        {new Tonehaven::BoolSetAction(a, id, &R::SetDCCut, &R::GetDCCut, false), "DCCut", "1", "0"},
        {new Tonehaven::UInt8SetAction(a, id, &R::SetPhonoEQType, &R::GetPhonoEQType, 3), "PhonoEQType", "0", "3"},
        {new Tonehaven::FloatSetAction(a, id, &R::SetGain, &R::GetGain, -2.5f), "Gain", "0.0", "-2.5"},
        {new Tonehaven::NullableUInt16SetAction(a, id, &R::SetTrackNumber, &R::GetTrackNumber, seven), "TrackNumber",
         "", "7"},
        {new StringSetAction(a, id, &R::SetGenre, &R::GetGenre, "Jazz"), "Genre", "", "Jazz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(Column("A", c.column), std::vector<std::string>{c.before});
        ASSERT_TRUE(Stack(c.action));
        EXPECT_EQ(Column("A", c.column), std::vector<std::string>{c.after});
        EXPECT_EQ(Column("Library", c.column), std::vector<std::string>{c.after});
        ASSERT_TRUE(Undo());
        EXPECT_EQ(Column("A", c.column), std::vector<std::string>{c.before});
    }
}

TEST_F(FieldSetActionTest, RecDateFromPartsUsesTheRecordsOwnFormatting)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"x"});
    auto* action = new Tonehaven::RecDateTimeSetAction(a, RowIDs(a).front(), &R::SetRecDate, &R::SetRecDate,
                                                       &R::GetRecDate);
    // Part 0 fills the year and the null in part 1 leaves two blanks, so with the other parts
    // unset the text becomes "2015-  -  -".
    action->setNewValue(0, 2015);
    action->setNewValue(1, Poco::Nullable<int>());
    action->setNewValue(7, 12);  // no such part: nothing changes
    EXPECT_EQ(action->getNewValue(), "2015-  -  -");
    ASSERT_TRUE(Stack(action));
    EXPECT_EQ(Column("A", "RecDate"), std::vector<std::string>{"2015-  -  -"});
}

TEST_F(FieldSetActionTest, EmptyListSucceedsAndChangesNothing)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"x"});
    const std::string before = Dump();
    // The vector type is spelled out because the constructor also takes a single row ID, which
    // bare braces could be taken for.
    ASSERT_TRUE(Stack(new StringSetAction(a, std::vector<Poco::UInt64>{}, &R::SetTitle, &R::GetTitle, "New")));
    ASSERT_TRUE(Undo());
    EXPECT_EQ(Dump(), before);
}

TEST_F(FieldSetActionTest, AVanishedSongRefusesTheWholeEditWithNothingChangedAndNoHistoryEntry)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"one", "two", "three"});
    auto* action = new StringSetAction(a, RowIDs(a), &R::SetTitle, &R::GetTitle, "New");
    // The action knows its song IDs as soon as it is built, so a song can be deleted between
    // building and performing it.
    manager->deleteSongsWithSongIDs({action->getSongIDs()[2]});
    const std::string before = Dump();
    EXPECT_FALSE(Stack(action));
    // The first two songs still exist, so an unchanged dump shows that the edit is all or nothing.
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(NumUndoSteps(), 0);

    // An undo whose song is gone also changes nothing.
    auto* edit = new StringSetAction(a, RowIDs(a), &R::SetTitle, &R::GetTitle, "Edited");
    ASSERT_TRUE(Stack(edit));
    manager->deleteSongsWithSongIDs({edit->getSongIDs()[1]});
    const std::string edited = Dump();
    // Called on the action itself to see its own answer: JUCE's UndoManager reacts to a failed
    // undo by clearing its history.
    EXPECT_FALSE(edit->undo());
    EXPECT_EQ(Dump(), edited);
}

TEST_F(FieldSetActionTest, WithoutTheHostThatWritesMetadataEditsAnswerFalseAndLeaveNoEntry)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"one", "two"});
    TonehavenPlaylist* disc = Playlist(1, "Disc", {"x"});
    const std::string before = Dump(), discBefore = Dump(true);
    CTHHost::ReleaseInstance();
    // The released host must not be reached through the fixture's pointer; the end of the test
    // creates a new one.
    host = nullptr;
    EXPECT_FALSE(Stack(new StringSetAction(a, RowIDs(a), &R::SetTitle, &R::GetTitle, "New")));
    EXPECT_FALSE(Stack(new Tonehaven::AddMarkerAction(a, RowIDs(a).front(), 44100)));
    EXPECT_FALSE(Stack(new StringSetAction(disc, RowIDs(disc).front(), &R::SetTitle, &R::GetTitle, "New")));
    EXPECT_EQ(NumUndoSteps(), 0);
    EXPECT_FALSE(commands->getUndoManager().canUndo());
    // A disc edit stays in its list whatever it answers; it changed nothing.
    EXPECT_EQ(commands->getNumDiscActions(), 1);
    EXPECT_EQ(Dump(), before);
    EXPECT_EQ(Dump(true), discBefore);
    host = CTHHost::CreateInstance();
}

TEST_F(FieldSetActionTest, DiscEditsWriteTheDiscRowOnlyAndBypassTheHistory)
{
    Playlist(0, "A", {"x"});
    TonehavenPlaylist* disc = Playlist(1, "Disc", {"x", "y"});
    const std::string libraryBefore = Dump();
    ASSERT_TRUE(Stack(new StringSetAction(disc, RowIDs(disc).front(), &R::SetTitle, &R::GetTitle, "Disc title")));
    EXPECT_EQ(Column("Disc", "Title", true), (std::vector<std::string>{"Disc title", "y"}));
    // The song x is also in the library, yet its title there must stay as it was.
    EXPECT_EQ(Dump(), libraryBefore);
    EXPECT_EQ(NumUndoSteps(), 0);
    EXPECT_EQ(commands->getNumDiscActions(), 1);
    // With false the edit joins the disc list already begun, giving 2. The Stack after it begins a
    // new list, so the count falls to 1 instead of rising to 3.
    ASSERT_TRUE(commands->stackActionInUndoList(
        new StringSetAction(disc, RowIDs(disc)[1], &R::SetTitle, &R::GetTitle, "2"), false, "", false));
    EXPECT_EQ(commands->getNumDiscActions(), 2);
    ASSERT_TRUE(Stack(new StringSetAction(disc, RowIDs(disc)[1], &R::SetTitle, &R::GetTitle, "3")));
    EXPECT_EQ(commands->getNumDiscActions(), 1);
}

TEST_F(FieldSetActionTest, HostileTextIsStoredAndRestoredByteForByteAndUndoRestoresTheDump)
{
    TonehavenPlaylist* a = Playlist(0, "A", {"x"});
    const auto id = RowIDs(a).front();
    const Poco::UInt64 songID = manager->convertRecordIDToSongID(a, id);
    const std::string before = Dump();
    // The last value is given with its length, 4, because a string built from a plain literal
    // would end at the first NUL.
    const std::vector<std::string> values{"it's \"quoted\"", "'); DROP TABLE \"Library\"; --",
                                          "a\x01b\x1f\t\r\n\x7f\x1b[2J", std::string(10000, 'w'),
                                          "Cafe\xcc\x81 \xe3\x81\x8b\xe3\x82\x99", std::string("a\0b\0", 4)};
    for (const auto& value : values) {
        ASSERT_TRUE(Stack(new StringSetAction(a, id, &R::SetAlbum, &R::GetAlbum, value)));
        // Each value is read back through the library record, as hex from the file and through the
        // playlist row. In hex the last value is 61006200, so a text cut at its first NUL would
        // show up as 61.
        EXPECT_EQ(Library(songID).Album, value);
        // Stored as the same bytes, NUL included, as sqlite3 reads them.
        EXPECT_EQ(Column("Library", "hex(CAST(Album AS BLOB))"),
                  std::vector<std::string>{juce::String::toHexString(value.data(), int(value.size()), 0)
                                               .toUpperCase()
                                               .toStdString()});
        TonehavenPlaylistRecord row;
        ASSERT_TRUE(a->ReadRecord(&row, Poco::Int64(id)));
        EXPECT_EQ(row.Album, value);
        ASSERT_TRUE(Undo());
        // Comparing with the one dump taken before the loop also means that each value starts from
        // the same state.
        EXPECT_EQ(Dump(), before);
    }
}

}  // namespace
