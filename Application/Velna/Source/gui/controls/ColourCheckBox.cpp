/*
 * Paints straight from the button's toggle state, which picks one of two fill and text pairs
 * stored by setColour.
 */
#include "gui/controls/ColourCheckBox.h"

namespace Velna {

ColourCheckBox::ColourCheckBox(const juce::String& name) : juce::Button(name) { setClickingTogglesState(true); }

void ColourCheckBox::setColour(uint32_t onFill, uint32_t offFill, uint32_t onText, uint32_t offText) {
    // Each value is 0xAARRGGBB: 0xe6e6e6 without a leading ff has zero alpha and draws nothing.
    m_onFillColour = juce::Colour(onFill);
    m_offFillColour = juce::Colour(offFill);
    m_onTextColour = juce::Colour(onText);
    m_offTextColour = juce::Colour(offText);
}

// Replaces the base paint that would call paintButton, so hover and press look no different.
void ColourCheckBox::paint(juce::Graphics& g) {
    const bool on = getToggleState();
    g.setFont(14.0f);
    g.fillAll(on ? m_onFillColour : m_offFillColour);
    g.setColour(on ? m_onTextColour : m_offTextColour);
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

}  // namespace Velna
