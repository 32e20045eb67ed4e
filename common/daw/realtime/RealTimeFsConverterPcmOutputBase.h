#pragma once
#include <cstdint>

// A rate converter run by a player's reader thread: a block of per-channel floats at the
// input rate becomes a block at the output rate. Equal rates copy.
//
// Not synchronised: the player calls every operation under its input lock.
class CRealTimeFsConverterPcmOutputBase {
public:
    explicit CRealTimeFsConverterPcmOutputBase(uint16_t channels) : m_numChannels(channels) {}
    virtual ~CRealTimeFsConverterPcmOutputBase() = default;
    CRealTimeFsConverterPcmOutputBase(const CRealTimeFsConverterPcmOutputBase&) = delete;
    CRealTimeFsConverterPcmOutputBase& operator=(const CRealTimeFsConverterPcmOutputBase&) = delete;

    // Stores the pair and rebuilds the filters; false, changing nothing, when the pair is the
    // stored one.
    virtual bool SetSampleRates(uint32_t inputRate, uint32_t outputRate);
    // Clears the filter histories.
    virtual void Reset() = 0;
    virtual bool IsProcessRequired() const { return m_inputRate != m_outputRate; }
    // frames input frames per channel in; returns the output frames written per channel. The
    // caller passes no more input than gives 4096 output frames. The input may be overwritten.
    virtual uint32_t Process(float* const* input, float* const* output, uint32_t frames) = 0;
    // The converter's delay in seconds of the input.
    virtual double GetDelayOffsetSeconds() = 0;
    virtual void RecalculateFilterCoeffs() = 0;

    // False when the stored pair has no design (a rate this converter cannot serve): Process
    // then produces nothing rather than a block at a wrong rate.
    virtual bool IsConversionAvailable() const { return true; }

    uint32_t GetInputSampleRate() const { return m_inputRate; }
    uint32_t GetOutputSampleRate() const { return m_outputRate; }
    uint16_t GetNumChannels() const { return m_numChannels; }

protected:
    // Copies frames of every channel (equal rates).
    uint32_t CopyThrough(float* const* input, float* const* output, uint32_t frames) const;

    uint32_t m_inputRate = 44100;
    uint32_t m_outputRate = 44100;
    uint16_t m_numChannels;
};
