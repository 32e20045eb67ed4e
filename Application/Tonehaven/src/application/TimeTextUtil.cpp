#include "TimeTextUtil.h"

#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "util/DataUtil.h"

namespace {

// The decimal value of a text of digits (an empty text is 0); false when it exceeds an int.
bool readInteger(const std::string& digits, int& out)
{
    long long value = 0;
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return false;
    }
    out = static_cast<int>(value);
    return true;
}

// The leading decimal number of a text of digits and points ("1.2.3" reads 1.2); empty is 0.
// A number too large for a float becomes infinite and so fails the seconds limit.
float readFloat(const std::string& text)
{
    const std::size_t secondPoint = text.find('.', text.find('.') == std::string::npos ? text.size() : text.find('.') + 1);
    const std::string number = text.substr(0, secondPoint);
    if (number.empty() || number == ".")
        return 0.0f;
    return std::strtof(number.c_str(), nullptr);
}

bool parse(const std::string& text, int& hours, int& minutes, float& seconds)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == ':'))
            return false;

    if (text.find(':') != std::string::npos) {
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = text.find(':', start);
            pieces.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
            if (pieces.size() > 3)
                return false;
        }
        if (pieces.size() > 3)
            return false;
        seconds = readFloat(pieces.back());
        if (pieces.size() >= 2) {
            const std::string& m = pieces[pieces.size() - 2];
            if (m.find('.') != std::string::npos || !readInteger(m, minutes))
                return false;
        }
        if (pieces.size() == 3) {
            if (pieces[0].find('.') != std::string::npos || !readInteger(pieces[0], hours))
                return false;
        }
    } else {
        // hhmmss with an optional fraction.
        const std::size_t point = text.find('.');
        const long long d = static_cast<long long>(point == std::string::npos ? text.size() : point);
        const auto at = [&](long long p) { return static_cast<std::size_t>(p < 0 ? 0 : p); };
        seconds = readFloat(text.substr(at(d - 2)));
        if (!readInteger(text.substr(at(d - 4), at(d - 2) - at(d - 4)), minutes))
            return false;
        if (!readInteger(text.substr(0, at(d - 4)), hours))
            return false;
    }
    return seconds < 60.0f && minutes < 60;
}

}  // namespace

bool TimeTextUtil::convertStringToTime(const juce::String& text, int& hours, int& minutes, float& seconds)
{
    hours = minutes = 0;
    seconds = 0.0f;
    if (!parse(text.toStdString(), hours, minutes, seconds)) {
        hours = minutes = 0;
        seconds = 0.0f;
        return false;
    }
    return true;
}

bool TimeTextUtil::convertStringToTime(const juce::String& text, double& seconds)
{
    int h = 0, m = 0;
    float s = 0.0f;
    if (!convertStringToTime(text, h, m, s)) {
        seconds = 0.0;
        return false;
    }
    seconds = CDataUtil::TimeToSecond(h, m, s);
    return true;
}

juce::String TimeTextUtil::convertTimeToString(double seconds, int style)
{
    if (!std::isfinite(seconds))
        seconds = 0.0;
    else if (seconds > 2147483647.0)
        seconds = 2147483647.0;  // the split keeps seconds below 60 only inside the int range
    // Rounded to the millisecond while the count is still a double: the split below keeps the
    // seconds as a float, which would tip a time just below a half millisecond (1493.1104989 s)
    // over it.
    if (seconds > 0.0)
        seconds = std::floor(seconds * 1000.0 + 0.5) * 0.001;
    int h = 0, m = 0;
    float s = 0.0f;
    CDataUtil::SecondToTime(seconds, h, m, s);
    return convertTimeToString(h, m, s, style);
}

juce::String TimeTextUtil::convertTimeToString(int hours, int minutes, float seconds, int style)
{
    // Not-finite seconds would make the integer steps below undefined: show zero instead.
    if (!std::isfinite(seconds))
        hours = minutes = 0, seconds = 0.0f;
    // Round to the millisecond, in double precision, and split again. The whole seconds stay a
    // double so that any float count is defined; the split clamps to the int range. The split
    // hands the seconds back as a float, a few microseconds off at most: 0.4 ms above the
    // rounded time keeps its truncation on the rounded millisecond (32.348 s stays 32.348).
    const double whole = std::trunc(static_cast<double>(seconds));
    const double fraction = static_cast<double>(seconds) - whole;
    double total = whole + 0.0004 + static_cast<double>(hours) * 3600.0 + static_cast<double>(minutes) * 60.0 +
                         std::trunc(fraction * 1000.0 + 0.5) * 0.001;
    // Beyond the int range the split would leave seconds no int can hold: show the largest time.
    if (total > 2147483647.0)
        total = 2147483647.0;
    int h = 0, m = 0;
    float s = 0.0f;
    CDataUtil::SecondToTime(total, h, m, s);
    const int wholeSeconds = static_cast<int>(s);
    char text[64];
    if (style == 1 && h <= 0)
        std::snprintf(text, sizeof text, "%d:%02d", m, wholeSeconds);
    else if (style == 1)
        std::snprintf(text, sizeof text, "%d:%02d:%02d", h, m, wholeSeconds);
    else {
        const int milliseconds = static_cast<int>((s - static_cast<float>(wholeSeconds)) * 1000.0f);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, m, wholeSeconds, milliseconds);
    }
    return text;
}
