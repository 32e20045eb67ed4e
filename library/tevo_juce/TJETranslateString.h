#pragma once
#include <juce_core/juce_core.h>

// Text conversions of the framework extension library.
class CTJETranslateString {
public:
    // The file-system path of a file URL, escapes decoded ("file://localhost/a/My%20Song.m4a"
    // gives "/a/My Song.m4a"); an empty text when the URL cannot be parsed.
    static juce::String removeSchemeFromURL(const juce::String& url);
};
