#include "streaming/gui/LookAndFeel/ControlColourSet.h"

namespace Velna {

ControlColourSet::ControlColourSet(uint32_t offNormal, uint32_t offOver, uint32_t offPressed, uint32_t onNormal,
                                   uint32_t onOver, uint32_t onPressed)
    : m_colours{juce::Colour(offNormal), juce::Colour(offOver), juce::Colour(offPressed),
                juce::Colour(onNormal),  juce::Colour(onOver),  juce::Colour(onPressed)} {}

int ControlColourSet::indexFor(bool on, bool pressed, bool mouseOver, bool enabled) {
    return (on ? 3 : 0) + (enabled ? (pressed ? 2 : mouseOver ? 1 : 0) : 0);
}

juce::Colour ControlColourSet::colourFor(bool on, bool pressed, bool mouseOver, bool enabled, float alpha) const {
    return colour(indexFor(on, pressed, mouseOver, enabled)).withAlpha(alpha * (enabled ? 1.0f : 0.66f));
}

void ControlColourSet::apply(bool on, bool pressed, bool mouseOver, bool enabled, juce::Graphics& g,
                             float alpha) const {
    g.setColour(colourFor(on, pressed, mouseOver, enabled, alpha));
}

void ControlColourSet::apply(bool on, const juce::Component& c, juce::Graphics& g, float alpha) const {
    bool pressed = c.isMouseButtonDown();
    bool over = c.isMouseOver(true);
    if (const auto* button = dynamic_cast<const juce::Button*>(&c)) {
        pressed = button->isDown();
        over = button->isOver();
    }
    apply(on, pressed, over, c.isEnabled(), g, alpha);
}

}  // namespace Velna
