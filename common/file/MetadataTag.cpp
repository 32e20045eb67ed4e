#include "MetadataTag.h"

#include <cctype>

#include "util/TextUtil.h"

const wchar_t* const MetadataTag::kBlankRecDate = L"    -  -  ";
const wchar_t* const MetadataTag::kBlankRecTime = L"  :  :  ";

namespace {
bool validField(int field) { return field >= 0 && field < MetadataTag::kNumMetadataTexts; }
const std::wstring kEmpty;
}  // namespace

MetadataTag::MetadataTag() { Clear(); }

void MetadataTag::Clear() {
    for (auto& t : m_texts) t.clear();
    m_texts[kMetadataRecDate] = kBlankRecDate;
    m_texts[kMetadataRecTime] = kBlankRecTime;
}

std::string MetadataTag::GetMetadataText(MetadataText field) const {
    return validField(field) ? CTextUtil::ConvertToString(m_texts[field]) : std::string();
}

const std::wstring& MetadataTag::GetMetadataTextW(MetadataText field) const {
    return validField(field) ? m_texts[field] : kEmpty;
}

void MetadataTag::SetMetadataTextW(MetadataText field, const std::wstring& text, bool trim) {
    if (!validField(field)) return;
    std::wstring t = text;
    if (trim) {
        const auto last = t.find_last_not_of(L' ');
        t.erase(last == std::wstring::npos ? 0 : last + 1);
    }
    m_texts[field] = std::move(t);
}

void MetadataTag::SetMetadataText(MetadataText field, const std::string& utf8, bool trim) {
    SetMetadataTextW(field, CTextUtil::ConvertToWString(utf8), trim);
}

bool MetadataTag::IsEmpty(MetadataText field) const { return !validField(field) || m_texts[field].empty(); }

bool MetadataTag::IsPrintableAscii(MetadataText field) const {
    if (!validField(field)) return true;
    for (wchar_t c : m_texts[field])
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool MetadataTag::IsRecDateAvailable() const {
    // Four characters, not four bytes of UTF-8: "12é" is no date.
    if (m_texts[kMetadataRecDate].size() < 4) return false;
    const std::string date = GetMetadataText(kMetadataRecDate);
    // Read a decimal integer as strtol would: leading white space, optional sign, digits.
    size_t i = 0;
    while (i < date.size() && std::isspace(static_cast<unsigned char>(date[i]))) ++i;
    bool negative = false;
    if (i < date.size() && (date[i] == '+' || date[i] == '-')) negative = date[i++] == '-';
    const size_t digitsStart = i;
    bool nonZero = false;
    while (i < date.size() && std::isdigit(static_cast<unsigned char>(date[i]))) nonZero |= date[i++] != '0';
    if (i == digitsStart) return false;  // no digits at all: the blank template, or no date
    return !(negative && nonZero);
}
