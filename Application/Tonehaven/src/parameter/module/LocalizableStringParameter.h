#pragma once
// The interface's texts: one text parameter per key of the "LocalizableStrings" resource, its
// address the key itself and its value the key's text.
class LocalizableStringParameter {
public:
    // Registers every key of the resource, in document order (a key that appears twice keeps
    // the first entry's text, as look-ups do).
    static void setup();
};
