#pragma once
// Which form of the plug-in's parameter properties the system offers: the record as a
// reference-counted byte block with a text qualifier (10.11 and later), or as raw bytes with
// the device name's bytes as qualifier. There is no operating-system version to read here:
// the version is that of the hardware layer the control panel runs on, which offers both forms.
#include <string>

class MacOSUtil {
public:
    // The version the hardware layer answers for.
    static const char* const PlatformVersion;

    // Drops every trailing ".0": "10.11.0" gives "10.11", "10.0.0" gives "10".
    static std::string shortedVersionNumber(const std::string& version);
    // Whether the version is at least major.minor.patch, compared number by number.
    static bool isOperatingSystemAtLeastMajarVersion(int major, int minor, int patch);
    // -1, 0 or 1 as a orders before, the same as or after b, digit runs compared as numbers.
    static int compareNumerically(const std::string& a, const std::string& b);
};
