#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Reads a whole regular file of at most maxBytes. Nothing when it is missing, not a regular
// file, too large or unreadable; *exists tells whether something was at the path.
std::optional<std::string> readWholeFile(const std::string& path, size_t maxBytes, bool* exists = nullptr);

// Creates the folder and its missing parents (mode 0700, as for per-user settings).
bool makeFolders(const std::string& path);

// Replaces the file's contents safely: writes a new file beside it, flushes it to disk and
// renames it over the old one. On any failure the old file is left as it was, the new one is
// removed, errno tells why and the result is false.
bool replaceFileAtomically(const std::string& path, std::string_view contents);

// The file that writing a new file to path replaces: path with its symbolic links followed
// (also a last link to a file that does not exist yet), so that a link keeps pointing at the
// new file. The path itself when it is no link.
std::string replacementTarget(const std::string& path);

// Puts the complete file at temporary (in the target's folder) in place of target, a path
// from replacementTarget: gives it the permission bits of the file it replaces, flushes it
// to the disk and renames it over the target. Never replaces anything but a regular file
// (a folder, a device, a pipe). False on any failure; the temporary file is then left to
// the caller. Without flush the data is left to the system's own write-back: for scratch
// files that are removed after use, which need not survive a crash.
bool publishReplacement(const std::string& temporary, const std::string& target, bool flush = true);

// Fault injection for tests: writes through replaceFileAtomically fail with ENOSPC after this
// many bytes; -1 switches it off.
void setWriteFailureForTesting(int64_t bytes);

}  // namespace platform
