#include "Url.h"

#include <cstring>

#include "SystemString.h"

namespace platform {

namespace {

bool isUrlChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> urlToPath(std::string_view url) {
    if (url.empty()) return std::nullopt;
    for (char c : url)
        if (!isUrlChar(c)) return std::nullopt;

    std::string_view rest = url;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (const auto colon = url.find(':'); colon != std::string_view::npos && colon > 0) {
        bool scheme = (url[0] >= 'A' && url[0] <= 'Z') || (url[0] >= 'a' && url[0] <= 'z');
        for (size_t i = 1; scheme && i < colon; ++i) {
            const char c = url[i];
            scheme = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '-' || c == '.';
        }
        if (scheme) rest = url.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        const auto end = rest.find_first_of("/?#", 2);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));

    std::string path;
    path.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size()) return std::nullopt;
        const int hi = hexValue(rest[i + 1]);
        const int lo = hexValue(rest[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!isWellFormedUtf8(path)) return std::nullopt;  // also refuses a decoded NUL
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace platform
