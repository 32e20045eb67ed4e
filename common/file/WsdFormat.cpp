#include "WsdFormat.h"

#include <cstring>

#include "MetadataTag.h"
#include "util/DataUtil.h"
#include "util/TextUtil.h"

namespace {
uint32_t channelAssignmentFor(uint32_t count) {
    // Bytes in file order 44 00 00 00, 44 00 00 44, 54 00 00 44, 55 00 00 44.
    switch (count) {
    case 2: return 0x00000044u;
    case 4: return 0x44000044u;
    case 5: return 0x44000054u;
    case 6: return 0x44000055u;
    default: return 0;
    }
}

void copyPrintable(char* field, int width, const std::string& text) {
    CTextUtil::CopyText(field, width, text.c_str(), static_cast<int>(text.size()), false, false, ' ');
}

// Copies text[from, from + n) to field[to, to + n) when the text reaches that far and the
// part is printable ASCII.
void copyPart(char* field, int to, const std::string& text, size_t from, size_t n) {
    if (text.size() < from + n) return;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[from + i]);
        if (c < 0x20 || c > 0x7E) return;
    }
    std::memcpy(field + to, text.data() + from, n);
}

std::string fieldText(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != 0) ++n;
    return std::string(field, n);
}
}  // namespace

CWsdFormat::CWsdFormat() { Initialize(); }

void CWsdFormat::Initialize() {
    CTextUtil::SetID(m_fileID, "1bit");
    m_reserved0 = 0;
    m_reserved1 = 0;
    m_reserved2 = 0;
    m_fileSize = kHeaderSize;
    m_textOffset = kDefaultTextOffset;
    m_dataOffset = kHeaderSize;
    m_reserved3 = 0;
    m_playbackTimeReserved = 0;
    m_playbackSeconds = 0;
    m_playbackMinutes = 0;
    m_playbackHours = 0;
    m_sampleFrequency = 2822400;
    m_reserved4 = 0;
    m_numChannels = 2;
    std::memset(m_reserved5, 0, sizeof m_reserved5);
    m_channelAssignment = channelAssignmentFor(2);
    std::memset(m_reserved6, 0, sizeof m_reserved6);
    m_reserved7 = 0;
    m_reserved8 = 0;
    std::memset(m_reserved9, 0, sizeof m_reserved9);
    std::memset(&m_text, ' ', sizeof m_text);
    m_version = 0x10;
    UpdateVersion();
}

void CWsdFormat::UpdateVersion() {
    const bool baseRate = m_sampleFrequency == 1411200 || m_sampleFrequency == 2822400;
    const bool baseChannels = m_numChannels == 2 || m_numChannels == 4;
    m_version = baseRate && baseChannels && m_fileSize <= 0xFFFFFFFFull ? 0x10 : 0x11;
}

void CWsdFormat::SetFileSize(uint64_t size) {
    m_fileSize = size;
    UpdateVersion();
}

void CWsdFormat::SetSampleRate(uint32_t rate) {
    m_sampleFrequency = rate;
    UpdateVersion();
}

void CWsdFormat::SetNumChannels(uint32_t count) {
    m_numChannels = static_cast<uint8_t>(count);
    m_channelAssignment = channelAssignmentFor(count);
    UpdateVersion();
}

void CWsdFormat::SetMultipleMonoChIndex(int index, uint16_t count) {
    if (index == 0 && count >= 2) m_channelAssignment = 0x40;
    else if (index == 1) m_channelAssignment = 0x04;
    else m_channelAssignment = 0;
}

uint8_t CWsdFormat::ToBcd(int value) {
    const int v = value & 0xFF;
    return static_cast<uint8_t>((((v / 10) % 10) << 4) | (v % 10));
}

void CWsdFormat::SetNumSamples(uint64_t samples) {
    int hours = 0;
    int minutes = 0;
    float seconds = 0.0f;
    if (m_sampleFrequency != 0)
        CDataUtil::SecondToTime(static_cast<double>(samples / m_sampleFrequency), hours, minutes, seconds);
    m_playbackHours = ToBcd(hours);
    m_playbackMinutes = ToBcd(minutes);
    m_playbackSeconds = ToBcd(static_cast<int>(seconds));
}

void CWsdFormat::ReadGeneralInformation(CAbstractFile& f) {
    std::memset(m_fileID, 0, sizeof m_fileID);
    f.Read(m_fileID, 4);
    m_reserved0 = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_version = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_reserved1 = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_reserved2 = static_cast<uint16_t>(f.ReadDataBigEndian(2));
    // Two big-endian words, the low word first.
    const auto low = static_cast<uint64_t>(f.ReadDataBigEndian(4));
    const auto high = static_cast<uint64_t>(f.ReadDataBigEndian(4));
    m_fileSize = (high << 32) | low;
    m_textOffset = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_dataOffset = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_reserved3 = static_cast<uint32_t>(f.ReadDataBigEndian(4));
}

void CWsdFormat::ReadDataSpecification(CAbstractFile& f) {
    m_playbackTimeReserved = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_playbackSeconds = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_playbackMinutes = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_playbackHours = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    m_sampleFrequency = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_reserved4 = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_numChannels = static_cast<uint8_t>(f.ReadDataBigEndian(1));
    std::memset(m_reserved5, 0, sizeof m_reserved5);
    f.Read(m_reserved5, sizeof m_reserved5);
    m_channelAssignment = static_cast<uint32_t>(f.ReadDataLittleEndian(4));
    std::memset(m_reserved6, 0, sizeof m_reserved6);
    f.Read(m_reserved6, sizeof m_reserved6);
    m_reserved7 = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    m_reserved8 = static_cast<uint32_t>(f.ReadDataBigEndian(4));
    std::memset(m_reserved9, 0, sizeof m_reserved9);
    f.Read(m_reserved9, sizeof m_reserved9);
}

void CWsdFormat::ReadTextFields(CAbstractFile& f) {
    std::memset(&m_text, ' ', sizeof m_text);
    // Field by field in file order; every member is an array of bytes.
    char* fields[] = {m_text.title,  m_text.unused1,  m_text.unused2,  m_text.artist,  m_text.album,
                      m_text.genre,  m_text.dateTime, m_text.location, m_text.comment, m_text.unused3};
    const uint32_t widths[] = {128, 128, 128, 128, 128, 32, 32, 32, 512, 672};
    for (size_t i = 0; i < sizeof widths / sizeof widths[0]; ++i)
        if (f.Read(fields[i], widths[i]) != widths[i]) break;
}

void CWsdFormat::WriteGeneralInformation(CAbstractFile& f) const {
    f.Write(m_fileID, 4);
    f.WriteDataBigEndian(m_reserved0, 4);
    f.WriteDataBigEndian(m_version, 1);
    f.WriteDataBigEndian(m_reserved1, 1);
    f.WriteDataBigEndian(m_reserved2, 2);
    f.WriteDataBigEndian(static_cast<int64_t>(m_fileSize & 0xFFFFFFFFull), 4);
    f.WriteDataBigEndian(static_cast<int64_t>(m_fileSize >> 32), 4);
    f.WriteDataBigEndian(m_textOffset, 4);
    f.WriteDataBigEndian(m_dataOffset, 4);
    f.WriteDataBigEndian(m_reserved3, 4);
}

void CWsdFormat::WriteDataSpecification(CAbstractFile& f) const {
    f.WriteDataBigEndian(m_playbackTimeReserved, 1);
    f.WriteDataBigEndian(m_playbackSeconds, 1);
    f.WriteDataBigEndian(m_playbackMinutes, 1);
    f.WriteDataBigEndian(m_playbackHours, 1);
    f.WriteDataBigEndian(m_sampleFrequency, 4);
    f.WriteDataBigEndian(m_reserved4, 4);
    f.WriteDataBigEndian(m_numChannels, 1);
    f.Write(m_reserved5, sizeof m_reserved5);
    f.WriteDataLittleEndian(m_channelAssignment, 4);
    f.Write(m_reserved6, sizeof m_reserved6);
    f.WriteDataBigEndian(m_reserved7, 4);
    f.WriteDataBigEndian(m_reserved8, 4);
    f.Write(m_reserved9, sizeof m_reserved9);
}

void CWsdFormat::WriteTextFields(CAbstractFile& f) const {
    const char* fields[] = {m_text.title,  m_text.unused1,  m_text.unused2,  m_text.artist,  m_text.album,
                            m_text.genre,  m_text.dateTime, m_text.location, m_text.comment, m_text.unused3};
    const uint32_t widths[] = {128, 128, 128, 128, 128, 32, 32, 32, 512, 672};
    for (size_t i = 0; i < sizeof widths / sizeof widths[0]; ++i) f.Write(fields[i], widths[i]);
}

void CWsdFormat::SetTextFieldsFromMetadata(const MetadataTag& tag) {
    std::memset(&m_text, ' ', sizeof m_text);
    struct Field {
        MetadataTag::MetadataText field;
        char* dest;
        int width;
    };
    const Field fields[] = {
        {MetadataTag::kMetadataTitle, m_text.title, sizeof m_text.title},
        {MetadataTag::kMetadataArtist, m_text.artist, sizeof m_text.artist},
        {MetadataTag::kMetadataAlbum, m_text.album, sizeof m_text.album},
        {MetadataTag::kMetadataGenre, m_text.genre, sizeof m_text.genre},
        {MetadataTag::kMetadataLocation, m_text.location, sizeof m_text.location},
        {MetadataTag::kMetadataEncodingDevice, m_text.comment, sizeof m_text.comment},
    };
    for (const auto& f : fields)
        if (tag.IsPrintableAscii(f.field)) copyPrintable(f.dest, f.width, tag.GetMetadataText(f.field));

    const std::string date = tag.GetMetadataText(MetadataTag::kMetadataRecDate);
    copyPart(m_text.dateTime, 0, date, 0, 4);
    copyPart(m_text.dateTime, 4, date, 5, 2);
    copyPart(m_text.dateTime, 6, date, 8, 2);
    const std::string time = tag.GetMetadataText(MetadataTag::kMetadataRecTime);
    copyPart(m_text.dateTime, 8, time, 0, 2);
    copyPart(m_text.dateTime, 10, time, 3, 2);
    copyPart(m_text.dateTime, 12, time, 6, 2);
}

std::string CWsdFormat::GetRecDate() const {
    std::string date = "    -  -  ";
    const char* t = m_text.dateTime;
    date.replace(0, 4, t, 4);
    date.replace(5, 2, t + 4, 2);
    date.replace(8, 2, t + 6, 2);
    return date;
}

std::string CWsdFormat::GetRecTime() const {
    std::string time = "  :  :  ";
    const char* t = m_text.dateTime;
    time.replace(0, 2, t + 8, 2);
    time.replace(3, 2, t + 10, 2);
    time.replace(6, 2, t + 12, 2);
    return time;
}

void CWsdFormat::FillMetadataFromTextFields(MetadataTag& tag) const {
    tag.SetMetadataText(MetadataTag::kMetadataAlbum, fieldText(m_text.album, sizeof m_text.album), true);
    tag.SetMetadataText(MetadataTag::kMetadataTitle, fieldText(m_text.title, sizeof m_text.title), true);
    tag.SetMetadataText(MetadataTag::kMetadataArtist, fieldText(m_text.artist, sizeof m_text.artist), true);
    tag.SetMetadataText(MetadataTag::kMetadataGenre, fieldText(m_text.genre, sizeof m_text.genre), true);
    tag.SetMetadataText(MetadataTag::kMetadataLocation, fieldText(m_text.location, sizeof m_text.location), true);
    tag.SetMetadataText(MetadataTag::kMetadataEncodingDevice, fieldText(m_text.comment, sizeof m_text.comment),
                        true);
    // The templates keep their blanks: a blank date reads back as the blank template.
    tag.SetMetadataText(MetadataTag::kMetadataRecDate, GetRecDate(), false);
    tag.SetMetadataText(MetadataTag::kMetadataRecTime, GetRecTime(), false);
}
