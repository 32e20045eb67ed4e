#pragma once
#include <cstdint>

#include "DsdFilter.h"

// The real-time converters of the DSD-output player: packed DSD bits of a song in, floats at
// the device's DSD rate out. Each owns a DSD low-pass whose taps are designed for 2822400 Hz,
// so its cut-off scales with the rate it runs at:
//   normal        27 dB, 33 taps, 68900 Hz (delay 16)
//   high quality  35 dB, 73 taps, 68000 Hz (delay 36)
// IsDsdFilterProcessed tells whether the floats are no longer an exact +-1.0 copy of the bits,
// so the song's own bits may not be sent in their place.
//
// Process runs on the audio thread, works through fixed buffers and never allocates, locks or
// sleeps. Input counts are 1-bit samples per channel; only whole bytes are converted.
class CFsConverterDsdBase {
public:
    static constexpr int kMaxChannels = 8;
    static constexpr int kDesignRate = 2822400;

    CFsConverterDsdBase(int channels, bool highQuality);
    virtual ~CFsConverterDsdBase();
    CFsConverterDsdBase(const CFsConverterDsdBase&) = delete;
    CFsConverterDsdBase& operator=(const CFsConverterDsdBase&) = delete;

    // Clears every filter's history.
    virtual void Reset();
    virtual uint32_t GetDelayOffsetInputSamples() = 0;
    virtual uint32_t GetRequiredInputSamples(uint32_t outputSamples) = 0;
    virtual bool IsDsdFilterProcessed() = 0;
    // Returns the output samples written per channel.
    virtual uint32_t Process(uint8_t* const* input, float* const* output, uint32_t samples) = 0;

    int GetNumChannels() const { return m_channels; }
    bool IsHighQuality() const { return m_highQuality; }
    const CDsdFilter& GetDsdFilter() const { return m_dsdFilter; }

protected:
    const int m_channels;
    const bool m_highQuality;
    CDsdFilter m_dsdFilter;
};
