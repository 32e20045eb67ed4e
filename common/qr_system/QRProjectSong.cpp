#include "QRProjectSong.h"

#include <cstring>
#include <initializer_list>

#include "util/DataUtil.h"

using namespace QRPROJECT;

namespace {

constexpr char kDefaultFileName[] = "WAV_0001";
constexpr uint8_t kDefaultTrackSettings[8] = {0x40, 0x40, 0x40, 0x00, 0x40, 0x65, 0x00, 0x00};
constexpr uint32_t kDsdRates[] = {2822400, 5644800, 11289600};

uint64_t readLE(const uint8_t* record, size_t at, int bytes) { return CDataUtil::LittleEndian(record + at, bytes); }
void writeLE(uint8_t* record, size_t at, int64_t value, int bytes) { CDataUtil::LittleEndian(record + at, value, bytes); }

size_t entryOffset(int track, int entry) {
    return offset::kTrackTables + static_cast<size_t>(track) * kTrackTableSize +
           static_cast<size_t>(entry) * kFileEntrySize;
}

bool validEntry(int track, int entry) {
    return track >= 0 && track < kNumTracks && entry >= 0 && entry < kNumFileEntries;
}

bool formatParametersAccepted(int32_t format, uint32_t rate, uint16_t mp3BitRate, uint32_t dsdRateIndex) {
    switch (format) {
        case 0:
            for (uint32_t r : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
                if (rate == r) return true;
            return false;
        case 1:
            return (rate == 44100 || rate == 48000) && mp3BitRate >= 32 && mp3BitRate <= 320;
        case 2:
        case 3:
        case 4:
            return dsdRateIndex <= 2;
        default:
            return false;
    }
}

}  // namespace

CMark::CMark(uint32_t* values, uint8_t* count, int capacity) : m_values(values), m_count(count), m_capacity(capacity) {}

void CMark::Init() {
    std::memset(m_values, 0, sizeof(uint32_t) * static_cast<size_t>(m_capacity));
    *m_count = 0;
}

bool CMark::Insert(uint32_t value) {
    const int count = *m_count;
    if (count >= m_capacity) return false;
    int at = 0;
    while (at < count && m_values[at] <= value) ++at;
    std::memmove(m_values + at + 1, m_values + at, sizeof(uint32_t) * static_cast<size_t>(count - at));
    m_values[at] = value;
    *m_count = static_cast<uint8_t>(count + 1);
    return true;
}

CSong::CSong() : m_mark(m_marks, &m_markCount, kMaxMarks) { Reset(); }

void CSong::Reset() {
    m_formatIndex = -1;
    m_sampleRate = 44100;
    m_bitsPerSample = 16;
    m_mp3BitRate = 0;
    m_dsdRateIndex = 1;
    m_byte16 = 0;
    m_lastTrackIndex = 0;
    SetDefaultTrackFileName();
    for (auto& settings : m_trackSettings) std::memcpy(settings, kDefaultTrackSettings, sizeof(settings));
    m_value22268 = 0;
    m_value22272 = 0;
    m_mark.Init();
    std::memset(m_text, 0, sizeof(m_text));
    m_byte18 = 0;
}

void CSong::SetDefaultTrackFileName() {
    for (auto& track : m_trackFiles) {
        for (auto& entry : track) {
            std::memset(entry.name, 0, sizeof(entry.name));
            std::memcpy(entry.name, kDefaultFileName, sizeof(kDefaultFileName) - 1);
            entry.size = 0;
            entry.length = 0;
        }
    }
    for (auto& index : m_lastFileIndex) index = 0;
    std::memset(m_fourBytes, 1, sizeof(m_fourBytes));
}

int CSong::SetSongParam(const SSongParam* param) {
    Reset();
    const uint8_t* record = param->bytes;
    if (record[entryOffset(0, 0)] == 0) return -1;
    const auto format = static_cast<int32_t>(readLE(record, offset::kFormatIndex, 4));
    const auto rate = static_cast<uint32_t>(readLE(record, offset::kSampleRate, 4));
    const auto mp3BitRate = static_cast<uint16_t>(readLE(record, offset::kMp3BitRate, 2));
    const auto dsdRateIndex = static_cast<uint32_t>(readLE(record, offset::kDsdRateIndex, 4));
    if (!formatParametersAccepted(format, rate, mp3BitRate, dsdRateIndex)) return -1;
    // Indexes and counts beyond the tables belong to no recorder: the file is damaged.
    const auto lastFileIndex = static_cast<int32_t>(readLE(record, offset::kLastFileIndex, 4));
    if (record[offset::kLastTrackIndex] >= kNumTracks || lastFileIndex >= kNumFileEntries ||
        record[offset::kMarkCount] > kMaxMarks)
        return -1;

    m_formatIndex = format;
    m_sampleRate = rate;
    m_bitsPerSample = static_cast<uint16_t>(readLE(record, offset::kBitsPerSample, 2));
    m_mp3BitRate = mp3BitRate;
    m_dsdRateIndex = dsdRateIndex;
    m_byte16 = record[offset::kByte16];
    m_lastTrackIndex = record[offset::kLastTrackIndex];
    m_byte18 = record[offset::kByte18];
    for (int t = 0; t < kNumTracks; ++t) {
        for (int e = 0; e < kNumFileEntries; ++e) {
            const size_t at = entryOffset(t, e);
            FileEntry& entry = m_trackFiles[t][e];
            std::memset(entry.name, 0, sizeof(entry.name));
            std::memcpy(entry.name, record + at, kFileNameBytes);
            entry.size = static_cast<uint32_t>(readLE(record, at + kFileNameBytes, 4));
            entry.length = static_cast<uint32_t>(readLE(record, at + kFileNameBytes + 4, 4));
        }
        m_lastFileIndex[t] = lastFileIndex;
        std::memcpy(m_trackSettings[t], record + offset::kTrackSettings + 8 * static_cast<size_t>(t), 8);
    }
    std::memcpy(m_fourBytes, record + offset::kFourBytes, 4);
    m_value22268 = static_cast<uint32_t>(readLE(record, offset::kValue22268, 4));
    m_value22272 = static_cast<uint32_t>(readLE(record, offset::kValue22272, 4));
    for (int i = 0; i < kMaxMarks; ++i) m_marks[i] = static_cast<uint32_t>(readLE(record, offset::kMarks + 4 * i, 4));
    m_markCount = record[offset::kMarkCount];
    std::memcpy(m_text, record + offset::kText, 16);
    return 0;
}

void CSong::GetSongParam(SSongParam* param) const {
    uint8_t* record = param->bytes;
    std::memset(record, 0, kSongParamSize);
    writeLE(record, offset::kFormatIndex, m_formatIndex, 4);
    writeLE(record, offset::kSampleRate, m_sampleRate, 4);
    writeLE(record, offset::kBitsPerSample, m_bitsPerSample, 2);
    writeLE(record, offset::kMp3BitRate, m_mp3BitRate, 2);
    writeLE(record, offset::kDsdRateIndex, m_dsdRateIndex, 4);
    record[offset::kByte16] = m_byte16;
    record[offset::kLastTrackIndex] = m_lastTrackIndex;
    record[offset::kByte18] = 0;
    for (int t = 0; t < kNumTracks; ++t) {
        for (int e = 0; e < kNumFileEntries; ++e) {
            const size_t at = entryOffset(t, e);
            const FileEntry& entry = m_trackFiles[t][e];
            std::memcpy(record + at, entry.name, strnlen(entry.name, kFileNameBytes));
            writeLE(record, at + kFileNameBytes, entry.size, 4);
            writeLE(record, at + kFileNameBytes + 4, entry.length, 4);
        }
        std::memcpy(record + offset::kTrackSettings + 8 * static_cast<size_t>(t), m_trackSettings[t], 8);
    }
    writeLE(record, offset::kLastFileIndex, m_lastFileIndex[0], 4);
    std::memcpy(record + offset::kFourBytes, m_fourBytes, 4);
    writeLE(record, offset::kValue22268, m_value22268, 4);
    writeLE(record, offset::kValue22272, m_value22272, 4);
    for (int i = 0; i < kMaxMarks; ++i) writeLE(record, offset::kMarks + 4 * static_cast<size_t>(i), m_marks[i], 4);
    record[offset::kMarkCount] = m_markCount;
}

bool CSong::IsAcceptedFormat(int32_t format, uint32_t rate, uint16_t mp3BitRate, uint32_t dsdRateIndex) {
    if (!formatParametersAccepted(format, rate, mp3BitRate, dsdRateIndex)) return false;
    return format < 2 || DsdRateIndexOf(rate) == dsdRateIndex;
}

uint32_t CSong::DsdRateIndexOf(uint32_t rate) {
    for (uint32_t i = 0; i < 3; ++i)
        if (rate == kDsdRates[i]) return i;
    return 3;
}

void CSong::SetSampleRate(uint32_t rate) {
    m_sampleRate = rate;
    for (uint32_t i = 0; i < 3; ++i) {
        if (rate == kDsdRates[i]) {
            m_dsdRateIndex = i;
            m_bitsPerSample = 1;
        }
    }
}

uint16_t CSong::GetBitsPerSample() const { return IsDsdFormat() ? 1 : m_bitsPerSample; }

void CSong::SetTrackFileName(int track, int entry, const char* name) {
    if (!validEntry(track, entry)) return;
    char* field = m_trackFiles[track][entry].name;
    std::memset(field, 0, sizeof(FileEntry::name));
    if (name != nullptr) std::memcpy(field, name, strnlen(name, kFileNameBytes));
}

void CSong::SetDataSamples(int track, int entry, uint64_t samples) {
    if (!validEntry(track, entry)) return;
    const bool dsd = IsDsdFormat() || m_sampleRate >= kDsdRates[0];
    m_trackFiles[track][entry].length = static_cast<uint32_t>(dsd ? samples / 64 : samples);
}

void CSong::SetFileSize(int track, int entry, uint64_t bytes) {
    if (!validEntry(track, entry)) return;
    m_trackFiles[track][entry].size = static_cast<uint32_t>(bytes);
}
