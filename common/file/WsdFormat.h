#pragma once
#include <cstdint>
#include <string>

#include "AbstractFile.h"
#include "AudioFileFormatID.h"

class MetadataTag;

// The fixed 2048-byte header of a WSD file: general information (offset 0), data
// format block (offset 32) and fixed-width text fields (offset 128), followed by the
// interleaved sample data. Integers are big-endian except the channel assignment, whose
// bytes are written as they lie in memory (little-endian).
class CWsdFormat {
public:
    static constexpr const char* m_sWsdID = CAudioFileFormatID::m_sWsdID;
    static constexpr uint32_t kHeaderSize = 2048;
    static constexpr uint32_t kDefaultTextOffset = 128;
    static constexpr uint32_t kTextSize = 1920;
    static constexpr uint32_t kDataSpecificationOffset = 32;

    // The text area, in file order; fixed-width ASCII padded with spaces, not terminated.
    struct TextFields {
        char title[128];
        char unused1[128];
        char unused2[128];
        char artist[128];
        char album[128];
        char genre[32];
        char dateTime[32];  // YYYYMMDDhhmmss in the first 14 characters
        char location[32];
        char comment[512];
        char unused3[672];
    };
    static_assert(sizeof(TextFields) == kTextSize, "the text area is 1920 bytes");

    CWsdFormat();
    virtual ~CWsdFormat() = default;

    // Back to a stereo 2822400 Hz header of an empty file with blank texts.
    void Initialize();
    // Setting the rate, the file size or the channel count re-applies the version rule.
    void SetFileSize(uint64_t size);
    uint64_t GetFileSize() const { return m_fileSize; }
    void SetSampleRate(uint32_t rate);
    // The count and its channel assignment.
    void SetNumChannels(uint32_t count);
    // The playback time of that many samples per channel at the current rate.
    void SetNumSamples(uint64_t samples);
    // The assignment of one mono file of a recording of `count` channels.
    void SetMultipleMonoChIndex(int index, uint16_t count);

    // Header parts through a file entity, each from or at its current position.
    void ReadGeneralInformation(CAbstractFile& file);
    void ReadDataSpecification(CAbstractFile& file);
    // A text area cut short by the end of the file keeps spaces in the missing part.
    void ReadTextFields(CAbstractFile& file);
    void WriteGeneralInformation(CAbstractFile& file) const;
    void WriteDataSpecification(CAbstractFile& file) const;
    void WriteTextFields(CAbstractFile& file) const;

    // Text fields from the metadata: printable-ASCII texts only, cut at the field width;
    // date "YYYY-MM-DD" and time "hh:mm:ss" go into the date-and-time field.
    void SetTextFieldsFromMetadata(const MetadataTag& tag);
    // Metadata from the text fields (title, artist, album, genre, location, encoding
    // device, recording date and time).
    void FillMetadataFromTextFields(MetadataTag& tag) const;
    // The date "YYYY-MM-DD" and time "hh:mm:ss" read from the date-and-time field.
    std::string GetRecDate() const;
    std::string GetRecTime() const;

    static uint8_t ToBcd(int value);

    // General information.
    char m_fileID[4];
    uint32_t m_reserved0;
    uint8_t m_version;
    uint8_t m_reserved1;
    uint16_t m_reserved2;
    uint64_t m_fileSize;
    uint32_t m_textOffset;
    uint32_t m_dataOffset;
    uint32_t m_reserved3;
    // Data format block.
    uint8_t m_playbackTimeReserved;
    uint8_t m_playbackSeconds;  // BCD
    uint8_t m_playbackMinutes;  // BCD
    uint8_t m_playbackHours;    // BCD
    uint32_t m_sampleFrequency;
    uint32_t m_reserved4;
    uint8_t m_numChannels;
    uint8_t m_reserved5[3];
    uint32_t m_channelAssignment;
    uint8_t m_reserved6[12];
    uint32_t m_reserved7;
    uint32_t m_reserved8;
    uint8_t m_reserved9[56];
    // Texts.
    TextFields m_text;

private:
    void UpdateVersion();
};
