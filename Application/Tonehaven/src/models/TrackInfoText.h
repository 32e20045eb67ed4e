#pragma once
// Conversions that the song model's sources share.
#include <juce_core/juce_core.h>

#include <string>

namespace Tonehaven::trackinfotext {

// A stored UTF-8 text; bytes that are not UTF-8 are read leniently instead of refused.
juce::String textFromUtf8(const std::string& utf8);
std::wstring toWide(const juce::String& text);
// The file at an absolute path; the nonexistent file for an empty or relative path, which
// would otherwise be taken from the working folder.
juce::File fileOfPath(const juce::String& path);

}  // namespace Tonehaven::trackinfotext
