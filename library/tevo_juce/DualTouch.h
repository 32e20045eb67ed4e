#pragma once
// Two-finger trackpad gestures and the absolute pinch scale.
//
// The framework's own windowing code delivers neither raw touches nor magnify events here, so
// the gesture channel lives beside it: a platform source (the trackpad reader of a program)
// feeds a DualTouchPeer with touch frames and magnification values; the peer's tracker turns a
// pair of fingers that moves together or apart into begin / moved / end notifications, and the
// peer delivers them to the component under the gesture position, as the framework delivers its
// own wheel and magnify gestures. Components that want them derive from DualTouchTarget.
//
// The source's contract:
//  - touchesBegan / touchesMoved / touchesEnded / touchesCancelled with a TouchFrame that lists
//    every touch of the trackpad the event carries, each with its identity, its phase and its
//    normalised position (0 to 1 across the trackpad, origin at the lower-left corner); the
//    frame's position is the pointer within the peer's component (origin top-left, y down) and
//    its timestamp the event's time in seconds on the millisecond counter's clock;
//  - redirectMagnify with each magnification value of a pinch (0 marks the start of one).
// Everything runs on the message thread.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Tonehaven {

// A touch's phase, with the trackpad's own bit values.
enum class TouchPhase : unsigned {
    began = 1u << 0,
    moved = 1u << 1,
    stationary = 1u << 2,
    ended = 1u << 3,
    cancelled = 1u << 4,
};

// One finger as one event saw it.
struct Touch {
    int64_t identity = 0;
    TouchPhase phase = TouchPhase::began;
    juce::Point<double> normalizedPosition;
};

// One event of the trackpad: its touches and where and when it happened.
struct TouchFrame {
    std::vector<Touch> touches;
    juce::Point<float> position;  // within the peer's component
    double timestamp = 0.0;       // seconds
};

// The framework's mouse time of an event time in seconds on the millisecond counter's clock.
int64_t gestureTimeMillis(double timestampSeconds);

class DualTouchPeer;

// Recognises a pair of fingers that moves together or apart. Owned by its peer.
class DualTouchTracker {
public:
    explicit DualTouchTracker(DualTouchPeer& owner);
    virtual ~DualTouchTracker() = default;

    void touchesBegan(const TouchFrame& frame);
    void touchesMoved(const TouchFrame& frame);
    void touchesEnded(const TouchFrame& frame);
    void touchesCancelled(const TouchFrame& frame);

    // Movement of the lower-left corner of the pair's bounding box since the pair was armed;
    // (0, 0) without a full pair.
    juce::Point<double> deltaOrigin() const;
    // Change of the bounding box's width and height since the pair was armed; (0, 0) without
    // a full pair.
    juce::Point<double> deltaSize() const;
    // The pinch scale of the current pair: the squared ratio of the current finger distance to
    // the reference distance once the pinch has started, else 1.0.
    double scale() const;

    bool isActive() const { return m_active; }
    bool isArmed() const { return m_initial[0].has_value() && m_initial[1].has_value(); }
    bool isScaleStarted() const { return m_scaleStarted; }
    double threshold() const { return m_threshold; }

private:
    using Pair = std::array<std::optional<Touch>, 2>;
    static std::vector<Touch> touching(const TouchFrame& frame);
    static double squaredDistance(const Pair& pair);
    void clearPair();
    void end(const TouchFrame& frame);

    DualTouchPeer& m_owner;
    bool m_active = false;
    double m_threshold = 1.0 / 256.0;
    Pair m_initial;
    Pair m_current;
    Pair m_scaleReference;
    bool m_scaleStarted = false;
};

// The pinch's absolute scale: 1.0 at the start of each pinch, a dead zone, then the sum of the
// magnification values.
struct MagnifyScale {
    double scale = 1.0;
    double deadZone = 0.0;
};

// Receives two-finger gestures. A component derives from it (besides juce::Component) and
// overrides what it wants; what it does not override goes on to the nearest ancestor that is a
// DualTouchTarget, with the event made relative to it, and ends at the top.
class DualTouchTarget {
public:
    virtual ~DualTouchTarget() = default;
    // Two resting fingers have just moved beyond the threshold. The point carries the first
    // finger's normalised position at arming; nothing should rely on it.
    virtual void dualTouchBegan(const juce::MouseEvent& e, juce::Point<float> point);
    virtual void dualTouchMoved(const juce::MouseEvent& e, juce::Point<float> originDelta,
                                juce::Point<float> sizeDelta, double scale);
    virtual void dualTouchEnded(const juce::MouseEvent& e);

    // The entry points on the component under the gesture: nothing while a modal component
    // blocks it; otherwise the event is built and the nearest target (the component itself or
    // an ancestor) gets it.
    static void internalDualTouchBegan(juce::Component& c, const juce::MouseInputSource& source,
                                       juce::Point<float> relativePos, juce::Time time, juce::Point<float> point);
    static void internalDualTouchMoved(juce::Component& c, const juce::MouseInputSource& source,
                                       juce::Point<float> relativePos, juce::Time time,
                                       juce::Point<float> originDelta, juce::Point<float> sizeDelta, double scale);
    static void internalDualTouchEnded(juce::Component& c, const juce::MouseInputSource& source,
                                       juce::Point<float> relativePos, juce::Time time);
};

// The gesture side of one top-level component's peer: its tracker and pinch scale, and the
// delivery of their notifications. Created with the component (on the desktop or not yet).
class DualTouchPeer {
public:
    explicit DualTouchPeer(juce::Component& topLevel);
    virtual ~DualTouchPeer();
    DualTouchPeer(const DualTouchPeer&) = delete;
    DualTouchPeer& operator=(const DualTouchPeer&) = delete;

    // The source's entry points (see the contract above).
    void touchesBegan(const TouchFrame& frame) { m_tracker->touchesBegan(frame); }
    void touchesMoved(const TouchFrame& frame) { m_tracker->touchesMoved(frame); }
    void touchesEnded(const TouchFrame& frame) { m_tracker->touchesEnded(frame); }
    void touchesCancelled(const TouchFrame& frame) { m_tracker->touchesCancelled(frame); }
    // One magnification value of a pinch at that position and time.
    void redirectMagnify(double magnification, juce::Point<float> position, double timestamp);

    // Notifications from the tracker.
    virtual void redirectDualTouchesBegan(DualTouchTracker& tracker, const TouchFrame& frame,
                                          juce::Point<float> point);
    virtual void redirectDualTouchesMoved(DualTouchTracker& tracker, const TouchFrame& frame);
    virtual void redirectDualTouchesEnded(DualTouchTracker& tracker, const TouchFrame& frame);

    // Delivery to the component under the position (within the peer's component); nothing
    // while a mouse button is held, without a peer or without a component there.
    void handleDualTouchBegan(juce::Point<float> position, int64_t time, juce::Point<float> point);
    void handleDualTouchMoved(juce::Point<float> position, int64_t time, juce::Point<float> originDelta,
                              juce::Point<float> sizeDelta, double scale);
    void handleDualTouchEnded(juce::Point<float> position, int64_t time);

    const DualTouchTracker& tracker() const { return *m_tracker; }
    const MagnifyScale& magnifyScale() const { return *m_magnify; }

private:
    template <class Send>
    void deliver(juce::Point<float> position, int64_t time, Send send);

    juce::Component::SafePointer<juce::Component> m_component;
    std::unique_ptr<DualTouchTracker> m_tracker;
    std::unique_ptr<MagnifyScale> m_magnify;
};

}  // namespace Tonehaven
