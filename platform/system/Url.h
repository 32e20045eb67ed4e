#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file-system path of a URL ("file://localhost/Users/a/My%20Song.m4a" gives
// "/Users/a/My Song.m4a"): scheme, authority, query and fragment dropped, percent escapes
// decoded, a trailing '/' removed. Nothing when the text is not a URL: characters a URL
// cannot hold (spaces, non-ASCII, controls), a broken escape, or an escape that decodes to
// NUL or to bytes that are not UTF-8.
std::optional<std::string> urlToPath(std::string_view url);

}  // namespace platform
