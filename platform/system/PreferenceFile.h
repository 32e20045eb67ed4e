#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

// A stored preference value: a 64-bit integer number or a UTF-8 text.
using PreferenceValue = std::variant<int64_t, std::string>;
using PreferenceMap = std::map<std::string, PreferenceValue>;

// The on-disk form of one preference domain, a small XML document:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <preferences>
//     <integer key="PlayerMode">2</integer>
//     <string key="AudioDevice">TH-DAC</string>
//     <string key="Fields" encoding="base64">QQFC</string>
//   </preferences>
//
// Texts holding characters that XML 1.0 cannot carry (control characters other than tab and
// line feed) are stored in base64, so the file always stays well-formed XML.
std::string writePreferenceXml(const PreferenceMap& values);

// Reads a document written by writePreferenceXml (or any equivalent XML: comments, CDATA,
// character references and either quote style are accepted). Returns nothing when the
// document is not well-formed; entries with a bad key or value are skipped one by one.
// Document type declarations are refused, so no entity is ever expanded.
std::optional<PreferenceMap> parsePreferenceXml(std::string_view xml);

// A key is non-empty UTF-8 of at most 1024 bytes without control characters.
bool isValidPreferenceKey(std::string_view key);

std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace platform
