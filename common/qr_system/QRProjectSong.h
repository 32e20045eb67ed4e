#pragma once
// The song parameters of the maker's QR hardware recorders: the project record as the
// ".prj" file holds it (SSongParam), the same parameters in a form the program fills and
// checks (CSong), and the ascending list of marks (CMark).
#include <cstddef>
#include <cstdint>

namespace QRPROJECT {

constexpr size_t kSongParamSize = 22698;
constexpr int kNumTracks = 8;
constexpr int kNumFileEntries = 99;
constexpr int kMaxMarks = 100;
// Bytes of a file name in the record; a name that uses all of them has no terminator.
constexpr int kFileNameBytes = 20;
constexpr size_t kFileEntrySize = 28;
constexpr size_t kTrackTableSize = kNumFileEntries * kFileEntrySize;  // 2772

// Offsets in the record; every number is little-endian.
namespace offset {
constexpr size_t kFormatIndex = 0;
constexpr size_t kSampleRate = 4;
constexpr size_t kBitsPerSample = 8;
constexpr size_t kMp3BitRate = 10;
constexpr size_t kDsdRateIndex = 12;
constexpr size_t kByte16 = 16;
constexpr size_t kLastTrackIndex = 17;
constexpr size_t kByte18 = 18;
constexpr size_t kTrackTables = 20;
constexpr size_t kLastFileIndex = 22196;
constexpr size_t kFourBytes = 22200;
constexpr size_t kTrackSettings = 22204;
constexpr size_t kValue22268 = 22268;
constexpr size_t kValue22272 = 22272;
constexpr size_t kMarks = 22276;
constexpr size_t kMarkCount = 22676;
constexpr size_t kText = 22680;
}  // namespace offset

// The record exactly as the file holds it.
struct SSongParam {
    uint8_t bytes[kSongParamSize];
};

}  // namespace QRPROJECT

// An ascending list of unsigned values in an array owned by someone else.
class CMark {
public:
    CMark(uint32_t* values, uint8_t* count, int capacity);

    // Zeroes the values and the count.
    void Init();
    // Puts the value after every stored value that is not greater; false when full.
    bool Insert(uint32_t value);

private:
    uint32_t* m_values;
    uint8_t* m_count;
    int m_capacity;
};

// The song parameters in memory. Format index: 0 WAV or BWF files, 1 MP3, 2 DSDIFF, 3 WSD,
// 4 DSF. DSD rate index: 0 = 2.8224 MHz, 1 = 5.6448 MHz, 2 = 11.2896 MHz.
class CSong {
public:
    struct FileEntry {
        char name[24];  // at most 20 bytes used, always terminated
        uint32_t size;
        uint32_t length;  // PCM: samples; DSD formats: units of 64 samples
    };

    CSong();
    CSong(const CSong&) = delete;
    CSong& operator=(const CSong&) = delete;

    // Resets every field to its default.
    void Reset();
    // Checks the record and takes it: 0, or -1 when it is refused (the CSong is then reset).
    int SetSongParam(const QRPROJECT::SSongParam* param);
    void GetSongParam(QRPROJECT::SSongParam* param) const;
    // For the three DSD rates also the DSD rate index and 1 bit per sample.
    void SetSampleRate(uint32_t rate);
    // Whether a record of this format, sample rate, MP3 bit rate and DSD rate index is one
    // that SetSongParam takes (a DSD format also needs one of the three DSD rates).
    static bool IsAcceptedFormat(int32_t format, uint32_t rate, uint16_t mp3BitRate, uint32_t dsdRateIndex);
    // The DSD rate index of a rate; 3 (no index) for any other rate.
    static uint32_t DsdRateIndexOf(uint32_t rate);
    uint16_t GetBitsPerSample() const;
    void SetMaxSeqNumber(int32_t index) { m_lastFileIndex[0] = index; }
    // The first 20 bytes of the name; an entry outside the tables is not touched.
    void SetTrackFileName(int track, int entry, const char* name);
    // The length in samples, in units of 64 samples for the DSD formats and rates.
    void SetDataSamples(int track, int entry, uint64_t samples);
    void SetFileSize(int track, int entry, uint64_t bytes);
    // Every entry "WAV_0001" with size and length 0, the last file indexes 0, the four
    // bytes 01 01 01 01.
    void SetDefaultTrackFileName();
    bool IsDsdFormat() const { return m_formatIndex >= 2 && m_formatIndex <= 4; }

    int32_t m_formatIndex;
    uint32_t m_sampleRate;
    uint16_t m_bitsPerSample;
    uint16_t m_mp3BitRate;
    uint32_t m_dsdRateIndex;
    uint8_t m_byte16;
    uint8_t m_lastTrackIndex;
    FileEntry m_trackFiles[QRPROJECT::kNumTracks][QRPROJECT::kNumFileEntries];
    int32_t m_lastFileIndex[QRPROJECT::kNumTracks];
    uint8_t m_fourBytes[4];
    uint8_t m_trackSettings[QRPROJECT::kNumTracks][8];
    uint32_t m_value22268;
    uint32_t m_value22272;
    uint32_t m_marks[QRPROJECT::kMaxMarks];
    uint8_t m_markCount;
    char m_text[17];
    uint16_t m_byte18;
    CMark m_mark;
};
