#pragma once
#include <cstdint>
#include <string>

namespace platform {

// The canonical composition (Unicode normalisation form C) of a text, as the system's
// precomposition gives it: file names arrive decomposed from some file systems and must
// compare equal to their composed spelling. A text that cannot be normalised (an unpaired
// surrogate or a value beyond U+10FFFF) is returned unchanged.
std::wstring composeNfc(const std::wstring& text);
std::string composeNfc(const std::string& utf8);

// Appends the UTF-8 form of one code point (the caller has checked it is one).
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace platform
