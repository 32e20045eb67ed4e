#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "SampleBuffer.h"

// The recording application's packed DSD block: one byte array of size / 8 bytes per channel,
// filled with the silence pattern 0x96 at construction. Counts are 1-bit samples.
class DsdBuffer : public DsdSource {
public:
    struct DsdBufferMono {
        explicit DsdBufferMono(uint32_t bytes);
        uint32_t m_bytes;
        std::unique_ptr<uint8_t[]> m_data;
    };

    DsdBuffer(uint32_t size, uint16_t channels);
    virtual ~DsdBuffer();
    DsdBuffer(const DsdBuffer&) = delete;
    DsdBuffer& operator=(const DsdBuffer&) = delete;

    uint16_t GetNumChannels() const override { return static_cast<uint16_t>(m_monos.size()); }
    uint32_t GetSize() const { return m_size; }
    uint8_t* const* GetData() { return m_data.data(); }
    // Up to n samples (at most the size) from the source; returns what it copied.
    uint32_t CopyAudioDataFrom(DsdSource* source, uint32_t n);
    // n / 8 bytes of every channel (or of the first count; 0 or at least the channel count
    // means all) into dst; n is limited to the size. Returns n.
    uint32_t CopyAudioDataTo(uint8_t* const* dst, uint32_t n) override;
    uint32_t CopyAudioDataTo(uint8_t* const* dst, uint32_t n, uint16_t count);

private:
    uint32_t m_size;
    std::vector<DsdBufferMono> m_monos;
    std::vector<uint8_t*> m_data;
};

class DsdWideBufferProcessor;

// One float per 1-bit sample (+1.0 for a 1, -1.0 for a 0) for gain, fades and filtering, with
// each channel's signal type: mute (all zero, played as the silence pattern), direct (the
// recorded bits, unchanged or inverted, passed through without re-modulation) or processed.
class DsdWideBuffer {
public:
    enum DsdSignalType { kMute = 0, kDirect = 1, kProcessed = 2 };
    enum FadeType { kLinear = 0, kSquared = 1 };

    struct DsdWideBufferMono {
        // The silence byte 0x96 as samples.
        static const float m_mutePattern[8];
        explicit DsdWideBufferMono(uint32_t capacity);
        ~DsdWideBufferMono();
        DsdWideBufferMono(const DsdWideBufferMono&) = delete;
        DsdWideBufferMono& operator=(const DsdWideBufferMono&) = delete;
        float* m_data;
        uint32_t m_capacity;
        DsdSignalType m_type = kMute;
    };

    DsdWideBuffer(uint32_t capacity, uint16_t channels);
    virtual ~DsdWideBuffer();
    DsdWideBuffer(const DsdWideBuffer&) = delete;
    DsdWideBuffer& operator=(const DsdWideBuffer&) = delete;

    uint16_t GetNumChannels() const { return static_cast<uint16_t>(m_monos.size()); }
    uint32_t GetCapacity() const { return m_capacity; }
    float* const* GetData() const { return m_data.data(); }
    DsdSignalType GetDsdSignalType(uint16_t channel) const { return m_monos[channel]->m_type; }

    // Up to n samples (at most the capacity) from the source, widened; the rest of every channel
    // repeats the silence pattern. Every channel is then direct; with nothing copied every
    // channel is mute. Returns the samples copied.
    uint32_t CopyAudioDataFrom(DsdSource* source, uint32_t n);
    // Runs the processor over min(n, capacity) samples; its types become the channels'.
    uint32_t Process(DsdWideBufferProcessor* processor, uint32_t n);
    void Mute();
    // 1: nothing; 0: mute; -1: inverted, still direct; else scaled and processed. Mute
    // channels are left alone.
    void ChangeAmplitude(float gain);
    // Multiplies the first n samples (the whole capacity when n is 0 or above it) by the ramp
    // level + step x i (squared for kSquared, limited as a fade in or out) and returns the
    // linear level after those n samples, limited to 0 ... 1.
    float Fade(float level, float step, FadeType type, uint32_t n = 0);

private:
    uint32_t m_capacity;
    std::vector<std::unique_ptr<DsdWideBufferMono>> m_monos;
    std::vector<float*> m_data;
    std::vector<DsdSignalType> m_types;
    float* m_ramp;
};

// A processor of wide buffers: processes n samples of every channel in place and updates the
// channels' types. Returns the samples processed.
class DsdWideBufferProcessor {
public:
    virtual uint32_t Process(float* const* channels, DsdWideBuffer::DsdSignalType* types, uint32_t n) = 0;
    virtual ~DsdWideBufferProcessor() = default;
};

// The song fades of the player: for a chunk, the linear gain at its start and the change per
// sample, from the fade-in at the range's start and the fade-out at its end.
class FadeCoeffCalculate {
public:
    FadeCoeffCalculate() = default;
    virtual ~FadeCoeffCalculate() = default;

    void Initialize();
    void SetCurFrame(int64_t frame, uint32_t n);
    float GetLevel() const { return m_level; }
    float GetStep() const { return m_step; }

    int64_t m_frameBegin = 0;
    int64_t m_frameEnd = 0;
    int64_t m_rangeBegin = 0;
    int64_t m_rangeEnd = INT64_MAX;
    int64_t m_fadeInLength = 0;
    int64_t m_fadeOutLength = 0;

private:
    float m_level = 1.0f;
    float m_step = 0.0f;
};
