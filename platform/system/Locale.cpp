/*
 * Works out the user's languages from the values of four environment variables. One locale is
 * chosen first, since it decides whether the language list counts at all; then each entry is cut
 * down to its code and added unless already present. Nothing is stored between calls.
 */
#include "Locale.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform {

namespace {

bool isSet(const char* v) { return v != nullptr && v[0] != 0; }

// "ja_JP.UTF-8@mod" gives "ja"; nothing for "C", "POSIX" or anything that is not a
// language code of two or three letters.
std::string languageOf(std::string_view locale) {
    const auto end = locale.find_first_of("_-.@");
    std::string_view code = locale.substr(0, end);
    // Also turns away "C" and "POSIX" by their length.
    if (code.size() < 2 || code.size() > 3) return {};
    std::string out;
    for (char c : code) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c < 'a' || c > 'z') return {};
        out += c;
    }
    return out;
}

bool isPosixLocale(std::string_view locale) {
    // The last test catches forms such as "C.UTF-8".
    return locale == "C" || locale == "POSIX" || locale.substr(0, 2) == "C.";
}

}  // namespace

std::vector<std::string> userLanguagesFrom(const char* language, const char* lcAll, const char* lcMessages,
                                           const char* lang) {
    // The first variable that is set and not empty wins.
    const char* locale = isSet(lcAll) ? lcAll : isSet(lcMessages) ? lcMessages : isSet(lang) ? lang : nullptr;
    std::vector<std::string> out;
    auto add = [&out](std::string_view entry) {
        const std::string code = languageOf(entry);
        if (!code.empty() && std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    };
    // No locale at all is treated like "C", so a language list on its own gives an empty result.
    const bool posix = locale == nullptr || isPosixLocale(locale);
    if (isSet(language) && !posix) {
        std::string_view list(language);
        while (!list.empty()) {
            const auto colon = list.find(':');
            add(list.substr(0, colon));
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    // Added last, as the fallback: the list "de_AT:de:en" with locale "fr_FR.UTF-8" gives de, en,
    // fr.
    if (locale != nullptr && !posix) add(locale);
    return out;
}

std::vector<std::string> userLanguages() {
    return userLanguagesFrom(std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                             std::getenv("LANG"));
}

}  // namespace platform
