/*
 * Turns numbers into display text and typed text back into values, with no state of its own apart
 * from the token list that the command line splitter fills. The time formatters share split for
 * the whole seconds and work out the fraction separately. The count and rate texts build on
 * numWithComma or a plain number, and take their translated unit words from localizedString. The
 * parsing half goes the other way: one overload fills hours, minutes and seconds, and the other
 * reduces them to a single number.
 */
#include "JuceUtils.h"

#include <cmath>

#include "TJEResource.h"
#include "platform/system/Unicode.h"
#include "util/DataUtil.h"

namespace {

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

// Hours, minutes and seconds of the whole seconds.
void split(int s, int& h, int& m, int& sec) {
    h = s / 3600;
    m = (s % 3600) / 60;
    sec = s % 60;
}

}  // namespace

juce::String JuceUtils::localizedString(const juce::String& key) {
    // Uses the shared resource object while there is one; otherwise a temporary one answers just
    // this lookup, so a text can be asked for without the singleton.
    if (CTJEResource* resource = CTJEResource::GetInstance()) return resource->GetLocalizedString(key);
    return CTJEResource().GetLocalizedString(key);
}

juce::String JuceUtils::timeString(double seconds, bool withHundredths) {
    const int s = static_cast<int>(seconds);
    int h, m, sec;
    split(s, h, m, sec);
    if (!withHundredths) return juce::String::formatted("%02d:%02d:%02d", h, m, sec);
    // Both terms are scaled before subtracting and the cast truncates, so the shown time never
    // runs ahead: 3661.257 gives s = 3661 and 25, shown as "01:01:01.25".
    const int hundredths = static_cast<int>(seconds * 100.0 - s * 100.0);
    return juce::String::formatted("%02d:%02d:%02d.%02d", h, m, sec, hundredths);
}

juce::String JuceUtils::timeStringPrec(double seconds, double precision) {
    // Five decimals remain for any precision finer than 0.0001. One decimal is never chosen: 0.1
    // gets two, and 0.005 gets three because it is below 0.01.
    int decimals = 5;
    if (precision >= 1.0)
        decimals = 0;
    else if (precision >= 0.01)
        decimals = 2;
    else if (precision >= 0.001)
        decimals = 3;
    else if (precision >= 0.0001)
        decimals = 4;
    const int s = static_cast<int>(seconds);
    int h, m, sec;
    split(s, h, m, sec);
    if (decimals == 0) return juce::String::formatted("%02d:%02d:%02d", h, m, sec);
    const double scale = std::pow(10.0, decimals);
    const int fraction = static_cast<int>(seconds * scale - s * scale);
    // The * takes the zero-padded width from decimals, so a fraction of 50 at three decimals
    // prints as "050" and keeps its place value.
    return juce::String::formatted("%02d:%02d:%02d.%0*d", h, m, sec, decimals, fraction);
}

juce::String JuceUtils::numWithComma(int n) {
    if (n < 1000) return juce::String(n);
    juce::String groups;
    // Groups are taken from the right and put in front of the earlier ones: 2822400 gives ",400",
    // then ",822,400", and the remaining 2 leads to "2,822,400". The %03d keeps inner zeros, as in
    // "1,005".
    while (n >= 1000) {
        groups = juce::String::formatted(",%03d", n % 1000) + groups;
        n /= 1000;
    }
    return juce::String(n) + groups;
}

juce::String JuceUtils::sampleRateString(int rate, bool withUnit) {
    return numWithComma(rate) + (withUnit ? " Hz" : "");
}

juce::String JuceUtils::bufferSizeString(int size, bool withUnit) {
    return withUnit ? numWithComma(size) + " " + localized("samples") : numWithComma(size);
}

juce::String JuceUtils::numTrackString(int count, bool withUnit) {
    return withUnit ? juce::String(count) + " " + localized("tracks") : juce::String(count);
}

juce::String JuceUtils::abbreviationString(const juce::Font& font, const juce::String& text, int width) {
    return abbreviationString([&font](const juce::String& t) { return font.getStringWidthFloat(t); }, text, width);
}

// The first cut takes three characters out of the middle, the room of the dots: ten characters
// "abcdefghij" become "abcd...hij". Each further round takes one character from both sides of the
// gap, so the beginning and end of the text survive longest.
juce::String JuceUtils::abbreviationString(const std::function<float(const juce::String&)>& measure,
                                           const juce::String& text, int width) {
    const int length = text.length();
    if (length <= 4 || measure(text) <= static_cast<float>(width)) return text;
    juce::String head = text.substring(0, length / 2 - 1);
    juce::String tail = text.substring(length / 2 + 2);
    for (;;) {
        if (measure(head + "..." + tail) <= static_cast<float>(width) || head.isEmpty()) break;
        // When either side runs out the loop stops even if the result is still too wide, so the
        // returned text can exceed the width; at the narrowest it is "..." alone.
        if (tail.isEmpty()) break;
        head = head.dropLastCharacters(1);
        tail = tail.substring(1);
    }
    return head + "..." + tail;
}

namespace Velna {

bool TimeTextUtil::convertStringToTime(const juce::String& text, int& hours, int& minutes, float& seconds) {
    hours = 0;
    minutes = 0;
    seconds = 0.0f;
    if (!text.containsOnly("0123456789.:")) return false;
    if (text.containsChar(':')) {
        juce::StringArray fields;
        fields.addTokens(text, ":", "");
        if (fields.size() > 3) return false;
        // Fields are counted from the right, so the last one is the seconds whether or not minutes
        // and hours were typed.
        seconds = fields[fields.size() - 1].getFloatValue();
        if (fields.size() >= 2) {
            const juce::String& m = fields[fields.size() - 2];
            if (m.containsChar('.')) return false;
            minutes = m.getIntValue();
        }
        if (fields.size() == 3) {
            if (fields[0].containsChar('.')) return false;
            hours = fields[0].getIntValue();
        }
    } else {
        // Without colons the digits are read in pairs leftwards from the decimal point, or from
        // the end if there is none. "12345.5" has p = 5, so the seconds are "45.5", the minutes
        // "23" and the hours "1". The jmax calls keep short input in range: "5" leaves minutes and
        // hours as empty pieces, which read as 0.
        int p = text.indexOfChar('.');
        if (p < 0) p = text.length();
        const int secondsStart = juce::jmax(0, p - 2);
        const int minutesStart = juce::jmax(0, p - 4);
        seconds = text.substring(secondsStart).getFloatValue();
        minutes = text.substring(minutesStart, secondsStart).getIntValue();
        hours = text.substring(0, minutesStart).getIntValue();
    }
    // Hours have no upper limit; whatever lies left of the minutes is accepted.
    return seconds < 60.0f && minutes < 60;
}

bool TimeTextUtil::convertStringToTime(const juce::String& text, double& seconds) {
    int h = 0, m = 0;
    float s = 0.0f;
    const bool ok = convertStringToTime(text, h, m, s);
    // The range check comes after the fields are filled, so they can hold values although the
    // parse failed; they are converted only on success.
    seconds = ok ? CDataUtil::TimeToSecond(h, m, s) : 0.0;
    return ok;
}

juce::String MiscUtil::convertToPrecomposedUnicode(const juce::String& text) {
    const std::string composed = platform::composeNfc(text.toStdString());
    return juce::String::fromUTF8(composed.data(), static_cast<int>(composed.size()));
}

}  // namespace Velna

// A quote counts only at the start of a token; inside a word it is an ordinary character. So a "b
// c" d gives three tokens, and a pair of quotes with nothing between them adds an empty one.
// Tokens are appended, so a second call adds to those of the first.
void CommandLineStringArray::splitCommandLineStrings(const juce::String& text) {
    int i = 0;
    const int length = text.length();
    while (i < length) {
        const juce::juce_wchar c = text[i];
        if (c == '"') {
            const int close = text.indexOfChar(i + 1, '"');
            if (close < 0) return;  // an unterminated quote: the rest is dropped
            m_strings.add(text.substring(i + 1, close));
            i = close + 1;
        } else if (c == ' ') {
            ++i;
        } else {
            const int space = text.indexOfChar(i, ' ');
            if (space < 0) {
                m_strings.add(text.substring(i));
                return;
            }
            m_strings.add(text.substring(i, space));
            i = space + 1;
        }
    }
}
