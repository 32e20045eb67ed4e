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

// Fault injection for tests: writes through replaceFileAtomically fail with ENOSPC after this
// many bytes; -1 switches it off.
void setWriteFailureForTesting(int64_t bytes);

}  // namespace platform
