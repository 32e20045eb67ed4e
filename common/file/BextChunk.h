#pragma once
#include <cstdint>

// The "bext" chunk of a Broadcast Wave file (version 0 layout) held in memory. Texts
// are ASCII, zero-padded and not necessarily terminated; the body is 858 bytes.
class CBextChunk {
public:
    static constexpr uint32_t kBodySize = 858;
    static constexpr uint32_t kChunkSize = kBodySize + 8;

    struct BextChunkData {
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

    CBextChunk();
    virtual ~CBextChunk() = default;

    // Zeros, the ID "bext" and the size 858.
    void Initialize();
    BextChunkData* GetBextChunkPtr() { return &m_chunk; }
    const BextChunkData* GetBextChunkPtr() const { return &m_chunk; }

    // A text with a byte outside printable ASCII stores nothing. Otherwise the text,
    // trailing blanks removed, fills the field (no terminator kept; longer texts are cut).
    void SetDescription(const char* utf8);
    void SetOriginator(const char* utf8);
    void SetOriginationDate(const char* utf8);
    void SetOriginationTime(const char* utf8);

    // The field as a terminated text without trailing blanks, at most capacity - 1
    // characters; returns its length.
    int GetDescription(char* buffer, int capacity) const;
    int GetOriginator(char* buffer, int capacity) const;
    int GetOriginationDate(char* buffer, int capacity) const;
    int GetOriginationTime(char* buffer, int capacity) const;
    int GetCodingHistory(char* buffer, int capacity) const;

    // "A=PCM,F=<rate>,W=<bits>,M=<mode>,T=<text>," and CR LF; the T part is left out when
    // the text holds a byte outside printable ASCII. Cut at the 256-byte field.
    void SetCodingHistoryFormatted(uint32_t sampleRate, uint16_t bitsPerSample, uint16_t numChannels,
                                   const char* utf8);

private:
    BextChunkData m_chunk;
};
