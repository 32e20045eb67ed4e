#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PreferenceFile.h"

namespace platform {

// Per-user preferences, one store per domain ("org.tonehaven.Tonehaven"), kept as one XML
// file per domain in the preferences folder. The process holds one in-memory copy per
// domain: writes change it at once and reach the disk at synchronize. All functions may be
// called from any thread.
class Preferences {
public:
    // The folder of the preference files: the one set with setFolder, else
    // $TONEHAVEN_PREFERENCES, else $XDG_CONFIG_HOME, else ~/.config.
    static std::string folder();
    // Points every domain at another folder ("" returns to the default) and forgets what
    // the process held in memory, pending changes included. Tests use it so that nothing
    // touches the user's own settings.
    static void setFolder(const std::string& path);

    // A domain names a file, so it is limited to letters, digits, '.', '-' and '_', does
    // not start with '.' and holds no "..".
    static bool isValidDomain(std::string_view domain);
    static std::string fileOf(std::string_view domain);

    static std::optional<PreferenceValue> copyValue(std::string_view key, std::string_view domain);
    // False (and nothing changes) for an invalid domain or key, or a text that is not UTF-8.
    static bool setValue(std::string_view key, const PreferenceValue& value, std::string_view domain);
    static bool removeValue(std::string_view key, std::string_view domain);

    // Writes the domain's pending changes over what the file holds now (changes of other
    // processes to other keys are kept) and re-reads the file. The file is replaced
    // atomically: a new file in the same folder, flushed, then renamed over the old one.
    // False when the new file could not be written completely; the old file is untouched
    // and the changes stay pending. A domain without changes writes nothing.
    static bool synchronize(std::string_view domain);

    // Fault injection for tests: the next writes fail with ENOSPC after this many bytes
    // (-1 switches it off).
    static void setWriteFailureAfterBytes(int64_t bytes);
};

// The domain of values that belong to the user rather than to one program (scroll
// direction, for example).
inline constexpr const char* kGlobalPreferencesDomain = "org.tonehaven.GlobalPreferences";

}  // namespace platform
