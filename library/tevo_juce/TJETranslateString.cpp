/*
 * Turns a file URL into a path by passing its text to platform::urlToPath.
 */
#include "TJETranslateString.h"

#include "platform/system/Url.h"

juce::String CTJETranslateString::removeSchemeFromURL(const juce::String& url) {
    const auto path = platform::urlToPath(url.toStdString());
    if (!path) return {};
    return juce::String::fromUTF8(path->data(), static_cast<int>(path->size()));
}
