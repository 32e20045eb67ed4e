#include "Unicode.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <climits>
#include <vector>

namespace platform {

namespace {

// UTF-32 to UTF-16 and back through ICU's converters; false for text they refuse.
bool toUtf16(const std::wstring& text, std::vector<UChar>& out) {
    static_assert(sizeof(wchar_t) == sizeof(UChar32), "wide texts are UTF-32");
    if (text.size() > INT32_MAX / 2) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    out.assign(text.size() * 2 + 1, 0);
    u_strFromUTF32(out.data(), static_cast<int32_t>(out.size()), &length,
                   reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

bool toUtf32(const std::vector<UChar>& text, std::wstring& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    out.assign(text.size() + 1, L'\0');
    u_strToUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), &length, text.data(),
                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

bool normalize(const std::vector<UChar>& in, std::vector<UChar>& out) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || nfc == nullptr) return false;
    // Composition never makes a text longer than its decomposed input by more than a
    // small factor; ask again with the exact size when the first guess was short.
    out.assign(in.size() * 3 + 1, 0);
    int32_t length = unorm2_normalize(nfc, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<size_t>(length) + 1, 0);
        length = unorm2_normalize(nfc, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                  static_cast<int32_t>(out.size()), &status);
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(length));
    return true;
}

}  // namespace

std::wstring composeNfc(const std::wstring& text) {
    std::vector<UChar> utf16, composed;
    std::wstring result;
    if (!toUtf16(text, utf16) || !normalize(utf16, composed) || !toUtf32(composed, result)) return text;
    return result;
}

std::string composeNfc(const std::string& utf8) {
    if (utf8.size() > INT32_MAX / 2) return utf8;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    std::vector<UChar> utf16(utf8.size() + 1, 0);
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return utf8;
    utf16.resize(static_cast<size_t>(length));
    std::vector<UChar> composed;
    if (!normalize(utf16, composed)) return utf8;
    status = U_ZERO_ERROR;
    std::string result(composed.size() * 3 + 1, '\0');
    u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &length, composed.data(),
                static_cast<int32_t>(composed.size()), &status);
    if (U_FAILURE(status)) return utf8;
    result.resize(static_cast<size_t>(length));
    return result;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace platform
