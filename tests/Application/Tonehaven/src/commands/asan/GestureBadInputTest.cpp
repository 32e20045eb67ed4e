// Hostile input for the gestures and the controls, with AddressSanitizer and
// UndefinedBehaviorSanitizer: random touch frames (0 to 5 touches, positions that are not
// numbers, repeated and unknown identities, every phase) and magnification values, delivered
// to real components on the desktop, must never fail nor send a notification out of order;
// controls with empty or short strips and odd geometry must paint and take the mouse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "../GestureTestSupport.h"
#include "gui/ImageButtons.h"
#include "gui/TfcCtrlButton.h"
#include "gui/THCtrlIcon.h"
#include "gui/THCtrlJogWheel.h"
#include "gui/THCtrlLevelMeter.h"
#include "gui/THCtrlTimeSlider.h"
#include "gui/THCtrlTransportButton.h"
#include "support/JuceTestSupport.h"
#include "support/XErrorSupport.h"

namespace {

using namespace gesturetest;

// Three of the twenty equally likely rolls give NaN, infinity or a huge negative number; the other
// seventeen give a value from -0.2 to 1.2, so ordinary positions also run a little past both ends
// of 0 to 1.
double randomCoordinate(std::mt19937& rng) {
    std::uniform_int_distribution<int> kind(0, 19);
    switch (kind(rng)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -1e300;
        default: return std::uniform_real_distribution<double>(-0.2, 1.2)(rng);
    }
}

TEST(GestureBadInput, RandomFramesNeverFailAndNotificationsStayInOrder) {
    testsupport::useAsMessageThread();
    testsupport::tolerateXErrors();
    std::vector<Received> log;
    // Both recorders share one log, so the order of notifications can be checked across parent and
    // child and not just within one component.
    Recorder top("top", log);
    top.setBounds(0, 0, 200, 100);
    Recorder child("child", log);
    child.setBounds(50, 20, 60, 40);
    top.addAndMakeVisible(child);
    top.addToDesktop(0);
    Tonehaven::DualTouchPeer peer(top);

    // The fixed seed repeats the same sequence on each run with the same standard library, so the
    // step number printed by a failing assertion leads back to the same frame.
    std::mt19937 rng(94);
    // Up to five touches draw from seven identities, so a frame often repeats one, and successive
    // frames drop and introduce others without a matching phase.
    std::uniform_int_distribution<int> count(0, 5), id(0, 6), phase(0, 4), call(0, 4);
    // The window is 200 by 100, so positions from -50 to 250 fall outside it on either axis as
    // well as on the child.
    std::uniform_real_distribution<float> where(-50.0f, 250.0f);
    const TouchPhase phases[] = {TouchPhase::began, TouchPhase::moved, TouchPhase::stationary, TouchPhase::ended,
                                 TouchPhase::cancelled};
    // Holds the tracker's state as it was after the previous call, which is what a move has to be
    // judged against.
    bool active = false;
    size_t seen = 0;
    int began = 0;
    for (int i = 0; i < 100000; ++i) {
        TouchFrame f;
        // The count is drawn once, in the loop's initialiser; testing it against a fresh draw on
        // each pass would change the distribution. Zero leaves a frame without touches.
        for (int n = count(rng); n > 0; --n)
            f.touches.push_back({id(rng), phases[phase(rng)], {randomCoordinate(rng), randomCoordinate(rng)}});
        // Steps 0, 97, 194 and so on carry a NaN position. As 97 and 101 share no factor, the bad
        // position and the bad timestamp meet only at step 0 and then every 9797 steps.
        f.position = i % 97 == 0 ? juce::Point<float>(std::nanf(""), 1.0f) : juce::Point<float>(where(rng), where(rng));
        // Time otherwise advances by a millisecond per step, so the step after an infinite
        // timestamp appears to go back in time.
        f.timestamp = i % 101 == 0 ? std::numeric_limits<double>::infinity() : i * 0.001;
        switch (call(rng)) {
            case 0: peer.touchesBegan(f); break;
            case 1: peer.touchesEnded(f); break;
            case 2: peer.touchesCancelled(f); break;
            // Subtracting 0.5 moves the ordinary values to about -0.7 to 0.7, giving both
            // shrinking and growing steps, while NaN, infinity and -1e300 remain as extreme as
            // before.
            case 3: peer.redirectMagnify(randomCoordinate(rng) - 0.5, f.position, f.timestamp); break;
            default: peer.touchesMoved(f); break;
        }
        // Every delivered notification follows the tracker's own order; the tracker's state
        // moves only through begin and end, delivered or not (positions outside the window).
        for (; seen < log.size(); ++seen) {
            // The index survives from one step to the next, so each entry is checked once,
            // directly after the call that produced it and while the tracker still has that call's
            // state.
            const Received& r = log[seen];
            if (r.kind == "began") {
                ++began;
                // A begin is checked against the state after the call, because the same call makes
                // the tracker active.
                ASSERT_TRUE(peer.tracker().isActive()) << i;
            } else if (r.kind == "moved") {
                // A move is checked against the state before the call: the gesture must already
                // have been running, so a begin and a move from one and the same call would fail
                // here.
                ASSERT_TRUE(active) << i;
                ASSERT_TRUE(std::isfinite(r.scale)) << i;
                ASSERT_FALSE(std::isnan(r.originDelta.x) || std::isnan(r.sizeDelta.y)) << i;
            } else if (r.kind == "magnify") {
                // A NaN scale fails this as well, since any ordered comparison with NaN is false.
                ASSERT_GT(r.scale, 0.0) << i;
            }
        }
        active = peer.tracker().isActive();
        // Checked after every call, not just magnifications. The stored scale may reach zero,
        // whereas a delivered one has to be above it.
        ASSERT_TRUE(std::isfinite(peer.magnifyScale().scale));
        ASSERT_GE(peer.magnifyScale().scale, 0.0);
    }
    EXPECT_GT(began, 0);  // the material reached the notifications
    top.removeFromDesktop();
}

TEST(GestureBadInput, ControlsWithEmptyOrShortStripsAndOddGeometry) {
    testsupport::useAsMessageThread();
    std::mt19937 rng(23);
    // One range feeds sizes, counts and indices alike: it holds negative numbers and zero, values
    // that fit the 64-pixel image and values larger than the 3 by 5 one.
    std::uniform_int_distribution<int> small(-3, 40);
    juce::Image tiny(juce::Image::ARGB, 3, 5, true);
    juce::Image image(juce::Image::ARGB, 64, 64, true);
    juce::Image canvas(juce::Image::ARGB, 64, 64, true);

    CTfcCtrlButton button("b");
    CTHCtrlJogWheel wheel("w");
    CTHCtrlTimeSlider slider("s");
    CTHCtrlTransportButton transport("t");
    CTHCtrlFromToPlayButton fromTo("f");
    CTHCtrlIcon icon("i");
    CTHCtrlLevelMeter meter("m");
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    for (int round = 0; round < 400; ++round) {
        // Rounds cycle through a null image, the 3 by 5 one and the 64 by 64 one. Mixing a
        // temporary with named images makes the whole expression a temporary, which the const
        // reference keeps alive until the round ends.
        const juce::Image& strip = round % 3 == 0 ? juce::Image() : round % 3 == 1 ? tiny : image;
        const int fw = small(rng), fh = small(rng), fc = small(rng);
        button.m_image = wheel.m_image = wheel.m_disabledImage = transport.m_image = fromTo.m_image = icon.m_image = strip;
        // The frame size is drawn without regard to the strip, so a frame can be wider than the
        // image, empty or negative.
        button.m_frameWidth = wheel.m_frameWidth = transport.m_frameWidth = fromTo.m_frameWidth = icon.m_frameWidth = fw;
        button.m_frameHeight = wheel.m_frameHeight = transport.m_frameHeight = fromTo.m_frameHeight =
            icon.m_frameHeight = fh;
        button.m_frameCount = wheel.m_frameCount = transport.m_frameCount = fromTo.m_frameCount = icon.m_frameCount = fc;
        // Drawn apart from the frame count, so there can be more states than frames to show them.
        button.m_stateCount = small(rng);
        button.m_twoFramesPerState = round % 2 == 0;
        // The state is set after the new count and can be negative or beyond it.
        button.SetState(small(rng));
        transport.m_idleState = small(rng);
        // Even rounds give -1 and odd rounds give 0.
        transport.m_pressedFrameMode = round % 2 - 1;
        fromTo.m_idleFrame = small(rng);
        icon.m_animationFrame = small(rng);
        slider.m_barImage = slider.m_knobImage = meter.m_unlitImage = meter.m_litImage = strip;
        slider.m_barWidth = meter.m_imageWidth = fw;
        slider.m_barHeight = meter.m_imageHeight = fh;
        slider.m_knobWidth = small(rng);
        slider.m_knobImageHeight = small(rng);
        // These three run from -30 to 400 independently, so the peak's bottom can lie above its
        // top and both can lie outside the meter.
        meter.m_levelHeight = small(rng) * 10;
        meter.m_peakTop = small(rng) * 10;
        meter.m_peakBottom = small(rng) * 10;
        for (juce::Component* c : std::initializer_list<juce::Component*>{&button, &wheel, &slider, &transport,
                                                                           &fromTo, &icon, &meter}) {
            // The draw has 44 possible values, of which -3 to 0 all become 0, so about one width
            // in eleven is empty, and likewise one height.
            c->setBounds(0, 0, juce::jmax(0, small(rng)), juce::jmax(0, small(rng)));
            c->setEnabled(round % 5 != 0);
            // A fresh context for each control keeps one control's clip region or transform from
            // reaching the next.
            juce::Graphics g(canvas);
            c->paintEntireComponent(g, false);
            for (int k = 0; k < 4; ++k) {
                // Points span -51 to 250 across and -32 to 140 down, while no control is larger
                // than 40 by 40, so many events land outside.
                const juce::Point<float> p(static_cast<float>(small(rng) * 7 - 30), static_cast<float>(small(rng) * 4 - 20));
                const juce::Time now = juce::Time::getCurrentTime();
                const juce::MouseEvent e(source, p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f,
                                         0.0f, 0.0f, 0.0f, 0.0f, c, c, now, p, now, 1, false);
                c->mouseDown(e);
                c->mouseDrag(e);
                c->mouseUp(e);
                juce::MouseWheelDetails wheelDetails{};
                // The first three turns stay between about -0.43 and 5.71; the last is far beyond
                // the range of an int, which would make an unchecked conversion undefined.
                wheelDetails.deltaY = k == 3 ? 1e30f : static_cast<float>(small(rng)) / 7.0f;
                c->mouseWheelMove(e, wheelDetails);
            }
        }
        // Every seventh round sets NaN; the others set -0.3 to 4.0. The knob's position must come
        // out non-negative even when the bar's width is negative.
        slider.SetCurPosition(round % 7 == 0 ? std::nanf("") : static_cast<float>(small(rng)) / 10.0f);
        EXPECT_GE(slider.GetKnobX(), 0);
        EXPECT_GE(wheel.GetCurrentFrame(), 0);
        icon.Step();
    }

    // Image buttons made from empty or odd images.
    for (int columns : {-2, 0, 1, 3}) {
        // Zero columns come with a null image, while -2 comes with a real one, so the bad count is
        // also met when there are pixels to divide.
        MatrixImageButton matrix("m", columns != 0 ? tiny : juce::Image(), columns, columns, 5, -5);
        matrix.setStateIndex(-7);
        matrix.toggleState();
        matrix.setBounds(0, 0, 10, 10);
        juce::Graphics g(canvas);
        matrix.paintEntireComponent(g, false);
        SimpleImageButton simple("s", columns > 0 ? tiny : juce::Image(), columns, 9, -1, 4, 2, 0.3f);
        simple.setToggleState(true, juce::dontSendNotification);
        simple.setBounds(0, 0, 10, 10);
        simple.paintEntireComponent(g, false);
    }
    // The braces matter: with parentheses this line would declare a function instead of creating a
    // button.
    Tonehaven::ExportButton exportButton{juce::Image()};
    exportButton.m_baseImage = tiny;
    exportButton.m_stripImage = tiny;
    exportButton.setBounds(0, 0, 10, 10);
    exportButton.play();
    for (int i = 0; i < 30; ++i) {
        // The timer is stepped by hand, so each animation step is painted without running a
        // message loop or waiting.
        exportButton.timerCallback();
        juce::Graphics g(canvas);
        exportButton.paintEntireComponent(g, false);
    }
    exportButton.stop();
    // Stopping may need further ticks to reach idle. The limit of 20 turns an animation that never
    // ends into a failed expectation instead of a hang.
    for (int i = 0; i < 20 && exportButton.animationState() != Tonehaven::ExportButton::kIdle; ++i)
        exportButton.timerCallback();
    EXPECT_EQ(exportButton.animationState(), Tonehaven::ExportButton::kIdle);
}

}  // namespace
