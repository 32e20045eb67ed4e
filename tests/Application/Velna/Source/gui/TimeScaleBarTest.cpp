// The time ruler: the tick unit, the zoom steps and their limits (also while recording), the
// pixel-to-sample mapping at DSD rates, scales of very long takes on narrow rulers, and a click
// against a drag with real mouse events.
#include <gtest/gtest.h>

#include <vector>

#include "MouseGestures.h"
#include "gui/controls/TimeScaleBar.h"
#include "support/GuiTestSupport.h"

namespace {

using namespace testsupport::gui;
using Velna::TimeScaleBar;

// Keeps what the ruler tells its listeners in call order. `anchors` and `types` are filled
// together, so the same index in both belongs to one scale change.
struct Recorder : TimeScaleBar::Listener {
    void locateTimeScaleBar(int64_t s) override { located.push_back(s); }
    void beginTimeChanged(int64_t s) override { begins.push_back(s); }
    void scaleChanged(TimeScaleBar*, int64_t anchor, TimeScaleBar::RelocateType type) override {
        anchors.push_back(anchor);
        types.push_back(type);
    }
    std::vector<int64_t> located, begins, anchors;
    std::vector<TimeScaleBar::RelocateType> types;
};

// Stands in for a waveform lane. While recording, the minimum scale is 4 of its points per pixel,
// so 100 samples per point gives 400.
struct Lane : TimeScaleBar::Lane {
    int perPoint = 100;
    int getThumbnailSamplesPerPoint() const override { return perPoint; }
};

// 64 bits wide because products overflow an int: an hour is 3600 × 2822400 = 10160640000 samples.
constexpr int64_t kDsd64 = 2822400;

class TimeScaleBarTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The expected numbers in the tests rest on this width of 1000 pixels.
        ruler.setSize(1000, 30);
        ruler.setSampleRate(int(kDsd64));
        ruler.addListener(&told);
    }
    // The ruler at a scale, with what it told so far forgotten.
    void at(int scale) {
        // This setter applies no minimum, so a test can start from 2, 3 or 9 samples per pixel.
        // The recorder is cleared afterwards by assignment, which keeps the registered object at
        // its address.
        ruler.setScale_internal(scale, 0, TimeScaleBar::relocateToLeft);
        told = Recorder();
    }
    TimeScaleBar ruler;
    Recorder told;
};

TEST_F(TimeScaleBarTest, TickUnitIsTheFirstWiderThan130Pixels) {
    struct Row {
        int rate, spp;
        double unit;
    } rows[] = {
        {2822400, 28224, 2.0},      // 1 s is exactly 100 px: not enough
        {2822400, 21000, 1.0},      // 1 s is 134 px
        {44100, 1, 0.005},          // 0.002 s is 88 px, 0.005 s is 220 px
        {5644800, 8, 0.0002},       // 0.0001 s is 70 px
        {11289600, 2147483647, 36000.0},  // nothing is wide enough
    };
    // The unit depends on rate and scale alone: at 5644800 and 8 there are 705600 pixels a second,
    // so 0.0001 s falls short and 0.0002 s, 141 pixels, is taken.
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(TimeScaleBar::tickUnit(r.rate, r.spp), r.unit) << r.rate << " " << r.spp;
}

TEST_F(TimeScaleBarTest, ZoomStepsAndTheirLimits) {
    const int64_t hour = 3600 * kDsd64;
    at(9);
    // Two thirds of 9 is 6, which is raised to 8. The anchor 5 and the relocate type reach the
    // listener unchanged.
    ruler.expandScale(5, TimeScaleBar::relocateAtMouse, false);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 8);  // 6 is below the minimum
    ASSERT_EQ(told.anchors.size(), 1u);
    EXPECT_EQ(told.anchors[0], 5);
    EXPECT_EQ(told.types[0], TimeScaleBar::relocateAtMouse);
    EXPECT_FALSE(ruler.isEnableToExpand(false));
    ruler.expandScale(5, TimeScaleBar::relocateAtMouse, false);
    EXPECT_EQ(told.anchors.size(), 1u);  // refused at 8

    // One step out multiplies by 1.5, 8 to 12. An hour is far longer than the 12000 samples then
    // in view, so nothing is fitted.
    ruler.shrinkScale(hour, 7, TimeScaleBar::relocateToCentre, false);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 12);
    EXPECT_EQ(told.anchors.back(), 7);

    // A take shorter than 1000 × 12 samples is fitted instead.
    at(8);
    // The step to 12 would show 12000 samples of a 10000-sample take. The fitted scale replaces
    // it, and with the whole take in view the caller's anchor and type give way to 0 and
    // relocateIfOutside.
    ruler.shrinkScale(10000, 7, TimeScaleBar::relocateToCentre, false);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 10);  // ceil(10000 / 1000)
    EXPECT_EQ(told.anchors.back(), 0);
    EXPECT_EQ(told.types.back(), TimeScaleBar::relocateIfOutside);
    EXPECT_FALSE(ruler.isEnableToShrink(10000, false));

    // Zoom in multiplies by 2/3; the recording minimum is 4 waveform points per pixel.
    at(900000);
    ruler.expandScale(0, TimeScaleBar::relocateToLeft, false);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 600000);
    at(60000);
    // Two thirds of 60000 is 40000, below the recording minimum, so the scale stops there.
    ruler.expandScale(0, TimeScaleBar::relocateToLeft, true);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 56448);  // 4 × 14112 without a lane
    EXPECT_EQ(ruler.minimumScale(true), 56448);
    Lane lane;
    ruler.setFirstPane(&lane);
    EXPECT_EQ(ruler.minimumScale(true), 400);
    EXPECT_EQ(ruler.minimumScale(false), 8);
    // Fitting 1000 samples into 1000 pixels would give 1, so the lane's minimum of 400 wins.
    ruler.fitScale(true, 1000);
    EXPECT_EQ(ruler.getSamplesPerPixel(), 400);
    // The lane is a local and dies before the fixture's ruler, which must not keep a pointer to
    // it.
    ruler.setFirstPane(nullptr);
}

TEST_F(TimeScaleBarTest, WhileRecordingZoomOutStopsAtFourTimesTheTake) {
    const int64_t take = 60 * kDsd64;
    at(56448);
    int steps = 0;
    // The step count and the break on an unchanged scale keep a wrong limit from hanging the test.
    while (ruler.isEnableToShrink(take, true) && steps < 100) {
        const int before = ruler.getSamplesPerPixel();
        ruler.shrinkScale(take, 0, TimeScaleBar::relocateIfOutside, true);
        if (ruler.getSamplesPerPixel() == before) break;
        ++steps;
    }
    const int last = ruler.getSamplesPerPixel();
    ruler.shrinkScale(take, 0, TimeScaleBar::relocateIfOutside, true);
    EXPECT_EQ(ruler.getSamplesPerPixel(), last);  // the next step is refused
    // A quarter of the ruler must still hold less than the take. Steps of 1.5 from 56448 end at
    // 642978, where a quarter holds 160744500 of 169344000 samples; the next step would hold more
    // than the take.
    EXPECT_LT(int64_t(last) * 1000 / 4, take);
    EXPECT_GE(int64_t(last * 1.5) * 1000 / 4, take);
    EXPECT_GT(steps, 3);
}

TEST_F(TimeScaleBarTest, PixelToSampleRoundsDownToEightAtDsdRates) {
    struct Row {
        int rate;
        int64_t x, begin;
        int spp;
        int64_t sample;
    } rows[] = {
        {2822400, 10, 5, 3, 32}, {5644800, 0, 15, 100, 8}, {44100, 10, 5, 3, 35},
        {2822400, 3, 0, 2, 0},   {1411200, 3, 0, 2, 6},
    };
    for (const Row& r : rows) {
        ruler.setSampleRate(r.rate);
        ruler.setBeginSample(r.begin);
        at(r.spp);
        // The sample is x × scale + begin: 10 × 3 + 5 = 35 becomes 32 at 2822400 but stays 35 at
        // 44100. At 1411200 the 6 is not rounded either.
        EXPECT_EQ(ruler.pixel2sample(r.x), r.sample) << r.rate << " " << r.x;
    }
}

TEST_F(TimeScaleBarTest, LongTakesOnNarrowRulersStayInRange) {
    const int64_t tenHours = int64_t(36000) * 11289600;  // 4.06e11 samples
    EXPECT_EQ(TimeScaleBar::fitSamplesPerPixel(tenHours, 1000, 8), 406425600);
    // 100 pixels would need 4064256000 samples each, more than an int holds, so the result stops
    // at the int maximum. A width of 0 ends there too, unless the take is empty.
    EXPECT_EQ(TimeScaleBar::fitSamplesPerPixel(tenHours, 100, 8), 2147483647);
    EXPECT_EQ(TimeScaleBar::fitSamplesPerPixel(tenHours, 0, 8), 2147483647);
    EXPECT_EQ(TimeScaleBar::fitSamplesPerPixel(0, 0, 8), 8);
    EXPECT_EQ(TimeScaleBar::fitSamplesPerPixel(8, 1000, 8), 8);
    ruler.setSampleRate(11289600);
    for (int width : {0, 1, 100}) {
        ruler.setSize(width, 30);
        for (bool recording : {false, true}) {
            at(8);
            ruler.fitScale(recording, tenHours);
            EXPECT_GT(ruler.getSamplesPerPixel(), 0);
            // Eighty unchecked steps of 1.5 would grow the scale about 1e14 times, so a positive
            // result shows that it never wrapped.
            for (int i = 0; i < 80; ++i) ruler.shrinkScale(tenHours, 0, TimeScaleBar::relocateAtMouse, recording);
            EXPECT_GT(ruler.getSamplesPerPixel(), 0) << width;
            ruler.initialRecModeScale();
            EXPECT_GE(ruler.getSamplesPerPixel(), 8);
            for (int64_t take : {int64_t(0), int64_t(8)}) {
                ruler.fitScale(recording, take);
                ruler.shrinkScale(take, 0, TimeScaleBar::relocateAtMouse, recording);
                ruler.expandScale(0, TimeScaleBar::relocateAtMouse, recording);
                // Unlike the internal setter, this one keeps the limits: a request for 3 ends at 8
                // or more.
                ruler.setScale(3, take, 0, TimeScaleBar::relocateAtMouse, recording);
                EXPECT_GE(ruler.getSamplesPerPixel(), 8);
            }
            ruler.setBeginSample(tenHours);
            (void)snapshot(ruler, "narrow");  // paints without hanging
            ruler.setBeginSample(0);
        }
    }
}

TEST_F(TimeScaleBarTest, AShortPressLocatesAndADragScrolls) {
    ruler.addToDesktop(0);
    ruler.setVisible(true);
    ruler.setSampleRate(int(kDsd64));
    ruler.setBeginSample(80000);
    at(1000);
    // Four pixels sideways still count as a click, and the release point, 104, is located rather
    // than the press point. Five pixels, as in the next gesture, make a drag.
    pressMoveRelease(ruler, {100, 10}, {{102, 10}, {104, 12}});
    ASSERT_EQ(told.located.size(), 1u);
    EXPECT_EQ(told.located[0], 104 * 1000 + 80000);
    EXPECT_TRUE(told.begins.empty());

    told = Recorder();
    pressMoveRelease(ruler, {100, 10}, {{103, 10}, {105, 10}});
    EXPECT_TRUE(told.located.empty());
    ASSERT_FALSE(told.begins.empty());
    // Dragging right moves the view back in time: 5 pixels at 1000 samples each give 75000.
    EXPECT_EQ(told.begins.back(), 80000 - 5 * 1000);

    told = Recorder();
    pressMoveRelease(ruler, {100, 10}, {{20, 10}, {300, 10}});  // far to the right: begin stops at 0
    EXPECT_TRUE(told.located.empty());
    // Counted from 80000 again, although the last drag reported 75000: the ruler only tells its
    // listeners, and this recorder does not set the begin sample.
    EXPECT_EQ(told.begins.front(), 80000 + 80 * 1000);
    EXPECT_EQ(told.begins.back(), 0);
    ruler.removeFromDesktop();
}

TEST_F(TimeScaleBarTest, TicksEveryTwoSecondsAtTheDsdScale) {
    at(28224);  // 100 px a second: ticks every 2 s = 200 px
    const juce::Image image = snapshot(ruler, "ticks");
    const juce::Colour tick(0xFF999999), ground(0xFF232323);
    for (int x : {0, 200, 400, 800}) EXPECT_EQ(probe(image, x, 2), tick) << x;
    for (int x : {100, 150, 300, 999}) EXPECT_EQ(probe(image, x, 2), ground) << x;
    ruler.setBeginSample(kDsd64);  // one second in: the first tick in view is at 2 s, 100 px
    const juce::Image moved = snapshot(ruler, "ticks-moved");
    // Pixels 0 and 100 have swapped roles, so ticks follow absolute time and not the ruler's left
    // edge.
    EXPECT_EQ(probe(moved, 100, 2), tick);
    EXPECT_EQ(probe(moved, 0, 2), ground);
}

}  // namespace
