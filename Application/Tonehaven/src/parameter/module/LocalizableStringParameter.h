#pragma once
// The interface's texts: one text parameter per key of the "LocalizableStrings" resource, its
// address the key itself and its value the key's text ("##" read as a line break).
#include <juce_core/juce_core.h>

class LocalizableStringParameter {
public:
    // Registers every key of the resource, in document order. A key that appears twice keeps
    // one parameter with the later entry's text (logged). A key that names, or shares its ID
    // with, a parameter registered before is logged and skipped: a text never replaces a live
    // parameter (the alert's click, say) and its listeners.
    static void setup();
    // The same over entries given as keys and texts, index by index.
    static void setup(const juce::StringArray& keys, const juce::StringArray& texts);
};
