#include "CdTextInfoRead.h"

#include <iconv.h>

#include <cwchar>
#include <string>

#include "platform/system/Locale.h"
#include "util/TextUtil.h"

CCdTextInfoRead::CCdTextInfoRead() {
    const std::vector<std::string> languages = platform::userLanguages();
    const bool japanese = !languages.empty() && languages.front().rfind("ja", 0) == 0;
    m_preferredCode = japanese ? platform::kCdTextLanguageJapanese : platform::kCdTextLanguageEnglish;
}

CCdTextInfoRead::~CCdTextInfoRead() { CloseDrive(); }

void CCdTextInfoRead::CloseDrive() {
    m_blocks.clear();
    m_preferredBlock = 0;
    m_englishBlock = 0;
}

int CCdTextInfoRead::OpenDrive(const wchar_t* volumeName) {
    CloseDrive();
    if (volumeName == nullptr) return 1;
    const int result = platform::readCdText(CTextUtil::ConvertToString(volumeName), m_blocks);
    if (result != 0) return result;
    // From the last block down, so that the lowest matching block wins; block 0 stands in
    // for a language the disc does not have.
    for (size_t i = m_blocks.size(); i-- > 0;) {
        if (m_blocks[i].languageCode == m_preferredCode) m_preferredBlock = i;
        if (m_blocks[i].languageCode == platform::kCdTextLanguageEnglish) m_englishBlock = i;
    }
    return 0;
}

namespace {

// The encoding of byte texts in a block of that language; null when its texts cannot be
// decoded (Korean and Chinese, and codes outside the table).
const char* byteTextEncoding(uint8_t languageCode) {
    switch (languageCode) {
        case platform::kCdTextLanguageNone:
        case platform::kCdTextLanguageEnglish: return "ISO-8859-1";
        case platform::kCdTextLanguageJapanese: return "SHIFT_JIS";
        default: return nullptr;
    }
}

// Bytes up to their first zero, decoded to UTF-8; false when they are not valid in the
// encoding.
bool decodeBytes(const std::string& bytes, const char* encoding, std::string& utf8) {
    const std::string text = bytes.substr(0, bytes.find('\0'));
    utf8.clear();
    if (text.empty()) return true;
    const iconv_t cd = ::iconv_open("UTF-8", encoding);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string out(text.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    const size_t done = ::iconv(cd, &in, &inLeft, &dst, &outLeft);
    ::iconv_close(cd);
    if (done == static_cast<size_t>(-1) || inLeft != 0) return false;
    out.resize(out.size() - outLeft);
    utf8 = std::move(out);
    return true;
}

}  // namespace

int CCdTextInfoRead::GetBlockText(size_t block, bool title, wchar_t* buffer, int capacity, int track) const {
    if (buffer == nullptr || capacity <= 0 || block >= m_blocks.size()) return 0;
    const platform::CdTextBlock& b = m_blocks[block];
    const auto& texts = title ? b.titles : b.performers;
    const auto& byteTexts = title ? b.titleBytes : b.performerBytes;
    std::string text;
    if (const auto found = texts.find(track); found != texts.end()) {
        text = found->second;
    } else if (const auto bytes = byteTexts.find(track); bytes != byteTexts.end()) {
        const char* encoding = byteTextEncoding(b.languageCode);
        if (encoding == nullptr || !decodeBytes(bytes->second, encoding, text)) return 0;
    }
    if (text.empty()) return 0;
    // Converted aside first: a text that yields no characters leaves the buffer as it was.
    std::vector<wchar_t> converted(static_cast<size_t>(capacity), L'\0');
    const int length = CTextUtil::UTF8toWChar(text.data(), static_cast<int>(text.size()), converted.data(), capacity);
    if (length <= 0) return 0;
    std::wmemcpy(buffer, converted.data(), static_cast<size_t>(length) + 1);
    return length;
}

int CCdTextInfoRead::GetText(bool title, wchar_t* buffer, int capacity, int track) const {
    const int length = GetBlockText(m_preferredBlock, title, buffer, capacity, track);
    if (length > 0) return length;
    if (m_englishBlock != m_preferredBlock) return GetBlockText(m_englishBlock, title, buffer, capacity, track);
    return 0;
}

int CCdTextInfoRead::GetTitle(wchar_t* buffer, int capacity, int track) const {
    return GetText(true, buffer, capacity, track);
}

int CCdTextInfoRead::GetPerformer(wchar_t* buffer, int capacity, int track) const {
    return GetText(false, buffer, capacity, track);
}
