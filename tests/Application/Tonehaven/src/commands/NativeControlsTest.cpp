// The native window's control kit under synthetic mouse events: the image-strip button, the
// jog wheel, the time slider, the two region buttons, the icon and the framework-derived image
// buttons; painting from strips made in the test, repaints and the message-manager lock of
// calls from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/ImageButtons.h"
#include "gui/TfcCtrlButton.h"
#include "gui/THCtrlIcon.h"
#include "gui/THCtrlJogWheel.h"
#include "gui/THCtrlLevelMeter.h"
#include "gui/THCtrlTimeSlider.h"
#include "gui/THCtrlTransportButton.h"
#include "support/JuceTestSupport.h"

namespace th_test_tonehaven_commands_native_controls {

namespace {

// What the owner heard, one text per notification.
class Listener : public CTfcComponentListener {
public:
    std::vector<std::string> calls;
    bool consumeMouseDown = false;

    void OnTfcComponentValueChanged(CTfcComponent*, double v) override { add("value " + fmt(v)); }
    void OnTfcComponentValueChangedRelatively(CTfcComponent*, double d) override { add("relative " + fmt(d)); }
    void OnTfcComponentButtonAction(CTfcComponent*) override { add("action"); }
    void OnTfcComponentBeginEdit(CTfcComponent*) override { add("begin"); }
    void OnTfcComponentEndEdit(CTfcComponent*) override { add("end"); }
    bool OnTfcComponentMouseDown(CTfcComponent*, const juce::MouseEvent&) override {
        add("down");
        return consumeMouseDown;
    }
    bool OnTfcComponentMouseDrag(CTfcComponent*, const juce::MouseEvent&) override {
        add("drag");
        return false;
    }
    bool OnTfcComponentMouseWheelMove(CTfcComponent*, const juce::MouseEvent&, float amount) override {
        add("wheel " + fmt(amount));
        return false;
    }
    std::vector<std::string> take() { return std::exchange(calls, {}); }

private:
    void add(std::string s) { calls.push_back(std::move(s)); }
    static std::string fmt(double v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", v);
        return text;
    }
};

// Records the repaints a component asks for and whether each held the message-manager lock.
struct RepaintProbe : juce::CachedComponentImage {
    std::atomic<int> repaints{0};
    std::atomic<bool> allLocked{true};
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override { return note(); }
    bool invalidate(const juce::Rectangle<int>&) override { return note(); }
    void releaseResources() override {}
    bool note() {
        ++repaints;
        if (!juce::MessageManager::existsAndIsLockedByCurrentThread())
            allLocked = false;
        return false;
    }
};

// A strip of n frames of w × h, frame i filled with colours[i].
juce::Image strip(int w, int h, std::vector<juce::Colour> colours) {
    juce::Image image(juce::Image::ARGB, w, h * static_cast<int>(colours.size()), true);
    juce::Graphics g(image);
    for (size_t i = 0; i < colours.size(); ++i) {
        g.setColour(colours[i]);
        g.fillRect(0, static_cast<int>(i) * h, w, h);
    }
    return image;
}

juce::Image render(juce::Component& c) {
    juce::Image image(juce::Image::ARGB, std::max(1, c.getWidth()), std::max(1, c.getHeight()), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, false);
    return image;
}

class NativeControlsTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::useAsMessageThread(); }

    static juce::MouseEvent event(juce::Component& c, int x, int y, bool right = false) {
        const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::Time now = juce::Time::getCurrentTime();
        const juce::ModifierKeys mods(right ? juce::ModifierKeys::rightButtonModifier
                                            : juce::ModifierKeys::leftButtonModifier);
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        return juce::MouseEvent(source, p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
    }
    // Probes repaints of a component (made visible, without a window).
    static RepaintProbe* probe(juce::Component& c) {
        c.setVisible(true);
        auto* p = new RepaintProbe;
        c.setCachedComponentImage(p);  // which repaints once
        p->repaints = 0;
        return p;
    }
    // Runs f on another thread while this one runs the message loop.
    static void fromAnotherThread(std::function<void()> f) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            f();
            done = true;
        });
        const bool finished = testsupport::pumpUntil([&] { return done.load(); }, 10000);
        t.join();
        ASSERT_TRUE(finished);
    }

    Listener listener;
};

TEST_F(NativeControlsTest, ButtonActsOnReleaseInsideAndTheHookCanTakeThePress) {
    CTfcCtrlButton button("button");
    button.setBounds(0, 0, 40, 20);
    button.m_listener = &listener;

    button.mouseEnter(event(button, 10, 10));
    button.mouseDown(event(button, 10, 10));
    button.mouseDrag(event(button, 60, 10));  // out
    button.mouseUp(event(button, 60, 10));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "begin", "drag", "end"}));

    button.mouseEnter(event(button, 10, 10));
    button.mouseDown(event(button, 10, 10));
    button.mouseDrag(event(button, 60, 10));
    button.mouseDrag(event(button, 39, 19));  // back in
    button.mouseUp(event(button, 39, 19));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "begin", "drag", "drag", "end", "action"}));

    // The right button and a disabled button do nothing; a consumed press leaves no state.
    button.mouseDown(event(button, 10, 10, true));
    listener.consumeMouseDown = true;
    button.mouseDown(event(button, 10, 10));
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "down"}));
    listener.consumeMouseDown = false;

    // Action mode 1 acts on the press; a fixed area ignores the rest of the bounds.
    button.m_actionMode = 1;
    button.SetMouseArea(0, 0, 10, 10);
    button.mouseDown(event(button, 15, 5));
    EXPECT_FALSE(button.IsPressed());
    button.mouseDown(event(button, 5, 5));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "down", "begin", "action"}));
}

TEST_F(NativeControlsTest, ButtonPaintsItsStatesFrameAndClampsTheState) {
    CTfcCtrlButton button("button");
    button.setBounds(0, 0, 8, 4);
    button.m_image = strip(8, 4, {juce::Colours::red, juce::Colours::lime, juce::Colours::blue});
    button.m_frameWidth = 8;
    button.m_frameHeight = 4;
    button.m_frameCount = 3;
    button.m_stateCount = 3;
    button.SetState(7);
    EXPECT_EQ(button.GetState(), 2);
    EXPECT_EQ(render(button).getPixelAt(4, 2), juce::Colours::blue);
    button.SetState(-1);
    EXPECT_EQ(render(button).getPixelAt(4, 2), juce::Colours::red);
    // Two frames per state: the second while pressed and hovering.
    button.m_twoFramesPerState = true;
    button.SetState(0);
    button.mouseEnter(event(button, 1, 1));
    button.mouseDown(event(button, 1, 1));
    EXPECT_EQ(render(button).getPixelAt(4, 2), juce::Colours::lime);
    // Disabled: half opacity.
    button.mouseUp(event(button, 1, 1));
    button.setEnabled(false);
    EXPECT_NEAR(render(button).getPixelAt(4, 2).getAlpha(), 128, 1);
}

TEST_F(NativeControlsTest, JogWheelWrapsOnItsStripAndHearsTheWheelTwice) {
    EXPECT_DOUBLE_EQ(CTHCtrlJogWheel::kWheelFactor, -25.600327684194358);
    CTHCtrlJogWheel wheel("wheel");
    wheel.setBounds(0, 0, 50, 50);
    wheel.m_frameCount = 36;
    wheel.m_listener = &listener;
    wheel.m_direction = 1.0;

    wheel.mouseDown(event(wheel, 20, 20));
    wheel.mouseDrag(event(wheel, 20, 25));
    EXPECT_EQ(wheel.GetCurrentFrame(), 5);
    wheel.mouseDrag(event(wheel, 20, 20));
    EXPECT_EQ(wheel.GetCurrentFrame(), 0);
    wheel.mouseDrag(event(wheel, 20, 18));  // past frame 0
    EXPECT_EQ(wheel.GetCurrentFrame(), 34);
    wheel.mouseDrag(event(wheel, 20, 18 + 2 + 36 * 3 + 1));
    EXPECT_EQ(wheel.GetCurrentFrame(), 1);
    wheel.mouseUp(event(wheel, 20, 20));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "begin", "drag", "relative 5.0", "drag",
                                                         "relative -5.0", "drag", "relative -2.0", "drag",
                                                         "relative 111.0", "end"}));

    // One wheel notch of 0.039062 turns one frame back; the owner hears it raw, then as
    // frames with the sign reversed.
    juce::MouseWheelDetails notch{};
    notch.deltaY = 0.039062f;
    wheel.mouseWheelMove(event(wheel, 20, 20), notch);
    EXPECT_EQ(wheel.GetCurrentFrame(), 0);
    const auto calls = listener.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], "wheel 1.0");
    notch.deltaY = 0.5f;  // 12.8 frames back from 0, truncated
    wheel.mouseWheelMove(event(wheel, 20, 20), notch);
    EXPECT_EQ(wheel.GetCurrentFrame(), 36 - 12);
    // Disabled: the raw call only.
    listener.take();
    wheel.setEnabled(false);
    wheel.mouseWheelMove(event(wheel, 20, 20), notch);
    EXPECT_EQ(listener.take().size(), 1u);
}

TEST_F(NativeControlsTest, TimeSliderMapsPixelsToPositionsAndRepaintsOnlyWhenTheKnobMoves) {
    CTHCtrlTimeSlider slider("slider");
    slider.setBounds(0, 0, 123, 12);  // 100 pixels of travel
    slider.m_listener = &listener;
    struct {
        int x;
        float p;
    } cases[] = {{14, 0.0f}, {114, 1.0f}, {5, 0.0f}, {64, 0.5f}, {200, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(slider.PositionFromX(c.x), c.p) << c.x;
    slider.mouseDown(event(slider, 3, 5));
    slider.mouseDrag(event(slider, 64, 5));
    slider.mouseUp(event(slider, 114, 5));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "begin", "value 0.0", "drag", "value 0.5", "value 1.0", "end"}));
    EXPECT_EQ(slider.GetCurPosition(), 0.0f);  // only the owner moves the knob

    RepaintProbe* p = probe(slider);
    slider.SetCurPosition(0.5f);
    EXPECT_EQ(slider.GetKnobX(), 50);
    EXPECT_EQ(p->repaints, 1);
    slider.SetCurPosition(0.5f);  // the same value
    slider.SetCurPosition(0.505f);  // the same pixel
    EXPECT_EQ(slider.GetCurPosition(), 0.505f);
    EXPECT_EQ(p->repaints, 1);
    // From another thread the repaint takes the message-manager lock.
    fromAnotherThread([&] { slider.SetCurPosition(0.75f); });
    EXPECT_EQ(p->repaints, 2);
    EXPECT_TRUE(p->allLocked);

    // Too narrow to slide: the start, never a division by zero.
    slider.setBounds(0, 0, 20, 12);
    EXPECT_EQ(slider.PositionFromX(30), 0.0f);
}

TEST_F(NativeControlsTest, TransportRegionsReportOnReleaseOverThePressedRegion) {
    using namespace Tonehaven;
    CTHCtrlTransportButton transport("transport");
    transport.setBounds(0, 0, 199, 105);
    transport.m_frameWidth = 199;
    transport.m_frameHeight = 105;
    transport.m_listener = &listener;
    // The map's bytes read through (2, 3, 4, 1)[byte + 40].
    const int lookup[4] = {2, 3, 4, 1};
    struct {
        int x, y, region;
    } points[] = {{30, 50, 1}, {80, 50, 2}, {120, 50, 3}, {160, 50, 4}, {5, 5, 0}, {190, 50, 0}, {199, 50, -1}};
    for (const auto& pt : points) {
        EXPECT_EQ(transport.RegionAt({pt.x, pt.y}), pt.region) << pt.x;
        if (pt.region > 0) {
            const int byte = s_aiTransportButtonMap[pt.x + pt.y * kTransportMapWidth];
            EXPECT_EQ(lookup[byte + 40], pt.region);
        }
    }
    EXPECT_EQ(s_aiTransportButtonMap[kTransportMapWidth * kTransportMapHeight], 0);

    transport.mouseDown(event(transport, 80, 50));
    transport.mouseUp(event(transport, 80, 60));
    transport.mouseDown(event(transport, 80, 50));
    transport.mouseUp(event(transport, 120, 50));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"value 2.0"}));

    // Regions 1 and 4 send the press hook; leaving and coming back send the drag hook.
    transport.mouseDown(event(transport, 30, 50));
    transport.mouseDrag(event(transport, 80, 50));
    EXPECT_TRUE(transport.IsDraggedOut());
    transport.mouseDrag(event(transport, 30, 50));
    EXPECT_FALSE(transport.IsDraggedOut());
    transport.mouseUp(event(transport, 30, 50));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "drag", "drag", "value 1.0"}));

    // A pixel of no region presses silently.
    transport.mouseDown(event(transport, 5, 5));
    EXPECT_TRUE(transport.IsPressed());
    EXPECT_TRUE(listener.take().empty());
    transport.mouseUp(event(transport, 80, 50));
    EXPECT_FALSE(transport.IsPressed());
}

TEST_F(NativeControlsTest, TransportPaintsThePressedRegionsFrameAndNothingPastTheStrip) {
    CTHCtrlTransportButton transport("transport");
    transport.setBounds(0, 0, 199, 105);
    transport.m_frameWidth = 199;
    transport.m_frameHeight = 105;
    std::vector<juce::Colour> colours;
    for (int i = 0; i < 5; ++i)
        colours.push_back(juce::Colour::fromHSV(i / 5.0f, 1.0f, 1.0f, 1.0f));
    transport.m_image = strip(199, 105, colours);
    transport.m_frameCount = 5;
    transport.m_listener = &listener;
    transport.m_idleState = 3;
    EXPECT_EQ(render(transport).getPixelAt(100, 50), colours[3]);
    transport.m_idleState = 2;
    EXPECT_EQ(render(transport).getPixelAt(100, 50), colours[0]);
    transport.mouseDown(event(transport, 80, 50));  // region 2
    EXPECT_EQ(render(transport).getPixelAt(100, 50), colours[2]);
    transport.m_pressedFrameMode = 0;  // frame 7: past the strip, nothing drawn
    EXPECT_EQ(transport.CurrentFrame(), 7);
    EXPECT_EQ(render(transport).getPixelAt(100, 50).getAlpha(), 0);
}

TEST_F(NativeControlsTest, FromToButtonReportsItsPartsOnRelease) {
    CTHCtrlFromToPlayButton button("fromTo");
    button.setBounds(0, 0, 197, 47);
    button.m_frameWidth = 197;
    button.m_frameHeight = 47;
    button.m_listener = &listener;
    button.mouseDown(event(button, 50, 20));
    button.mouseUp(event(button, 50, 20));
    button.mouseDown(event(button, 150, 20));
    button.mouseUp(event(button, 150, 20));
    button.mouseDown(event(button, 150, 20));
    button.mouseUp(event(button, 300, 20));  // outside the frame
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"begin", "end", "value 2.0", "begin", "end", "value 1.0",
                                                         "begin", "end", "value -1.0"}));
    button.m_reportOnPress = 1;
    button.mouseDown(event(button, 50, 20));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"begin", "value 2.0"}));
}

TEST_F(NativeControlsTest, IconStopWithoutStartSetsTheIdleFrameWithoutRepainting) {
    CTHCtrlIcon icon("icon");
    icon.setBounds(0, 0, 4, 4);
    icon.m_image = strip(4, 4, {juce::Colours::red, juce::Colours::lime, juce::Colours::blue});
    icon.m_frameCount = 3;
    icon.m_frameWidth = icon.m_frameHeight = 4;
    RepaintProbe* p = probe(icon);
    icon.StopAnimation();
    EXPECT_EQ(icon.m_idleFrame, 1);
    EXPECT_EQ(p->repaints, 0);
    EXPECT_EQ(render(icon).getPixelAt(1, 1), juce::Colours::lime);

    icon.StartAnimation();
    EXPECT_TRUE(icon.IsAnimating());
    icon.Step();
    EXPECT_EQ(render(icon).getPixelAt(1, 1), juce::Colours::lime);
    const int before = p->repaints;
    fromAnotherThread([&] { icon.StopAnimation(); });
    EXPECT_FALSE(icon.IsAnimating());
    EXPECT_EQ(p->repaints, before + 1);
    EXPECT_TRUE(p->allLocked);
}

TEST_F(NativeControlsTest, LevelMeterKeepsTheSegmentsAndPaintsItsUnlitImage) {
    CTHCtrlLevelMeter meter("meter");
    meter.setBounds(0, 0, 10, 230);
    meter.SetSegments(Tonehaven::s_aiMeterPos, Tonehaven::s_afMeterGain, 21);
    EXPECT_EQ(meter.GetPeakSegment(), 21);
    EXPECT_EQ(Tonehaven::s_aiMeterPos[20], 7);
    EXPECT_EQ(Tonehaven::s_afMeterGain[9], -12.0f);
    EXPECT_EQ(Tonehaven::s_afMeterGain[20], -45.0f);
    meter.m_unlitImage = strip(10, 230, {juce::Colours::grey});
    meter.m_litImage = strip(10, 230, {juce::Colours::lime});
    meter.m_imageWidth = 10;
    meter.m_imageHeight = 230;
    EXPECT_EQ(render(meter).getPixelAt(5, 200), juce::Colours::grey);
    meter.m_levelHeight = 50;
    EXPECT_EQ(render(meter).getPixelAt(5, 200), juce::Colours::lime);
    EXPECT_EQ(render(meter).getPixelAt(5, 100), juce::Colours::grey);
}

TEST_F(NativeControlsTest, ImageButtonsClampToggleAndPaintTheirRows) {
    // Columns: red, lime, blue; row 1 pressed (white), row 2 disabled (black).
    juce::Image grid(juce::Image::ARGB, 30, 30, true);
    {
        juce::Graphics g(grid);
        const juce::Colour columns[3] = {juce::Colours::red, juce::Colours::lime, juce::Colours::blue};
        for (int c = 0; c < 3; ++c) {
            g.setColour(columns[c]);
            g.fillRect(c * 10, 0, 10, 10);
        }
        g.setColour(juce::Colours::white);
        g.fillRect(0, 10, 30, 10);
        g.setColour(juce::Colours::black);
        g.fillRect(0, 20, 30, 10);
    }
    MatrixImageButton matrix("matrix", grid, 3, 3, 1, 2);
    EXPECT_EQ(matrix.getWidth(), 10);
    matrix.setStateIndex(-3);
    EXPECT_EQ(matrix.getStateIndex(), 0);
    matrix.setStateIndex(99);
    EXPECT_EQ(matrix.getStateIndex(), 2);
    EXPECT_EQ(render(matrix).getPixelAt(5, 5), juce::Colours::blue);
    matrix.toggleState();
    EXPECT_EQ(matrix.getStateIndex(), 0);
    matrix.setEnabled(false);
    EXPECT_EQ(render(matrix).getPixelAt(5, 5), juce::Colours::black);
    RepaintProbe* p = probe(matrix);
    fromAnotherThread([&] { matrix.toggleState(); });
    EXPECT_EQ(matrix.getStateIndex(), 1);
    EXPECT_EQ(p->repaints, 1);
    EXPECT_TRUE(p->allLocked);

    // A column of rows: normal, over, pressed, disabled, on.
    juce::Image rows = strip(6, 5, {juce::Colours::red, juce::Colours::lime, juce::Colours::blue,
                                    juce::Colours::black, juce::Colours::white});
    SimpleImageButton simple("simple", rows, 5, 1, 2, 3, 4, 0.5f);
    EXPECT_EQ(simple.getHeight(), 5);
    EXPECT_EQ(simple.rowOffsetFor(true, false), 5);
    EXPECT_EQ(simple.rowOffsetFor(true, true), 10);
    simple.setToggleState(true, juce::dontSendNotification);
    simple.setEnabled(false);
    EXPECT_EQ(simple.rowOffsetFor(false, false), 20);
    const juce::Colour px = render(simple).getPixelAt(3, 2);
    EXPECT_EQ(px.withAlpha(1.0f), juce::Colours::white);
    EXPECT_NEAR(px.getAlpha(), 128, 1);

    // Strips with no image at all paint nothing and do not fail.
    MatrixImageButton empty("empty", juce::Image(), 0, 0, 1, 2);
    empty.setStateIndex(5);
    empty.toggleState();
    EXPECT_EQ(empty.getStateIndex(), 0);
    render(empty);
}

TEST_F(NativeControlsTest, ExportButtonFadesInAndBackToIdle) {
    juce::Image overlay = strip(12, 12, {juce::Colours::orange});
    Tonehaven::ExportButton button(overlay);
    EXPECT_EQ(button.getName(), "ExportButton");
    EXPECT_EQ(button.getWidth(), 12);
    EXPECT_EQ(button.animationState(), Tonehaven::ExportButton::kIdle);
    // Stop while idle: the state only.
    button.stop();
    EXPECT_EQ(button.animationState(), Tonehaven::ExportButton::kFadingOut);
    EXPECT_FALSE(button.isTimerRunning());

    button.play();
    EXPECT_TRUE(button.isTimerRunning());
    button.timerCallback();
    EXPECT_FLOAT_EQ(button.alpha(), 0.1f);
    EXPECT_TRUE(button.isTimerRunning());
    // The animating paint with no base or strip: the overlay at full opacity.
    EXPECT_EQ(render(button).getPixelAt(6, 6), juce::Colours::orange);
    button.stop();
    button.timerCallback();
    EXPECT_EQ(button.animationState(), Tonehaven::ExportButton::kIdle);
    EXPECT_EQ(button.stripOffset(), 0);
    EXPECT_EQ(button.alpha(), 0.0f);
    EXPECT_FALSE(button.isTimerRunning());
    button.setEnabled(false);
    EXPECT_NEAR(render(button).getPixelAt(6, 6).getAlpha(), 191, 1);
}

TEST_F(NativeControlsTest, ControlsWithoutImagesPaintNothingAndStillHandleTheMouse) {
    CTfcCtrlButton button("b");
    CTHCtrlJogWheel wheel("w");
    CTHCtrlTimeSlider slider("s");
    CTHCtrlTransportButton transport("t");
    CTHCtrlFromToPlayButton fromTo("f");
    CTHCtrlIcon icon("i");
    CTHCtrlLevelMeter meter("m");
    for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &wheel, &slider, &transport, &fromTo,
                                                                       &icon, &meter}) {
        c->setBounds(0, 0, 30, 30);
        const juce::Image image = render(*c);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(image.getPixelAt(x, y).getAlpha(), 0) << c->getName();
    }
    // A strip whose geometry reaches past the image still paints only what is there.
    button.m_image = strip(4, 4, {juce::Colours::red});
    button.m_frameWidth = button.m_frameHeight = 4;
    button.m_frameCount = 5;
    button.m_stateCount = 5;
    button.SetState(4);
    render(button);
    button.m_listener = &listener;
    button.mouseEnter(event(button, 1, 1));
    button.mouseDown(event(button, 1, 1));
    button.mouseUp(event(button, 1, 1));
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"down", "begin", "end", "action"}));
}

}  // namespace

}  // namespace th_test_tonehaven_commands_native_controls
