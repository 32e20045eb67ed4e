#pragma once
#include <string>
#include <vector>

namespace platform {

// The user's preferred languages, most preferred first, as lower-case language codes
// ("en", "ja"), each once. Taken the way gettext does: the colon-separated $LANGUAGE list
// first (unless the locale is "C" or "POSIX", which switches it off), then the language of
// the locale ($LC_ALL, else $LC_MESSAGES, else $LANG). Empty when none is set.
std::vector<std::string> userLanguages();

// The same from given values (null for an unset variable).
std::vector<std::string> userLanguagesFrom(const char* language, const char* lcAll, const char* lcMessages,
                                           const char* lang);

}  // namespace platform
