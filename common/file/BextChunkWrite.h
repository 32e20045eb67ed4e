#pragma once
#include <cstdint>

// The "bext" chunk of a Broadcast Wave file as the writer fills it (EBU Tech 3285,
// version 0): the fields in file order, 866 bytes in all with a fixed 858-byte body.
// Texts are ASCII, zero-padded and not necessarily terminated.
class CBextChunkWrite {
public:
    static constexpr uint32_t kBodySize = 858;
    static constexpr uint32_t kChunkSize = kBodySize + 8;

    struct BextChunk {
        char ckID[4];
        uint32_t ckSize;
        char Description[256];
        char Originator[32];
        char OriginatorReference[32];
        char OriginationDate[10];
        char OriginationTime[8];
        uint32_t TimeReferenceLow;
        uint32_t TimeReferenceHigh;
        uint16_t Version;
        uint8_t UMID[64];
        uint8_t Reserved[190];
        char CodingHistory[256];
    };

    CBextChunkWrite() { Initialize(); }
    virtual ~CBextChunkWrite() = default;

    // Zeros, the ID "bext" and the size 858.
    void Initialize();
    const BextChunk* GetBextChunkPtr() const { return &m_chunk; }

    // A text with a byte outside printable ASCII leaves the field as it is; otherwise the
    // text without trailing blanks fills the field (cut to its size, the rest zeros).
    void SetDescription(const char* utf8);
    void SetOriginator(const char* utf8);
    void SetOriginationDate(const char* utf8);
    void SetOriginationTime(const char* utf8);
    // "A=PCM,F=<rate>,W=<bits>,M=<mode>,T=<text>," and CR LF; the mode is "stereo",
    // "monoral" or "<n>ch"; a text that is not printable ASCII leaves out "T=...,".
    void SetCodingHistoryFormatted(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                   const char* utf8);

private:
    static void SetAsciiField(char* field, int size, const char* utf8);

    BextChunk m_chunk;
};
