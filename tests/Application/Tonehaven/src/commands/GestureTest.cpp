// Two-finger gestures and the pinch scale, fed with touch frames made by hand and delivered to
// real components of the desktop: the recognition thresholds and formulas, the scale, the end
// of a gesture, delivery by position with bubbling, modal blocking and a held button, and the
// magnify road through the framework's own peer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "GestureTestSupport.h"
#include "support/JuceTestSupport.h"
#include "support/XErrorSupport.h"

namespace {

using namespace gesturetest;

// A window of 200 × 100 on the desktop (not shown) whose content records gestures; a child
// recorder on the right half, a plain component on its left half holding a passing target.
class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        testsupport::tolerateXErrors();
        top = std::make_unique<Recorder>("top", log);
        top->setBounds(0, 0, 200, 100);
        right = std::make_unique<Recorder>("right", log);
        right->setBounds(100, 0, 100, 100);
        plain = std::make_unique<juce::Component>("plain");
        plain->setBounds(0, 0, 100, 100);
        passing = std::make_unique<PassingTarget>("passing");
        passing->setBounds(10, 10, 50, 50);
        plain->addAndMakeVisible(*passing);
        top->addAndMakeVisible(*plain);
        top->addAndMakeVisible(*right);
        top->addToDesktop(0);
        ASSERT_NE(top->getPeer(), nullptr);
        peer = std::make_unique<Tonehaven::DualTouchPeer>(*top);
    }
    void TearDown() override {
        peer.reset();
        top->removeFromDesktop();
    }
    // Arms the pair at (0.3, 0.5) and (0.6, 0.5) and turns it into a gesture.
    void beginGesture(juce::Point<float> at = {150.0f, 40.0f}) {
        peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began, at));
        peer->touchesMoved(pair(0.31, 0.61, 0.5, TouchPhase::moved, at));
    }

    std::vector<Received> log;
    std::unique_ptr<Recorder> top, right;
    std::unique_ptr<juce::Component> plain;
    std::unique_ptr<PassingTarget> passing;
    std::unique_ptr<Tonehaven::DualTouchPeer> peer;
};

TEST_F(GestureTest, RestingFingersSendNothingAndTheFirstMoveOverTheThresholdOnlyBegins) {
    const juce::Point<float> at{150.0f, 40.0f};
    peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began, at));
    // 1/256 exactly in every measure is not more than the threshold.
    peer->touchesMoved(pair(0.3 + 1.0 / 256.0, 0.6 + 1.0 / 256.0, 0.5, TouchPhase::moved, at));
    peer->touchesMoved(pair(0.3, 0.6 + 1.0 / 256.0, 0.5, TouchPhase::moved, at));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(peer->tracker().isActive());
    EXPECT_TRUE(peer->tracker().isArmed());

    peer->touchesMoved(pair(0.3, 0.6 + 1.0 / 200.0, 0.5, TouchPhase::moved, at));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "began");
    EXPECT_EQ(log[0].receiver, "right");
    EXPECT_EQ(log[0].position, juce::Point<float>(50.0f, 40.0f));  // relative to the receiver

    // Every further move reports the box's movement and size change since arming.
    peer->touchesMoved(frame({touch(2, 0.7, 0.6), touch(1, 0.25, 0.45)}, at));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].kind, "moved");
    EXPECT_NEAR(log[1].originDelta.x, 0.25 - 0.3, 1e-6);
    EXPECT_NEAR(log[1].originDelta.y, 0.45 - 0.5, 1e-6);
    EXPECT_NEAR(log[1].sizeDelta.x, 0.45 - 0.3, 1e-6);
    EXPECT_NEAR(log[1].sizeDelta.y, 0.15 - 0.0, 1e-6);
}

TEST_F(GestureTest, PinchAndDragReportTheBoxAsTheFingersMove) {
    beginGesture();
    log.clear();
    // A symmetric pinch: the box grows both ways, its corner moves left and down.
    peer->touchesMoved(pair(0.25, 0.65));
    // A drag: both fingers the same way.
    peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began));
    peer->touchesMoved(pair(0.4, 0.7, 0.55));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_LT(log[0].originDelta.x, 0.0f);
    EXPECT_GT(log[0].sizeDelta.x, 0.0f);
    EXPECT_NEAR(log[1].originDelta.x, 0.1, 1e-6);
    EXPECT_NEAR(log[1].originDelta.y, 0.05, 1e-6);
    EXPECT_NEAR(log[1].sizeDelta.x, 0.0, 1e-6);
    EXPECT_NEAR(log[1].sizeDelta.y, 0.0, 1e-6);
}

TEST_F(GestureTest, ScaleIsOneUntilTheSquaredDistanceChangedEnoughThenTheSquaredRatio) {
    // Armed at distance 0.3 (squared 0.09).
    peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began));
    peer->touchesMoved(pair(0.29, 0.61));  // begins
    // Squared distances 0.1225 and 0.1681: changed by 0.0325 and 0.0781, under 0.08.
    peer->touchesMoved(pair(0.275, 0.625));
    peer->touchesMoved(pair(0.245, 0.655));
    // 0.2025: changed by 0.1125, the reference becomes this pair: 1.0 once more.
    peer->touchesMoved(pair(0.225, 0.675));
    // Then the squared ratio to 0.2025: 0.36 / 0.2025, not the distance ratio.
    peer->touchesMoved(pair(0.15, 0.75));
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].kind, "began");
    for (int i : {1, 2, 3})
        EXPECT_EQ(log[i].scale, 1.0) << i;
    EXPECT_TRUE(peer->tracker().isScaleStarted());
    EXPECT_NEAR(log[4].scale, 0.36 / 0.2025, 1e-9);

    // A new pair clears the start: 1.0 again until its own change.
    peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began));
    EXPECT_FALSE(peer->tracker().isScaleStarted());
    peer->touchesMoved(pair(0.29, 0.61));
    EXPECT_EQ(log.back().scale, 1.0);
}

TEST_F(GestureTest, AThirdFingerEndsAndTwoAgainDoNotResume) {
    beginGesture();
    peer->touchesBegan(frame({touch(1, 0.3, 0.5), touch(2, 0.6, 0.5), touch(3, 0.8, 0.2, TouchPhase::began)},
                             {150.0f, 40.0f}));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].kind, "ended");
    EXPECT_FALSE(peer->tracker().isArmed());
    // The third finger lifts: two touching, one ended. Nothing follows.
    peer->touchesMoved(frame({touch(1, 0.2, 0.5), touch(2, 0.7, 0.5), touch(3, 0.8, 0.2, TouchPhase::ended)}));
    peer->touchesEnded(pair(0.2, 0.7, 0.5, TouchPhase::ended));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(GestureTest, EndingAPairThatNeverBeganKeepsItArmed) {
    const juce::Point<float> at{150.0f, 40.0f};
    peer->touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began, at));
    peer->touchesEnded(pair(0.3, 0.6, 0.5, TouchPhase::ended, at));
    peer->touchesCancelled(pair(0.3, 0.6, 0.5, TouchPhase::cancelled, at));
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(peer->tracker().isArmed());
    // A later move measures against the armed pair.
    peer->touchesMoved(pair(0.32, 0.6, 0.5, TouchPhase::moved, at));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].kind, "began");
    // Ending an active pair ends it and empties it.
    peer->touchesCancelled(pair(0.32, 0.6, 0.5, TouchPhase::cancelled, at));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].kind, "ended");
    EXPECT_FALSE(peer->tracker().isArmed());
}

TEST_F(GestureTest, GesturesBubbleToTheNearestTargetAndEndAtTheTop) {
    // Over the passing target inside the plain component: both pass it on to the top.
    beginGesture({30.0f, 30.0f});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].receiver, "top");
    EXPECT_EQ(log[0].position, juce::Point<float>(30.0f, 30.0f));

    // A tree without any override drops them at the top.
    std::vector<Received> none;
    PassingTarget lonelyTop("lonelyTop");
    lonelyTop.setBounds(0, 0, 100, 100);
    PassingTarget child("child");
    child.setBounds(0, 0, 50, 50);
    lonelyTop.addAndMakeVisible(child);
    lonelyTop.addToDesktop(0);
    Tonehaven::DualTouchPeer lonely(lonelyTop);
    lonely.touchesBegan(pair(0.3, 0.6, 0.5, TouchPhase::began, {20.0f, 20.0f}));
    lonely.touchesMoved(pair(0.35, 0.6, 0.5, TouchPhase::moved, {20.0f, 20.0f}));
    EXPECT_TRUE(lonely.tracker().isActive());  // recognised, delivered to nobody
    lonelyTop.removeFromDesktop();

    // Outside the window nothing is delivered.
    log.clear();
    peer->touchesEnded(pair(0.3, 0.6, 0.5, TouchPhase::ended, {500.0f, 40.0f}));
    EXPECT_TRUE(log.empty());
}

TEST_F(GestureTest, NothingReachesComponentsUnderAModalComponentOrWhileAButtonIsHeld) {
    juce::Component modal("modal");
    modal.setBounds(0, 0, 10, 10);
    modal.enterModalState(false);
    beginGesture();
    peer->touchesMoved(pair(0.2, 0.7));
    modal.exitModalState(0);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(peer->tracker().isActive());

    // The window's own modal child does not block it.
    right->enterModalState(false);
    peer->touchesMoved(pair(0.25, 0.7, 0.5, TouchPhase::moved, {150.0f, 40.0f}));
    right->exitModalState(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].receiver, "right");

    // A button held down through the peer.
    juce::ComponentPeer* p = top->getPeer();
    const auto now = juce::Time::currentTimeMillis();
    p->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {150.0f, 40.0f},
                        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, now);
    ASSERT_TRUE(juce::Desktop::getInstance().getMainMouseSource().isDragging());
    peer->touchesMoved(pair(0.2, 0.7, 0.5, TouchPhase::moved, {150.0f, 40.0f}));
    peer->redirectMagnify(0.0, {150.0f, 40.0f}, 0.0);
    p->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {150.0f, 40.0f}, juce::ModifierKeys(), 1.0f,
                        0.0f, now + 1);
    EXPECT_EQ(log.size(), 1u);
    peer->touchesMoved(pair(0.2, 0.7, 0.5, TouchPhase::moved, {150.0f, 40.0f}));
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(GestureTest, MagnifyDeliversTheAbsoluteScaleThroughThePeer) {
    // The framework only targets a window it can see: shown on the virtual display.
    top->setVisible(true);
    const juce::Point<float> at{150.0f, 40.0f};
    struct Step {
        double m;
        bool delivered;
        double scale;
    };
    const Step steps[] = {
        {0.0, true, 1.0},    // a pinch starts
        {0.1, true, 1.0},    // dead zone 0.1
        {-0.05, true, 1.0},  // 0.15: absolute values add up
        {0.1, true, 1.0},    // 0.25: swallowed, as the zone was 0.15 before it
        {0.3, true, 1.3},    // past it: the values add to the scale
        {-0.2, true, 1.1},
        {-2.0, false, 0.0},  // closed far: clamped at 0, nothing
        {0.4, true, 0.4},    // grows again from 0
        {-0.4, false, 0.0},  // exactly 0: nothing
        {0.0, true, 1.0},    // the next pinch
        {0.3, true, 1.0},    // dead zone 0.3 (past 0.2 only after this one)
        {0.25, true, 1.25},
    };
    for (const Step& s : steps) {
        log.clear();
        peer->redirectMagnify(s.m, at, 0.0);
        if (s.delivered) {
            ASSERT_EQ(log.size(), 1u) << s.m;
            EXPECT_EQ(log[0].kind, "magnify");
            EXPECT_EQ(log[0].receiver, "right");
            EXPECT_NEAR(log[0].scale, s.scale, 1e-6) << s.m;
        } else {
            EXPECT_TRUE(log.empty()) << s.m;
            EXPECT_EQ(peer->magnifyScale().scale, 0.0);
        }
    }
    top->setVisible(false);
}

TEST(GestureTime, EventSecondsBecomeTheFrameworksMouseTime) {
    const double seconds = juce::Time::getMillisecondCounter() / 1000.0;
    const int64_t t = Tonehaven::gestureTimeMillis(seconds);
    EXPECT_LE(std::llabs(t - juce::Time::currentTimeMillis()), 50);
    EXPECT_GT(Tonehaven::gestureTimeMillis(std::nan("")), 0);  // unreadable: the counter's start
}

}  // namespace
