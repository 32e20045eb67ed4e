#include "CdTextInfoRead.h"

#include <cwchar>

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

int CCdTextInfoRead::GetBlockText(size_t block, bool title, wchar_t* buffer, int capacity, int track) const {
    if (buffer == nullptr || capacity <= 0 || block >= m_blocks.size()) return 0;
    const auto& texts = title ? m_blocks[block].titles : m_blocks[block].performers;
    const auto found = texts.find(track);
    if (found == texts.end() || found->second.empty()) return 0;
    // Converted aside first: a text that yields no characters leaves the buffer as it was.
    std::vector<wchar_t> converted(static_cast<size_t>(capacity), L'\0');
    const int length = CTextUtil::UTF8toWChar(found->second.data(), static_cast<int>(found->second.size()),
                                              converted.data(), capacity);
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
