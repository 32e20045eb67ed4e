// The song list module against real playlist tables: its parameters, the song lines, paging
// with the rows it reads counted on the connection, selecting lists, songs and the current
// song, the command flags, and hostile values from the interface.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ListenerGate.h"
#include "SongListTestSupport.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace {

using SLCP = SongListControlParameter;
using namespace songlisttest;

// Remembers the values a parameter notified.
class Values : public ParameterBase::Listener {
public:
    void ParameterValueChanged(ParameterBase* p) override { seen.push_back(p->GetValue().intValue); }
    std::vector<int> seen;
};

// Gives every test newly registered parameters over a filled library, with list 0 selected. The
// module reaches the library through a raw hooks pointer and the tests drive it through the
// parameters, so registering, filling, installing the hooks and publishing the counts have to
// happen in that order.
class SongListControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes first, because Set and Get dereference what Find returns, and that is null until
        // the address is registered.
        SLCP::setup();
        // Library: 100 songs; P1 empty, P2 with 20 songs, P3 with 60; disc lists D0..D3 of 30.
        library = std::make_unique<Library>(dir.path(), std::vector<std::string>{"P1", "P2", "P3"},
                                            std::vector<std::string>{"D0", "D1", "D2", "D3"});
        // The second argument is the index in the group. "Library" takes index 0, so P2 is 2 and
        // P3 is 3; index 1 is left out to keep P1 empty.
        library->Add(0, 0, "song", 100);
        library->Add(0, 2, "two", 20);
        library->Add(0, 3, "three", 60);
        // The titles carry the list number, so "disc3-20" proves both the list and the row a line
        // came from.
        for (int d = 0; d < 4; ++d)
            library->Add(1, d, "disc" + std::to_string(d) + "-", 30);
        previous = SLCP::setHooks(library.get());
        // The names come from the hooks, so the counts are published only after the hooks are in
        // place: "Library" with P1 to P3 gives 4, and D0 to D3 gives 4.
        SLCP::numOfSongListChanged();
        SLCP::numOfDiskPlayListChanged();
        Set(SLCP::kID_SelectedSongList, 0);
    }
    void TearDown() override
    {
        // The module must let go of the library before it is destroyed, so the earlier hooks go
        // back first and the reset comes last.
        SLCP::setHooks(previous);
        THParameterManager::deleteInstance();
        library.reset();
    }
    // The upper end of the scroll range, which the module derives from the song count and the
    // window size, not the offset itself.
    int LineOffsetMax() { return Find(SLCP::kID_LineOffset)->GetMaxValue().intValue; }
    // The song number of each selected row, from the view.
    std::set<int> SelectedNumbers(int group, int index)
    {
        // The module keeps the selection as row IDs. A song number is the position of such an ID
        // in the view, so if the third and sixth IDs are selected the result is {2, 5}. A selected
        // ID outside the view adds nothing.
        const auto view = library->View(group, index);
        const auto selected = SLCP::getSelectedRecordIDs();
        std::set<int> numbers;
        for (std::size_t i = 0; i < view.size(); ++i)
            if (selected.count(view[i]))
                numbers.insert(int(i));
        return numbers;
    }

    // Members are destroyed in reverse order, so the folder object declared first outlives the
    // library whose files lie in it.
    testsupport::TempDir dir;
    std::unique_ptr<Library> library;
    SLCP::Hooks* previous = nullptr;
};

// Pins the contract of the interface: a changed type, range, start value or notify flag fails here
// with the address of the parameter. It runs without the fixture and sets no value, so it sees
// what registration alone leaves.
TEST(SongListControlSetupTest, RegistersTheTwentyFourParametersAsTheTableSays)
{
    SLCP::setup();
    using T = ParameterDescriptor;
    struct Row {
        std::string address;
        T::ParameterType type;
        int min, max, value;
        bool always;
    };
    const int M = INT_MAX;
    // Holds 23 parameters; the keyword is text and is checked apart below. NumOfSongList starts at
    // 0 although its minimum is 1, so the start value is not clamped into the range. For the song
    // commands -1 is both the minimum and the resting value.
    const std::vector<Row> rows = {
        {"SongListControl/IsDiskPlayList", T::TYPE_ONOFF, 0, 1, 0, false},
        {"SongListControl/NumOfSongList", T::TYPE_INTEGER, 1, M, 0, true},
        {"SongListControl/SelectedSongList", T::TYPE_INTEGER, 0, M, 0, true},
        {"SongListControl/NumOfDiskPlayList", T::TYPE_INTEGER, 0, M, 0, true},
        {"SongListControl/SelectedDiskPlayList", T::TYPE_INTEGER, 0, M, 0, true},
        {"SongListControl/NumOfSong", T::TYPE_INTEGER, 0, M, 0, true},
        {"SongListControl/LineOffset", T::TYPE_INTEGER, 0, M, 0, false},
        {"SongListControl/WindowSize", T::TYPE_INTEGER, 0, M, 0, false},
        {"SongListControl/CurrentSong", T::TYPE_INTEGER, -1, M, -1, true},
        {"SongListControl/SetSelectedSong", T::TYPE_INTEGER, -1, M, -1, true},
        {"SongListControl/AddSelectedSong", T::TYPE_INTEGER, -1, M, -1, true},
        {"SongListControl/AddSelectedSongSet", T::TYPE_STRINGSET, 0, 0, 0, true},
        {"SongListControl/DelSelectedSong", T::TYPE_INTEGER, -1, M, -1, true},
        {"SongListControl/MoveSelectedSong", T::TYPE_INTEGER, -1, M, -1, true},
        {"SongListControl/SortByPlayOrder", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByTitle", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByArtist", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByAlbum", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByTime", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByGenre", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/SortByFormat", T::TYPE_INTEGER, 0, 1, 0, true},
        {"SongListControl/AddToPlaylist", T::TYPE_INTEGER, 0, M, 0, true},
        {"SongListControl/SearchType", T::TYPE_STRINGLIST, 0, 3, 0, true},
    };
    for (const Row& r : rows) {
        const THParameter* p = Find(r.address);
        ASSERT_NE(p, nullptr) << r.address;
        EXPECT_EQ(p->type, r.type) << r.address;
        EXPECT_EQ(p->GetMinValue().intValue, r.min) << r.address;
        EXPECT_EQ(p->GetMaxValue().intValue, r.max) << r.address;
        EXPECT_EQ(p->GetValue().intValue, r.value) << r.address;
        // With this flag a repeated equal value is still notified, which the selection test relies
        // on when it sends 7 twice.
        EXPECT_EQ(p->alwaysNotify, r.always) << r.address;
    }
    const THParameter* keyword = Find("SongListControl/SearchKeyword");
    ASSERT_NE(keyword, nullptr);
    EXPECT_EQ(keyword->type, T::TYPE_STRING);
    EXPECT_TRUE(keyword->alwaysNotify);
    EXPECT_EQ(Text("SongListControl/SearchKeyword"), "");
    std::vector<std::string> choices;
    Find("SongListControl/SearchType")->GetTextChoices(choices);
    // Four choices fit the range 0 to 3 in the table above; adding a choice means changing both.
    EXPECT_EQ(choices, (std::vector<std::string>{"All", "Title", "Artist", "Album"}));
    // No line exists before it is asked for.
    EXPECT_EQ(Find("SongListControl/SongLine0"), nullptr);
    EXPECT_EQ(Find("SongListControl/SongListLine0"), nullptr);
    EXPECT_EQ(SLCP::getLastSort(), 2);
    // There is no fixture to clean up, and parameters left behind would be seen by the next test
    // in the process.
    THParameterManager::deleteInstance();
}

TEST(SongListControlTextTest, TimesSeparatorsAndFlagsOfASongLine)
{
    // The hours vanish when they are zero and the first shown number loses its leading zero, so
    // "00:01:05" gives "1:05" while "01:02:05" keeps three parts. Hours that are no number count
    // as zero, and an empty text gives "0:00".
    const struct {
        const char* stored;
        const char* shown;
    } times[] = {{"01:02:05", "1:02:05"}, {"00:01:05", "1:05"},   {"00:00:09", "0:09"},     {"25:00:00", "25:00:00"},
                 {"123:04:05", "123:04:05"}, {"10:00:00", "10:00:00"}, {"ab:01:05", "1:05"}, {"", "0:00"}};
    for (const auto& t : times)
        EXPECT_EQ(SLCP::shortTimeText(t.stored), t.shown) << t.stored;

    TonehavenPlaylistRecord r = Song("x");
    // The literals are split because a hex escape takes every hex digit after it: "\x1eB" in one
    // piece would be a single escape, not a separator followed by B.
    r.Title = "A\x1e" "B\x1f" "C";
    r.Artist = "Zoë";
    r.Genre = "G\x1fH";
    r.PlayOrder = 12;
    r.LinkError = true;
    r.TotalTime = "00:04:07";
    // The three flags mean all-songs view, selected and current. Here only selected is set, so the
    // first field is "1", the second "0", and the play order 12 is shown; the third field is the
    // link error of the record.
    EXPECT_EQ(Fields(SLCP::songLineString(r, false, true, false)),
              (std::vector<std::string>{"1", "0", "1", "12", "A B C", "4:07", "Zoë", "Album", "G H", "WAV"}));
    // As the all-songs view the play order becomes one blank, not an empty field, so the number
    // and places of the fields stay the same.
    EXPECT_EQ(Fields(SLCP::songLineString(r, true, false, true)),
              (std::vector<std::string>{"0", "1", "1", " ", "A B C", "4:07", "Zoë", "Album", "G H", "WAV"}));
    // The unit separator must be gone from the whole line. The record separator may not be
    // searched for like this, as it also stands between the fields.
    EXPECT_EQ(SLCP::songLineString(r, true).find('\x1f'), std::string::npos);
    EXPECT_EQ(r.Title, "A\x1e" "B\x1f" "C") << "the record keeps its tag";
}

TEST_F(SongListControlTest, PlaylistNamesAndSongLinesOfEachView)
{
    EXPECT_EQ(Get(SLCP::kID_NumOfSongList), 4);
    EXPECT_EQ(Get(SLCP::kID_NumOfDiskPlayList), 4);
    EXPECT_EQ(Text("SongListControl/SongListLine0"), "Library");
    EXPECT_EQ(Text("SongListControl/SongListLine3"), "P3");
    EXPECT_EQ(Text("SongListControl/DiskPlayListLine2"), "D2");
    EXPECT_EQ(Find("SongListControl/SongListLine4"), nullptr);

    // A name with the protocol's separators is published with blanks; the table keeps it.
    library->groups[0][1]->RenameTable("My\x1fList\x1e");
    // The rename goes straight to the table, past the parameters, so the test asks for the names
    // to be published again.
    SLCP::refreshSongLists();
    EXPECT_EQ(Text("SongListControl/SongListLine1"), "My List ");
    EXPECT_EQ(library->groups[0][1]->GetTableName(), "My\x1fList\x1e");

    Set(SLCP::kID_WindowSize, 5);
    EXPECT_EQ(Get(SLCP::kID_NumOfSong), 100);
    EXPECT_NE(Find("SongListControl/SongLine4"), nullptr);
    EXPECT_EQ(Find("SongListControl/SongLine5"), nullptr);
    // Fixes the order of the fields: selected, current, link error, play order, title, time,
    // artist, album, genre, format. The other tests pick fields by these positions.
    EXPECT_EQ(Fields(Line(0)),
              (std::vector<std::string>{"0", "0", "0", " ", "song0", "3:10", "Artist song0", "Album", "Jazz", "WAV"}));
    EXPECT_EQ(Fields(Line(4))[4], "song4");

    // Any other list, disc lists too, shows the play order.
    Set(SLCP::kID_SelectedSongList, 2);
    EXPECT_EQ(Get(SLCP::kID_NumOfSong), 20);
    EXPECT_EQ(Fields(Line(0))[3], "1");
    EXPECT_EQ(Fields(Line(4))[3], "5");
    Set(SLCP::kID_SelectedDiskPlayList, 3);
    // Choosing a disc list also switches the shown group. Choosing a song list further down
    // switches it back to 0.
    EXPECT_EQ(Get(SLCP::kID_IsDiskPlayList), 1);
    EXPECT_EQ(Fields(Line(1))[3], "2");
    EXPECT_EQ(Fields(Line(1))[4], "disc3-1");

    // The current flag follows the host; the link error the row.
    auto d3 = library->groups[1][3];
    TonehavenPlaylistRecord row;
    const auto view = library->View(1, 3);
    // Song 2 is read and the same record is written back, so the error lands on the row in view
    // and no song is added.
    ASSERT_TRUE(d3->ReadRecord(&row, Poco::Int64(view[2])));
    row.LinkError = true;
    d3->WriteRecords(std::vector<TonehavenPlaylistRecord>{row});
    // The library's setter refreshes the song lines itself, and that refresh also publishes the
    // link error. The row therefore has to be written before this call.
    library->setPlayerCurrentSong(d3.get(), view[1]);
    EXPECT_EQ(Fields(Line(1))[1], "1");
    EXPECT_EQ(Fields(Line(0))[1], "0");
    EXPECT_EQ(Fields(Line(2))[2], "1");
    EXPECT_EQ(Fields(Line(1))[2], "0");

    // An empty list: NumOfSong 0, LineOffset's maximum 0, the lines keep their text.
    const std::string before = Line(0);
    Set(SLCP::kID_SelectedSongList, 1);
    EXPECT_EQ(Get(SLCP::kID_IsDiskPlayList), 0);
    EXPECT_EQ(Get(SLCP::kID_NumOfSong), 0);
    EXPECT_EQ(LineOffsetMax(), 0);
    // Stale text stays in the lines, so whoever draws them must go by NumOfSong and not by whether
    // a line has text.
    EXPECT_EQ(Line(0), before);
}

TEST_F(SongListControlTest, PagingReadsOnlyTheWindowAndKeepsTheOffsetOfTheSameList)
{
    // Built before the first window size is set, so reads caused by the empty window would be
    // counted as well.
    StatementCounter counter(*library->groups[0][0]);
    Set(SLCP::kID_WindowSize, 0);
    EXPECT_EQ(counter.rows(), 0) << "a window of no lines reads no rows";
    Set(SLCP::kID_WindowSize, 10);
    // The last full page starts at 100 songs - 10 lines = 90.
    EXPECT_EQ(LineOffsetMax(), 90);
    // Drops what the window change read, so the figures below belong to the scroll alone.
    counter.reset();
    Set(SLCP::kID_LineOffset, 50);
    // An assertion that stops the test, because the next check takes the first statement and needs
    // it to exist.
    ASSERT_EQ(counter.selects(), 1);
    EXPECT_NE(counter.statements()[0].find("LIMIT 10 OFFSET 50"), std::string::npos) << counter.statements()[0];
    // The paging is done by the database: ten rows arrive, not sixty of which fifty are thrown
    // away.
    EXPECT_EQ(counter.rows(), 10);
    EXPECT_EQ(Fields(Line(0))[4], "song50");
    EXPECT_EQ(Fields(Line(9))[4], "song59");

    // A window that holds every song pins the maximum to 0 without clamping the value.
    Set(SLCP::kID_WindowSize, 200);
    EXPECT_EQ(LineOffsetMax(), 0);
    // Because the offset survives the large window, shrinking the window again brings back the
    // same place in the list.
    EXPECT_EQ(Get(SLCP::kID_LineOffset), 50);
    Set(SLCP::kID_WindowSize, 10);
    EXPECT_EQ(LineOffsetMax(), 90);

    // The offset stays when the shown list is chosen again, else starts at the top.
    const struct {
        const char* parameter;
        int list;
        int scrollTo;
        int expected;
    } steps[] = {
        {"SongListControl/SelectedSongList", 3, 40, 0},        // another list
        {"SongListControl/SelectedSongList", 3, -1, 40},       // the same again
        {"SongListControl/SelectedSongList", 2, -1, 0},        // list 2
        {"SongListControl/SelectedSongList", 3, 40, 0},        // back to 3
        {"SongListControl/SelectedDiskPlayList", 3, -1, 0},    // disc list 3: another group
        {"SongListControl/SelectedDiskPlayList", 3, 20, 0},
        {"SongListControl/SelectedDiskPlayList", 3, -1, 20},
    };
    for (const auto& s : steps) {
        Set(s.parameter, s.list);
        EXPECT_EQ(Get(SLCP::kID_LineOffset), s.expected) << s.parameter << " " << s.list;
        if (s.scrollTo >= 0)
            Set(SLCP::kID_LineOffset, s.scrollTo);
    }
    // The last step kept offset 20, so the rows must match the offset: the first line shows song
    // 20 of disc list 3.
    EXPECT_EQ(Fields(Line(0))[4], "disc3-20");
}

TEST_F(SongListControlTest, SelectionSetsAndTheCurrentSong)
{
    Set(SLCP::kID_WindowSize, 10);
    Set(SLCP::kID_SelectedSongList, 3);
    Values added;
    Find(SLCP::kID_AddSelectedSong)->AddListener(&added);
    // The same number is sent twice on purpose. The selection does not change the second time, yet
    // the listener must hear both, and the silent return to -1 must not add a third or fourth
    // entry.
    Set(SLCP::kID_AddSelectedSong, 7);
    Set(SLCP::kID_AddSelectedSong, 7);
    EXPECT_EQ(added.seen.size(), 2u) << "the reset to -1 tells nobody";
    EXPECT_EQ(Get(SLCP::kID_AddSelectedSong), -1);
    EXPECT_EQ(Find(SLCP::kID_AddSelectedSong)->GetMinValue().intValue, -1);
    EXPECT_EQ(Fields(Line(7))[0], "1");
    Find(SLCP::kID_AddSelectedSong)->RemoveListener(&added);

    std::vector<std::string> texts = {"2", "5", "x"};
    // A received set adds to the selection and does not replace it, so 7 stays. The text "x" is
    // read as 0, which is why song 0 appears in the result.
    Find(SLCP::kID_AddSelectedSongSet)->ReceiveStringSet(texts);
    EXPECT_EQ(SelectedNumbers(0, 3), (std::set<int>{0, 2, 5, 7}));
    EXPECT_EQ(Fields(Line(5))[0], "1");
    EXPECT_EQ(Fields(Line(1))[0], "0");
    std::vector<std::string> asked;
    Find(SLCP::kID_AddSelectedSongSet)->GetStringSet(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"0", "2", "5", "7"}));

    // The set follows the view order: reversed, the same songs sit at 59 - n.
    library->groups[0][3]->SortByPlayOrder(TonehavenPlaylist::SortOrderDescending);
    // Song numbers are worked out when the set is asked for. With 60 songs reversed, 7 becomes 59
    // - 7 = 52 and 0 becomes 59, while the selected rows stay the same.
    asked.clear();
    Find(SLCP::kID_AddSelectedSongSet)->GetStringSet(asked);
    EXPECT_EQ(asked, (std::vector<std::string>{"52", "54", "57", "59"}));
    // Back to the first order, so that the numbers used below name the same songs as before.
    library->groups[0][3]->SortByPlayOrder(TonehavenPlaylist::SortOrderAscending);

    Set(SLCP::kID_DelSelectedSong, 2);
    EXPECT_EQ(SelectedNumbers(0, 3), (std::set<int>{0, 5, 7}));
    EXPECT_EQ(Fields(Line(2))[0], "0");

    // CurrentSong: -1 changes nothing; 5 makes song 5 current and the only selection.
    Set(SLCP::kID_CurrentSong, -1);
    EXPECT_EQ(library->current().first, nullptr);
    EXPECT_EQ(SelectedNumbers(0, 3), (std::set<int>{0, 5, 7}));
    Set(SLCP::kID_CurrentSong, 5);
    EXPECT_EQ(library->current().first, library->groups[0][3].get());
    // The host is told the row ID, not the song number, so the current song stays right when the
    // view is sorted anew.
    EXPECT_EQ(library->current().second, library->View(0, 3)[5]);
    EXPECT_EQ(SelectedNumbers(0, 3), (std::set<int>{5}));
    EXPECT_EQ(Fields(Line(5))[0], "1");
    EXPECT_EQ(Fields(Line(5))[1], "1");
    EXPECT_EQ(Fields(Line(7))[0], "0");

    // A list change clears the selection and republishes the list's stored sort.
    library->groups[0][2]->SortByArtist(TonehavenPlaylist::SortOrderDescending);
    Values artist, title;
    Find(SLCP::kID_SortByArtist)->AddListener(&artist);
    Find(SLCP::kID_SortByTitle)->AddListener(&title);
    Set(SLCP::kID_SelectedSongList, 2);
    EXPECT_TRUE(SLCP::getSelectedRecordIDs().empty());
    // One notification with 1, the value for descending; the title sort is not in force and its
    // listener hears nothing.
    EXPECT_EQ(artist.seen, std::vector<int>{1});
    EXPECT_TRUE(title.seen.empty());
    // The listeners are locals of this test, so they are taken off before they go out of scope.
    Find(SLCP::kID_SortByArtist)->RemoveListener(&artist);
    Find(SLCP::kID_SortByTitle)->RemoveListener(&title);
}

TEST_F(SongListControlTest, ARefreshThatReadTheSelectionBeforeAChangeNeverWritesOverTheLinesThatFollowIt)
{
    // One thread republishes the lines (as the message thread does after the library changed)
    // and is held after its first line, with the selection it read still empty; meanwhile the
    // job thread selects song 1. Song 1's line must end selected, whichever thread writes last.
    Set(SLCP::kID_WindowSize, 10);
    // A line that differs from what the refresh writes, so that writing it tells the listener.
    Find(SLCP::kID_SongLine(0))->SetValue(ParameterValue("stale"));
    // The refresh notifies from inside its write of the first line, so a listener that blocks
    // there stops it at a known point.
    parametertest::ListenerGate hold(true);
    Find(SLCP::kID_SongLine(0))->AddListener(&hold);
    std::thread republish([] { SLCP::refreshSongs(); });
    // On a timeout the thread is released and joined before the test returns, because destroying a
    // std::thread that is still joinable ends the whole program.
    if (!hold.waitEntered(10000)) {
        hold.release();
        republish.join();
        FAIL() << "the refresh never wrote the first line";
    }
    // The selection needs a thread of its own: it may wait for the held refresh, and only this
    // thread can release that. The async policy matters too, as a deferred task would not start
    // during the timed wait.
    auto select = std::async(std::launch::async, [] { Set(SLCP::kID_SetSelectedSong, 1); });
    // Without the order, the selection's own refresh ends at once; with it, it waits for the
    // held one, and this wait runs out.
    select.wait_for(std::chrono::milliseconds(500));
    // Release comes first, or the join would never return. Both threads have ended before the
    // lines are read, so the checks see the final state.
    hold.release();
    republish.join();
    select.get();
    Find(SLCP::kID_SongLine(0))->RemoveListener(&hold);
    // Checks the selection and the published lines separately, since an old refresh could leave
    // the selection right and its line wrong.
    EXPECT_EQ(SelectedNumbers(0, 0), (std::set<int>{1}));
    EXPECT_EQ(Fields(Line(1))[0], "1");
    EXPECT_EQ(Fields(Line(0))[0], "0");
}

TEST_F(SongListControlTest, CombineAndChannelLinkFollowTheSelection)
{
    // P1: four mono WAV songs, then four stereo ones.
    std::vector<TonehavenPlaylistRecord> songs;
    // Songs 0 to 3 get one channel and 4 to 7 get two, so the numbers in the cases decide the
    // channel mix.
    for (int i = 0; i < 8; ++i)
        songs.push_back(Song("c" + std::to_string(i), i < 4 ? 1 : 2));
    library->Add(0, 1, songs);
    Set(SLCP::kID_SelectedSongList, 1);
    // Three or four songs with equal channels may be combined; a single song or mono mixed with
    // stereo may not. Of these cases only the four mono songs may be linked: three mono songs are
    // too few, and four stereo songs have the wrong channels.
    const struct {
        std::vector<std::string> numbers;
        bool combine, link;
    } cases[] = {
        {{"0", "1", "2"}, true, false},
        {{"0", "1", "2", "3"}, true, true},
        {{"4", "5", "6", "7"}, true, false},
        {{"0"}, false, false},
        {{"3", "4"}, false, false},  // mono with stereo
    };
    for (const auto& c : cases) {
        // The -1 empties the selection. Without it the songs of the earlier cases would stay
        // selected, since the set below only adds.
        Set(SLCP::kID_SetSelectedSong, -1);
        std::vector<std::string> texts = c.numbers;
        Find(SLCP::kID_AddSelectedSongSet)->ReceiveStringSet(texts);
        EXPECT_EQ(SLCP::getSelectedRecordIDs().size(), c.numbers.size());
        EXPECT_EQ(SLCP::canCombineSelectedSongs(), c.combine) << c.numbers.size();
        EXPECT_EQ(SLCP::canChannelLinkSelectedSongs(), c.link) << c.numbers.size();
    }
}

TEST_F(SongListControlTest, HostileValuesChangeNothing)
{
    // A window of 2^31 - 1 lines creates lines only up to the songs plus the cap.
    Set(SLCP::kID_WindowSize, INT_MAX);
    // Lines count from 0, so with 100 songs the last one created has the index 100 + cap - 1, and
    // the next index must not exist.
    EXPECT_NE(Find(SLCP::kID_SongLine(100 + SLCP::kMaxLinesBeyondList - 1)), nullptr);
    EXPECT_EQ(Find(SLCP::kID_SongLine(100 + SLCP::kMaxLinesBeyondList)), nullptr);
    EXPECT_EQ(Fields(Line(99))[4], "song99");
    EXPECT_EQ(LineOffsetMax(), 0);
    // The count of lists can be set from the interface too, so its lines need the same limit, here
    // counted from the 4 real lists.
    Set(SLCP::kID_NumOfSongList, INT_MAX);
    EXPECT_EQ(Find(SLCP::kID_SongListLine(4 + SLCP::kMaxLinesBeyondList)), nullptr);
    Set(SLCP::kID_WindowSize, 10);

    // Offsets past the end read nothing and leave the lines.
    const std::string line0 = Line(0);
    SLCP::refreshSongs(1000000, 10);
    // Start and count are both the largest int, so their sum does not fit an int; the end of the
    // range cannot be formed by plain addition.
    SLCP::refreshSongs(INT_MAX, INT_MAX);
    SLCP::refreshSong(INT_MAX);
    EXPECT_EQ(Line(0), line0);

    // A set of a million texts: numbers, junk, huge and negative values.
    std::vector<std::string> texts;
    texts.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
        // Each fifth text is a valid number from 0 to 49. The others are numbers 0 to 6 with
        // blanks and letters around them, a value too large for 64 bits, negative numbers, and one
        // character three times. Where that character is a digit the text reads as 0 or as 111 to
        // 999, and of these only 0 exists among 100 songs.
        switch (i % 5) {
        case 0: texts.push_back(std::to_string((i / 5) % 50)); break;
        case 1: texts.push_back("  " + std::to_string(i % 7) + "abc"); break;
        case 2: texts.push_back("99999999999999999999"); break;
        case 3: texts.push_back("-" + std::to_string(i)); break;
        default: texts.push_back(std::string(3, char(i & 0x7f))); break;
        }
    }
    Find(SLCP::kID_AddSelectedSongSet)->ReceiveStringSet(texts);
    // The junk may add nothing new: texts that read as 0 to 6 name songs the valid numbers select
    // anyway.
    std::set<int> expected;
    for (int i = 0; i < 50; ++i)
        expected.insert(i);
    EXPECT_EQ(SelectedNumbers(0, 0), expected);

    // CurrentSong on an empty list, and on no list at all, does nothing.
    Set(SLCP::kID_SelectedSongList, 1);
    Set(SLCP::kID_CurrentSong, 0);
    EXPECT_EQ(library->current().first, nullptr);
    // There is no list 77, so the hooks return null and the module has no shown list at all when
    // the next command arrives.
    Set(SLCP::kID_SelectedSongList, 77);
    Set(SLCP::kID_CurrentSong, 3);
    EXPECT_EQ(library->current().first, nullptr);
    // From here the hooks give no disc lists, so even index 0 of that group leads to null.
    library->discGroup = false;
    Set(SLCP::kID_SelectedDiskPlayList, 0);
    Set(SLCP::kID_CurrentSong, 0);
    EXPECT_EQ(library->current().first, nullptr);
    EXPECT_TRUE(SLCP::getSelectedRecordIDs().empty());
}

}  // namespace

namespace {

// The library with its edits recorded instead of performed: what the module asks of it.
class RecordingLibrary : public songlisttest::Library {
public:
    using Library::Library;
    // Takes the list from a member the fixture sets, so no player or window has to exist.
    TonehavenPlaylist* currentPlaylist() const override { return current; }
    int currentGroupIndex() const override { return 0; }
    bool isAllSongsList(const TonehavenPlaylist* list) const override { return list == groups[0][0].get(); }
    bool moveSongs(TonehavenPlaylist& list, const std::set<Poco::UInt64>& ids, Poco::UInt64 position,
                   const std::string& key) override
    {
        // Written as key, list name, number of songs, position. The tests compare this text
        // exactly, so a change of its form means changing their tables.
        edits.push_back(key + " " + list.GetTableName() + " " + std::to_string(ids.size()) + " " + std::to_string(position));
        // Reports success although the table is untouched, so each case in a test starts from the
        // same rows.
        return true;
    }
    bool addSongs(TonehavenPlaylist* source, const std::set<Poco::UInt64>& ids, TonehavenPlaylist* target,
                  const std::string& key) override
    {
        // A null target is written as "-" so that a request without a list can still be recorded
        // and compared.
        edits.push_back(key + " " + (target ? target->GetTableName() : "-") + " " + std::to_string(ids.size()));
        return true;
    }
    bool removePlaylist(const std::string& name, const std::string& key) override
    {
        edits.push_back(key + " " + name);
        return true;
    }
    // The host's current playlist. It hides the function of the same name in the base class, which
    // returns the current song, so that one is not reachable by its plain name here.
    TonehavenPlaylist* current = nullptr;
    std::vector<std::string> edits;
};

// Like the fixture above, but with the recording library, no disc lists and the side bar's
// parameters as well, since removing a playlist is asked for there. Each test ends by comparing
// the recorded edits.
class SongListEditTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SLCP::setup();
        SideBarParameter::setup();
        library = std::make_unique<RecordingLibrary>(dir.path(), std::vector<std::string>{"P1", "P2"},
                                                     std::vector<std::string>{});
        // The two lists have different sizes, so a position computed from the wrong list would
        // show up: P1 ends at 11, the library at 13.
        library->Add(0, 0, "song", 12);
        library->Add(0, 1, "one", 10);
        library->current = library->groups[0][1].get();
        previous = SLCP::setHooks(library.get());
        SLCP::numOfSongListChanged();
        Set(SLCP::kID_WindowSize, 10);
        Set(SLCP::kID_SelectedSongList, 1);
    }
    void TearDown() override
    {
        SLCP::setHooks(previous);
        THParameterManager::deleteInstance();
        library.reset();
    }
    testsupport::TempDir dir;
    std::unique_ptr<RecordingLibrary> library;
    SLCP::Hooks* previous = nullptr;
};

// The position the move asks for, from the song number and the play-order sort, on 10 songs.
TEST_F(SongListEditTest, MovePositionsFollowThePlayOrderSort)
{
    // Positions are play orders starting at 1. Ascending, p gives p + 1, so 7 gives 8; descending,
    // it gives 10 - p + 1, so 7 gives 4. With -1 the songs go to the end of the view, which is 11
    // ascending and 1 descending. A p beyond the 10 songs counts as 10, so INT_MAX gives 11
    // without overflowing.
    const struct {
        int descending, p;
        const char* edit;
    } cases[] = {{0, 7, "Action_RearrangeSongs P1 2 8"}, {1, 7, "Action_RearrangeSongs P1 2 4"},
                 {0, -1, "Action_RearrangeSongs P1 2 11"}, {1, -1, "Action_RearrangeSongs P1 2 1"},
                 {0, 0, "Action_RearrangeSongs P1 2 1"}, {1, 10, "Action_RearrangeSongs P1 2 1"},
                 {0, INT_MAX, "Action_RearrangeSongs P1 2 11"}};
    for (const auto& c : cases) {
        library->edits.clear();
        Set(SLCP::kID_SortByPlayOrder, c.descending);
        // Set replaces the selection and Add extends it, so songs 1 and 2 are selected, which is
        // the 2 in every expected edit.
        Set(SLCP::kID_SetSelectedSong, 1);
        Set(SLCP::kID_AddSelectedSong, 2);
        Set(SLCP::kID_MoveSelectedSong, c.p);
        EXPECT_EQ(library->edits, std::vector<std::string>{c.edit}) << c.descending << " " << c.p;
    }
    // Refused: another sort, an empty selection, the all-songs list, a search leaving one row.
    library->edits.clear();
    Set(SLCP::kID_SortByGenre, 0);
    Set(SLCP::kID_MoveSelectedSong, 3);
    // Each refusal is tested alone: the play-order sort is restored first, so that only the empty
    // selection can stop the next move.
    Set(SLCP::kID_SortByPlayOrder, 0);
    Set(SLCP::kID_SetSelectedSong, -1);
    Set(SLCP::kID_MoveSelectedSong, 3);
    Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue("one1"));  // one row in view
    Set(SLCP::kID_AddSelectedSong, 0);
    Set(SLCP::kID_MoveSelectedSong, 3);
    // Clearing the keyword brings all rows back, so the last move is refused for its list and not
    // for the search.
    Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(""));
    Set(SLCP::kID_SelectedSongList, 0);
    Set(SLCP::kID_SortByPlayOrder, 0);
    Set(SLCP::kID_AddSelectedSong, 1);
    Set(SLCP::kID_MoveSelectedSong, 3);
    EXPECT_EQ(library->edits, std::vector<std::string>{});
}

// Hostile requests: a megabyte keyword, bytes that are not UTF-8, the largest indexes.
TEST_F(SongListEditTest, HostileRequestsChangeNothing)
{
    Set(SLCP::kID_SetSelectedSong, 0);
    // Both characters are wildcards in an SQL LIKE pattern and would match all ten songs. Taken
    // literally they occur in no song, so the count must be 0.
    for (const std::string& keyword : {std::string(1 << 20, '%'), std::string("_")}) {
        Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(keyword.c_str()));
        EXPECT_EQ(Get(SLCP::kID_NumOfSong), 0);
    }
    Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue("\xff\xfe\xc3"));
    // Checks the table and not the view: whatever such a keyword finds, the ten records must still
    // be there.
    EXPECT_EQ(library->groups[0][1]->GetNumRecords(), 10u);
    Find(SLCP::kID_SearchKeyword)->SetValue(ParameterValue(""));
    EXPECT_EQ(Get(SLCP::kID_NumOfSong), 10);
    // Index 0 is the library itself, which cannot be removed, and with P1 and P2 at 1 and 2 the
    // index 3 is the first one past the end.
    for (int n : {0, 3, INT_MAX})
        Set(SideBarParameter::kID_RemovePlaylist, n);
    for (int n : {2, INT_MAX})
        Set(SLCP::kID_AddToPlaylist, n);
    EXPECT_EQ(library->edits, std::vector<std::string>{});
    // Valid requests at the end show that the ones above were refused for their values. The two
    // commands number the lists differently: P2 is 2 for the removal but 1 for the addition. The
    // final 1 is the song selected at the start, which the searches left selected.
    Set(SideBarParameter::kID_RemovePlaylist, 2);
    Set(SLCP::kID_AddToPlaylist, 1);
    EXPECT_EQ(library->edits, (std::vector<std::string>{"Action_RemovePlaylist P2", "Action_AddAudioFiles P2 1"}));
}

}  // namespace
