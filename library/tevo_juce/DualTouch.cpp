/*
 * Turns raw trackpad frames and pinch values into gesture calls on components. Frames enter
 * through DualTouchPeer and go to its DualTouchTracker, which arms on a two-finger began frame,
 * waits for movement past a threshold, then reports back to the peer. The peer finds the component
 * under the pointer afresh for each notification and hands it to the nearest DualTouchTarget,
 * whose default handlers pass it further up. Pinch values take a separate route through
 * redirectMagnify straight to the framework's own magnify handling. Moves have no effect unless a
 * two-finger began frame came first.
 */
#include "DualTouch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Tonehaven {

namespace {

constexpr unsigned kTouchingPhases = 7;  // began, moved or stationary
// Compared with a difference of squared distances, not of distances. Fingers 0.3 apart (0.09) must
// spread to about 0.41 (0.17) or close to 0.1 (0.01) before the scale starts.
constexpr double kScaleStartChange = 0.08;
constexpr double kMagnifyDeadZone = 0.2;

bool isFinite(juce::Point<double> p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool isFinite(juce::Point<float> p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The nearest component from c upwards that receives gestures.
juce::Component* nearestTarget(juce::Component* c, DualTouchTarget*& target) {
    // The cast goes sideways from Component to an unrelated base, so it succeeds only for objects
    // whose class derives from both.
    for (; c != nullptr; c = c->getParentComponent())
        if ((target = dynamic_cast<DualTouchTarget*>(c)) != nullptr)
            return c;
    target = nullptr;
    return nullptr;
}

// The event the framework builds for its magnify gesture, at the receiving component.
juce::MouseEvent gestureEvent(juce::Component& c, const juce::MouseInputSource& source, juce::Point<float> pos,
                              juce::Time time) {
    // The press position and press time repeat the event's own, with no clicks and no drag, so a
    // handler that measures a drag from this event gets zero.
    return juce::MouseEvent(source, pos, source.getCurrentModifiers(), juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, time,
                            pos, time, 0, false);
}

// Calls send on the nearest target from c upwards (c itself excluded when fromParent).
template <class Send>
void sendToNearest(juce::Component* c, const juce::MouseEvent& e, Send send) {
    DualTouchTarget* target = nullptr;
    // The event is converted only when the receiver is not the component it was built for, so
    // positions are local to whichever target handles it.
    if (juce::Component* receiver = nearestTarget(c, target))
        send(*target, receiver == e.eventComponent ? e : e.getEventRelativeTo(receiver));
}

// The component at p (local to the top-level component): the deepest visible child there, else
// the top-level component itself. The top-level component's own visibility does not count, as
// the main window takes gestures while it stays hidden.
juce::Component* componentAt(juce::Component& top, juce::Point<float> p) {
    // Both the bounds and the component's own hitTest must accept the point, so a shaped window
    // can refuse gestures in its cut-out parts.
    if (!top.getLocalBounds().toFloat().contains(p) || !top.hitTest(juce::roundToInt(p.x), juce::roundToInt(p.y)))
        return nullptr;
    // Children are stored back to front, so counting down finds the frontmost one first.
    // getComponentAt rejects hidden children and descends into the visible ones.
    for (int i = top.getNumChildComponents(); --i >= 0;) {
        juce::Component* child = top.getChildComponent(i);
        if (juce::Component* hit = child->getComponentAt(child->getLocalPoint(&top, p)))
            return hit;
    }
    return &top;
}

}  // namespace

int64_t gestureTimeMillis(double timestampSeconds) {
    const double millis = timestampSeconds * 1000.0;
    // A time the source could not read counts as the counter's start rather than overflowing.
    const int64_t eventMillis =
        std::isfinite(millis) && std::abs(millis) < 9.0e15 ? static_cast<int64_t>(millis) : int64_t{0};
    // Adds the offset between the wall clock and the millisecond counter. An event at 12.5 s,
    // handled when the counter reads 13000, becomes the current wall time less 500 ms.
    return eventMillis + (juce::Time::currentTimeMillis() - static_cast<int64_t>(juce::Time::getMillisecondCounter()));
}

// ---- tracker ------------------------------------------------------------------------------

DualTouchTracker::DualTouchTracker(DualTouchPeer& owner) : m_owner(owner) {}

// Drops ended and cancelled touches, so a frame that still lists a lifted finger counts only those
// on the pad. The frame's order is kept.
std::vector<Touch> DualTouchTracker::touching(const TouchFrame& frame) {
    std::vector<Touch> out;
    for (const Touch& t : frame.touches)
        if ((static_cast<unsigned>(t.phase) & kTouchingPhases) != 0)
            out.push_back(t);
    return out;
}

// Leaves out the square root, which is why scale() is a squared ratio. An incomplete pair gives 0,
// which scale() treats as having no reference.
double DualTouchTracker::squaredDistance(const Pair& pair) {
    if (!pair[0] || !pair[1])
        return 0.0;
    const auto d = pair[0]->normalizedPosition - pair[1]->normalizedPosition;
    return d.x * d.x + d.y * d.y;
}

// Disarms the tracker: touchesMoved then ignores frames until touchesBegan sees two fingers again.
// m_scaleStarted is left alone, but scale() still returns 1.0 because the emptied reference
// measures 0.
void DualTouchTracker::clearPair() {
    for (Pair* p : {&m_initial, &m_current, &m_scaleReference})
        (*p)[0].reset(), (*p)[1].reset();
}

// The flag drops before the owner is told, while the pair is still filled, so the owner can read
// the final deltas during the call. Callers clear the pair only afterwards.
void DualTouchTracker::end(const TouchFrame& frame) {
    m_active = false;
    m_owner.redirectDualTouchesEnded(*this, frame);
}

void DualTouchTracker::touchesBegan(const TouchFrame& frame) {
    const std::vector<Touch> touches = touching(frame);
    // A frame with a position that is not a number tells nothing about the fingers.
    if (std::any_of(touches.begin(), touches.end(), [](const Touch& t) { return !isFinite(t.normalizedPosition); }))
        return;
    // All three snapshots start equal, so deltas begin at zero. A frame with one finger changes no
    // pair.
    if (touches.size() == 2) {
        m_initial = m_current = m_scaleReference = Pair{touches[0], touches[1]};
    } else if (touches.size() >= 3) {
        // A third finger ends a running gesture at once. Lifting it again does not resume the
        // gesture, because the pair has been cleared.
        if (m_active)
            end(frame);
        clearPair();
    }
    m_scaleStarted = false;
}

void DualTouchTracker::touchesMoved(const TouchFrame& frame) {
    const std::vector<Touch> touches = touching(frame);
    if (touches.size() != 2 || !isArmed())
        return;
    if (!isFinite(touches[0].normalizedPosition) || !isFinite(touches[1].normalizedPosition))
        return;
    // Slots follow identity rather than the frame's order: the touch matching the first armed
    // finger goes to slot 0, the other to slot 1. A source that lists the fingers in changing
    // order therefore does not swap them.
    for (const Touch& t : touches)
        m_current[t.identity == m_initial[0]->identity ? 0 : 1] = t;

    if (!m_scaleStarted) {
        const double reference = squaredDistance(m_scaleReference);
        const double current = squaredDistance(m_current);
        // Starting the pinch moves the reference to the present pair, so the scale begins at
        // exactly 1.0 instead of jumping. Armed 0.3 apart and now 0.5 apart, the squares differ by
        // 0.16 and 0.5 becomes the reference; at 0.6 the scale is then 0.36 / 0.25 = 1.44.
        if (std::abs(current - reference) >= kScaleStartChange) {
            m_scaleReference = m_current;
            m_scaleStarted = true;
        }
    }

    if (m_active) {
        m_owner.redirectDualTouchesMoved(*this, frame);
        return;
    }
    const auto o = deltaOrigin();
    const auto s = deltaSize();
    // One of the four values beyond 1/256 (about 0.0039) is enough: sliding both fingers right by
    // 0.005 changes the origin, spreading them changes the size. The crossing frame sends only
    // began; the next moved carries the whole delta since arming.
    if (std::abs(o.x) > m_threshold || std::abs(o.y) > m_threshold || std::abs(s.x) > m_threshold ||
        std::abs(s.y) > m_threshold) {
        m_active = true;
        m_owner.redirectDualTouchesBegan(*this, frame, m_initial[0]->normalizedPosition.toFloat());
    }
}

void DualTouchTracker::touchesEnded(const TouchFrame& frame) {
    // Before the threshold was crossed there is no began to match, so nothing is sent and the pair
    // stays armed. Once active, one ended frame finishes the gesture even if it lists other
    // fingers still touching.
    if (!m_active)
        return;
    end(frame);
    clearPair();
}

// Targets cannot tell a cancelled gesture from a finished one.
void DualTouchTracker::touchesCancelled(const TouchFrame& frame) { touchesEnded(frame); }

juce::Point<double> DualTouchTracker::deltaOrigin() const {
    if (!m_initial[0] || !m_initial[1] || !m_current[0] || !m_current[1])
        return {};
    const auto& i0 = m_initial[0]->normalizedPosition;
    const auto& i1 = m_initial[1]->normalizedPosition;
    const auto& c0 = m_current[0]->normalizedPosition;
    const auto& c1 = m_current[1]->normalizedPosition;
    // The minimum is taken per axis, so the corner may combine both fingers. From (0.2, 0.5) and
    // (0.6, 0.3) to (0.3, 0.5) and (0.6, 0.4), the corner goes from (0.2, 0.3) to (0.3, 0.4), a
    // delta of (0.1, 0.1).
    return {std::min(c0.x, c1.x) - std::min(i0.x, i1.x), std::min(c0.y, c1.y) - std::min(i0.y, i1.y)};
}

juce::Point<double> DualTouchTracker::deltaSize() const {
    if (!m_initial[0] || !m_initial[1] || !m_current[0] || !m_current[1])
        return {};
    const auto& i0 = m_initial[0]->normalizedPosition;
    const auto& i1 = m_initial[1]->normalizedPosition;
    const auto& c0 = m_current[0]->normalizedPosition;
    const auto& c1 = m_current[1]->normalizedPosition;
    // Negative when the fingers close in, and zero when both move by the same amount. A width
    // going from 0.4 to 0.3 gives -0.1.
    return {std::abs(c0.x - c1.x) - std::abs(i0.x - i1.x), std::abs(c0.y - c1.y) - std::abs(i0.y - i1.y)};
}

double DualTouchTracker::scale() const {
    if (!m_scaleStarted)
        return 1.0;
    const double reference = squaredDistance(m_scaleReference);
    // Fingers that met at the pinch's start give no ratio to measure against.
    if (!(reference > 0.0))
        return 1.0;
    // Doubling the finger distance gives 4, not 2.
    const double ratio = squaredDistance(m_current) / reference;
    return std::isfinite(ratio) ? ratio : 1.0;
}

// ---- targets ------------------------------------------------------------------------------

void DualTouchTarget::dualTouchBegan(const juce::MouseEvent& e, juce::Point<float> point) {
    // The search starts at the parent, so a default handler cannot call itself again, and the walk
    // ends when no ancestor is a target.
    if (e.eventComponent != nullptr)
        sendToNearest(e.eventComponent->getParentComponent(), e,
                      [&](DualTouchTarget& t, const juce::MouseEvent& r) { t.dualTouchBegan(r, point); });
}

void DualTouchTarget::dualTouchMoved(const juce::MouseEvent& e, juce::Point<float> originDelta,
                                     juce::Point<float> sizeDelta, double scale) {
    if (e.eventComponent != nullptr)
        sendToNearest(e.eventComponent->getParentComponent(), e, [&](DualTouchTarget& t, const juce::MouseEvent& r) {
            t.dualTouchMoved(r, originDelta, sizeDelta, scale);
        });
}

void DualTouchTarget::dualTouchEnded(const juce::MouseEvent& e) {
    if (e.eventComponent != nullptr)
        sendToNearest(e.eventComponent->getParentComponent(), e,
                      [&](DualTouchTarget& t, const juce::MouseEvent& r) { t.dualTouchEnded(r); });
}

void DualTouchTarget::internalDualTouchBegan(juce::Component& c, const juce::MouseInputSource& source,
                                             juce::Point<float> relativePos, juce::Time time, juce::Point<float> point) {
    // The check looks at the component under the pointer, before the search for a target, so a
    // blocked child does not pass the gesture to an ancestor.
    if (c.isCurrentlyBlockedByAnotherModalComponent())
        return;
    sendToNearest(&c, gestureEvent(c, source, relativePos, time),
                  [&](DualTouchTarget& t, const juce::MouseEvent& r) { t.dualTouchBegan(r, point); });
}

void DualTouchTarget::internalDualTouchMoved(juce::Component& c, const juce::MouseInputSource& source,
                                             juce::Point<float> relativePos, juce::Time time,
                                             juce::Point<float> originDelta, juce::Point<float> sizeDelta,
                                             double scale) {
    if (c.isCurrentlyBlockedByAnotherModalComponent())
        return;
    sendToNearest(&c, gestureEvent(c, source, relativePos, time), [&](DualTouchTarget& t, const juce::MouseEvent& r) {
        t.dualTouchMoved(r, originDelta, sizeDelta, scale);
    });
}

void DualTouchTarget::internalDualTouchEnded(juce::Component& c, const juce::MouseInputSource& source,
                                             juce::Point<float> relativePos, juce::Time time) {
    if (c.isCurrentlyBlockedByAnotherModalComponent())
        return;
    sendToNearest(&c, gestureEvent(c, source, relativePos, time),
                  [&](DualTouchTarget& t, const juce::MouseEvent& r) { t.dualTouchEnded(r); });
}

// ---- peer ---------------------------------------------------------------------------------

DualTouchPeer::DualTouchPeer(juce::Component& topLevel)
    : m_component(&topLevel),
      m_tracker(std::make_unique<DualTouchTracker>(*this)),
      m_magnify(std::make_unique<MagnifyScale>()) {}

DualTouchPeer::~DualTouchPeer() = default;

void DualTouchPeer::redirectDualTouchesBegan(DualTouchTracker&, const TouchFrame& frame, juce::Point<float> point) {
    handleDualTouchBegan(frame.position, gestureTimeMillis(frame.timestamp), point);
}

// Deltas are totals since arming, not steps since the last frame, so a target must apply them to a
// state saved at the beginning rather than add them up.
void DualTouchPeer::redirectDualTouchesMoved(DualTouchTracker& tracker, const TouchFrame& frame) {
    handleDualTouchMoved(frame.position, gestureTimeMillis(frame.timestamp), tracker.deltaOrigin().toFloat(),
                         tracker.deltaSize().toFloat(), tracker.scale());
}

void DualTouchPeer::redirectDualTouchesEnded(DualTouchTracker&, const TouchFrame& frame) {
    handleDualTouchEnded(frame.position, gestureTimeMillis(frame.timestamp));
}

template <class Send>
void DualTouchPeer::deliver(juce::Point<float> position, int64_t time, Send send) {
    // The safe pointer turns null once the component is deleted. A notification dropped here or
    // below is not repeated, while the tracker's state has already moved on.
    juce::Component* component = m_component.getComponent();
    if (component == nullptr || !isFinite(position))
        return;
    juce::ComponentPeer* peer = component->getPeer();
    if (peer == nullptr)
        return;
    const juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    if (source.isDragging())  // a held mouse button owns the pointer
        return;
    // The position goes through screen coordinates, since the peer's origin and the component's
    // need not be treated as the same.
    const juce::Point<float> screenPos = peer->localToGlobal(position);
    juce::Component* target = componentAt(*component, component->getLocalPoint(nullptr, screenPos));
    if (target == nullptr)
        return;
    send(*target, source, target->getLocalPoint(nullptr, screenPos), juce::Time(time));
}

void DualTouchPeer::handleDualTouchBegan(juce::Point<float> position, int64_t time, juce::Point<float> point) {
    deliver(position, time, [&](juce::Component& c, const juce::MouseInputSource& s, juce::Point<float> p, juce::Time t) {
        DualTouchTarget::internalDualTouchBegan(c, s, p, t, point);
    });
}

void DualTouchPeer::handleDualTouchMoved(juce::Point<float> position, int64_t time, juce::Point<float> originDelta,
                                         juce::Point<float> sizeDelta, double scale) {
    deliver(position, time, [&](juce::Component& c, const juce::MouseInputSource& s, juce::Point<float> p, juce::Time t) {
        DualTouchTarget::internalDualTouchMoved(c, s, p, t, originDelta, sizeDelta, scale);
    });
}

void DualTouchPeer::handleDualTouchEnded(juce::Point<float> position, int64_t time) {
    deliver(position, time, [&](juce::Component& c, const juce::MouseInputSource& s, juce::Point<float> p, juce::Time t) {
        DualTouchTarget::internalDualTouchEnded(c, s, p, t);
    });
}

void DualTouchPeer::redirectMagnify(double magnification, juce::Point<float> position, double timestamp) {
    const float m = static_cast<float>(magnification);
    if (!std::isfinite(m))  // an unreadable value would poison the pinch's sum
        return;
    MagnifyScale& s = *m_magnify;
    if (m == 0.0f) {
        s.scale = 1.0;
        s.deadZone = 0.0;
    } else if (s.deadZone <= kMagnifyDeadZone) {
        // Adds magnitudes, so small movements back and forth also use up the dead zone.
        s.deadZone += std::abs(m);
        if (!(s.scale > 0.0))
            return;
    } else {
        s.scale += m;
        // The sum stops at zero and nothing is sent while it stays there; a later positive value
        // of 0.1 brings the scale straight back to 0.1.
        if (s.scale < 0.0)
            s.scale = 0.0;
        if (!(s.scale > 0.0))
            return;
    }
    // The sum is updated before these checks, so values that arrive during a mouse drag still
    // count towards the next scale sent.
    juce::Component* component = m_component.getComponent();
    if (component == nullptr || !isFinite(position))
        return;
    juce::ComponentPeer* peer = component->getPeer();
    if (peer == nullptr || juce::Desktop::getInstance().getMainMouseSource().isDragging())
        return;
    peer->handleMagnifyGesture(juce::MouseInputSource::InputSourceType::mouse, position, gestureTimeMillis(timestamp),
                               static_cast<float>(s.scale), 0);
}

}  // namespace Tonehaven
