#pragma once
#include <cstdint>
#include <string>

// Fixed-size text fields, character-set tests and conversions between the system's
// 32-bit wide strings (UTF-32) and UTF-8, UTF-16 and Latin-1. Output buffers are given
// with their capacity in characters; every conversion leaves room for the terminator.
class CTextUtil {
public:
    static const char* const m_sBlankText;

    static int CopyText(char* field, int fieldSize, const char* source, int sourceLength, bool trim,
                        bool keepTerminator, int fill);
    static int CopyText(wchar_t* field, int fieldSize, const wchar_t* source, int sourceLength, bool trim,
                        bool keepTerminator, int fill);

    static void SetID(char* dest, const char* source);
    static bool CompID(const char* a, const char* b);

    static bool IsNonAsciiIncluded(const char* text);
    static bool IsNonAsciiIncluded(const wchar_t* text);

    static int Latin1toWChar(const char* latin1, wchar_t* out, int size, bool printableOnly);
    static int WChartoLatin1(const wchar_t* text, char* out, int size, bool printableOnly);

    static int ToLower(const char* source, char* dest);
    static int ToLower(const wchar_t* source, wchar_t* dest);

    static int WideLetterToNormal(const wchar_t* source, wchar_t* dest, bool keepFileNameLetters);
    static int UTF16ReverseEndian(const uint16_t* source, uint16_t* dest, int count);

    static int UTF8toWChar(const char* utf8, int byteCount, wchar_t* out, int size);
    static int ChartoWChar(const char* utf8, wchar_t* out, int size);
    static int UTF16toWChar(const uint16_t* units, int unitCount, wchar_t* out, int size);
    static int WChartoUTF8(const wchar_t* text, char* out, int size);
    static int WChartoChar(const wchar_t* text, char* out, int size);
    static int WChartoUTF16(const wchar_t* text, uint16_t* out, int size);

    // The shortest decimal text that reads back to the same double ("44100", "0.1").
    static std::string ShortestDecimal(double value);

    static std::string ConvertToString(const std::wstring& text);
    static std::wstring ConvertToWString(const std::string& text);
};
