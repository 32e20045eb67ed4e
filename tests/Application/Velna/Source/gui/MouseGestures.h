#pragma once
// A press, moves with the button held and a release, sent through the component's peer in
// its own coordinates (the harness gives single clicks only).
#include <juce_gui_basics/juce_gui_basics.h>

#include <initializer_list>

namespace testsupport::gui {

inline void pressMoveRelease(juce::Component& c, juce::Point<int> from, std::initializer_list<juce::Point<int>> moves,
                             juce::ModifierKeys held = {}) {
    juce::ComponentPeer* peer = c.getPeer();
    if (peer == nullptr) return;
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    const auto down = held.withFlags(juce::ModifierKeys::leftButtonModifier);
    auto at = [&](juce::Point<int> p) { return peer->getComponent().getLocalPoint(&c, p.toFloat()); };
    // Far apart in time, so that no press is taken as a double click of the previous one.
    // The framework reads the keys held from its global state, not from the event.
    const juce::ModifierKeys before = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = held;
    static juce::int64 now = juce::Time::currentTimeMillis();
    now += 10000;
    peer->handleMouseEvent(mouse, at(from), held, 0.0f, 0.0f, now);
    peer->handleMouseEvent(mouse, at(from), down, 1.0f, 0.0f, ++now);
    juce::Point<int> last = from;
    for (auto p : moves) {
        peer->handleMouseEvent(mouse, at(p), down, 1.0f, 0.0f, ++now);
        last = p;
    }
    peer->handleMouseEvent(mouse, at(last), held, 0.0f, 0.0f, ++now);
    juce::ModifierKeys::currentModifiers = before;
}

// A press held (left button) and its release, each a single event through the peer: what a
// test checks while the button is down goes between them.
inline void pressAt(juce::Component& c, juce::Point<int> p) {
    if (juce::ComponentPeer* peer = c.getPeer()) {
        static juce::int64 now = juce::Time::currentTimeMillis() + 5000000;
        now += 10000;
        const auto at = peer->getComponent().getLocalPoint(&c, p.toFloat());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, now);
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at,
                               juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, now + 1);
    }
}

inline void releaseAt(juce::Component& c, juce::Point<int> p) {
    if (juce::ComponentPeer* peer = c.getPeer()) {
        const auto at = peer->getComponent().getLocalPoint(&c, p.toFloat());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f,
                               juce::Time::currentTimeMillis() + 6000000);
    }
}

}  // namespace testsupport::gui
