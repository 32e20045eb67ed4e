#include "MacOSUtil.h"

#include <cstdio>

const char* const MacOSUtil::PlatformVersion = "10.11.0";

std::string MacOSUtil::shortedVersionNumber(const std::string& version) {
    std::string text = version;
    while (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.erase(text.size() - 2);
    return text;
}

int MacOSUtil::compareNumerically(const std::string& a, const std::string& b) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros do not count; then the longer run is the larger number.
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            const int c = a.compare(i, ei - i, b, j, ej - j);
            if (c != 0)
                return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    if (i == a.size() && j == b.size())
        return 0;
    return i == a.size() ? -1 : 1;
}

bool MacOSUtil::isOperatingSystemAtLeastMajarVersion(int major, int minor, int patch) {
    char wanted[48];
    std::snprintf(wanted, sizeof wanted, "%d.%d.%d", major, minor, patch);
    return compareNumerically(shortedVersionNumber(PlatformVersion), shortedVersionNumber(wanted)) >= 0;
}
