#include "MiscUtil.h"

#include <sys/utsname.h>

#include "platform/system/SystemString.h"
#include "platform/system/Unicode.h"

juce::String MiscUtil::convertToPrecomposedUnicode(const juce::String& text) {
    const std::string composed = convertToPrecomposedUnicode(text.toStdString());
    return juce::String::fromUTF8(composed.data(), static_cast<int>(composed.size()));
}

std::string MiscUtil::convertToPrecomposedUnicode(const std::string& utf8) {
    if (!platform::isWellFormedUtf8(utf8)) return utf8;
    return platform::composeNfc(utf8);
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
