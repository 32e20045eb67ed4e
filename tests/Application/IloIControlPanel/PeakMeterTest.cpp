// The stereo peak meter: its segment table, the bars' fall and peak hold under a clock the
// test moves, the painted segments, the hold-time menu and the hold time kept in the
// preferences across a restart.
#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "LCPreference.h"
#include "LCStereoPeakMeter.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

// A meter whose menu is captured instead of shown.
class CapturingMeter : public LCStereoPeakMeter {
public:
    explicit CapturingMeter(juce::int64& clock) : LCStereoPeakMeter([&clock] { return clock; }) {}
    int launches = 0;
    juce::PopupMenu lastMenu;
    juce::Point<int> lastPosition;
    std::vector<Callback> callbacks;

protected:
    void launchMenu(juce::PopupMenu& menu, juce::Point<int> position, Callback callback) override {
        ++launches;
        lastMenu = menu;
        lastPosition = position;
        callbacks.push_back(callback);
    }
};

class PeakMeterTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        platform::Preferences::setFolder(dir.path());
    }
    void TearDown() override {
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
    }
    static void click(juce::Component& c, juce::ModifierKeys mods, float x = 5, float y = 5) {
        const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::MouseEvent e(source, {x, y}, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {x, y}, now, 1,
                                 false);
        c.mouseDown(e);
    }
    static juce::Image render(juce::Component& c) {
        juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g(image);
        c.paintEntireComponent(g, false);
        return image;
    }
    // The lit segments of a rendered bar: the colour at the middle of each segment's pixels
    // (segment i at (i + 1) × w), transparent where nothing is drawn.
    static std::vector<juce::Colour> segments(LCPeakMeterBar& bar) {
        const juce::Image image = render(bar);
        std::vector<juce::Colour> out;
        const int w = bar.segmentWidth();
        for (int i = 0; i < LCPeakMeterBar::kSegmentCount; ++i)
            out.push_back(image.getPixelAt((i + 1) * w + w / 2, 2));
        return out;
    }
    static int litCount(const std::vector<juce::Colour>& s) {
        int n = 0;
        for (const juce::Colour& c : s)
            n += c.getAlpha() != 0;
        return n;
    }
    // A meter with 2-pixel segments and room for the last one (segment i is drawn at
    // (i + 1) × w, the first width stays empty).
    static void layOut(LCStereoPeakMeter& meter) { meter.setSize(27 + 2 * (LCPeakMeterBar::kSegmentCount + 1), 40); }

    testsupport::TempDir dir;
    juce::int64 clock = 1000000;
};

TEST_F(PeakMeterTest, SegmentTableFollowsItsStepsAndColours) {
    const auto& table = LCPeakMeterBar::smMeterSegment;
    // The rule: -32.25 dB, then 22 steps of 0.375, 24 of 0.25, 144 of 0.125 and 11 of 0.25.
    std::vector<double> expected{-32.25};
    for (const auto& [count, step] : std::vector<std::pair<int, double>>{{22, 0.375}, {24, 0.25}, {144, 0.125}, {11, 0.25}})
        for (int i = 0; i < count; ++i)
            expected.push_back(expected.back() + step);
    ASSERT_EQ(expected.size(), size_t(LCPeakMeterBar::kSegmentCount));
    for (int i = 0; i < LCPeakMeterBar::kSegmentCount; ++i) {
        EXPECT_EQ(double(table[size_t(i)].threshold), expected[size_t(i)]) << i;
        const juce::uint32 colour = i < 190 ? 0xff00ffffu : i <= 195 ? 0xffffff00u : 0xffff0000u;
        EXPECT_EQ(table[size_t(i)].colour, colour) << i;
    }
    EXPECT_EQ(table[LCPeakMeterBar::kSegmentCount].threshold, FLT_MAX);
    // Spot checks at the seams.
    const struct {
        int index;
        float threshold;
    } spots[] = {{0, -32.25f}, {1, -31.875f}, {22, -24.0f}, {23, -23.75f}, {46, -18.0f}, {47, -17.875f},
                 {189, -0.125f}, {190, 0.0f}, {195, 1.25f}, {196, 1.5f}, {201, 2.75f}};
    for (const auto& s : spots)
        EXPECT_EQ(table[size_t(s.index)].threshold, s.threshold) << s.index;

    const struct {
        double level;
        int index;
    } levels[] = {{-200.0, -1}, {-32.26, -1}, {-32.25, 0}, {-31.9, 0}, {-24.0, 22}, {-0.01, 189}, {0.0, 190},
                  {1.49, 195}, {1.5, 196}, {2.74, 200}, {2.75, 201}, {40.0, 201}, {std::nan(""), -1}};
    for (const auto& l : levels)
        EXPECT_EQ(LCPeakMeterBar::segmentIndex(l.level), l.index) << l.level;
}

TEST_F(PeakMeterTest, BarsRiseAtOnceAndFallInGrowingSteps) {
    const struct {
        double start;
        double fed;
        std::vector<double> shown;
    } cases[] = {
        {0.0, -20.0, {-1.5, -3, -4.5, -6, -7.5, -10.5, -13.5, -19.5, -20, -20}},
        {-30.0, -60.0, {-42, -200, -200}},
        {-45.0, -100.0, {-200}},           // past -50 dB: nothing lit at once
        {-40.0, -48.0, {-48, -48}},        // stops at the new level above -50 dB
        {-20.0, 1.0, {1.0}},               // louder: at once
        {-200.0, -55.0, {-200}},           // louder but below -50 dB
    };
    for (const auto& c : cases) {
        CapturingMeter meter(clock);
        LCPeakMeterBar& bar = meter.bar(0);
        bar.setValue(c.start);
        ASSERT_EQ(bar.displayedLevel(), c.start < -50 ? -200.0 : c.start);
        std::vector<double> shown;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            clock += 100;
            bar.setValue(c.fed);
            shown.push_back(bar.displayedLevel());
        }
        EXPECT_EQ(shown, c.shown) << c.start << " fed " << c.fed;
    }

    // Painted: the levels light what their segment index says; the right bar is its own.
    CapturingMeter meter(clock);
    layOut(meter);
    const float levels[2] = {-3.0f, -40.0f};
    meter.setValue(levels);
    EXPECT_EQ(litCount(segments(meter.bar(0))), LCPeakMeterBar::segmentIndex(-3.0) + 1);
    EXPECT_EQ(litCount(segments(meter.bar(1))), 0);
    const float loud[2] = {2.75f, -32.3f};
    meter.setValue(loud);
    const std::vector<juce::Colour> all = segments(meter.bar(0));
    EXPECT_EQ(litCount(all), 202);
    EXPECT_EQ(all[0], juce::Colour(0xff00ffffu));
    EXPECT_EQ(all[192], juce::Colour(0xffffff00u));
    EXPECT_EQ(all[201], juce::Colour(0xffff0000u));
    EXPECT_EQ(render(meter.bar(0)).getPixelAt(1, 2).getAlpha(), 0);  // the first width stays empty
}

TEST_F(PeakMeterTest, PeaksHoldForTheChosenTime) {
    CapturingMeter meter(clock);
    layOut(meter);
    LCPeakMeterBar& bar = meter.bar(0);
    const int minus3 = LCPeakMeterBar::segmentIndex(-3.0);

    // 0.5 s: held while quieter levels follow, cleared by the first update 500 ms after the
    // last update that reached the peak's segment.
    LCStereoPeakMeter::Callback{&meter}(1001);
    ASSERT_EQ(meter.holdTime(), 500);
    bar.setValue(-3.0);
    EXPECT_EQ(bar.peakIndex(), minus3);
    clock += 300;
    bar.setValue(-3.0);  // reaches it again: the hold restarts
    for (int t = 100; t < 500; t += 100) {
        clock += 100;
        bar.setValue(-10.0);
        EXPECT_EQ(bar.peakIndex(), minus3) << t;
        EXPECT_EQ(bar.peakValue(), -3.0f);
        const std::vector<juce::Colour> lit = segments(bar);
        EXPECT_EQ(lit[size_t(minus3)], juce::Colour(0xff00ffffu)) << t;  // the peak segment above the level
        EXPECT_EQ(lit[size_t(minus3) - 1].getAlpha(), 0) << t;
    }
    clock += 99;
    bar.setValue(-10.0);
    EXPECT_EQ(bar.peakIndex(), minus3);  // 499 ms
    clock += 1;
    bar.setValue(-10.0);
    EXPECT_EQ(bar.peakIndex(), -1);  // 500 ms
    EXPECT_EQ(segments(bar)[size_t(minus3)].getAlpha(), 0);

    // Infinite: until a left click, which clears both bars.
    LCStereoPeakMeter::Callback{&meter}(1007);
    ASSERT_EQ(meter.holdTime(), -1);
    const float peaks[2] = {-3.0f, -6.0f};
    meter.setValue(peaks);
    const float quiet[2] = {-60.0f, -60.0f};
    for (int i = 0; i < 12; ++i) {  // down to silence
        clock += 1000000;
        meter.setValue(quiet);
    }
    EXPECT_EQ(meter.bar(0).peakIndex(), minus3);
    EXPECT_EQ(meter.bar(1).peakIndex(), LCPeakMeterBar::segmentIndex(-6.0));
    ASSERT_EQ(meter.bar(0).displayedLevel(), -200.0);
    EXPECT_EQ(litCount(segments(meter.bar(0))), 1);
    click(meter, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(meter.bar(0).peakIndex(), -1);
    EXPECT_EQ(meter.bar(1).peakIndex(), -1);
    EXPECT_EQ(litCount(segments(meter.bar(0))), 0);
    EXPECT_EQ(meter.launches, 0);

    // 0: no peak segment is ever drawn.
    LCStereoPeakMeter::Callback{&meter}(1000);
    ASSERT_EQ(meter.holdTime(), 0);
    bar.setValue(-3.0);
    EXPECT_EQ(bar.peakIndex(), -1);
    bar.setValue(-10.0);
    EXPECT_EQ(litCount(segments(bar)), LCPeakMeterBar::segmentIndex(bar.displayedLevel()) + 1);
}

TEST_F(PeakMeterTest, HoldTimeMenuTicksTheCurrentTimeAndOpensOnce) {
    CapturingMeter meter(clock);
    layOut(meter);
    EXPECT_EQ(meter.holdTime(), 1000);  // no preference store: the default
    // The items of the one submenu: ids, texts, enabled, and which one is ticked.
    auto items = [&meter] {
        std::vector<std::tuple<int, juce::String, bool, bool>> out;
        juce::PopupMenu::MenuItemIterator top(meter.lastMenu);
        EXPECT_TRUE(top.next());
        EXPECT_EQ(top.getItem().text, LCStereoPeakMeter::kHoldTimeMenuTitle);
        EXPECT_TRUE(top.getItem().isEnabled);
        EXPECT_NE(top.getItem().subMenu, nullptr);
        EXPECT_FALSE(top.next());
        if (top.getItem().subMenu == nullptr)
            return out;
        juce::PopupMenu::MenuItemIterator it(*top.getItem().subMenu);
        while (it.next())
            out.emplace_back(it.getItem().itemID, it.getItem().text, it.getItem().isEnabled, it.getItem().isTicked);
        return out;
    };
    auto expectTicked = [&](int tickedId) {
        const auto list = items();
        ASSERT_EQ(list.size(), 8u);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(std::get<0>(list[size_t(i)]), 1000 + i);
            EXPECT_EQ(std::get<1>(list[size_t(i)]), LCStereoPeakMeter::sHoldTimeString[i]);
            EXPECT_TRUE(std::get<2>(list[size_t(i)]));
            EXPECT_EQ(std::get<3>(list[size_t(i)]), 1000 + i == tickedId) << i;
        }
    };

    click(meter, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 40, 7);
    ASSERT_EQ(meter.launches, 1);
    EXPECT_EQ(meter.lastPosition, meter.localPointToGlobal(juce::Point<int>(40, 7)));
    EXPECT_TRUE(meter.isPopupShowing());
    expectTicked(1002);
    // A second right click (or a control-click) while it is open opens nothing.
    click(meter, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), 10, 7);
    click(meter, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ(meter.launches, 1);

    meter.callbacks.back()(1004);
    EXPECT_FALSE(meter.isPopupShowing());
    EXPECT_EQ(meter.holdTime(), 3000);
    click(meter, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    ASSERT_EQ(meter.launches, 2);
    expectTicked(1004);
    meter.callbacks.back()(0);  // dismissed: kept
    EXPECT_EQ(meter.holdTime(), 3000);
    EXPECT_FALSE(meter.isPopupShowing());

    // An answer arriving after the meter is gone touches nothing.
    meter.showPopup(1, 1);
    auto late = std::make_unique<CapturingMeter>(clock);
    late->showPopup(1, 1);
    const LCStereoPeakMeter::Callback callback = late->callbacks.back();
    late.reset();
    callback(1006);
}

TEST_F(PeakMeterTest, HoldTimeIsSavedAtDestructionAndReadAfterARestart) {
    LCPreference::CreateInstance();
    {
        CapturingMeter meter(clock);
        EXPECT_EQ(meter.holdTime(), 1000);  // nothing stored yet
        LCStereoPeakMeter::Callback{&meter}(1006);
    }
    LCPreference::ReleaseInstance();
    platform::Preferences::setFolder(dir.path());  // a new run: nothing cached
    LCPreference::CreateInstance();
    {
        CapturingMeter meter(clock);
        EXPECT_EQ(meter.holdTime(), 10000);
        LCStereoPeakMeter::Callback{&meter}(1007);
    }
    EXPECT_EQ(LCPreference::GetInstance()->readInteger(LCPreference::kPeakHoldDuration, 0), -1);
    LCPreference::ReleaseInstance();
    // Without the store the meter starts at 1000 ms and saves nothing.
    {
        CapturingMeter meter(clock);
        EXPECT_EQ(meter.holdTime(), 1000);
        LCStereoPeakMeter::Callback{&meter}(1001);
    }
    platform::Preferences::setFolder(dir.path());
    LCPreference::CreateInstance();
    EXPECT_EQ(LCPreference::GetInstance()->readInteger(LCPreference::kPeakHoldDuration, 0), -1);
}

TEST_F(PeakMeterTest, LayoutPlacesLabelsBarsAndScale) {
    CapturingMeter meter(clock);
    meter.setSize(27 + 2 * LCPeakMeterBar::kSegmentCount, 40);  // half 20, segments 2 px
    EXPECT_EQ(meter.bar(0).getBounds(), juce::Rectangle<int>(27, 8, 404, 4));
    EXPECT_EQ(meter.bar(1).getBounds(), juce::Rectangle<int>(27, 28, 404, 4));
    EXPECT_EQ(meter.channelLabel(0).getBounds(), juce::Rectangle<int>(8, 5, 27, 13));  // (20 - 13) × 0.5 + 2
    EXPECT_EQ(meter.channelLabel(1).getBounds(), juce::Rectangle<int>(8, 25, 27, 13));
    EXPECT_EQ(meter.channelLabel(1).getText(), "R");
    for (int k = 0; k < 8; ++k) {
        const int level = LCStereoPeakMeter::smScaleLabelValue[k];
        const int x = (LCPeakMeterBar::segmentIndex(level) + 1) * 2 + 12;
        EXPECT_EQ(meter.scaleLabel(k).getBounds(), juce::Rectangle<int>(x, 13, 30, 13)) << level;
        EXPECT_EQ(meter.scaleLabel(k).getText(), juce::String(level));
        bool self = true, children = true;
        meter.scaleLabel(k).getInterceptsMouseClicks(self, children);
        EXPECT_FALSE(self);
    }
}

}  // namespace
