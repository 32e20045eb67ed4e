// The recording window's level meters: the segment table, the bar's release and peak hold, the
// clip and signal-type light with its shared blink timer, the panel's layout (pixel probes on
// snapshots), the 50 ms feed of the main window, and levels no meter should ever see.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "gui/LookAndFeel/TrackColour.h"
#include "gui/controls/LevelMeterFeed.h"
#include "gui/controls/LevelMeterPanel.h"
#include "streaming/gui/component/MeterClock.h"
#include "support/GuiTestSupport.h"

namespace {

using namespace testsupport::gui;

// Checks the meters from the inside out: the table and a single bar, the light, the panel that
// joins them into strips, and the feed that fills a panel from a source. Time is a plain number
// shared with the meters through MeterClock: it stands still until a test adds to now, so a hold
// can be checked one millisecond before its end and at its end without waiting. An expiry shows up
// only with the next setValue(), so the tests move the clock first and then send a value.
class LevelMeterTest : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The meters read the member through this lambda, so adding to now takes effect at once.
        MeterClock::setForTesting([this] { return now; });
    }
    void TearDown() override
    {
        // The lambda points into this fixture, so it has to be gone before the fixture is
        // destroyed.
        MeterClock::setForTesting(nullptr);
        GuiFixture::TearDown();
    }
    // Milliseconds.
    int64_t now = 1000000;
};

TEST_F(LevelMeterTest, SegmentTable)
{
    const auto& t = PeakMeterBar::smDSDMeterSegment;
    ASSERT_EQ(t.size(), 249u);
    EXPECT_EQ(t[0].threshold, -60.0f);
    // Steps between neighbouring thresholds, finer towards 0 dB. Each run ends where the next
    // begins: 24 steps of 0.75 lead from -60 to -42, 12 of 0.5 to -36, 32 of 0.375 to -24, 24 of
    // 0.25 to -18, 144 of 0.125 to 0 and 11 of 0.25 to 2.75. These are multiples of an eighth,
    // exact in a float, so plain equality works.
    const struct {
        int first, last;
        float step;
    } runs[] = {{1, 24, 0.75f}, {25, 36, 0.5f}, {37, 68, 0.375f}, {69, 92, 0.25f}, {93, 236, 0.125f}, {237, 247, 0.25f}};
    for (const auto& r : runs)
        for (int k = r.first; k <= r.last; ++k)
            EXPECT_EQ(t[size_t(k)].threshold - t[size_t(k - 1)].threshold, r.step) << k;
    EXPECT_EQ(t[24].threshold, -42.0f);
    EXPECT_EQ(t[36].threshold, -36.0f);
    EXPECT_EQ(t[68].threshold, -24.0f);
    EXPECT_EQ(t[92].threshold, -18.0f);
    EXPECT_EQ(t[236].threshold, 0.0f);
    EXPECT_EQ(t[247].threshold, 2.75f);
    // An end mark that no level exceeds, so 247 is the highest segment that can light, even at 60
    // dB.
    EXPECT_EQ(t[248].threshold, FLT_MAX);
    // The colour changes at thresholds of -12 dB (segment 140) and 0 dB (segment 236).
    for (int k = 0; k < 249; ++k)
        EXPECT_EQ(t[size_t(k)].colourIndex, k <= 139 ? 1 : k <= 235 ? 2 : 3) << k;
    // Lit segments (index of the highest, -1 for none).
    const struct {
        float dB;
        int index;
    } lit[] = {{-100.0f, -1}, {-60.0f, -1}, {-59.5f, 0}, {-59.0f, 1}, {-12.0f, 139}, {-0.01f, 235},
               {0.0f, 235},   {0.1f, 236},  {2.75f, 246}, {3.0f, 247}, {60.0f, 247}, {std::nanf(""), -1}};
    for (const auto& l : lit)
        EXPECT_EQ(PeakMeterBar::segmentIndex(l.dB), l.index) << l.dB;
}

TEST_F(LevelMeterTest, BarReleaseHoldAndLabel)
{
    juce::Label label;
    PeakMeterBar bar(&label);
    bar.setBounds(0, 0, 18, 248 * 2);
    bar.resetPeakLabel();
    EXPECT_EQ(label.getText(), "-oo");
    // Rises at once, falls 1.5 dB per value from -6 dB up, 3 dB below; under -60 it drops to -100.
    const struct {
        double in, display;
    } steps[] = {{0.0, 0.0}, {-20.0, -1.5}, {-20.0, -3.0}, {-20.0, -4.5}, {-20.0, -6.0}, {-20.0, -7.5},
                 {-20.0, -10.5}, {-20.0, -13.5}, {-9.0, -9.0}, {-70.0, -12.0}};
    for (const auto& s : steps) {
        bar.setValue(s.in);
        EXPECT_DOUBLE_EQ(bar.getDisplayLevel(), s.display) << s.in;
    }
    // Fifteen falls of 3 dB take the bar from -12 to -57.
    for (int i = 0; i < 15; ++i)
        bar.setValue(-70.0);
    EXPECT_EQ(bar.getDisplayLevel(), -57.0);
    bar.setValue(-70.0);
    // Exactly -60 is still shown; the next fall would give -63 and goes to -100 instead.
    EXPECT_EQ(bar.getDisplayLevel(), -60.0);
    bar.setValue(-70.0);
    EXPECT_EQ(bar.getDisplayLevel(), -100.0);

    // Hold 2000 ms: the segment and label stay for 2 s after the last rise.
    bar.setHoldMs(2000);
    // Clears what the earlier values left in the hold and the label, so that -3 counts as a new
    // peak.
    bar.resetPeak();
    bar.setValue(-3.0);
    EXPECT_EQ(bar.getHeldPeak(), -3.0f);
    EXPECT_EQ(label.getText(), "-3.0");
    // One millisecond before the hold ends; the lower value must change neither the segment nor
    // the label.
    now += 1999;
    bar.setValue(-10.0);
    EXPECT_EQ(bar.getHeldPeak(), -3.0f);
    EXPECT_EQ(label.getText(), "-3.0");
    now += 1;
    bar.setValue(-10.0);
    // When the hold runs out, the segment goes to -100, meaning none, and does not move to the
    // current level.
    EXPECT_EQ(bar.getHeldPeak(), -100.0f);
    // The label takes the incoming value and not the falling bar, which has only come down from -3
    // to -6 by now.
    EXPECT_EQ(label.getText(), "-10.0");
    // Hold 0: no hold segment, the label follows.
    bar.setHoldMs(0);
    bar.setValue(1.5);
    EXPECT_EQ(bar.getHeldPeak(), -100.0f);
    EXPECT_EQ(label.getText(), "+1.5");
    bar.setValue(0.0);
    // A space stands where the sign would be, so zero is as long as "+1.5" and "-1.0".
    EXPECT_EQ(label.getText().toStdString(), " 0.0");
    // Hold -1: the maximum until the panel is clicked.
    bar.setHoldMs(-1);
    bar.setValue(-1.0);
    EXPECT_EQ(label.getText().toStdString(), " 0.0");  // the label keeps its higher value
    // Without this reset the 0.0 left from before would stay the maximum and hide the -1.
    bar.resetPeak();
    bar.setValue(-1.0);
    // An hour passes, to show that this hold has no end.
    now += 3600000;
    bar.setValue(-40.0);
    EXPECT_EQ(bar.getHeldPeak(), -1.0f);
    EXPECT_EQ(label.getText(), "-1.0");
    bar.resetPeak();
    EXPECT_EQ(label.getText(), "-oo");
}

TEST_F(LevelMeterTest, ClipLightHoldAndSignalTypes)
{
    ClipIndicator light;
    const juce::Colour off(0xff2e1e1d), red(0xffff0000), blue(0xff4050ff), grey(0xffb0b0b0);
    light.setHoldMs(2000);
    // With one argument the light takes a state, where 4 is a clip; with two it takes a clip flag
    // and a signal type.
    light.setValue(4);
    EXPECT_EQ(light.currentColour(), red);
    now += 1999;
    light.setValue(0);
    EXPECT_EQ(light.currentColour(), red);
    // The hold is over at exactly 2000 ms, as with the bar.
    now += 1;
    light.setValue(0);
    EXPECT_EQ(light.currentColour(), off);
    // For the light -1 acts like 0 and goes out with the next 0, whereas the bar keeps its maximum
    // with -1.
    for (int hold : {0, -1}) {
        light.setHoldMs(hold);
        light.setValue(4);
        EXPECT_EQ(light.currentColour(), red);
        light.setValue(0);
        EXPECT_EQ(light.currentColour(), off) << hold;
    }
    // Playback with signal types: 1 blue, 2 blinks on one 125 ms timer for every light.
    ClipIndicator other;
    light.setValue(false, 1);
    EXPECT_EQ(light.currentColour(), blue);
    light.setValue(false, 2);
    other.setValue(false, 2);
    // Asked for only after a light has taken type 2. The call creates nothing, so a null here
    // would mean that no light had started the timer.
    auto* timer = ClipIndicator::BlinkTimer::getInstanceWithoutCreating();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isTimerRunning());
    EXPECT_EQ(timer->getTimerInterval(), 125);
    EXPECT_TRUE(timer->contains(&light) && timer->contains(&other));
    // The ticks are made by hand, so the phase is known: dark after the first, lit after the
    // second, dark after the third, and the same for both lights.
    timer->timerCallback();
    EXPECT_EQ(light.currentColour(), off);
    EXPECT_EQ(other.currentColour(), off);
    timer->timerCallback();
    EXPECT_EQ(light.currentColour(), grey);
    EXPECT_EQ(other.currentColour(), grey);
    timer->timerCallback();
    EXPECT_EQ(light.currentColour(), off);
    // A clip shows red over the blinking; leaving type 2 leaves the timer, which stops when empty.
    light.setValue(true, 2);
    // The blinking is in its dark phase here, so the red cannot come from it.
    EXPECT_EQ(light.currentColour(), red);
    light.setValue(false, 1);
    // The timer may stop only when the last blinking light has left.
    other.setValue(false, 0);
    EXPECT_FALSE(timer->contains(&light) || timer->contains(&other));
    EXPECT_FALSE(timer->isTimerRunning());
    {
        // A light deleted while it blinks leaves the set.
        ClipIndicator shortLived;
        shortLived.setValue(false, 2);
        // The timer keeps pointers to its lights, so the destructor has to take this one out
        // before the next tick.
        EXPECT_TRUE(timer->contains(&shortLived));
    }
    EXPECT_FALSE(timer->isTimerRunning());
}

// Whether anything but the background is drawn inside the rectangle (a label's text).
bool inks(const juce::Image& image, juce::Rectangle<int> r, juce::Colour background)
{
    // The right and bottom edges are exclusive. The rectangle must lie within the image, because
    // probe() gives a transparent colour outside it and that would count as ink.
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (probe(image, x, y) != background)
                return true;
    return false;
}

// The panel as the main window sets it up.
void setUpLikeTheMainWindow(Velna::LevelMeterPanel& p)
{
    p._setColour(Velna::LevelMeterPanel::kBackgroundColourId, juce::Colour(0xff3c3c3c));
    p._setColour(Velna::LevelMeterPanel::kMeterAreaColourId, juce::Colour(0xff232323));
    p._setColour(Velna::LevelMeterPanel::kScaleTextColourId, juce::Colour(0xffe6e6e6));
    p._setColour(Velna::LevelMeterPanel::kPeakTextColourId, juce::Colour(0xff80ff98));
    p.setMeterBarColour(juce::Colour(0xff80ff96), juce::Colour(0xffffff9f), juce::Colour(0xffff0000));
    // The layout test relies on this width as its c.
    p.setBarWidth(18);
}

TEST_F(LevelMeterTest, PanelLayoutProbes)
{
    // The meter area is 470 - 70 = 400 pixels wide, which gives 8 strips of exactly 50 with no
    // remainder.
    const int W = 470, H = 400;
    Velna::LevelMeterPanel panel;
    setUpLikeTheMainWindow(panel);
    // Two outputs keep strips 0 and 1 in full colour; the others are drawn dimmed.
    panel.setNumOfAudioOutputChannel(2);
    panel.setSize(W, H);
    const float levels[8] = {0, 0, 0, 0, 0, 0, 0, 0}, peaks[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    panel.setValue(levels, peaks, 8);
    const juce::Image image = snapshot(panel, "panel-8-tracks-2-outputs");
    const juce::Colour area(0xff232323), background(0xff3c3c3c), normal(0xff80ff96);
    EXPECT_EQ(panel.getMeterArea(), juce::Rectangle<int>(35, 48, W - 70, H - 64));
    // The area covers x from 35 to 434. These probes stand just inside and just outside its two
    // sides, clear of the first bar, which begins at x = 51.
    EXPECT_EQ(probe(image, 36, H - 30), area);
    EXPECT_EQ(probe(image, 33, H - 30), background);
    EXPECT_EQ(probe(image, W - 36, H - 30), area);
    EXPECT_EQ(probe(image, W - 34, H - 30), background);
    const int a = (W - 70) / 8, c = 18;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // The bar is centred in its strip: (50 - 18) / 2 = 16 pixels from the strip's left edge.
        const int x0 = 35 + i * a, bx = x0 + (a - c) / 2;
        EXPECT_EQ(panel.strip(i).bar->getBounds(), juce::Rectangle<int>(bx, 48, c, H - 73));
        // The bar lit in the normal colour at its foot (dimmed from strip 3 on), meter area beside.
        const juce::Colour expected = i < 2 ? normal : normal.withSaturation(0.2f).withBrightness(0.65f);
        // Three pixels above the foot of the bar, in a low segment that 0 dB is sure to light.
        EXPECT_EQ(probe(image, bx + c / 2, 48 + H - 73 - 3), expected);
        EXPECT_EQ(probe(image, bx - 2, 48 + H - 73 - 3), area);
        // Track colours on the number and the colour strip.
        EXPECT_EQ(probe(image, x0 + 2, 4), juce::Colour(Velna::TrackColour::smColourValue[i]));
        EXPECT_EQ(probe(image, x0 + 2, H - 20), juce::Colour(Velna::TrackColour::smColourValue[i]));
    }
    // Scale labels at both edges; the -36 dB grid line across.
    const auto& left = *panel.strip(0).scaleLabels[0];
    const auto& right = *panel.strip(7).scaleLabels[0];
    EXPECT_TRUE(left.isVisible() && right.isVisible());
    EXPECT_EQ(left.getX(), 0);
    // Only the first and the last visible strip show their scale, and the last one's stands
    // against the right edge of the panel.
    EXPECT_EQ(right.getX(), W - 27);
    for (int i = 1; i < 7; ++i)
        EXPECT_FALSE(panel.strip(i).scaleLabels[0]->isVisible());
    const auto& bar0 = *panel.strip(0).bar;
    // The label is placed 7 pixels above the height of its level, so the grid line runs at its y +
    // 7. The probes at x = 40 are inside the meter area but left of the first bar; two pixels
    // below the line the plain area shows again.
    EXPECT_EQ(left.getY(), bar0.getBottom() - int(bar0.value2Height(-36.0f)) - 7);
    EXPECT_NE(probe(image, 40, left.getY() + 7), area);
    EXPECT_EQ(probe(image, 40, left.getY() + 9), area);
    EXPECT_EQ(left.getText(), "-36");
    EXPECT_TRUE(inks(image, left.getBounds(), background));
    EXPECT_TRUE(inks(image, right.getBounds(), background));
    EXPECT_EQ(panel.strip(0).scaleLabels[9]->getText(), "+3");

    // One track: the scale only at the left, the other strips hidden.
    panel.setNumOfTrack(1);
    // The panel keeps its size, so nothing else would start a new layout after the change of
    // tracks.
    panel.resized();
    const juce::Image one = snapshot(panel, "panel-1-track");
    EXPECT_TRUE(panel.strip(0).scaleLabels[0]->isVisible());
    EXPECT_EQ(panel.strip(0).scaleLabels[0]->getX(), 0);
    EXPECT_FALSE(panel.strip(1).bar->isVisible());
    EXPECT_TRUE(inks(one, left.getBounds(), background));
    // right is still the label of strip 7. It is hidden now, and the place where it stood must be
    // plain background.
    EXPECT_FALSE(inks(one, right.getBounds(), background));
}

TEST_F(LevelMeterTest, ClickResetsHoldsAndLights)
{
    Velna::LevelMeterPanel panel;
    panel.setSize(470, 400);
    // With -1 the held peaks do not run out, so only the click can clear them.
    panel.setHoldDurationMS(-1, -1);
    const float levels[8] = {-3, -3, -3, -3, -3, -3, -3, -3}, peaks[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    panel.setValue(levels, peaks, 8);
    EXPECT_EQ(panel.strip(3).bar->getHeldPeak(), -3.0f);
    // A peak of 1 is above full scale and puts the light into its clip state.
    EXPECT_EQ(panel.strip(3).indicator->getState(), 4);
    // The click needs a real window to arrive in, so the panel is on the desktop just for that.
    panel.addToDesktop(0);
    panel.setVisible(true);
    // This point is outside the meter area, so the click need not hit a bar or a light.
    click(panel, {5, 5});
    panel.removeFromDesktop();
    EXPECT_EQ(panel.strip(3).bar->getHeldPeak(), -100.0f);
    EXPECT_EQ(panel.strip(3).indicator->getState(), 0);
    EXPECT_EQ(panel.strip(3).peakLabel->getText(), "-oo");
}

class FakeSource : public Velna::LevelMeterFeed::Source {
public:
    bool hasOpenDevice() override { return device; }
    int activeOutputChannels() override { return outputs; }
    int activeInputChannels() override { return inputs; }
    bool isPlaying() override { return playing; }
    bool getPeakLeveldB(float* levels, int capacity) override
    {
        // Copies no more than both sides have room for; entries past the end of peaks are left as
        // the caller set them.
        for (int i = 0; i < std::min<int>(capacity, int(peaks.size())); ++i)
            levels[i] = peaks[size_t(i)];
        // The levels are written even when this is false, so the feed must go by the result and
        // not by the contents of the array.
        return transport;
    }
    int numberOfTracks() override { return tracks; }
    bool isClipped(int channel) override { return channel == 1; }
    int signalType(int channel) override { return channel == 0 ? 2 : 1; }
    bool device = true, playing = false, transport = true;
    int outputs = 2, inputs = 4, tracks = 3;
    std::vector<float> peaks;
};

class RecordingPanel : public Velna::IPeakMeterContainer {
public:
    void setValue(const float* l, const float* p, int count) override
    {
        // Overwritten by each call, so it names the last overload used. The vectors that belong to
        // the other overload keep their older contents.
        calls = "levels+peaks";
        this->count = count;
        levels.assign(l, l + count);
        peaks.assign(p, p + count);
    }
    void setValue(const float* l, const bool* c, const int* t, int count) override
    {
        calls = "levels+clips";
        this->count = count;
        levels.assign(l, l + count);
        clipped.assign(c, c + count);
        types.assign(t, t + count);
    }
    void pcmModeChanged() override {}
    std::string calls;
    int count = -1;
    std::vector<float> levels, peaks;
    std::vector<bool> clipped;
    std::vector<int> types;
};

TEST_F(LevelMeterTest, FeedOfTheMainWindow)
{
    FakeSource source;
    source.peaks = {-10, -20, -5, -1, -2, -3, -4, -6, -7, -8};
    RecordingPanel panel;
    Velna::LevelMeterFeed feed;
    // Not playing: 8 strips, the device's 4 inputs live, -200 beyond.
    feed.update(source, panel);
    EXPECT_EQ(panel.calls, "levels+peaks");
    ASSERT_EQ(panel.count, 8);
    EXPECT_EQ(panel.levels[0], -10.0f);
    EXPECT_EQ(panel.levels[3], -1.0f);
    // Strips 4 to 7 have no input behind them and get -200, although the source offers ten values.
    EXPECT_EQ(panel.levels[4], -200.0f);
    EXPECT_EQ(panel.peaks[4], -200.0f);
    // The window's own values fall like the bars: 3 dB below -6 dB, else 1.5 dB.
    source.peaks.assign(10, -100.0f);
    feed.update(source, panel);
    // -10 is below -6 and falls by 3 to -13; strip 3 falls from -1 by 1.5 to -2.5.
    EXPECT_EQ(panel.levels[0], -13.0f);
    EXPECT_EQ(panel.levels[3], -2.5f);
    // The feed's stored value is already one fall ahead of the one just sent: -2.5 - 1.5 = -4.
    EXPECT_EQ(feed.displayLevel(3), -4.0f);
    // Playing: min(tracks, 8) strips from the player.
    source.playing = true;
    source.peaks = {-1, -2, -3, -4};
    feed.update(source, panel);
    EXPECT_EQ(panel.calls, "levels+clips");
    // The number of tracks decides, not the four levels at hand.
    ASSERT_EQ(panel.count, 3);
    EXPECT_EQ(panel.levels[0], -1.0f);
    EXPECT_EQ(panel.clipped, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(panel.types, (std::vector<int>{2, 1, 1}));
    // More tracks than strips: the count is cut to 8.
    source.tracks = 12;
    feed.update(source, panel);
    EXPECT_EQ(panel.count, 8);
    // No device or no transport: nothing is fed.
    panel.calls.clear();
    source.device = false;
    feed.update(source, panel);
    // The device is back, so the missing transport alone has to stop the second update.
    source.device = true;
    source.transport = false;
    feed.update(source, panel);
    EXPECT_EQ(panel.calls, "");
}

TEST_F(LevelMeterTest, LevelsNoMeterShouldSee)
{
    Velna::LevelMeterPanel panel;
    setUpLikeTheMainWindow(panel);
    panel.setSize(470, 400);
    const float inf = std::numeric_limits<float>::infinity();
    // NaN, both infinities and numbers far beyond the scale, sent both as levels and as peaks.
    const float bad[8] = {std::nanf(""), inf, -inf, -1e30f, 1e30f, -0.0f, FLT_MAX, -FLT_MAX};
    const bool clips[8] = {};
    // Types other than 0, 1 and 2 are mixed in on purpose, as are the holds 1234 and -77 below.
    const int types[8] = {7, -3, 2, 1, 0, 99, 2, -1};
    for (int hold : {0, 2000, -1, 1234, -77}) {
        panel.setHoldDurationMS(hold, hold);
        for (int round = 0; round < 3; ++round) {
            panel.setValue(bad, bad, 8);
            panel.setSignalTypeMode(round == 1);
            panel.setValue(bad, clips, types, 8);
            // Three rounds add up to 2100 ms, so the 2000 ms hold also runs out while such values
            // arrive.
            now += 700;
        }
        for (int i = 0; i < 8; ++i) {
            const double d = panel.strip(i).bar->getDisplayLevel();
            // Written as two comparisons that must hold, so a NaN fails as well.
            EXPECT_TRUE(d >= -100.0 && d <= 100.0) << i << ": " << d;
            EXPECT_FALSE(panel.strip(i).peakLabel->getText().containsIgnoreCase("nan"));
            EXPECT_FALSE(panel.strip(i).peakLabel->getText().containsIgnoreCase("inf"));
        }
    }
    snapshot(panel, "bad-levels");
    // 0 and 9 strips; counts beyond the strips and null arrays.
    for (int n : {0, 9, -4}) {
        panel.setNumOfTrack(n);
        panel.resized();
        // The count of 99 goes far beyond the array of 8, so the panel has to stop at its own
        // strips before it reads.
        panel.setValue(bad, bad, 99);
        panel.setValue(nullptr, nullptr, 8);
        snapshot(panel, "strips-" + juce::String(n));
    }
    EXPECT_FALSE(panel.strip(0).bar->isVisible());  // after -4 strips
    panel.setNumOfTrack(9);
    panel.resized();
    EXPECT_TRUE(panel.strip(7).bar->isVisible());
    // With 9 tracks asked for, strip 7 carries the right-hand scale, so the panel treats it as the
    // last of 8.
    EXPECT_EQ(panel.strip(7).scaleLabels[0]->getX(), panel.getWidth() - 27);

    // The feed with such levels keeps finite values of its own.
    FakeSource source;
    source.peaks.assign(bad, bad + 8);
    // All eight inputs count as live, so each of these levels gets into the feed's falling values.
    source.inputs = 8;
    RecordingPanel recorded;
    Velna::LevelMeterFeed feed;
    // Several updates, because each value starts from the one before: an infinity or NaN once
    // stored would survive any subtraction.
    for (int i = 0; i < 3; ++i)
        feed.update(source, recorded);
    for (float v : recorded.levels)
        EXPECT_TRUE(std::isfinite(v)) << v;
}

}  // namespace
