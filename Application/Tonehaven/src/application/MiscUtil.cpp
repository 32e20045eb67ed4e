#include "MiscUtil.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>

#include "tevo_juce/TJEResource.h"

#include "platform/system/Unicode.h"

juce::String MiscUtil::convertToPrecomposedUnicode(const juce::String& text) {
    const std::string composed = convertToPrecomposedUnicode(text.toStdString());
    return juce::String::fromUTF8(composed.data(), static_cast<int>(composed.size()));
}

std::string MiscUtil::convertToPrecomposedUnicode(const std::string& utf8) {
    // The composition reads strict UTF-8 and returns any other bytes unchanged. A NUL is a
    // character here like any other (a list entry may hold one), so no file-name check first.
    return platform::composeNfc(utf8);
}

namespace {

juce::String localized(const char* key) {
    // The application's resource once it exists; before that (tools, tests) a passing reader.
    if (CTJEResource* resource = CTJEResource::GetInstance()) return resource->GetLocalizedString(key);
    return CTJEResource().GetLocalizedString(key);
}

}  // namespace

juce::String MiscUtil::getLocalizedString(const char* key) { return localized(key); }

juce::String MiscUtil::convertSampleRateToString(double rate, bool blankBeforeUnit) {
    const char* unit = "Hz";
    double value = rate;
    if (rate >= 1000000.0) {
        unit = "MHz";
        value = rate * 0.000001;
    } else if (rate >= 1000.0) {
        unit = "kHz";
        value = rate * 0.001;
    }
    // Tenths, truncated. Kept inside the int range (and NaN read as 0) so that the conversion is
    // defined for any rate; the sign is written once, not before each part.
    double tenths = std::trunc(value * 10.0);
    if (!(tenths == tenths)) tenths = 0.0;
    tenths = std::fmax(-2147483647.0, std::fmin(2147483647.0, tenths));
    const int n = static_cast<int>(tenths);
    char number[32];
    std::snprintf(number, sizeof number, "%s%d.%d", n < 0 ? "-" : "", std::abs(n / 10), std::abs(n % 10));
    juce::String text(number);
    if (blankBeforeUnit) text << " ";
    return text + unit;
}

juce::String MiscUtil::descriptionOfSizeInBytes(juce::int64 bytes, bool decimal, int decimalPlaces) {
    const double base = decimal ? 1000.0 : 1024.0;
    if (bytes == 1) return "1 " + localized("Unit_Byte");
    if (static_cast<double>(bytes) < base) return juce::String(bytes) + " " + localized("Unit_Bytes");
    const double value = static_cast<double>(bytes);
    if (bytes < (decimal ? 1000000 : 1048576)) return juce::String(value / base, decimalPlaces) + " KB";
    if (bytes < (decimal ? 1000000000 : 1073741824)) return juce::String(value / (base * base), decimalPlaces) + " MB";
    return juce::String(value / (base * base * base), decimalPlaces) + " GB";
}

juce::String MiscUtil::fixShortcutKeyText(const juce::String& description, const juce::String& additional) {
    juce::String text = description.replace(", backspace", "")
                            .replace("spacebar", localized("Key_Symbol_Space"))
                            .replace("return", localized("Key_Symbol_Enter"))
                            .replace("shortcut:", "")
                            .removeCharacters("'")
                            .replace("cursor up", localized("Symbol_Up"))
                            .replace("cursor down", localized("Symbol_Down"))
                            .replace("cursor left", localized("Symbol_Left"))
                            .replace("cursor right", localized("Symbol_Right"));
    if (additional.isNotEmpty()) text << " (" << additional << ")";
    return text;
}

juce::String MiscUtil::getApplicationDescription() {
    // The system's own words for its release and processor: the kernel release stands where
    // the minor version of the desktop system would, the machine name for the processor.
    utsname names {};
    juce::String release, machine;
    if (::uname(&names) == 0) {
        release = juce::String(juce::CharPointer_UTF8(names.release));
        machine = juce::String(juce::CharPointer_UTF8(names.machine));
    }
    juce::String line = juce::String("TEVO ") + kApplicationName + " ver." + kApplicationVersion + " (" +
                        juce::SystemStats::getOperatingSystemName();
    if (release.isNotEmpty()) line << " " << release;
    if (machine.isNotEmpty()) line << " " << machine;
    return line + ")";
}
