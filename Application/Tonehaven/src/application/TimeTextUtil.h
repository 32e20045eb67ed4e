#pragma once
#include <juce_core/juce_core.h>

// Play times as the interface shows and reads them: "h:mm:ss.fff" and its short forms.
class TimeTextUtil {
public:
    // Reads "h:m:s", "m:s", "s" or the digit form "hhmmss[.fff]". Only digits, "." and ":" are
    // allowed; seconds and minutes must be below 60, hours are not limited but must fit an int.
    // The outputs are 0 whenever the answer is false. An empty text is a valid zero.
    static bool convertStringToTime(const juce::String& text, int& hours, int& minutes, float& seconds);
    // The same as a count of seconds; 0 when the text is not valid.
    static bool convertStringToTime(const juce::String& text, double& seconds);

    // Style 1: "m:ss" or "h:mm:ss"; any other style: "hh:mm:ss.fff". Rounded to the
    // millisecond; counts that are not finite give the zero text.
    static juce::String convertTimeToString(double seconds, int style);
    static juce::String convertTimeToString(int hours, int minutes, float seconds, int style);
};
