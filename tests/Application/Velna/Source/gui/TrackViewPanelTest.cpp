// The track view and its lanes: the fade handles' ranges, drags with real mouse events, their
// placement and the shading on every lane; the lanes' layout and vertical zoom; horizontal
// scrolling while a take grows, the relocation rules, the position line and the wheel; the
// pinch delivered by the two-finger gesture layer; and 0, 9 and tiny panels.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "MouseGestures.h"
#include "VelnaDocument.h"
#include "gui/controls/TrackViewPanel.h"
#include "support/GuiTestSupport.h"
#include "tevo_juce/DualTouch.h"

namespace {

using namespace testsupport::gui;
using Velna::SongListBar;
using Velna::TimeScaleBar;
using Velna::TrackViewPanel;
using Velna::WaveformPane;

// The main component's part: what the panel reports.
struct Main : TrackViewPanel::Listener {
    // Reports are appended in the order they arrive, so a test checks the newest one with back()
    // and counts calls with size().
    void fadeInOutChanged(int64_t in, int64_t out) override { fades.push_back({in, out}); }
    void locateTo(int64_t sample) override { locates.push_back(sample); }
    void makeUndo() override { ++undos; }
    std::vector<std::pair<int64_t, int64_t>> fades;
    std::vector<int64_t> locates;
    int undos = 0;
};

// Colours equal within the renderer's rounding of a blend.
bool near(juce::Colour a, juce::Colour b) {
    // The colour channels are promoted to int before the subtraction, so a negative difference
    // reaches std::abs intact. Alpha gets no tolerance, because a blend onto an opaque lane has to
    // stay opaque.
    return std::abs(a.getRed() - b.getRed()) <= 2 && std::abs(a.getGreen() - b.getGreen()) <= 2 &&
           std::abs(a.getBlue() - b.getBlue()) <= 2 && a.getAlpha() == b.getAlpha();
}

// The other 30 pixels are 20 left of the ruler, which is why the position line's x is 20 + x, and
// 10 to its right.
constexpr int kWidth = 1030;  // a ruler of 1000 pixels
// 60 pixels go to what surrounds the lanes, so two lanes share 200 and each is 100 high.
constexpr int kHeight = 260;

// Every test starts with a panel built for eight tracks of which two are in use. Tests that send
// real mouse events call show() first; most then call project() and zoom(), which leave sample 0
// at the ruler's left edge, so a time converts to a column by a plain division.
class TrackViewPanelTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        panel = std::make_unique<TrackViewPanel>(8);
        panel->setNumOfTrack(2);
        panel->addListener(&main);
        panel->setSize(kWidth, kHeight);
    }
    void TearDown() override {
        // The current modifiers are a static of JUCE. Clearing them here keeps a key held by one
        // test from reaching the next.
        juce::ModifierKeys::currentModifiers = {};
        // The panel leaves the desktop and is destroyed before the base fixture tears down.
        if (panel && panel->isOnDesktop()) panel->removeFromDesktop();
        panel.reset();
        GuiFixture::TearDown();
    }
    // Puts the panel in a desktop window of its own, which gives it the peer that the wheel test
    // needs for its events.
    void show() {
        panel->addToDesktop(0);
        panel->setVisible(true);
    }
    TimeScaleBar& ruler() { return *panel->getTimeScaleBarComponent(); }
    SongListBar& bar() { return *panel->getSongListBar(); }
    WaveformPane& lane(int i) { return *panel->getTracks()[size_t(i)].pane; }
    juce::ScrollBar& scroll() { return *panel->getHorizontalScrollBar(); }
    // The scroll bar keeps its range as doubles; the cast makes it comparable with the ruler's
    // whole samples.
    int64_t scrollStart() { return int64_t(scroll().getCurrentRangeStart()); }
    // Waits for the scroll bar's asynchronous notification to reach the ruler.
    bool settled() {
        // Both conditions are needed: equal positions alone could be seen before a pending update
        // is delivered, and an idle scroll bar alone does not show that the ruler took the value
        // over.
        return runTurnsUntil([&] { return !scroll().isUpdatePending() && ruler().getBeginSample() == scrollStart(); });
    }
    // A recorded project of `seconds` at `rate`, split at the given seconds, fades enabled.
    void project(int rate, double seconds, std::initializer_list<double> splits) {
        // Starts again from an empty panel, so a test can call this several times with different
        // rates. The length is set before the song list is built, and the splits come after the
        // initial song because they divide it.
        panel->clear();
        panel->setSampleRate(rate);
        panel->setSoundLength(int64_t(seconds * rate), false, false);
        bar().setInitialSong();
        bar().soundLengthChanged(true);
        for (double s : splits) bar().split(int64_t(s * rate));
        panel->clearFadeInOutPosition();
        panel->setEnableFade(true, true);
        // A fatal assertion in a helper only returns from the helper. Callers therefore wrap
        // project() and zoom() in ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(settled());
        // Drops whatever the setup itself reported, so the tests count fades, locates and undo
        // points from zero.
        main = {};
    }
    void zoom(int spp) {
        // Sample 0 at the left edge is what the tests' pixel arithmetic rests on: at 4410 samples
        // per pixel and 44100 Hz, 10 s lies at column 100.
        ruler().setScale_internal(spp, 0, TimeScaleBar::relocateToLeft);
        ASSERT_TRUE(settled());
    }

    // Declared before the panel, so it is destroyed after it and the panel's listener pointer
    // never outlives its target.
    Main main;
    std::unique_ptr<TrackViewPanel> panel;
};

// The expected ranges follow from three limits each. The fade-in ends at the smallest of 180 s,
// one second before the first song's end and one second before the fade-out. The fade-out starts
// at the largest of 180 s before the end, one second after the last song's start and one second
// after the fade-in. For "DSD128" these are min(180, 249, 399) = 180 and max(220, 251, 11) = 251.
TEST_F(TrackViewPanelTest, FadeRangesFollowTheSongsAndTheOtherHandle) {
    struct Row {
        const char* what;
        int rate;
        double seconds;
        std::vector<double> splits;
        double in, out;  // handle positions (seconds; out < 0: the end of the last song)
        double inMin, inMax, outMin, outMax;
    } rows[] = {
        {"two long songs", 44100, 600, {300}, 0, -1, 0, 180, 420, 600},
        {"one song, fade-out early", 44100, 100, {}, 0, 60, 0, 59, 1, 100},
        {"one song, fade-in late", 44100, 100, {}, 50, -1, 0, 99, 51, 100},
        {"short first song", 44100, 100, {1.5}, 0, -1, 0, 0.5, 1.5 + 1, 100},
        {"DSD128", 5644800, 400, {250}, 10, -1, 0, 180, 250 + 1, 400},
        {"DSD64 long last song", 2822400, 1000, {200}, 0, -1, 0, 180, 820, 1000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_NO_FATAL_FAILURE(project(r.rate, r.seconds, {}));
        // The row's splits are in a vector, which project() does not accept, so they are applied
        // here, after the fades were cleared and enabled.
        for (double s : r.splits) bar().split(int64_t(s * r.rate));
        const auto sec = [&](double s) { return int64_t(s * r.rate); };
        auto* in = lane(0).getFadeInHandle();
        auto* out = lane(0).getFadeOutHandle();
        // Both handles are placed before either range is read, since each range depends on the
        // other handle's position.
        in->setPosition(sec(r.in));
        out->setPosition(r.out < 0 ? sec(r.seconds) : sec(r.out));
        EXPECT_EQ(in->getDragRange(), std::make_pair(sec(r.inMin), sec(r.inMax)));
        EXPECT_EQ(out->getDragRange(), std::make_pair(sec(r.outMin), sec(r.outMax)));
    }
}

TEST_F(TrackViewPanelTest, AFirstSongShorterThanASecondAllowsNoFade) {
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {}));
    std::vector<std::unique_ptr<VelnaDocumentData::Song>> songs;
    songs.push_back(std::make_unique<VelnaDocumentData::Song>("Short", "", 0));
    // 22050 samples are half a second at 44100 Hz. One second before the end of the first song
    // would be -22050, so the upper limit becomes 0 and the range collapses to a single position.
    songs.push_back(std::make_unique<VelnaDocumentData::Song>("Rest", "", 22050));
    // The untitled last entry is the end marker at 100 s, not a third song.
    songs.push_back(std::make_unique<VelnaDocumentData::Song>("", "", 4410000));
    bar().setDocSongList(songs);
    bar().soundLengthChanged(false);
    EXPECT_EQ(lane(0).getFadeInHandle()->getDragRange(), std::make_pair(int64_t(0), int64_t(0)));
    // A position past the collapsed range is pulled back to 0 rather than kept.
    lane(0).setFadeInPosition(30000);
    EXPECT_EQ(lane(0).getFadeInPosition(), 0);
}

TEST_F(TrackViewPanelTest, DragsMoveByWholePixelsOnWholeBytesAndAlwaysReport) {
    show();
    // One pixel is 1001 samples at the zoom used here. At the DSD rate the position is cut to a
    // multiple of 8, the samples in a byte: 1001 / 8 = 125, and 125 * 8 = 1000. At 44100 Hz all
    // 1001 remain.
    struct Row {
        int rate;
        int64_t onePixel;
    } rows[] = {{5644800, 1000}, {44100, 1001}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        ASSERT_NO_FATAL_FAILURE(project(r.rate, 600, {300}));
        ASSERT_NO_FATAL_FAILURE(zoom(1001));
        auto* handle = lane(0).getFadeInHandle();
        ASSERT_TRUE(handle->isVisible());
        // Read before the drag, because each report carries both positions and the fade-out must
        // come back unchanged.
        const int64_t out = lane(0).getFadeOutPosition();
        // The handle is 14 pixels square, so the press lands in its middle and the pointer moves
        // one pixel to the right.
        pressMoveRelease(*handle, {7, 7}, {{8, 7}});
        EXPECT_EQ(lane(0).getFadeInPosition(), r.onePixel);
        EXPECT_EQ(lane(1).getFadeInPosition(), r.onePixel) << "copied to the other lane";
        ASSERT_EQ(main.fades.size(), 1u);
        EXPECT_EQ(main.fades.back(), std::make_pair(r.onePixel, out));
        EXPECT_EQ(main.undos, 1);
        // A click without movement still reports and asks for an undo point.
        pressMoveRelease(*lane(0).getFadeInHandle(), {7, 7}, {});
        EXPECT_EQ(main.fades.size(), 2u);
        EXPECT_EQ(main.fades.back(), std::make_pair(r.onePixel, out));
        EXPECT_EQ(main.undos, 2);
        EXPECT_EQ(lane(0).getFadeInPosition(), r.onePixel);
    }
    // Dragged far: the fade-in stops at 180 s, and one second before a fade-out set early.
    ASSERT_NO_FATAL_FAILURE(project(44100, 600, {300}));
    ASSERT_NO_FATAL_FAILURE(zoom(44100));  // a second per pixel
    // Both moves ask for far more than 180 s at this scale, so the result is the limit and not the
    // pointer's position.
    pressMoveRelease(*lane(0).getFadeInHandle(), {7, 7}, {{300, 7}, {500, 7}});
    EXPECT_EQ(lane(0).getFadeInPosition(), 180 * 44100);
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {}));
    ASSERT_NO_FATAL_FAILURE(zoom(4410));
    // Leaves less room than the 180 s rule: with the fade-out at 60 s the fade-in may reach 59 s,
    // while the drag of 893 pixels at 10 pixels a second asks for 89.3 s.
    panel->restoreFadeOutPosition(60 * 44100);
    EXPECT_EQ(lane(1).getFadeOutPosition(), 60 * 44100);
    pressMoveRelease(*lane(0).getFadeInHandle(), {7, 7}, {{900, 7}});
    EXPECT_EQ(lane(0).getFadeInPosition(), 59 * 44100);
    EXPECT_EQ(lane(1).getFadeInPosition(), 59 * 44100);
    // The fade-out handle dragged left stops one second after the fade-in.
    panel->restoreFadeOutPosition(80 * 44100);
    EXPECT_EQ(lane(1).getFadeOutPosition(), 80 * 44100);
    // The fade-in still stands at 59 s from the previous drag, so the limit is 60 s, although the
    // pointer asks for about 90 s to the left.
    pressMoveRelease(*lane(0).getFadeOutHandle(), {7, 7}, {{-900, 7}});
    EXPECT_EQ(lane(0).getFadeOutPosition(), 60 * 44100);
    EXPECT_EQ(lane(1).getFadeOutPosition(), 60 * 44100);
}

TEST_F(TrackViewPanelTest, CommandsSetTheFadesOnlyInsideTheirSongs) {
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {50}));
    lane(0).setEndOfFadeIn(60 * 44100);  // inside the last song, not the first
    EXPECT_EQ(lane(0).getFadeInPosition(), 0);
    EXPECT_TRUE(main.fades.empty());
    EXPECT_EQ(main.undos, 0);
    // 10 s lies inside the first song, which ends at 50 s. The command is accepted, copied to the
    // other lane and reported with one undo point.
    lane(0).setEndOfFadeIn(10 * 44100);
    EXPECT_EQ(lane(1).getFadeInPosition(), 10 * 44100);
    EXPECT_EQ(main.fades.back(), std::make_pair(int64_t(10 * 44100), int64_t(100 * 44100)));
    EXPECT_EQ(main.undos, 1);
    lane(0).setStartOfFadeOut(20 * 44100);  // inside the first song only
    EXPECT_EQ(lane(0).getFadeOutPosition(), 100 * 44100);
    lane(0).setStartOfFadeOut(90 * 44100);
    EXPECT_EQ(lane(1).getFadeOutPosition(), 90 * 44100);
    // Two accepted commands make two undo points; the refused ones at 60 s and 20 s added none.
    EXPECT_EQ(main.undos, 2);
}

TEST_F(TrackViewPanelTest, SongChangesPullTheFadesInsideAndAnEmptyListKeepsTheFadeOut) {
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {}));
    // The fade-in goes first, while the fade-out is still at the end of the take, so 80 s is
    // within its range.
    panel->restoreFadeInPosition(80 * 44100);
    panel->restoreFadeOutPosition(90 * 44100);
    bar().split(50 * 44100);  // the first song now ends at 50 s, the last starts there
    // One second before the new end of the first song. The fade-out at 90 s already lies in the
    // last song, which now runs from 50 s to 100 s, and is left alone.
    EXPECT_EQ(lane(0).getFadeInPosition(), 49 * 44100);
    EXPECT_EQ(lane(1).getFadeInPosition(), 49 * 44100);
    EXPECT_EQ(lane(0).getFadeOutPosition(), 90 * 44100);
    ASSERT_FALSE(main.fades.empty());
    EXPECT_EQ(main.fades.back(), std::make_pair(int64_t(49 * 44100), int64_t(90 * 44100)));
    // Only the end marker left: the fade-out stays where it was, the handles hide.
    std::vector<std::unique_ptr<VelnaDocumentData::Song>> endOnly;
    endOnly.push_back(std::make_unique<VelnaDocumentData::Song>("", "", 100 * 44100));
    bar().setDocSongList(endOnly);
    bar().soundLengthChanged(false);
    // Calls the lane's handler directly with no sender, so the lane has to cope with a null
    // pointer as well as with a list that has no song.
    lane(0).songListChanged(nullptr);
    EXPECT_EQ(lane(0).getFadeOutPosition(), 90 * 44100);
    EXPECT_EQ(lane(0).getFadeInPosition(), 0);
    // Placing the handles is a separate step from changing the positions; their visibility is
    // checked after it.
    lane(0).locateFadeInOut();
    EXPECT_FALSE(lane(0).getFadeInHandle()->isVisible());
    EXPECT_FALSE(lane(0).getFadeOutHandle()->isVisible());
}

TEST_F(TrackViewPanelTest, HandlesKeepApartAndEveryLaneShadesTheFades) {
    // A handle sits one pixel inside its fade. The fade-in at 10 s is column 100, so its left edge
    // is 101; the fade-out at 90 s is column 900, so its right edge is 899 and its left edge 885.
    // At 50 s and 51 s they would overlap, so they meet midway at column 505: 491 + 14 = 505.
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {}));
    ASSERT_NO_FATAL_FAILURE(zoom(4410));  // 10 pixels a second; half a second is 5 pixels
    struct Row {
        double in, out;
        juce::Rectangle<int> inBounds, outBounds;
    } rows[] = {
        {10, 90, {101, 1, 14, 14}, {885, 1, 14, 14}},
        {50, 51, {491, 1, 14, 14}, {505, 1, 14, 14}},  // 500 + 14 > 510 - 14: kept apart
        {0, 100, {1, 1, 14, 14}, {985, 1, 14, 14}},
    };
    for (const Row& r : rows) {
        // Each fade limits the other, so a row cannot simply overwrite the one before. Moving the
        // fade-out to the end first makes room for the new fade-in, and the fade-in is restored
        // once more when the final fade-out is in place.
        lane(0).getFadeOutHandle()->setPosition(100 * 44100);
        panel->restoreFadeInPosition(int64_t(r.in * 44100));
        panel->restoreFadeOutPosition(int64_t(r.out * 44100));
        panel->restoreFadeInPosition(int64_t(r.in * 44100));
        ASSERT_EQ(lane(0).getFadeInPosition(), int64_t(r.in * 44100));
        ASSERT_EQ(lane(0).getFadeOutPosition(), int64_t(r.out * 44100));
        EXPECT_EQ(lane(0).getFadeInHandle()->getBounds(), r.inBounds) << r.in;
        EXPECT_EQ(lane(0).getFadeOutHandle()->getBounds(), r.outBounds) << r.out;
        EXPECT_TRUE(lane(0).getFadeInHandle()->isVisible());
        // The second lane carries the same positions, but the handles are shown on the first lane.
        EXPECT_FALSE(lane(1).getFadeInHandle()->isVisible());
        EXPECT_FALSE(lane(1).getFadeOutHandle()->isVisible());
    }
    // At 10 pixels a second the fades cover columns 0 to 100 and 900 to 1000, which is where the
    // probes below are taken.
    panel->restoreFadeInPosition(10 * 44100);
    panel->restoreFadeOutPosition(90 * 44100);
    const int h = lane(0).getHeight();
    ASSERT_GT(h, 40);
    for (int i : {0, 1}) {
        const juce::Image image = snapshot(lane(i), "lane-" + juce::String(i));
        const juce::Colour back = probe(image, 500, 5);
        EXPECT_EQ(back, juce::Colour(0xFF3C3C3C));
        // The expected shade is computed with JUCE's own blend of half-transparent black and
        // compared through near(), while unshaded pixels must match exactly.
        const juce::Colour shaded = back.overlaidWith(juce::Colour(0x80000000));
        EXPECT_TRUE(near(probe(image, 3, 3), shaded)) << "inside the fade-in";
        EXPECT_TRUE(near(probe(image, 3, h - 3), shaded));
        // Column 95 is close to the end of the fade-in, where the envelope is nearly fully open,
        // so a pixel 10 rows from the middle stays unshaded. Column 905 mirrors this just after
        // the fade-out begins.
        EXPECT_EQ(probe(image, 95, h / 2 - 10), back) << "under the fade-in envelope";
        EXPECT_TRUE(near(probe(image, 996, 3), shaded)) << "inside the fade-out";
        EXPECT_EQ(probe(image, 905, h / 2 - 10), back);
        EXPECT_EQ(probe(image, 500, h / 2 - 1), juce::Colour(0xFFD6DFB8)) << "the centre line";
        EXPECT_EQ(probe(image, 500, h - 1), juce::Colour(0xFF6B6B6B)) << "the bottom line";
    }
}

TEST_F(TrackViewPanelTest, TheOverlayMarksSongStartsAndDarkensWhatLiesOutsideTheSongs) {
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {50}));
    ASSERT_NO_FATAL_FAILURE(zoom(4410));  // 10 pixels a second
    // Trims the songs to 10 s and 90 s, which are columns 100 and 900; the split at 50 s is column
    // 500. The probes sit on these columns or directly beside them.
    bar().setStartOfFirstSong(10 * 44100);
    bar().setEndOfLastSong(90 * 44100);
    auto& overlay = *panel->getFrontmostPane();
    ASSERT_EQ(overlay.getWidth(), 1000);
    const juce::Image image = snapshot(overlay, "overlay");
    const juce::Colour line(0xFF6B6B6B), dark(0x80000000), clear(0x00000000);
    struct Probe {
        int x;
        juce::Colour colour;
    } probes[] = {{50, dark}, {99, dark}, {100, line}, {101, clear}, {500, line}, {501, clear},
                  {899, clear}, {901, dark}, {999, dark}};
    for (const Probe& p : probes) EXPECT_EQ(probe(image, p.x, 20), p.colour) << p.x;
    // Audible lanes and the others: the colours of the waveform and its centre line.
    panel->setNumOfAudioOutputChannel(1);
    EXPECT_TRUE(lane(0).isAudible());
    EXPECT_FALSE(lane(1).isAudible());
    const int h = lane(1).getHeight();
    EXPECT_EQ(probe(snapshot(lane(0), "audible"), 500, h / 2 - 1), juce::Colour(0xFFD6DFB8));
    EXPECT_EQ(probe(snapshot(lane(1), "silent"), 500, h / 2 - 1), juce::Colour(0xFFB0B0B0));
    // While recording the overlay draws nothing.
    panel->setRecMode(true);
    // Column 50 was dark before, so a clear pixel shows that the shading is gone.
    EXPECT_EQ(probe(snapshot(overlay, "overlay-recording"), 50, 20), clear);
}

TEST_F(TrackViewPanelTest, LanesShareTheHeightAndTheVerticalZoomStaysInItsBounds) {
    panel->setSize(kWidth, 161);  // a viewport of 101 pixels
    const auto& tracks = panel->getTracks();
    ASSERT_EQ(tracks.size(), 8u);
    int shown = 0;
    // All eight tracks have components whatever the number in use, so the visible ones are counted
    // instead of relying on the vector's size.
    for (const auto& t : tracks) shown += t.label->isVisible() && t.pane->isVisible();
    EXPECT_EQ(shown, 2);
    // 101 pixels do not divide evenly by two: the first lane takes the odd pixel, and the second
    // starts right below it at 51.
    EXPECT_EQ(tracks[0].pane->getHeight(), 51);
    EXPECT_EQ(tracks[1].pane->getHeight(), 50);
    EXPECT_EQ(tracks[1].pane->getY(), 51);
    EXPECT_EQ(panel->getContents()->getHeight(), 101);
    EXPECT_EQ(tracks[1].label->getText(), "2");
    EXPECT_EQ(tracks[1].label->findColour(juce::Label::backgroundColourId), juce::Colour(0xffffdd00));
    // Two is both the number of tracks in use and the fewest that can be shown, so there is no
    // step in either direction.
    EXPECT_FALSE(panel->isEnableToShrinkVert());
    EXPECT_FALSE(panel->isEnableToExpandVert());

    panel->setNumOfTrack(8);
    panel->setSize(kWidth, 460);  // 400 pixels of lanes
    EXPECT_EQ(tracks[7].pane->getHeight(), 50);
    // More steps than exist, to run into the bound. It stops at two visible lanes of 200 pixels,
    // and the contents grow to 8 * 200 = 1600.
    for (int i = 0; i < 10; ++i) panel->expandVertScale();
    EXPECT_EQ(panel->getNumOfVisibleTrack(), 2);
    EXPECT_EQ(tracks[0].pane->getHeight(), 200);
    EXPECT_EQ(panel->getContents()->getHeight(), 1600);
    panel->vertScrollDown();
    // The scroll step is one lane height. The view may arrive there over several turns of the
    // message loop, so each step is awaited before the next.
    ASSERT_TRUE(runTurnsUntil([&] { return panel->getViewport()->getViewPositionY() == 200; }));
    panel->vertScrollDown();
    ASSERT_TRUE(runTurnsUntil([&] { return panel->getViewport()->getViewPositionY() == 400; }));
    panel->vertScrollUp();
    ASSERT_TRUE(runTurnsUntil([&] { return panel->getViewport()->getViewPositionY() == 200; }));
    for (int i = 0; i < 10; ++i) panel->shrinkVertScale();
    EXPECT_EQ(panel->getNumOfVisibleTrack(), 8);
    panel->expandVertScale();
    panel->fitHorzVertScale(false);
    EXPECT_EQ(panel->getNumOfVisibleTrack(), 8);
}

TEST_F(TrackViewPanelTest, AGrowingTakeScrollsByPagesAndTheLineHidesWhileRecording) {
    const int rate = 44100;
    panel->setSampleRate(rate);
    panel->clear();
    bar().setInitialSong();
    // 1000 pixels of 441 samples are 441000, or ten seconds at this rate.
    ASSERT_NO_FATAL_FAILURE(zoom(441));  // ten seconds across
    const int64_t span = panel->visibleSpan();
    ASSERT_EQ(span, 10 * rate);
    panel->setRecMode(true);
    EXPECT_FALSE(panel->getPositionLine()->isVisible());
    const juce::Rectangle<int> lineBefore = panel->getPositionLine()->getBounds();
    int64_t expectedStart = 0;
    for (int s = 1; s <= 25; ++s) {
        SCOPED_TRACE(s);
        const int64_t length = int64_t(s) * rate;
        // The same two calls in the same order for each second: the length grows first, then the
        // position moves to the new end.
        panel->setSoundLength(length, false, true);
        panel->setCurrentPos(length);
        // The view jumps when the end passes the right edge, not when it touches it. After the
        // jump at 11 s the page reaches 21 s, so second 21 still fits and second 22 jumps again.
        if (length > expectedStart + span) expectedStart = length;
        ASSERT_TRUE(settled());
        EXPECT_EQ(scrollStart(), expectedStart);
        EXPECT_EQ(ruler().getBeginSample(), expectedStart);
        // Once the take is longer than a page, a page of empty room is added so that a view can
        // begin at the take's end: at 11 s the limit is 21 s.
        EXPECT_EQ(int64_t(scroll().getMaximumRangeLimit()), length > span ? length + span : length);
        EXPECT_EQ(bar().getEndSample(), length) << "the end marker follows the take";
    }
    EXPECT_EQ(expectedStart, 22 * rate);  // jumped at 11 s and 22 s
    EXPECT_EQ(panel->getLastRecScrollStart(), double(22 * rate));
    EXPECT_EQ(panel->getPositionLine()->getBounds(), lineBefore) << "not moved while recording";
    panel->setRecMode(false);
    EXPECT_TRUE(panel->getPositionLine()->isVisible());
    // The extra page is removed when recording ends, and the limit is the take's own length again.
    EXPECT_EQ(int64_t(scroll().getMaximumRangeLimit()), 25 * rate);
}

TEST_F(TrackViewPanelTest, RelocationRulesThePositionLineAndTheWheel) {
    show();
    const int rate = 44100;
    ASSERT_NO_FATAL_FAILURE(project(rate, 100, {}));
    ASSERT_NO_FATAL_FAILURE(zoom(441));
    const int64_t span = 10 * rate;
    struct Row {
        TimeScaleBar::RelocateType type;
        double sample;
        double start;
    } rows[] = {
        {TimeScaleBar::relocateIfOutside, 50, 50}, {TimeScaleBar::relocateIfOutside, 55, 50},
        {TimeScaleBar::relocateIfOutside, 60, 50}, {TimeScaleBar::relocateIfOutside, 61, 61},
        {TimeScaleBar::relocateToLeft, 30, 30},    {TimeScaleBar::relocateToCentre, 30, 25},
        {TimeScaleBar::relocateToCentre, 2, 0},    {TimeScaleBar::relocateToLeft, -1, 0},
        {TimeScaleBar::relocateToLeft, 95, 90},  // the range ends at the take's end
    };
    // The relocateIfOutside rows build on each other: after 50 s the page is 50 s to 60 s with the
    // right edge included, so 55 and 60 leave it and 61 moves it. Centring 30 s subtracts half a
    // page, giving 25 s; centring 2 s would give -3 s and stops at 0.
    for (const Row& r : rows) {
        panel->scrollTo(int64_t(r.sample * rate), r.type);
        ASSERT_TRUE(settled());
        EXPECT_EQ(scrollStart(), int64_t(r.start * rate)) << r.type << " " << r.sample;
    }
    panel->scrollTo(40 * rate, TimeScaleBar::relocateToLeft);
    ASSERT_TRUE(settled());
    // The position line: 20 + x, off screen before the begin.
    panel->setCurrentPos(40 * rate + 5 * 441);
    EXPECT_EQ(panel->getPositionLine()->getBounds(), juce::Rectangle<int>(25, 50, 1, kHeight - 60));
    // A single sample before the view's begin is enough to move the line off screen.
    panel->setCurrentPos(40 * rate - 1);
    EXPECT_EQ(panel->getPositionLine()->getX(), TrackViewPanel::kOffScreenX);

    // The wheel: deltaX × 14 × max(visible / 150, 16) samples, at least one.
    juce::ComponentPeer* peer = panel->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto wheel = [&](float dx, juce::ModifierKeys mods = {}) {
        juce::ModifierKeys::currentModifiers = mods;
        juce::MouseWheelDetails w{dx, 0.0f, false, false, false};
        // The static clock starts ahead of the real time and steps a second per event, so each
        // event is later than the one before.
        static juce::int64 now = juce::Time::currentTimeMillis() + 9000000;
        peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, {500.0f, 120.0f}, now += 1000, w);
        juce::ModifierKeys::currentModifiers = {};
    };
    const int64_t before = scrollStart();
    wheel(0.25f);
    // 441000 / 150 = 2940, and 0.25 * 14 * 2940 = 10290 samples. A positive delta scrolls back
    // towards the beginning.
    EXPECT_EQ(scrollStart(), before - int64_t(0.25 * 14 * double(span) / 150.0));
    ASSERT_TRUE(settled());
    const int64_t mid = scrollStart();
    // The product is about 0.004 samples, which would truncate to zero; the least step of one
    // sample is taken in the delta's direction.
    wheel(-1e-7f);
    EXPECT_EQ(scrollStart(), mid + 1) << "a tiny movement still moves one sample";
    ASSERT_TRUE(settled());
    for (auto mods : {juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier}) {
        const int64_t at = scrollStart();
        wheel(0.5f, juce::ModifierKeys(mods));
        EXPECT_EQ(scrollStart(), at) << "passed on with " << mods;
    }
    // Asks for more than 93 s forward from about 40 s. The last page starts at 90 s, since the
    // take is 100 s long and a page is ten.
    wheel(-100.0f);
    EXPECT_EQ(scrollStart(), 90 * rate) << "at most to the end";
    ASSERT_TRUE(settled());

    // A press on the lanes locates through the ruler.
    click(*panel, {20 + 100, 80});
    ASSERT_FALSE(main.locates.empty());
    EXPECT_EQ(main.locates.back(), 90 * rate + 100 * 441);
}

TEST_F(TrackViewPanelTest, ZoomIsRefusedWhileAHandleOrABoundaryIsDragged) {
    show();
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {50}));
    ASSERT_NO_FATAL_FAILURE(zoom(441));
    ASSERT_TRUE(panel->isEnableToExpandHorz(false));
    ASSERT_TRUE(panel->isEnableToShrinkHorz(false));
    // The press alone starts the drag; no movement is needed for zooming to be blocked.
    pressAt(*lane(0).getFadeInHandle(), {7, 7});
    ASSERT_TRUE(lane(0).isFadeDragging());
    EXPECT_FALSE(panel->isEnableToExpandHorz(false));
    EXPECT_FALSE(panel->isEnableToShrinkHorz(false));
    // The zoom methods are called in spite of the refusal, to show that they check the drag
    // themselves and do not depend on the caller asking first.
    panel->expandHorzScale(false);
    panel->shrinkHorzScale(false);
    EXPECT_EQ(ruler().getSamplesPerPixel(), 441);
    releaseAt(*lane(0).getFadeInHandle(), {7, 7});
    EXPECT_FALSE(lane(0).isFadeDragging());

    // Entry 1 is the boundary at 50 s. It blocks zooming just as a fade handle does, until
    // endDrag() is called.
    ASSERT_TRUE(bar().getEntry(1)->beginDrag(true));
    EXPECT_FALSE(panel->isEnableToShrinkHorz(false));
    panel->shrinkHorzScale(false);
    EXPECT_EQ(ruler().getSamplesPerPixel(), 441);
    bar().getEntry(1)->endDrag();
    panel->expandHorzScale(false);
    // One step in divides by 1.5: 441 / 1.5 = 294.
    EXPECT_EQ(ruler().getSamplesPerPixel(), 294);
}

TEST_F(TrackViewPanelTest, APinchScalesFromItsStartAroundThePointer) {
    show();
    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {}));
    ASSERT_NO_FATAL_FAILURE(zoom(4410));
    // Lives on the stack, so it is gone before TearDown destroys the panel it refers to.
    Tonehaven::DualTouchPeer gestures(*panel);
    const juce::Point<float> at{20.0f + 300.0f, 100.0f};
    const auto magnify = [&](double m) {
        gestures.redirectMagnify(m, at, juce::Time::getMillisecondCounterHiRes() / 1000.0);
    };
    // The start of a pinch and the dead zone deliver factors of 1.0: nothing changes.
    magnify(0.0);
    ASSERT_NE(panel->getTouchTracker(), nullptr);
    EXPECT_EQ(panel->getTouchTracker()->startSamplesPerPixel, 4410);
    magnify(0.1);
    magnify(0.15);
    EXPECT_EQ(ruler().getSamplesPerPixel(), 4410);
    EXPECT_EQ(panel->getTouchTracker()->flags, 0u);
    // The running total reaches 2.0: half the samples per pixel of the gesture's start, the
    // sample under the pointer kept.
    const int64_t anchor = ruler().getBeginSample() + 300 * 4410;
    magnify(1.0);
    EXPECT_EQ(ruler().getSamplesPerPixel(), 2205);
    ASSERT_TRUE(settled());
    EXPECT_EQ(ruler().getBeginSample() + 300 * 2205, anchor);
    magnify(2.0);  // a total of 4.0, again from the start's scale
    // 4410 / 4 = 1102.5, cut to 1102. Dividing the current 2205 by 4 would give 551 instead, so
    // this tells the two starting points apart.
    EXPECT_EQ(ruler().getSamplesPerPixel(), 1102);
    ASSERT_TRUE(settled());
    // The begin has to move to keep the anchor: 300 * 4410 = 1323000, and 1323000 - 300 * 1102 =
    // 992400.
    EXPECT_EQ(ruler().getBeginSample() + 300 * 1102, anchor);
    // The end of the two-finger touch resets: the next pinch starts from the current scale.
    const auto frame = [&](double x0, double x1, Tonehaven::TouchPhase phase) {
        Tonehaven::TouchFrame f;
        f.touches = {{1, phase, {x0, 0.5}}, {2, phase, {x1, 0.5}}};
        f.position = at;
        f.timestamp = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        return f;
    };
    gestures.touchesBegan(frame(0.4, 0.6, Tonehaven::TouchPhase::began));
    gestures.touchesMoved(frame(0.3, 0.7, Tonehaven::TouchPhase::moved));
    gestures.touchesEnded(frame(0.3, 0.7, Tonehaven::TouchPhase::ended));
    // The tracker holds the gesture's starting scale, so it has to go with the touch or the next
    // pinch would reuse 4410.
    EXPECT_EQ(panel->getTouchTracker(), nullptr);
    magnify(0.0);
    magnify(0.3);
    magnify(1.0);
    // Half of the current 1102. A starting scale left over from the first pinch would give 2205.
    EXPECT_EQ(ruler().getSamplesPerPixel(), 551);
}

TEST_F(TrackViewPanelTest, NoTracksTooManyTracksAndATinyPanel) {
    // A second panel with no lanes at all: each call here has to get by without a first track, a
    // thumbnail or a handle.
    TrackViewPanel none(0);
    none.setSize(400, 200);
    none.setSoundLength(44100, true, true);
    none.setCurrentPos(100);
    none.setWaveform(nullptr);
    none.vertScrollDown();
    none.restoreFadeInPosition(5);
    // Delivers the factor directly to the panel, without the gesture layer in between.
    none.mouseMagnify(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {50.0f, 50.0f}, {}, 0.0f,
                                       0.0f, 0.0f, 0.0f, 0.0f, &none, &none, juce::Time(), {50.0f, 50.0f},
                                       juce::Time(), 1, false),
                      2.0f);
    EXPECT_EQ(none.getAudioThumbnail(0), nullptr);
    (void)snapshot(none, "no-tracks");

    // Counts are clamped to the range from 0 to the eight tracks the panel was built with, and a
    // thumbnail index is checked against the count in use: index 0 gives null when no track is in
    // use, although its component exists.
    panel->setNumOfTrack(9);
    EXPECT_EQ(panel->getNumOfTrack(), 8);
    EXPECT_EQ(panel->getAudioThumbnail(8), nullptr);
    EXPECT_NE(panel->getAudioThumbnail(7), nullptr);
    panel->setNumOfTrack(-3);
    EXPECT_EQ(panel->getNumOfTrack(), 0);
    EXPECT_EQ(panel->getAudioThumbnail(0), nullptr);
    panel->setNumOfTrack(2);

    ASSERT_NO_FATAL_FAILURE(project(44100, 100, {50}));
    // The margins take 30 by 60 pixels, so 31 by 61 leaves a single pixel for the lanes, and the
    // other two sizes are smaller than the margins themselves.
    for (auto size : {juce::Point<int>(1, 1), juce::Point<int>(31, 61), juce::Point<int>(29, 59)}) {
        panel->setSize(size.x, size.y);
        panel->setCurrentPos(1000);
        panel->shrinkHorzScale(false);
        panel->expandHorzScale(false);
        panel->fitHorzVertScale(false);
        (void)snapshot(*panel, "tiny");
        // At each size the ruler and the scroll bar must still agree on where the view begins. A
        // failure does not stop the loop, so the remaining sizes are tried as well.
        EXPECT_TRUE(runTurnsUntil([&] { return ruler().getBeginSample() == scrollStart(); }));
    }
}

}  // namespace
