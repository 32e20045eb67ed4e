#include "TextUtil.h"
#include "PathText.h"

#include <charconv>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <cctype>
#include <vector>

#include "UTF/ConvertUTF.h"

static_assert(sizeof(wchar_t) == 4, "wide texts are UTF-32");

const char* const CTextUtil::m_sBlankText = "";

namespace {
template <typename Ch>
int copyTextImpl(Ch* field, int fieldSize, const Ch* source, int sourceLength, bool trim,
                 bool keepTerminator, int fill) {
    if (field == nullptr || fieldSize <= 0) return 0;
    std::memset(field, fill, sizeof(Ch) * static_cast<size_t>(fieldSize));
    int n = keepTerminator ? fieldSize - 1 : fieldSize;
    if (sourceLength < n) n = sourceLength;
    if (n < 0) n = 0;
    int i = 0;
    if (source != nullptr)
        for (; i < n && source[i] != 0; ++i) field[i] = source[i];
    for (; i < n; ++i) field[i] = 0;
    if (trim)
        for (int j = n - 1; j >= 0 && (field[j] == Ch(' ') || field[j] == 0); --j) field[j] = 0;
    int len = 0;
    while (len < fieldSize && field[len] != 0) ++len;
    return len;
}

template <typename Ch>
bool nonAscii(const Ch* text) {
    if (text == nullptr) return false;
    for (; *text; ++text) {
        const auto c = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(*text));
        if (c < 0x20 || c > 0x7E) return true;
    }
    return false;
}

inline bool keepLatin1(uint32_t c, bool printableOnly) {
    if (c >= 0xA0 && c <= 0xFF) return true;
    if (printableOnly) return c >= 0x20 && c <= 0x7E;
    return c <= 0x7F;
}

template <typename Out>
int terminatedLength(const Out* out, int size) {
    int n = 0;
    while (n < size && out[n] != 0) ++n;
    return n;
}
}  // namespace

int CTextUtil::CopyText(char* field, int fieldSize, const char* source, int sourceLength, bool trim,
                        bool keepTerminator, int fill) {
    return copyTextImpl(field, fieldSize, source, sourceLength, trim, keepTerminator, fill);
}

int CTextUtil::CopyText(wchar_t* field, int fieldSize, const wchar_t* source, int sourceLength, bool trim,
                        bool keepTerminator, int fill) {
    return copyTextImpl(field, fieldSize, source, sourceLength, trim, keepTerminator, fill);
}

void CTextUtil::SetID(char* dest, const char* source) {
    int i = 0;
    if (source != nullptr)
        for (; i < 4 && source[i] != 0; ++i) dest[i] = source[i];
    for (; i < 4; ++i) dest[i] = 0;
}

bool CTextUtil::CompID(const char* a, const char* b) {
    for (int i = 0; i < 4; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

bool CTextUtil::IsNonAsciiIncluded(const char* text) { return nonAscii(text); }
bool CTextUtil::IsNonAsciiIncluded(const wchar_t* text) { return nonAscii(text); }

int CTextUtil::Latin1toWChar(const char* latin1, wchar_t* out, int size, bool printableOnly) {
    if (out == nullptr || size <= 0) return 0;
    int n = 0;
    if (latin1 != nullptr)
        for (; n < size - 1 && latin1[n] != 0; ++n) {
            const auto c = static_cast<uint8_t>(latin1[n]);
            out[n] = keepLatin1(c, printableOnly) ? static_cast<wchar_t>(c) : L'_';
        }
    out[n] = 0;
    return n;
}

int CTextUtil::WChartoLatin1(const wchar_t* text, char* out, int size, bool printableOnly) {
    if (out == nullptr || size <= 0) return 0;
    int n = 0;
    if (text != nullptr)
        for (; n < size - 1 && text[n] != 0; ++n) {
            const auto c = static_cast<uint32_t>(text[n]);
            out[n] = keepLatin1(c, printableOnly) ? static_cast<char>(static_cast<uint8_t>(c)) : '_';
        }
    out[n] = 0;
    return n;
}

int CTextUtil::ToLower(const char* source, char* dest) {
    int n = 0;
    for (; source[n] != 0; ++n) dest[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(source[n])));
    dest[n] = 0;
    return n;
}

int CTextUtil::ToLower(const wchar_t* source, wchar_t* dest) {
    int n = 0;
    for (; source[n] != 0; ++n) dest[n] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(source[n])));
    dest[n] = 0;
    return n;
}

int CTextUtil::WideLetterToNormal(const wchar_t* source, wchar_t* dest, bool keepFileNameLetters) {
    auto convertible = [](uint32_t c) {
        return (c >= 0x20 && c <= 0x7E) || c == 0x2019 || c == 0x3000 || c == 0x301C || (c >= 0xFF01 && c <= 0xFF5E);
    };
    int n = 0;
    bool all = true;
    for (; source[n] != 0; ++n)
        if (!convertible(static_cast<uint32_t>(source[n]))) all = false;
    if (!all) {
        std::wmemmove(dest, source, static_cast<size_t>(n) + 1);
        return n;
    }
    static const uint32_t kFileNameLetters[] = {0xFF02, 0xFF03, 0xFF0A, 0xFF0C, 0xFF0F, 0xFF1A, 0xFF1B,
                                                0xFF1C, 0xFF1E, 0xFF1F, 0xFF20, 0xFF3E, 0xFF5C};
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<uint32_t>(source[i]);
        uint32_t m = c;
        if (c == 0x2019) m = 0x27;
        else if (c == 0x3000) m = 0x20;
        else if (c == 0x301C) m = 0x7E;
        else if (c >= 0xFF01 && c <= 0xFF5E) {
            bool keep = false;
            if (keepFileNameLetters)
                for (uint32_t f : kFileNameLetters)
                    if (f == c) keep = true;
            m = keep ? c : c - 0xFEE0;
        }
        dest[i] = static_cast<wchar_t>(m);
    }
    dest[n] = 0;
    return n;
}

int CTextUtil::UTF16ReverseEndian(const uint16_t* source, uint16_t* dest, int count) {
    for (int i = 0; i < count; ++i) dest[i] = static_cast<uint16_t>((source[i] >> 8) | (source[i] << 8));
    return count;
}

int CTextUtil::UTF8toWChar(const char* utf8, int byteCount, wchar_t* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::memset(out, 0, sizeof(wchar_t) * static_cast<size_t>(size));
    if (utf8 == nullptr || byteCount <= 0) return 0;
    const auto* src = reinterpret_cast<const UTF8*>(utf8);
    auto* dst = reinterpret_cast<UTF32*>(out);
    ConvertUTF8toUTF32(&src, src + byteCount, &dst, dst + (size - 1), lenientConversion);
    return terminatedLength(out, size);
}

int CTextUtil::ChartoWChar(const char* utf8, wchar_t* out, int size) {
    return UTF8toWChar(utf8, utf8 ? static_cast<int>(std::strlen(utf8)) : 0, out, size);
}

int CTextUtil::UTF16toWChar(const uint16_t* units, int unitCount, wchar_t* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::memset(out, 0, sizeof(wchar_t) * static_cast<size_t>(size));
    if (units == nullptr || unitCount <= 0) return 0;
    const UTF16* src = units;
    auto* dst = reinterpret_cast<UTF32*>(out);
    ConvertUTF16toUTF32(&src, src + unitCount, &dst, dst + (size - 1), lenientConversion);
    return terminatedLength(out, size);
}

int CTextUtil::WChartoUTF8(const wchar_t* text, char* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::memset(out, 0, static_cast<size_t>(size));
    if (text == nullptr) return 0;
    const auto* src = reinterpret_cast<const UTF32*>(text);
    auto* dst = reinterpret_cast<UTF8*>(out);
    ConvertUTF32toUTF8(&src, src + std::wcslen(text), &dst, dst + (size - 1), lenientConversion);
    return terminatedLength(out, size);
}

int CTextUtil::WChartoChar(const wchar_t* text, char* out, int size) { return WChartoUTF8(text, out, size); }

int CTextUtil::WChartoUTF16(const wchar_t* text, uint16_t* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    std::memset(out, 0, sizeof(uint16_t) * static_cast<size_t>(size));
    if (text == nullptr) return 0;
    const auto* src = reinterpret_cast<const UTF32*>(text);
    UTF16* dst = out;
    ConvertUTF32toUTF16(&src, src + std::wcslen(text), &dst, dst + (size - 1), lenientConversion);
    return terminatedLength(out, size);
}

namespace {
constexpr wchar_t kEscapedByteFirst = 0xDC80, kEscapedByteLast = 0xDCFF;
bool isEscapedByte(wchar_t c) { return c >= kEscapedByteFirst && c <= kEscapedByteLast; }
}  // namespace

// The characters U+DC80 to U+DCFF stand for single bytes of a file name that is not UTF-8
// (see PathText.h) and become those bytes again.
std::string CTextUtil::ConvertToString(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Runs of ordinary characters are converted at once; an escaped byte is the byte itself.
    for (size_t start = 0; start < text.size();) {
        if (isEscapedByte(text[start])) {
            out.push_back(static_cast<char>(text[start] - 0xDC00));
            ++start;
            continue;
        }
        size_t end = start;
        while (end < text.size() && !isEscapedByte(text[end])) ++end;
        std::vector<char> buf((end - start) * 4 + 1, 0);
        const auto* src = reinterpret_cast<const UTF32*>(text.data() + start);
        auto* dst = reinterpret_cast<UTF8*>(buf.data());
        ConvertUTF32toUTF8(&src, src + (end - start), &dst, dst + (end - start) * 4, lenientConversion);
        // As before: a NUL character ends the text.
        const size_t length = std::strlen(buf.data());
        out.append(buf.data(), length);
        if (length < static_cast<size_t>(reinterpret_cast<char*>(dst) - buf.data())) return out;
        start = end;
    }
    return out;
}

std::wstring PathText::PathToWString(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const UTF8*>(bytes.data());
    const UTF8* const end = data + bytes.size();
    for (const UTF8* p = data; p < end;) {
        if (*p == 0) break;
        if (end - p >= 3 && p[0] == 0xED && (p[1] == 0xB2 || p[1] == 0xB3) && (p[2] & 0xC0) == 0x80) {
            out.push_back(static_cast<wchar_t>(0xD000 | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
            p += 3;
            continue;
        }
        UTF32 c = 0;
        UTF32* dst = &c;
        const UTF8* src = p;
        ConvertUTF8toUTF32(&src, end, &dst, dst + 1, lenientConversion);
        if (src > p) {
            out.push_back(static_cast<wchar_t>(c));
            p = src;
        } else {
            out.push_back(static_cast<wchar_t>(0xDC00 + *p));
            ++p;
        }
    }
    return out;
}

bool PathText::HasEscapedBytes(const std::wstring& text) {
    for (const wchar_t c : text)
        if (isEscapedByte(c)) return true;
    return false;
}

std::wstring PathText::ShowEscapedBytes(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out)
        if (isEscapedByte(c)) c = 0xFFFD;
    return out;
}

std::wstring CTextUtil::ConvertToWString(const std::string& text) {
    std::vector<wchar_t> buf(text.size() + 1, 0);
    const auto* src = reinterpret_cast<const UTF8*>(text.data());
    auto* dst = reinterpret_cast<UTF32*>(buf.data());
    ConvertUTF8toUTF32(&src, src + text.size(), &dst, dst + text.size(), lenientConversion);
    return std::wstring(buf.data());
}

std::string CTextUtil::ShortestDecimal(double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
