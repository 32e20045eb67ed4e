#pragma once
// Six colours of a control by its state: off and on, each normal, under the mouse and pressed.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace Velna {

class ControlColourSet : public juce::ChangeBroadcaster {
public:
    ControlColourSet(uint32_t offNormal, uint32_t offOver, uint32_t offPressed, uint32_t onNormal, uint32_t onOver,
                     uint32_t onPressed);

    // The colour's index: (on ? 3 : 0) + (enabled ? (pressed ? 2 : over ? 1 : 0) : 0).
    static int indexFor(bool on, bool pressed, bool mouseOver, bool enabled);
    const juce::Colour& colour(int index) const { return m_colours[static_cast<size_t>(index)]; }
    // The colour for the state, its alpha replaced by alpha (× 0.66 when disabled).
    juce::Colour colourFor(bool on, bool pressed, bool mouseOver, bool enabled, float alpha) const;

    // Sets that colour on the graphics context.
    void apply(bool on, bool pressed, bool mouseOver, bool enabled, juce::Graphics& g, float alpha = 1.0f) const;
    // The same, with pressed, mouse-over and enabled read from the component.
    void apply(bool on, const juce::Component& c, juce::Graphics& g, float alpha = 1.0f) const;

private:
    std::array<juce::Colour, 6> m_colours;
};

}  // namespace Velna
