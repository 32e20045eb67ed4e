#pragma once
// File paths whose names are not UTF-8, carried through the wide and framework texts of the
// system. CTextUtil::ConvertToString turns the characters U+DC80 to U+DCFF back into the
// single bytes they stand for, so that such a path reaches open() as the bytes it came with.
#include <string>

namespace PathText {

// A file path's bytes as wide text that CTextUtil::ConvertToString turns back into the same
// bytes: UTF-8 is decoded, and each byte that is not part of valid UTF-8 becomes the character
// U+DC00 plus the byte (0x80 to 0xFF), a code point no valid text holds. The UTF-8 form of
// such a character (the framework's strings keep it so) is read as that character.
std::wstring PathToWString(const std::string& bytes);
// Whether the text holds a character that stands for a byte of a name that is not UTF-8.
bool HasEscapedBytes(const std::wstring& text);
// The text with every such character shown as the replacement character U+FFFD.
std::wstring ShowEscapedBytes(const std::wstring& text);

}  // namespace PathText
