#include "gui/CTHLookAndFeel.h"

CTHLookAndFeel::CTHLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel(this); }

CTHLookAndFeel::~CTHLookAndFeel()
{
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
