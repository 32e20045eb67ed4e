#pragma once
// The byte sources and WAVE parsers that read an impulse response for the sampling reverb:
// BinaryFileRead / WavFileRead over a file, MemoryBlockFileRead / MemoryBlockWavFileRead over a
// block of memory the caller owns. Both parsers run the same code (IrWaveReaders.cpp) and report
// the same messages for the same bytes.
//
// Accepted: integer PCM of 8 (unsigned), 16, 24 or 32 bits and 32-bit IEEE float, mono or stereo,
// also in the extensible format (tag 0xFFFE) whose sub-format names PCM or float, as sox writes
// 24-bit files. Samples come out left-justified in 32-bit integers, or as floats where integer
// full scale is +-1.0. Everything a header claims is checked against the bytes that are really
// there before anything is read or allocated from it; sources beyond 64 MiB (a 6 s stereo float
// response is under 5 MiB) are refused before they are read.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace Tonecraft {

// Parse results shared by both parsers, with the values they hold after construction and Close.
struct WavFormatState {
    uint16_t formatTag = 1;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t numChannels = 1;
    uint32_t frameCount = 0;
    uint32_t blockAlign = 2;
    uint32_t dataStart = 0;
    uint32_t dataEnd = 0;
    uint32_t readPosition = 0;  // next byte of the data chunk to load into the buffer
    uint8_t buffer[6144] = {};  // a multiple of every frame size: no frame straddles two loads
    uint32_t bufferFill = 0;
    uint32_t bufferPosition = 0;
    std::string message;        // why the last Open failed; empty after a success
};

// The largest impulse-response source either parser opens.
constexpr uint64_t kMaxWaveSourceBytes = 64u << 20;

class BinaryFileRead {
public:
    BinaryFileRead() = default;
    virtual ~BinaryFileRead();
    BinaryFileRead(const BinaryFileRead&) = delete;
    BinaryFileRead& operator=(const BinaryFileRead&) = delete;

    // Closes any open file and opens the path (UTF-8) for reading bytes. False when it cannot
    // be opened or is 4 GiB or larger (its length would not fit the 32-bit offsets).
    virtual bool Open(const std::string& path);
    virtual void Close();
    // Little-endian reads; missing bytes at the end read as zeros.
    virtual uint16_t ReadData2();
    virtual uint32_t ReadData4();

    bool IsOpen() const { return m_file != nullptr; }
    uint32_t Tell();
    // Origin 0 = start, 1 = current, 2 = end; the offset goes to the platform's seek unchanged.
    bool Seek(uint32_t offset, int origin);
    uint32_t Read(void* dst, uint32_t bytes);
    // The size of the occurrence-th chunk with this identifier between start and end (0: the
    // end of the file), with the position at its data; 0 when there is none.
    uint32_t FindChunk(const char* id, int occurrence, uint32_t start, uint32_t end);
    uint8_t ReadData1();
    uint16_t ReadData2LE();
    uint16_t ReadData2BE();
    uint32_t ReadData4LE();
    uint32_t ReadData4BE();
    uint32_t GetLength() const { return m_length; }
    const std::string& GetPath() const { return m_path; }

    static void SwapInPlace(uint16_t& v);
    static void SwapInPlace(uint32_t& v);
    static void SwapInPlace(uint64_t& v);

private:
    void RequireOpen() const;

    std::FILE* m_file = nullptr;
    std::string m_path;
    uint32_t m_length = 0;
};

class MemoryBlockFileRead {
public:
    MemoryBlockFileRead() = default;
    virtual ~MemoryBlockFileRead();
    MemoryBlockFileRead(const MemoryBlockFileRead&) = delete;
    MemoryBlockFileRead& operator=(const MemoryBlockFileRead&) = delete;

    // Keeps the pointer (not owned); true for a non-null pointer.
    virtual bool Open(const void* data, uint32_t size);
    virtual void Close();
    virtual bool IsOpen() const;
    virtual uint16_t ReadData2();
    virtual uint32_t ReadData4();

    uint32_t Tell();
    // Returns the new position, clamped to the size (origin 2 counts back from the end); an
    // unknown origin keeps the position.
    uint32_t Seek(uint32_t offset, int origin);
    uint32_t Read(void* dst, uint32_t bytes);
    uint32_t FindChunk(const char* id, int occurrence, uint32_t start, uint32_t end);
    uint8_t ReadData1();
    uint16_t ReadData2LE();
    uint16_t ReadData2BE();
    uint32_t ReadData4LE();
    uint32_t ReadData4BE();
    uint32_t GetLength() const { return m_size; }

    static void SwapInPlace(uint16_t& v) { BinaryFileRead::SwapInPlace(v); }
    static void SwapInPlace(uint32_t& v) { BinaryFileRead::SwapInPlace(v); }
    static void SwapInPlace(uint64_t& v) { BinaryFileRead::SwapInPlace(v); }

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    mutable std::recursive_mutex m_lock;
};

class WavFileRead : public BinaryFileRead {
public:
    WavFileRead() = default;
    ~WavFileRead() override;
    // Opens and parses the header; false (with GetMessage) on any failure, the file closed.
    bool Open(const std::string& path) override;
    void Close() override;
    // Frames wanted into one array per channel; returns the frames delivered, the rest zeros.
    uint32_t ReadAudioData(int32_t* const* channels, uint32_t frames);
    uint32_t ReadAudioData(float* const* channels, uint32_t frames);

    const WavFormatState& GetFormat() const { return m_state; }
    const std::string& GetMessage() const { return m_state.message; }

private:
    WavFormatState m_state;
};

class MemoryBlockWavFileRead : public MemoryBlockFileRead {
public:
    MemoryBlockWavFileRead() = default;
    ~MemoryBlockWavFileRead() override;
    bool Open(const void* data, uint32_t size) override;
    void Close() override;
    uint32_t ReadAudioData(int32_t* const* channels, uint32_t frames);
    uint32_t ReadAudioData(float* const* channels, uint32_t frames);

    const WavFormatState& GetFormat() const { return m_state; }
    const std::string& GetMessage() const { return m_state.message; }

private:
    WavFormatState m_state;
};

}  // namespace Tonecraft
