// The song list bar: split names and join rules as plain functions; a new project's songs,
// splitting limits, joining, the previous/next song positions and the end marker that follows
// a growing take; boundary drags, title edits and the first/last song limits driven with real
// mouse and key events, each written into a real project document with its undo points; a
// snapshot at two zoom levels; tiny bars and takes; and random split/join/drag/undo/redo runs
// checked step by step against a plain model of the list.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "MouseGestures.h"
#include "VelnaDocument.h"
#include "gui/controls/SongListBar.h"
#include "gui/controls/TimeScaleBar.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_velna_gui_song_list_bar {

namespace {

using namespace testsupport::gui;
using Velna::SongListBar;
using Velna::TimeScaleBar;

// Samples in one second, as a 64-bit value so that products with seconds stay 64 bits wide: in 32
// bits they would overflow from 761 seconds on. It is a multiple of 8, so whole seconds are too,
// which matters because dragged boundaries move in steps of 8 samples.
constexpr int64_t kRate = 2822400;

// The track view's part: the ruler, the take's length and the undo points.
struct Panel : SongListBar::Owner {
    const TimeScaleBar& getTimeScaleBar() const override { return ruler; }
    int64_t getSoundLength() const override { return length; }
    void makeUndoPoint() override {
        // Counted before the document is looked at, so requests are seen even when the document
        // finds nothing new to store.
        ++undoRequests;
        if (doc) doc->makeUndoPoint();
    }
    TimeScaleBar ruler;
    int64_t length = 0;
    int undoRequests = 0;
    // Not owned; SetUp points it at the fixture's document, and until then requests are just
    // counted.
    VelnaDocument* doc = nullptr;
};

// The main component's part: every change goes into the document.
struct Main : SongListBar::Listener {
    void songListChanged(const SongListBar::SongList* list) override {
        ++changes;
        // Each reported change replaces the document's whole list, but takes no undo point. Those
        // come separately through the owner's makeUndoPoint, or from the test itself.
        if (doc) doc->setSongList(*list);
    }
    void playBackRangeChanged(int64_t begin, int64_t end) override { ranges.push_back({begin, end}); }
    VelnaDocument* doc = nullptr;
    int changes = 0;
    std::vector<std::pair<int64_t, int64_t>> ranges;
};

// The common form in which the bar, the document and the plain model are compared, each turned
// into a list of titles and positions.
struct Entry {
    juce::String title;
    int64_t position;
    bool operator==(const Entry& o) const { return title == o.title && position == o.position; }
};

std::vector<Entry> entriesOf(const SongListBar& bar) {
    std::vector<Entry> out;
    // The end marker gets a fixed title here and in the document's version below, so the two lists
    // compare equal whatever name the marker carries in either.
    for (auto* s : bar.getSongList()) out.push_back({s->isSentinel() ? "<end>" : s->getTitle(), s->getPosition()});
    return out;
}

std::vector<Entry> entriesOf(const VelnaDocument& doc) {
    std::vector<Entry> out;
    const auto& list = doc.getSongList();
    // The document's entries are not asked whether they are the end marker; the last one is taken
    // for it. An empty list gives an empty result.
    for (size_t i = 0; i < list.size(); ++i)
        out.push_back({i + 1 == list.size() ? juce::String("<end>") : list[i]->name, list[i]->position});
    return out;
}

std::string show(const std::vector<Entry>& e) {
    std::string s;
    // Every entry ends with a space, the last one too, which is why the expected strings in the
    // tests do.
    for (auto& x : e) s += x.title.toStdString() + "@" + std::to_string(x.position) + " ";
    return s;
}

class SongListBarTest : public GuiFixture {
protected:
    // Ruler and bar get the same rate and the same width of 1000 pixels, because the bar places
    // its songs by the ruler and the tests compute pixel positions from both.
    void SetUp() override {
        GuiFixture::SetUp();
        doc = std::make_unique<VelnaDocument>(juce::String(dir.path()), "bar", "DSD", 2, "", 0, int(kRate));
        panel.doc = doc.get();
        main.doc = doc.get();
        panel.ruler.setSampleRate(int(kRate));
        panel.ruler.setSize(1000, 30);
        bar.setSampleRate(int(kRate));
        bar.setSize(1000, 20);
        bar.addListener(&main);
    }
    void TearDown() override {
        // Just some tests put the bar on the desktop. It is taken off here while the fixture is
        // still complete, before the base class cleans up.
        if (bar.isOnDesktop()) bar.removeFromDesktop();
        GuiFixture::TearDown();
    }
    // spp is the number of samples in one pixel, so kRate / 10 gives 10 pixels a second. The ruler
    // is changed first, since relocateSongs computes the song bounds from it and would otherwise
    // use the old scale.
    void scale(int spp, int64_t begin = 0) {
        panel.ruler.setBeginSample(begin);
        panel.ruler.setScale_internal(spp, 0, TimeScaleBar::relocateToLeft);
        bar.relocateSongs();
    }
    // A project with songs starting at these seconds over a take of `seconds`, saved.
    void project(int64_t seconds, std::initializer_list<int64_t> starts) {
        // The length has to be set before soundLengthChanged, which moves the end marker to it.
        // The splits come after that, because a split needs room before the end. A start of 0
        // stands for the first song, which setInitialSong already made, and is skipped.
        panel.length = seconds * kRate;
        bar.setInitialSong();
        bar.soundLengthChanged(true);
        for (int64_t s : starts)
            if (s > 0) bar.split(s * kRate);
        ASSERT_TRUE(doc->save());
        // Ranges reported while the project was being built are dropped, so a test sees those of
        // its own actions.
        main.ranges.clear();
    }
    juce::Point<int> leftEdgeOf(int index) {
        // Three pixels inside the song is close enough to its edge for a press to grab the
        // boundary; 10 is half the bar's height.
        return {bar.getEntry(index)->getSongBounds().getX() + 3, 10};
    }
    juce::Point<int> rightEdgeOf(int index) {
        const auto b = bar.getEntry(index)->getSongBounds();
        return {b.getRight() - 3, 10};
    }

    // Members are destroyed in reverse order, so the bar goes first, before the panel and the
    // listener it points to, and the folder goes last, after the document that lives in it.
    testsupport::TempDir dir;
    std::unique_ptr<VelnaDocument> doc;
    Panel panel;
    Main main;
    SongListBar bar{&panel};
};

TEST(SongListRules, SplitNamesAndTheJoinRule) {
    // The lists stand for titles already in use: a number found there is skipped, so "Song 02"
    // gives "Song 04" once Song 03 exists, and "Take.2" gives "Take.4".
    const juce::StringArray none, withSong03{"Song 01", "Song 02", "Song 03"}, takes{"Take.2", "Take.3"};
    // After "Song " the number is raised and padded to two digits, 7 to 08 and 99 to 100. Other
    // titles count after their last dot, "a.b.7" to "a.b.8", and text there that is no number is
    // replaced, "Live.take" to "Live.1". A number too large to count up is no number either: the
    // long Song title gets ".1" added, and the long Take suffix is replaced by 1.
    struct Row {
        const char* previous;
        const juce::StringArray& existing;
        const char* name;
    } rows[] = {
        {"", none, "Song 01"},         {"Song 02", none, "Song 03"},     {"Song 02", withSong03, "Song 04"},
        {"Song 99", none, "Song 100"}, {"Song 7", none, "Song 08"},      {"Song  5 ", none, "Song 06"},
        {"Intro", none, "Intro.1"},    {"Take.2", none, "Take.3"},       {"Take.2", takes, "Take.4"},
        {"Live.take", none, "Live.1"}, {"Songbird", none, "Songbird.1"}, {"Song", none, "Song.1"},
        {"a.b.7", none, "a.b.8"},      {"x.", none, "x.1"},              {".5", none, ".6"},
        {"Song 99999999999999999999", none, "Song 99999999999999999999.1"},
        {"Take.99999999999999", none, "Take.1"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SongListBar::createSplitName(juce::String::fromUTF8(r.previous), r.existing), r.name) << r.previous;

    // Joining needs one run of more than one selected song.
    using V = std::vector<bool>;
    EXPECT_FALSE(SongListBar::computeCanJoin(V{}));
    EXPECT_FALSE(SongListBar::computeCanJoin(V{false, true, false}));
    EXPECT_TRUE(SongListBar::computeCanJoin(V{false, true, true, false}));
    EXPECT_TRUE(SongListBar::computeCanJoin(V{true, true, true}));
    EXPECT_FALSE(SongListBar::computeCanJoin(V{false, true, true, false, true}));  // 2, 3 and 5
    EXPECT_FALSE(SongListBar::computeCanJoin(V{true, false, true}));
}

TEST_F(SongListBarTest, NewProjectSplitsAndNames) {
    bar.setInitialSong();
    // A project has two entries from the start, the first song and the end marker, both at 0 while
    // nothing is recorded.
    ASSERT_EQ(bar.getNumEntries(), 2);
    EXPECT_EQ(show(entriesOf(bar)), "Song 01@0 <end>@0 ");
    EXPECT_EQ(show(entriesOf(*doc)), "Song 01@0 <end>@0 ");
    // The end marker follows the growing take while nothing moved it.
    for (int64_t s = 1; s <= 60; ++s) {
        panel.length = s * kRate;
        // The bar has to follow at every step; the flag is true for the last one alone, after
        // which the document is compared too.
        bar.soundLengthChanged(s == 60);
        EXPECT_EQ(bar.getEndSample(), s * kRate);
    }
    EXPECT_EQ(show(entriesOf(*doc)), "Song 01@0 <end>@169344000 ");
    bar.split(10 * kRate);
    bar.split(30 * kRate);
    EXPECT_EQ(show(entriesOf(bar)), "Song 01@0 Song 02@28224000 Song 03@84672000 <end>@169344000 ");
    bar.split(20 * kRate);  // inside Song 02, Song 03 exists
    // The split at 20 s falls into Song 02, which runs from 10 to 30 s. The next number, 03, is
    // taken, so the new song is 04 although it stands before Song 03.
    EXPECT_EQ(bar.getEntry(2)->getTitle(), "Song 04");
    EXPECT_EQ(entriesOf(*doc), entriesOf(bar));
    EXPECT_EQ(bar.getFirstSong(), bar.getEntry(0));
    // Index 3 and not 4: the last entry in the list is the end marker, which does not count as a
    // song.
    EXPECT_EQ(bar.getLastSong(), bar.getEntry(3));
}

TEST_F(SongListBarTest, SplitLimits) {
    project(60, {0, 10});
    struct Row {
        double seconds;
        // A split needs a full second on both sides: 10.5 is half a second after the boundary at
        // 10 and is refused, 11.0 is just enough. Recording lifts the limit after the point, so
        // 59.5 and 9.5 are allowed, but not the one before it, so 0.5 stays refused. Points
        // outside the take are refused either way.
        bool recording, allowed;
    } rows[] = {
        {10.5, false, false}, {11.0, false, true},  {59.5, false, false}, {59.5, true, true},
        {59.0, false, true},  {0.5, true, false},   {-1.0, true, false},  {61.0, false, false},
        {60.0, false, false}, {9.5, false, false},  {9.5, true, true},
    };
    for (const Row& r : rows)
        EXPECT_EQ(bar.canSplit(int64_t(r.seconds * kRate), r.recording), r.allowed) << r.seconds << " " << r.recording;
}

TEST_F(SongListBarTest, JoinKeepsEachRunsFirstSong) {
    project(60, {0, 10, 20, 30, 40});  // five songs
    for (int i : {1, 2, 4}) bar.setSelected(i, true);
    EXPECT_FALSE(bar.canJoinSongs());
    // canJoinSongs is false because the selection is in two pieces, but join still works on each
    // piece: Song 03 goes into Song 02, and Song 05, selected alone, stays as it is.
    bar.join();
    EXPECT_EQ(show(entriesOf(bar)),
              "Song 01@0 Song 02@28224000 Song 04@84672000 Song 05@112896000 <end>@169344000 ");
    EXPECT_EQ(bar.getEntry(1)->getDuration(), 20 * kRate);
    EXPECT_EQ(entriesOf(*doc), entriesOf(bar));
    EXPECT_FALSE(bar.canJoinSongs());  // Song 02 and Song 05 stay selected, apart
    // The indices have moved up after the join: 2 is now Song 04. With it Songs 02, 04 and 05 form
    // one run; without Song 02 there are still two neighbours, and without Song 05 just one song
    // is left.
    bar.setSelected(2, true);
    EXPECT_TRUE(bar.canJoinSongs());
    bar.setSelected(1, false);
    EXPECT_TRUE(bar.canJoinSongs());
    bar.setSelected(3, false);
    EXPECT_FALSE(bar.canJoinSongs());
}

TEST_F(SongListBarTest, PreviousAndNextSongPositions) {
    project(60, {0, 10, 20});
    bar.setStartOfFirstSong(0);  // not strictly inside the first song: nothing
    bar.setStartOfFirstSong(10 * kRate);
    EXPECT_EQ(bar.getBeginSample(), 0);
    // Eight samples short of 5 s, 14112000 - 8 = 14111992, so that the first song starts neither
    // at zero nor on a whole second.
    bar.setStartOfFirstSong(5 * kRate - 8);
    bar.setEndOfLastSong(50 * kRate);
    ASSERT_EQ(show(entriesOf(bar)), "Song 01@14111992 Song 02@28224000 Song 03@56448000 <end>@141120000 ");
    const int64_t s = kRate;
    // Standing exactly on a start, the previous position is the start before it: 20 s gives 10 s.
    // Half a second into a song it is that song's own start, unless back is set, which goes one
    // song further. Before the first song, or at its start, it is the first song's start, since
    // nothing lies before that.
    struct Row {
        int64_t p;
        bool back;
        int64_t prev, next;
    } rows[] = {
        {0, false, 14111992, 14111992},
        {14111992, false, 14111992, 28224000},
        {10 * s, false, 14111992, 20 * s},
        {10 * s + s / 2, false, 10 * s, 20 * s},
        {10 * s + s / 2, true, 14111992, 20 * s},
        {20 * s, false, 10 * s, -1},
        {30 * s, false, 20 * s, -1},  // inside the last song: no next song
        {55 * s, false, 50 * s, 60 * s},  // inside the end marker's range: the take's end
        {50 * s, false, 20 * s, 60 * s},
        {60 * s, false, 60 * s, 60 * s},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(bar.prevSongPos(r.p, r.back), r.prev) << r.p << " " << r.back;
        EXPECT_EQ(bar.nextSongPos(r.p), r.next) << r.p;
    }
    // The moved end marker no longer follows the take.
    panel.length = 70 * s;
    bar.soundLengthChanged(true);
    // The marker was set to 50 s by hand, so a take that has grown to 70 s leaves it there, and 55
    // s no longer belongs to the last song.
    EXPECT_EQ(bar.getEndSample(), 50 * s);
    EXPECT_FALSE(bar.isIncludedLastSong(55 * s));
    EXPECT_TRUE(bar.isIncludedLastSong(49 * s));
}

TEST_F(SongListBarTest, FirstAndLastSongLimitsTakeUndoPoints) {
    project(60, {0, 10, 30});
    // Building the project may have stored states of its own, so the test counts from here.
    const int snapshots = doc->numUndoSnapshots();
    bar.setStartOfFirstSong(2 * kRate);
    bar.setEndOfLastSong(50 * kRate);
    bar.setEndOfLastSong(55 * kRate);  // beyond the moved end: refused
    EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 2);
    EXPECT_EQ(panel.undoRequests, 2);
    ASSERT_EQ(main.ranges.size(), 2u);
    // The first report still ends at 60 s, because the end marker was not moved until the second
    // call.
    EXPECT_EQ(main.ranges[0], std::make_pair(2 * kRate, 60 * kRate));
    EXPECT_EQ(main.ranges[1], std::make_pair(2 * kRate, 50 * kRate));
    EXPECT_EQ(show(entriesOf(*doc)), "Song 01@5644800 Song 02@28224000 Song 03@84672000 <end>@141120000 ");
    doc->undo();
    // Undo changes the document alone. The bar keeps showing the old list until the document's
    // songs are handed back to it. One step takes back the end at 50 s, so the marker is at 60 s
    // again.
    bar.setDocSongList(doc->getSongList());
    EXPECT_EQ(bar.getEndSample(), 60 * kRate);
}

TEST_F(SongListBarTest, BoundaryDragsKeepOneSecondAnd22Pixels) {
    // The bar is shown on the desktop, because the drags below are made with real mouse events.
    bar.addToDesktop(0);
    bar.setVisible(true);
    project(60, {0, 10, 30});
    scale(int(kRate / 10));  // 10 px a second: the 22-pixel rule binds first
    const int snapshots = doc->numUndoSnapshots();
    // The last move asks for a boundary left of the bar. Song 01 stops at 22 pixels, which at 10
    // pixels a second are 2.2 s. Both moves belong to one drag and take one undo point.
    pressMoveRelease(bar, leftEdgeOf(1), {{60, 10}, {-50, 10}});
    EXPECT_EQ(bar.getEntry(0)->getDuration(), 22 * kRate / 10);
    EXPECT_EQ(bar.getEntry(0)->getSongBounds().getWidth(), 22);
    EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 1);
    EXPECT_EQ(entriesOf(*doc), entriesOf(bar));
    pressMoveRelease(bar, rightEdgeOf(0), {{900, 10}});  // song 2 is 278 px wide
    // The right edge of Song 01 and the left edge of Song 02 are the same boundary, so this drag
    // squeezes Song 02 from the other side, to the same 22 pixels.
    EXPECT_EQ(bar.getEntry(1)->getDuration(), 22 * kRate / 10);
    EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 2);
    EXPECT_TRUE(main.ranges.empty());

    // At 100 px a second one second binds first.
    scale(int(kRate / 100), 25 * kRate);  // from 25 s: Song 02 at 280 px, Song 03 at 500 px
    const int64_t before = bar.getEntry(1)->getPosition();
    // Song 03 starts at 500 pixels and is pulled far past the start of Song 02 at 280. It stops
    // 100 pixels, one second, after that start; Song 02's own position must not give way.
    pressMoveRelease(bar, leftEdgeOf(2), {{20, 10}});
    EXPECT_EQ(bar.getEntry(1)->getDuration(), kRate);
    EXPECT_EQ(bar.getEntry(1)->getPosition(), before);
    // A press and release without a move changes nothing and takes no undo point.
    const int requests = panel.undoRequests;
    pressMoveRelease(bar, leftEdgeOf(2), {});
    EXPECT_EQ(panel.undoRequests, requests);
    for (auto* s : bar.getSongList()) {
        if (!s->isSentinel()) {
            EXPECT_GE(s->getDuration(), kRate);
        }
    }
}

TEST_F(SongListBarTest, DraggingTheOuterEdgesReportsThePlaybackRange) {
    bar.addToDesktop(0);
    bar.setVisible(true);
    project(60, {0, 10, 30});
    scale(int(kRate / 10));
    pressMoveRelease(bar, leftEdgeOf(0), {{23, 10}, {53, 10}});  // mode 1: the first song's start
    // One range for each of the two moves at least: the playback range is reported while the mouse
    // is still down, not just on release.
    ASSERT_GE(main.ranges.size(), 2u);
    // The press is at x 3 and the last move at x 53, so the start moved by 50 pixels, which are 5
    // s.
    EXPECT_EQ(main.ranges.back(), std::make_pair(5 * kRate, 60 * kRate));
    EXPECT_EQ(bar.getBeginSample(), 5 * kRate);
    main.ranges.clear();
    const auto r = rightEdgeOf(2);  // mode 2: the last song's end
    pressMoveRelease(bar, r, {{r.x - 100, 10}});
    ASSERT_FALSE(main.ranges.empty());
    // A hundred pixels to the left are 10 s, so the end goes from 60 to 50 s, and the start of the
    // earlier drag remains in the reported pair.
    EXPECT_EQ(main.ranges.back(), std::make_pair(5 * kRate, 50 * kRate));
    EXPECT_EQ(bar.getEndSample(), 50 * kRate);
    EXPECT_EQ(show(entriesOf(*doc)), show(entriesOf(bar)));
    // The moved end stays where it is while the take grows.
    panel.length = 61 * kRate;
    bar.soundLengthChanged(true);
    EXPECT_EQ(bar.getEndSample(), 50 * kRate);
    main.ranges.clear();
    pressMoveRelease(bar, rightEdgeOf(0), {{rightEdgeOf(0).x - 20, 10}});  // an inner boundary
    EXPECT_TRUE(main.ranges.empty());
}

TEST_F(SongListBarTest, TitlesAreEditedWithUndoPointsAndMaySame) {
    bar.addToDesktop(0);
    bar.setVisible(true);
    project(60, {0, 10, 30});
    scale(int(kRate / 10));
    const int snapshots = doc->numUndoSnapshots();
    // The assertions leave just this helper when they fail. They are there because the lines after
    // them use the label and the editor.
    auto edit = [&](int index, const juce::String& text) {
        auto* label = bar.getEntry(index)->getTitleLabel();
        ASSERT_NE(label, nullptr);
        click(*label);
        ASSERT_TRUE(label->isBeingEdited());
        EXPECT_TRUE(bar.getEntry(index)->isSelected());
        auto* editor = label->getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        focus(*editor);
        // The old title is selected first, so typing replaces it instead of adding to it.
        editor->selectAll();
        typeText(text, editor);
        EXPECT_EQ(editor->getText(), text);
        pressKey(juce::KeyPress(juce::KeyPress::returnKey), editor);
        // The editor hands the return key over through a posted message.
        EXPECT_TRUE(runTurnsUntil([&] { return !label->isBeingEdited(); }));
    };
    edit(1, juce::CharPointer_UTF8("Ballade \xc3\xa0 la lune"));
    EXPECT_EQ(doc->getSongList()[1]->name, juce::String(juce::CharPointer_UTF8("Ballade \xc3\xa0 la lune")));
    EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 1);
    edit(2, "Song 01");  // a title that exists already is kept
    EXPECT_EQ(bar.getEntry(2)->getTitle(), "Song 01");
    EXPECT_EQ(doc->getSongList()[2]->name, "Song 01");
    EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 2);
    // Opening the title of the other song selected that one and released this one, as a plain
    // click would.
    EXPECT_FALSE(bar.getEntry(1)->isSelected());
    // After editing, the next press on the song's body selects it instead of toggling.
    const auto b = bar.getEntry(2)->getSongBounds();
    // Thirty pixels from the right edge is well away from the boundary, so the press counts as a
    // click on the song and not as a drag. The second press shows the normal toggling again.
    pressMoveRelease(bar, {b.getRight() - 30, 10}, {});
    EXPECT_TRUE(bar.getEntry(2)->isSelected());
    pressMoveRelease(bar, {b.getRight() - 30, 10}, {});
    EXPECT_FALSE(bar.getEntry(2)->isSelected());
    // Shift keeps the others selected; a plain press does not.
    pressMoveRelease(bar, {b.getRight() - 30, 10}, {});
    // With shift held, Song 02 joins the selected Song 03, which makes two neighbours and so a
    // selection that can be joined.
    pressMoveRelease(bar, {bar.getEntry(1)->getSongBounds().getRight() - 30, 10}, {},
                     juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE(bar.getEntry(2)->isSelected());
    EXPECT_TRUE(bar.canJoinSongs());
    bar.setRecMode(true);  // no clicks while recording
    pressMoveRelease(bar, {bar.getEntry(0)->getSongBounds().getRight() - 30, 10}, {});
    // While recording, the plain press that would otherwise select this song has no effect.
    EXPECT_FALSE(bar.getEntry(0)->isSelected());
}

TEST_F(SongListBarTest, FiveSongsAtTwoZoomLevels) {
    project(100, {0, 10, 30, 55, 80});
    // The end marker is moved five seconds before the end of the take, so that the picture also
    // shows the ground behind it.
    bar.setEndOfLastSong(95 * kRate);
    bar.setSelected(2, true);
    const juce::Colour line(0xFFBFBFBF), body(0xFFE6E6E6), chosen(0xFF487D99), ground(0xFF565656);
    scale(int(kRate / 10));  // 10 px a second
    juce::Image image = snapshot(bar, "five-songs-10px");
    struct Probe {
        int x;
        juce::Colour colour;
    };
    // Each boundary is one pixel of line colour: at 10 pixels a second Song 03 starts at 300,
    // where 299 is still the song before and 302 already the selected colour. The end at 95 s has
    // no line: 949 is song and 950 is ground.
    for (const Probe& p : {Probe{0, line}, Probe{2, body}, Probe{99, body}, Probe{100, line}, Probe{102, body},
                           Probe{299, body}, Probe{300, line}, Probe{302, chosen}, Probe{549, chosen},
                           Probe{550, line}, Probe{552, body}, Probe{800, line}, Probe{949, body},
                           Probe{950, ground}, Probe{999, ground}})
        EXPECT_EQ(probe(image, p.x, 7), p.colour) << "10 px/s at x " << p.x;
    scale(int(kRate / 20), 20 * kRate);  // 20 px a second from 20 s
    image = snapshot(bar, "five-songs-20px");
    // The view starts at 20 s, so the boundary at 30 s is at (30 - 20) * 20 = 200 and the one at
    // 55 s at 700. The next one, at 80 s, would be at 1200, outside the bar.
    for (const Probe& p : {Probe{199, body}, Probe{200, line}, Probe{202, chosen}, Probe{699, chosen},
                           Probe{700, line}, Probe{702, body}, Probe{999, body}})
        EXPECT_EQ(probe(image, p.x, 7), p.colour) << "20 px/s at x " << p.x;
    // Song 02 starts at 10 s, which is 200 pixels left of the view. getSongBounds keeps that true
    // edge, while the component itself is placed at -100.
    EXPECT_EQ(bar.getEntry(1)->getSongBounds().getX(), -200);
    EXPECT_EQ(bar.getEntry(1)->getX(), -100);
}

TEST_F(SongListBarTest, TinyBarsAndTakes) {
    for (int width : {0, 1}) {
        for (int64_t take : {int64_t(0), int64_t(8)}) {
            // This bar shares the fixture's panel but has no listener, so its edits do not replace
            // the list in the document.
            SongListBar tiny(&panel);
            tiny.setSampleRate(int(kRate));
            tiny.setSize(width, 20);
            panel.ruler.setSize(width, 30);
            panel.ruler.fitScale(false, take);
            panel.length = take;
            tiny.setInitialSong();
            tiny.soundLengthChanged(true);
            EXPECT_EQ(tiny.getNumEntries(), 2);
            // One position before the take, its start, one inside that is no multiple of 8, its
            // end and one past it. A take of 8 samples is far shorter than a second, so none of
            // them can be split.
            for (int64_t p : {int64_t(-8), int64_t(0), int64_t(4), take, take + 8}) {
                EXPECT_FALSE(tiny.canSplit(p, false));
                EXPECT_FALSE(tiny.canSplit(p, true));
                // The results are not looked at: in takes this small the calls just have to return
                // and leave a usable list.
                tiny.prevSongPos(p, true);
                tiny.nextSongPos(p);
                tiny.setStartOfFirstSong(p);
                tiny.setEndOfLastSong(p);
            }
            auto* first = tiny.getEntry(0);
            for (bool left : {true, false}) {
                // The drag is driven directly, without mouse events, because a bar 0 or 1 pixels
                // wide has no edge to press on.
                ASSERT_TRUE(first->beginDrag(left));
                first->dragTo(-30);
                first->dragTo(30);
                first->endDrag();
            }
            tiny.setSelected(0, true);
            // A single selected song has no neighbour to join, so both entries stay.
            tiny.join();
            (void)snapshot(tiny, "tiny");
            EXPECT_EQ(tiny.getNumEntries(), 2);
            EXPECT_GE(tiny.getEntry(0)->getPosition(), 0);
            tiny.clear();
            tiny.sort();  // an empty list gets its end marker back
            EXPECT_EQ(tiny.getNumEntries(), 1);
            EXPECT_TRUE(tiny.getEntry(0)->isSentinel());
        }
    }
}

// ---- random runs against a plain model --------------------------------------------------

struct Model {
    // What one undo step restores: the songs and the end marker. The marker is kept apart, so the
    // code that splits and joins handles songs alone.
    struct State {
        std::vector<Entry> songs;  // without the end marker
        int64_t end = 0;
        bool operator==(const State& o) const { return songs == o.songs && end == o.end; }
    };
    // Fixed for the whole run: the take's length, the samples in a pixel and the samples in a
    // second, which is the shortest song allowed.
    int64_t length, spp, second;
    State now;
    // Holds the first state from the start, so it is never empty when point looks at it; at is the
    // index of the state last stored or restored.
    std::vector<State> history;
    size_t at = 0;

    std::vector<Entry> entries() const {
        auto e = now.songs;
        e.push_back({"<end>", now.end});
        return e;
    }
    // The index one past the last song means the end marker, so a boundary can be handled the same
    // way whichever of the two it belongs to.
    int64_t positionOf(size_t i) const { return i < now.songs.size() ? now.songs[i].position : now.end; }
    // A song ends where the next entry starts, for the last song at the marker. The marker's own
    // range runs to the end of the take.
    int64_t endOf(size_t i) const { return i + 1 <= now.songs.size() ? positionOf(i + 1) : length; }
    // Both edges are turned into pixels before subtracting, because that is how the width comes
    // out on screen: with 10 samples a pixel, 5 to 14 is 1 - 0 = 1 pixel wide, while 9 / 10 would
    // give 0.
    int64_t widthOf(size_t i) const { return endOf(i) / spp - positionOf(i) / spp; }
    void point() {
        // An edit that changed nothing stores no state. Otherwise whatever could still be redone
        // is cut off first: with four states and at = 1, two are kept, the new one becomes the
        // third and at becomes 2.
        if (history[at] == now) return;
        history.resize(at + 1);
        history.push_back(now);
        ++at;
    }
    // The first range that contains the point decides. A point exactly on a boundary falls into
    // the range that ends there, has no room after it and is refused. The last condition keeps
    // splits out of the stretch behind the end marker.
    bool canSplit(int64_t p) const {
        for (size_t i = 0; i <= now.songs.size(); ++i)
            if (positionOf(i) <= p && p <= endOf(i))
                return p - positionOf(i) >= second && endOf(i) - p >= second && i < now.songs.size() + 1 &&
                       p <= now.end;
        return false;
    }
    void split(int64_t p) {
        size_t i = 0;
        while (i < now.songs.size() && now.songs[i].position <= p) ++i;
        juce::StringArray titles;
        for (auto& s : now.songs) titles.add(s.title);
        titles.add("---");
        // The name follows the song being split, the last one that starts at or before p, and
        // avoids all titles in the list.
        const juce::String name = SongListBar::createSplitName(i > 0 ? now.songs[i - 1].title : "", titles);
        now.songs.insert(now.songs.begin() + long(i), Entry{name, p});
    }
    void join(const std::vector<bool>& selected) {
        std::vector<Entry> kept;
        // A song disappears if both it and the one before it are selected, so the first of each
        // run stays: of four songs with the first, second and fourth selected, just the second
        // goes. The positions of the others and the end do not change.
        for (size_t i = 0; i < now.songs.size(); ++i)
            if (!(selected[i] && i > 0 && selected[i - 1])) kept.push_back(now.songs[i]);
        now.songs = kept;
    }
    // The boundary before entry k (a song, or the end marker when k is the number of songs).
    void drag(size_t k, int64_t dx) {
        const bool hasPrevious = k > 0, nextIsEnd = k == now.songs.size();
        // The song on the left keeps at least 22 pixels: at a width of 30 the boundary can go 8 to
        // the left. A song that is already narrower pushes the boundary to the right.
        if (hasPrevious) dx = std::max<int64_t>(dx, 22 - widthOf(k - 1));
        // The song on the right has the same minimum, but the end marker may go up to the end of
        // the take. This limit comes second and wins: between two songs of 8 pixels each the first
        // one asks for +14, this one turns that into -14, and the one-second limits below then
        // bring the boundary back.
        if (dx > widthOf(k) - 22) dx = nextIsEnd ? std::min(dx, widthOf(k)) : widthOf(k) - 22;
        int64_t delta = dx * spp;
        // Rounds down to a multiple of 8, below zero as well: -5 becomes -8. The added 8 is needed
        // because % gives a negative remainder for a negative number.
        delta -= ((delta % 8) + 8) % 8;
        if (hasPrevious) {
            const int64_t previous = positionOf(k) - positionOf(k - 1);
            delta = std::max(delta, -previous);
            // The time limits work on samples and follow the pixel limits, so a song keeps its
            // full second even where the 22 pixels cannot be had on both sides.
            if (previous + delta < second) delta = second - previous;
        }
        delta = std::max(delta, -positionOf(k));
        const int64_t next = endOf(k) - positionOf(k);
        if (!nextIsEnd && next - delta < second) delta = next - second;
        (nextIsEnd ? now.end : now.songs[k].position) += delta;
    }
};

TEST_F(SongListBarTest, RandomEditsMatchAPlainModel) {
    const int64_t seconds = 120;
    project(seconds, {0});
    scale(int(seconds * kRate / 1000));  // 8.3 px a second: both drag limits come into play
    Model model{seconds * kRate, seconds * kRate / 1000, kRate, {}, {}, 0};
    model.now.songs = {{"Song 01", 0}};
    model.now.end = seconds * kRate;
    // The saved project is the oldest state, so at 0 the document must have nothing to undo
    // either.
    model.history = {model.now};
    ASSERT_EQ(entriesOf(bar), model.entries());

    // A fixed seed gives the same run of edits each time, so the step number in a failure message
    // leads back to the same edit.
    std::mt19937 random(135);
    int splits = 0, joins = 0, drags = 0, undos = 0;
    for (int step = 0; step < 10000; ++step) {
        const int what = int(random() % 100);
        if (what < 35) {
            // A multiple of 8 below the take's 120 s; position 0 and points close to a boundary
            // occur too, and both sides must refuse those.
            const int64_t p = int64_t(random() % uint64_t(seconds * kRate / 8)) * 8;
            const bool can = model.canSplit(p);
            ASSERT_EQ(bar.canSplit(p, false), can) << step << " at " << p;
            if (can) {
                bar.split(p);
                model.split(p);
                // A split takes no undo point by itself, so the test asks for one in the document
                // and in the model. The same holds for the join below.
                doc->makeUndoPoint();
                model.point();
                ++splits;
            }
        } else if (what < 55) {
            std::vector<bool> selected;
            for (size_t i = 0; i < model.now.songs.size(); ++i) {
                selected.push_back(random() % 3 == 0);
                bar.setSelected(int(i), selected.back());
            }
            ASSERT_EQ(bar.canJoinSongs(), SongListBar::computeCanJoin(selected));
            // Called whether or not canJoinSongs allows it, since separate runs are joined too. If
            // nothing was joined, the list is unchanged and neither side may store a state.
            bar.join();
            model.join(selected);
            doc->makeUndoPoint();
            model.point();
            ++joins;
        } else if (what < 85) {
            // From 1 to the number of songs; the highest value is the end marker. The start of the
            // first song is not dragged in this run.
            const size_t k = 1 + random() % model.now.songs.size();  // a boundary after a song
            const int dx = int(random() % 301) - 150;
            // An inner boundary can be taken from the song on either side and must behave the
            // same. The end marker can be reached from the last song's right edge alone.
            const bool fromLeft = k < model.now.songs.size() && random() % 2 == 0;
            auto* song = bar.getEntry(int(fromLeft ? k : k - 1));
            ASSERT_TRUE(song->beginDrag(fromLeft));
            // The distance counts from where the drag began, not from the last move, so going
            // half-way first must give the same result as the model's single move by dx.
            song->dragTo(dx / 2);
            song->dragTo(dx);
            song->endDrag();
            // The bar asks for the undo point of a drag itself, so there is no makeUndoPoint for
            // the document here. A drag by 0 changes nothing and is left out of the model.
            if (dx != 0) {
                model.drag(k, dx);
                model.point();
            }
            ++drags;
        } else if (what < 95) {
            if (doc->canUndo()) {
                doc->undo();
                bar.setDocSongList(doc->getSongList());
                // The index goes down first and the state found there becomes the current one; the
                // later states stay for redo until a new edit cuts them off.
                model.now = model.history[--model.at];
                ++undos;
            } else {
                ASSERT_EQ(model.at, 0u);
            }
        } else if (doc->canRedo()) {
            doc->redo();
            bar.setDocSongList(doc->getSongList());
            model.now = model.history[++model.at];
        }
        // Compared as text, so that a failure prints both lists. The check after every step stops
        // the run at the first edit that differs.
        ASSERT_EQ(show(entriesOf(bar)), show(model.entries())) << "step " << step << " kind " << what;
        ASSERT_EQ(entriesOf(*doc), entriesOf(bar)) << "step " << step;
    }
    // These guard the run itself: a mix in which one kind of edit hardly ever happened would prove
    // little about it.
    EXPECT_GT(splits, 100);
    EXPECT_GT(joins, 100);
    EXPECT_GT(drags, 100);
    EXPECT_GT(undos, 100);
    // After all the edits no song may be shorter than a second, a rule that splits and drags each
    // have to keep by themselves.
    for (auto* s : bar.getSongList()) {
        if (!s->isSentinel()) {
            EXPECT_GE(s->getDuration(), kRate);
        }
    }
}

}  // namespace

}  // namespace th_test_velna_gui_song_list_bar
