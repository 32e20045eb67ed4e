#pragma once
// A toggle button drawn as a flat coloured box with its text centred: one fill and text colour
// when on, another pair when off. Clicking toggles it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Velna {

class ColourCheckBox : public juce::Button {
public:
    explicit ColourCheckBox(const juce::String& name);

    // Replaces the four colours (no repaint of its own).
    void setColour(uint32_t onFill, uint32_t offFill, uint32_t onText, uint32_t offText);
    using juce::Component::setColour;

    void paint(juce::Graphics& g) override;

protected:
    void paintButton(juce::Graphics&, bool, bool) override {}

private:
    juce::Colour m_onFillColour{0xff487d99};
    juce::Colour m_offFillColour{0xff232323};
    juce::Colour m_onTextColour{0xffe6e6e6};
    juce::Colour m_offTextColour{0xff000000};
};

}  // namespace Velna
