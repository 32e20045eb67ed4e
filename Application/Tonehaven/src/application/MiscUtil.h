#pragma once
#include <juce_core/juce_core.h>

#include <string>

// Small text utilities of the application core.
class MiscUtil {
public:
    // The localised text of the key (the application's resource once it exists); empty when
    // the key is missing.
    static juce::String getLocalizedString(const char* key);

    // The name and version the application reports about itself.
    static constexpr const char* kApplicationName = "Tonehaven";
    static constexpr const char* kApplicationVersion = "4.6.1";

    // The canonical composition (Unicode normalisation form C) of a text. Texts typed or
    // taken from tags are stored in this form so that equal words compare equal; file paths
    // are not, since a file name is the bytes the file system holds.
    static juce::String convertToPrecomposedUnicode(const juce::String& text);
    // The same for UTF-8 bytes; bytes that are not UTF-8 come back unchanged.
    static std::string convertToPrecomposedUnicode(const std::string& utf8);

    // A sample rate with one decimal, truncated, and its unit: 2822400 gives "2.8MHz", 44100
    // "44.1kHz" (with the blank, "44.1 kHz").
    static juce::String convertSampleRateToString(double rate, bool blankBeforeUnit);
    // A byte count for people: below one unit of 1024 (or 1000 when decimal) the count and the
    // localised "byte"/"bytes", else KB, MB or GB with the given decimal places.
    static juce::String descriptionOfSizeInBytes(juce::int64 bytes, bool decimal, int decimalPlaces);
    // A key press's description as menus show it: symbols for space, return and the cursor
    // keys, without quotes or "shortcut:", followed by " (additional)" when that is not empty.
    static juce::String fixShortcutKeyText(const juce::String& description, const juce::String& additional);

    // One line naming the maker, the application, its version, the operating system with
    // its release and the processor, as written into the tags of exported files:
    // "TEVO Tonehaven ver.4.6.1 (Linux 6.1.0 x86_64)".
    static juce::String getApplicationDescription();

    // Puts the picture file's bytes (a JPEG or PNG file, or the picture in an audio file's
    // tag) into the web edit server's in-memory pictures under the web path, or "no picture"
    // when the picture path is empty or holds no readable picture.
    static void setWebExImage(const std::string& webPath, const std::string& picturePath);
};
