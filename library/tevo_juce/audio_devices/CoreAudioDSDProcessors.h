#pragma once
// Packers between packed 1-bit audio (8 DSD samples per byte, earliest in the top bit, bytes
// in stream order) and a device's samples, one channel at a time, on the device's IO thread:
// DSD over PCM (a marker byte and two DSD bytes per 24 bits of a sample), native 16-bit
// frames (two DSD bytes as one little-endian 16-bit value) and native 32-bit frames (four
// DSD bytes copied into an integer slot). None of them allocates, locks or sleeps in
// process().
//
// Device frame i of a channel is the sample at index i x stride from the channel's first
// sample. An output packer writes number / samples-per-frame frames (a remainder below one
// frame is ignored) and returns that count; an input packer reads that many frames and
// returns the DSD samples produced.
#include <cstdint>
#include <vector>

namespace juce {

class CoreAudioDSDOutputProcessorBase {
public:
    virtual ~CoreAudioDSDOutputProcessorBase() = default;
    virtual uint16_t getFormatBitDepth() const = 0;
    virtual bool getFormatIsInteger() const { return false; }
    virtual uint16_t getDsdSamplesPerFrame() const { return 16; }
    virtual uint32_t process(const uint8_t* dsd, float* device, uint16_t channel, uint16_t stride,
                             uint32_t numDsdSamples) = 0;
};

class CoreAudioDSDInputProcessorBase {
public:
    virtual ~CoreAudioDSDInputProcessorBase() = default;
    virtual uint16_t getFormatBitDepth() const = 0;
    virtual bool getFormatIsInteger() const { return false; }
    virtual uint16_t getDsdSamplesPerFrame() const { return 16; }
    virtual uint32_t process(const float* device, uint8_t* dsd, uint16_t channel, uint16_t stride,
                             uint32_t numFrames) = 0;
};

// The device-sample format the DoP packers describe: always 32-bit floats here.
struct CoreAudioDSDDopFormat {
    uint32_t bitsPerSample = 32;
    uint32_t bytesPerSample = 4;
    bool isFloat = true;
    bool isPacked = true;
    bool isInterleaved = true;
};

// DoP with the alternating markers 0x05 and 0xFA. Each packer keeps one marker counter per
// channel, so that the alternation of a channel runs on from block to block of its own
// device and never depends on another device or another channel.
class CoreAudioDSDOutputProcessorDsdToDoPFrames : public CoreAudioDSDOutputProcessorBase {
public:
    explicit CoreAudioDSDOutputProcessorDsdToDoPFrames(int numChannels = 2,
                                                       CoreAudioDSDDopFormat format = CoreAudioDSDDopFormat());
    // Sizes the counters for a channel count (not on the IO thread); counters of channels that
    // stay keep their phase.
    void setNumChannels(int numChannels);
    int getNumChannels() const { return int(m_counters.size()); }

    uint16_t getFormatBitDepth() const override { return uint16_t(m_format.bitsPerSample); }
    bool getFormatIsInteger() const override { return !m_format.isFloat; }
    // A channel beyond the counters' size is left untouched (0 frames).
    uint32_t process(const uint8_t* dsd, float* device, uint16_t channel, uint16_t stride,
                     uint32_t numDsdSamples) override;

private:
    CoreAudioDSDDopFormat m_format;
    std::vector<uint8_t> m_counters;
};

// DoP without marker: the top byte stays 0 (the in-house driver adds its own).
class CoreAudioDSDOutputProcessorDsdToDoPFramesWithoutDsdMarker : public CoreAudioDSDOutputProcessorBase {
public:
    uint16_t getFormatBitDepth() const override { return 32; }
    uint32_t process(const uint8_t* dsd, float* device, uint16_t channel, uint16_t stride,
                     uint32_t numDsdSamples) override;
};

class CoreAudioDSDOutputProcessorDsdToNative16bitFrames : public CoreAudioDSDOutputProcessorBase {
public:
    uint16_t getFormatBitDepth() const override { return 16; }
    uint32_t process(const uint8_t* dsd, float* device, uint16_t channel, uint16_t stride,
                     uint32_t numDsdSamples) override;
};

// The device's stream runs a non-mixable 32-bit integer format: each slot holds raw bytes.
class CoreAudioDSDOutputProcessorDsdToNative32bitIntegerFrames : public CoreAudioDSDOutputProcessorBase {
public:
    uint16_t getFormatBitDepth() const override { return 32; }
    bool getFormatIsInteger() const override { return true; }
    uint16_t getDsdSamplesPerFrame() const override { return 32; }
    uint32_t process(const uint8_t* dsd, float* device, uint16_t channel, uint16_t stride,
                     uint32_t numDsdSamples) override;
};

// DoP input: the marker byte is ignored.
class CoreAudioDSDInputProcessorDoPFramesToDsd : public CoreAudioDSDInputProcessorBase {
public:
    explicit CoreAudioDSDInputProcessorDoPFramesToDsd(CoreAudioDSDDopFormat format = CoreAudioDSDDopFormat())
        : m_format(format) {}
    uint16_t getFormatBitDepth() const override { return uint16_t(m_format.bitsPerSample); }
    bool getFormatIsInteger() const override { return !m_format.isFloat; }
    uint32_t process(const float* device, uint8_t* dsd, uint16_t channel, uint16_t stride,
                     uint32_t numFrames) override;

private:
    CoreAudioDSDDopFormat m_format;
};

class CoreAudioDSDInputProcessorDsdNative16bitFramesToDsd : public CoreAudioDSDInputProcessorBase {
public:
    uint16_t getFormatBitDepth() const override { return 16; }
    uint32_t process(const float* device, uint8_t* dsd, uint16_t channel, uint16_t stride,
                     uint32_t numFrames) override;
};

class CoreAudioDSDInputProcessorDsdNative32bitIntegerFramesToDsd : public CoreAudioDSDInputProcessorBase {
public:
    uint16_t getFormatBitDepth() const override { return 32; }
    bool getFormatIsInteger() const override { return true; }
    uint16_t getDsdSamplesPerFrame() const override { return 32; }
    uint32_t process(const float* device, uint8_t* dsd, uint16_t channel, uint16_t stride,
                     uint32_t numFrames) override;
};

}  // namespace juce
