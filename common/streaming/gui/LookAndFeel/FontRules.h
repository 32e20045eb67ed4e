#pragma once
// Font rules the programs' look-and-feels share: the typeface names they ask for belong to
// another system, and the framework's FreeType fonts do not substitute a family that is not
// installed (its texts would show no glyphs). The fonts keep the names asked for; the
// typefaces behind them fall back to the default sans-serif one.
#include <juce_gui_basics/juce_gui_basics.h>

namespace FontRules {

// True when the system has a typeface of that family (letter case aside).
bool isFamilyInstalled(const juce::String& family);
// The typeface of the font as the look-and-feel base would make it, with an uninstalled
// family replaced by the default sans-serif one.
juce::Typeface::Ptr typefaceFor(juce::LookAndFeel& base, const juce::Font& font);
// Makes the family the default sans-serif name of the framework's default look-and-feel when
// the system has it; true when it was set.
bool setDefaultSansSerifIfInstalled(const juce::String& family);
// True when the localised resources are Japanese ("Common_Language" reads "ja").
bool isJapaneseResource();

}  // namespace FontRules
