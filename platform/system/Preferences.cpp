/*
 * Keeps preferences in memory per domain and merges them with one XML file each when asked to. A
 * domain is read from disk on first use; later reads and writes touch only memory, and each write
 * is also noted as pending. synchronize reads the file again, lays the pending changes over it and
 * replaces it. One mutex guards all of this state, file access included, and functions ending in
 * Locked expect the caller to hold it.
 */
#include "Preferences.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "FileIo.h"
#include "SystemString.h"

namespace platform {

namespace {

// A preference file larger than this is not ours: it is ignored rather than loaded.
constexpr size_t kMaxPreferenceFileBytes = 16u << 20;

// A change must go into both maps: values answers reads, while pending tells synchronize which
// keys this process touched, so that the others can be taken from the file.
struct Domain {
    bool loaded = false;
    PreferenceMap values;  // what readers see: the file as last read plus pending changes
    // A removal needs an entry of its own, otherwise the merge would bring the key back from the
    // file.
    std::map<std::string, std::optional<PreferenceValue>> pending;  // nullopt: removed
};

struct State {
    std::mutex mutex;
    std::string folderOverride;
    // The transparent comparison allows lookups by string_view without building a string.
    std::map<std::string, Domain, std::less<>> domains;
};

State& preferencesState() {
    // Created on first use, and the language makes that initialisation thread-safe.
    static State s;
    return s;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

// Reads folderOverride, so the mutex must be held. Code that already holds it must call this
// rather than folder(), which would lock the same non-recursive mutex again.
std::string folderLocked(const State& s) {
    if (!s.folderOverride.empty()) return s.folderOverride;
    if (const char* env = std::getenv("TONEHAVEN_PREFERENCES"); env != nullptr && env[0] != 0) return env;
    // XDG base directory rules: only an absolute XDG_CONFIG_HOME counts.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
    return homeFolder() + "/.config";
}

// An empty result means missing, unreadable or not parseable; exists lets the caller tell a
// missing file from a damaged one.
std::optional<PreferenceMap> readDomainFile(const std::string& path, bool& exists) {
    exists = false;
    auto bytes = readWholeFile(path, kMaxPreferenceFileBytes, &exists);
    if (!bytes) return std::nullopt;
    return parsePreferenceXml(*bytes);
}

// Keeps the file at path under "<path>.damaged" (then ".damaged.1", ".damaged.2"...; the
// first free name) as a second link to the same data. False when no copy could be made.
bool keepDamagedCopy(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        const std::string aside = path + ".damaged" + (i == 0 ? std::string() : "." + std::to_string(i));
        // link never overwrites: a taken name fails with EEXIST and the next one is tried. Names
        // run up to ".damaged.99".
        if (::link(path.c_str(), aside.c_str()) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// The name becomes part of a path, so callers check it with isValidDomain first. The reference may
// be used only under the lock, as setFolder destroys all domains.
Domain& domainLocked(State& s, std::string_view name) {
    auto it = s.domains.find(name);
    if (it == s.domains.end()) it = s.domains.emplace(std::string(name), Domain{}).first;
    Domain& d = it->second;
    if (!d.loaded) {
        bool exists = false;
        if (auto values = readDomainFile(folderLocked(s) + "/" + std::string(name) + ".xml", exists))
            d.values = std::move(*values);
        // Set even when nothing could be read: the domain then starts empty, and the disk is not
        // tried again before synchronize.
        d.loaded = true;
    }
    return d;
}

bool isValidValue(const PreferenceValue& value) {
    // The parser drops texts that are not UTF-8, so such a value would be lost on the next read.
    if (const auto* text = std::get_if<std::string>(&value)) return isWellFormedUtf8(*text);
    return true;
}

}  // namespace

std::string Preferences::folder() {
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    return folderLocked(s);
}

void Preferences::setFolder(const std::string& path) {
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    s.folderOverride = path;
    // Done under the same lock as the new path, so no thread can see the new folder with the old
    // folder's values.
    s.domains.clear();
}

bool Preferences::isValidDomain(std::string_view domain) {
    // With ".xml" and ".damaged.99" added, the longest file name has 215 bytes, below the usual
    // limit of 255.
    if (domain.empty() || domain.size() > 200 || domain.front() == '.') return false;
    if (domain.find("..") != std::string_view::npos) return false;
    for (char c : domain) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string Preferences::fileOf(std::string_view domain) { return folder() + "/" + std::string(domain) + ".xml"; }

std::optional<PreferenceValue> Preferences::copyValue(std::string_view key, std::string_view domain) {
    if (!isValidDomain(domain) || !isValidPreferenceKey(key)) return std::nullopt;
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    const Domain& d = domainLocked(s, domain);
    auto it = d.values.find(std::string(key));
    if (it == d.values.end()) return std::nullopt;
    // The copy is made before the lock is released.
    return it->second;
}

bool Preferences::setValue(std::string_view key, const PreferenceValue& value, std::string_view domain) {
    if (!isValidDomain(domain) || !isValidPreferenceKey(key) || !isValidValue(value)) return false;
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    Domain& d = domainLocked(s, domain);
    d.values[std::string(key)] = value;
    d.pending[std::string(key)] = value;
    return true;
}

bool Preferences::removeValue(std::string_view key, std::string_view domain) {
    if (!isValidDomain(domain) || !isValidPreferenceKey(key)) return false;
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    Domain& d = domainLocked(s, domain);
    d.values.erase(std::string(key));
    // Recorded even if the key is unknown here, since another process may have stored it in the
    // file.
    d.pending[std::string(key)] = std::nullopt;
    return true;
}

bool Preferences::synchronize(std::string_view domain) {
    if (!isValidDomain(domain)) return false;
    State& s = preferencesState();
    std::lock_guard lock(s.mutex);
    Domain& d = domainLocked(s, domain);
    const std::string path = folderLocked(s) + "/" + std::string(domain) + ".xml";

    bool exists = false;
    auto onDisk = readDomainFile(path, exists);
    if (d.pending.empty()) {
        // Nothing to write: take up what other processes stored meanwhile.
        if (onDisk) d.values = std::move(*onDisk);
        else if (!exists) d.values.clear();
        return true;
    }

    // A file that cannot be read as preferences is replaced by this process's view; what it
    // held is kept beside it first, so a damaged file is never simply lost.
    if (exists && !onDisk && !keepDamagedCopy(path)) return false;
    // With the file holding A=1, B=2 and C=4, and pending changes A=3 and B removed, the result is
    // A=3 and C=4. Without a readable file the start is d.values, which already contains the
    // pending changes, so applying them again alters nothing.
    PreferenceMap merged = onDisk ? std::move(*onDisk) : d.values;
    for (const auto& [key, value] : d.pending) {
        if (value) merged[key] = *value;
        else merged.erase(key);
    }
    if (!makeFolders(folderLocked(s)) || !replaceFileAtomically(path, writePreferenceXml(merged))) return false;
    // Memory is updated only after the file was replaced, so after a failure the pending changes
    // are intact for another call.
    d.values = std::move(merged);
    d.pending.clear();
    return true;
}

void Preferences::setWriteFailureAfterBytes(int64_t bytes) { setWriteFailureForTesting(bytes); }

}  // namespace platform
