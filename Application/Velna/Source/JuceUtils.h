#pragma once
// The recording application's small text utilities: the texts shown for times, rates, buffer
// sizes and track counts; shortening a text to a width; parsing a typed time; precomposed
// texts for display; and splitting a handed-over command line.
#include <juce_graphics/juce_graphics.h>

#include <functional>

class JuceUtils {
public:
    // The localised text of a key ("" when the resources do not hold it).
    static juce::String localizedString(const juce::String& key);
    // "hh:mm:ss.cc" (hundredths truncated) or "hh:mm:ss".
    static juce::String timeString(double seconds, bool withHundredths);
    // "hh:mm:ss" with 0, 2, 3, 4 or 5 decimals: as many as the precision (in seconds) needs.
    static juce::String timeStringPrec(double seconds, double precision);
    // Thousands separated by commas from 1000 on; smaller numbers, negative ones included, plain.
    static juce::String numWithComma(int n);
    static juce::String sampleRateString(int rate, bool withUnit);      // "2,822,400 Hz"
    static juce::String bufferSizeString(int size, bool withUnit);      // "8,192 samples"
    static juce::String numTrackString(int count, bool withUnit);       // "8 tracks"
    // The text, or its middle cut to "..." until it fits the width; texts of at most 4
    // characters are kept whatever the width.
    static juce::String abbreviationString(const juce::Font& font, const juce::String& text, int width);
    // The same with any measure of a text's width.
    static juce::String abbreviationString(const std::function<float(const juce::String&)>& measure,
                                           const juce::String& text, int width);
};

namespace Velna {

class TimeTextUtil {
public:
    // A typed time: "h:m:s", "m:s", "s" (seconds may carry a fraction) or the digits "hhmmss"
    // with an optional fraction. False (all results 0) for any other character, more than
    // three fields, a fraction in hours or minutes, or minutes or seconds of 60 or more.
    static bool convertStringToTime(const juce::String& text, int& hours, int& minutes, float& seconds);
    // The same as a number of seconds (0 on failure).
    static bool convertStringToTime(const juce::String& text, double& seconds);
};

class MiscUtil {
public:
    // The canonical composition (NFC) of a text, for display and comparison only: a chosen
    // path is opened as it was chosen, since a file name is the bytes the file system holds.
    static juce::String convertToPrecomposedUnicode(const juce::String& text);
};

}  // namespace Velna

// The tokens of a handed-over command line: words split at spaces, a double-quoted part one
// token without its quotes; an unterminated quote drops the rest of the line.
class CommandLineStringArray {
public:
    virtual ~CommandLineStringArray() = default;
    void splitCommandLineStrings(const juce::String& text);
    const juce::StringArray& strings() const { return m_strings; }

private:
    juce::StringArray m_strings;
};
