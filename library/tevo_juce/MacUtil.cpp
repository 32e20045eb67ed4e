/*
 * Answers small questions about the user's system through the platform layer and converts text
 * between wide characters and the platform's UTF-8 strings. The functions keep no state of their
 * own, and they check pointer arguments before using them.
 */
#include "MacUtil.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/system/FileSystem.h"
#include "platform/system/Launcher.h"
#include "platform/system/Locale.h"
#include "platform/system/Preferences.h"
#include "util/TextUtil.h"

void CMacUtil::GetUserLanguage(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return;
    const auto languages = platform::userLanguages();
    // Without a language the buffer is left untouched, so the caller should fill it beforehand.
    if (languages.empty()) return;
    const std::string& first = languages.front();
    // One place is reserved for the terminator: with size 3, "en-GB" becomes "en".
    const size_t n = std::min(first.size(), static_cast<size_t>(size - 1));
    // Works byte by byte, so a two-byte UTF-8 character becomes two question marks.
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<unsigned char>(first[i]) < 0x80 ? first[i] : '?';
    buffer[n] = 0;
}

void CMacUtil::GetUserLanguages(juce::StringArray& languages) {
    // Appends to the list without clearing it.
    for (const auto& language : platform::userLanguages()) languages.add(juce::String(language));
}

int CMacUtil::GetOSMinorVersion() {
    const int type = juce::SystemStats::getOperatingSystemType();
    if ((type & juce::SystemStats::MacOSX) == 0) return 0;
    return type & 0xff;
}

bool CMacUtil::IsScrollDirectionInverted() {
    const auto value =
        platform::Preferences::copyValue("com.apple.swipescrolldirection", platform::kGlobalPreferencesDomain);
    // A stored setting wins; a missing one, or text that matches none of these words, falls
    // through to the version default.
    if (value) {
        if (const auto* number = std::get_if<int64_t>(&*value)) return *number != 0;
        const juce::String text(juce::CharPointer_UTF8(std::get<std::string>(*value).c_str()));
        if (text.equalsIgnoreCase("true") || text.equalsIgnoreCase("yes") || text == "1") return true;
        if (text.equalsIgnoreCase("false") || text.equalsIgnoreCase("no") || text == "0") return false;
    }
    return GetOSMinorVersion() >= 7;
}

float CMacUtil::GetFreeSizeInDirectory(const char* utf8Path) {
    if (utf8Path == nullptr) return 0.0f;
    const auto bytes = platform::freeSpace(utf8Path);
    // Zero means either a full volume or a failed query. A float holds 24 significant bits, so
    // large counts are rounded.
    return bytes ? static_cast<float>(*bytes) : 0.0f;
}

bool CMacUtil::LaunchApplication(const char* nameOrPath) {
    if (nameOrPath == nullptr) return false;
    return platform::Launcher::launch(nameOrPath);
}

platform::SystemStringPtr CMacUtil_ObjCHelper::WCharToNSString(const wchar_t* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::wcslen(text);
    // Keeps 4 * length + 1 within int, the type the converter takes for the size.
    if (length > (INT_MAX - 1) / 4) return nullptr;
    // UTF-8 needs at most four bytes per character, plus the terminator: 3 characters get 13
    // bytes.
    std::vector<char> utf8(4 * length + 1, 0);
    CTextUtil::WChartoUTF8(text, utf8.data(), static_cast<int>(utf8.size()));
    return platform::SystemString::Create(utf8.data());
}

int CMacUtil_ObjCHelper::NSStringToWChar(const platform::SystemString* text, wchar_t* buffer, unsigned capacity) {
    const int size = static_cast<int>(std::min<unsigned>(capacity, INT_MAX));
    if (text == nullptr) {
        // Null text clears the whole buffer, so the caller reads an empty string.
        if (buffer != nullptr && size > 0) std::memset(buffer, 0, sizeof(wchar_t) * static_cast<size_t>(size));
        return 0;
    }
    const std::string& utf8 = text->utf8();
    if (utf8.size() > INT_MAX) return 0;
    return CTextUtil::UTF8toWChar(utf8.c_str(), static_cast<int>(utf8.size()), buffer, size);
}
