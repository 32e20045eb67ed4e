#pragma once
#include <cstdint>
#include <stdexcept>

// Base of every conversion chain: a block of per-channel float samples at one rate becomes a
// block at another rate (PCM out: CConverterPcmOutputDspBase; DSD out:
// CConverterDsdOutputDspBase). The concrete chain classes only build their stages; the stage
// bases run them and report the chain's ratio and latency.
//
// A chain's output rate is its input rate x GetOversamplingRate() / GetDecimationRate(); its
// delay is counted in input samples of the whole chain, each later stage's delay scaled back
// through the ratios of the stages before it (unsigned arithmetic, every division truncating).
class CConverterDspBase {
public:
    // The row of every chain's design table: normal, or longer filters with a deeper stop band.
    // No other value has a row.
    enum ConverterQuality : int32_t { kConverterQualityNormal = 0, kConverterQualityV3 = 1 };

    static bool IsValidQuality(int value) { return value == kConverterQualityNormal || value == kConverterQualityV3; }
    // The quality to build a chain with when `requested` is asked for: the request when it
    // names a row, else `current` (a value without a row never reaches a table).
    static ConverterQuality SelectQuality(int requested, ConverterQuality current)
    {
        return IsValidQuality(requested) ? static_cast<ConverterQuality>(requested) : current;
    }

    // A negative channel count is taken as none.
    explicit CConverterDspBase(int channels) : m_numChannels(channels > 0 ? channels : 0) {}
    virtual ~CConverterDspBase() = default;
    CConverterDspBase(const CConverterDspBase&) = delete;
    CConverterDspBase& operator=(const CConverterDspBase&) = delete;

    virtual unsigned GetDecimationRate() = 0;
    virtual unsigned GetOversamplingRate() = 0;
    virtual unsigned GetDelayOffsetInputSamples() = 0;
    // The chain's delay in its output samples, exactly: every stage's delay (in its own input
    // samples) taken through the ratios of the stages from its input to the chain's output,
    // nothing rounded. A chain of one stage has GetDelayOffsetInputSamples() x L / M.
    virtual double GetDelayOffsetOutputSamples()
    {
        const unsigned down = GetDecimationRate();
        return down != 0 ? double(GetDelayOffsetInputSamples()) * GetOversamplingRate() / down : 0.0;
    }
    // Clears every stage's (and the modulator's) state; produces no output.
    virtual void Reset() = 0;

    int GetNumChannels() const { return m_numChannels; }

    // channels when a chain can be built for it (1 to max), else throws std::invalid_argument:
    // a chain with no channel, or with more than its stages or modulator hold, would leave
    // channels unwritten.
    static int RequireChannels(int channels, int max)
    {
        if (channels < 1 || channels > max)
            throw std::invalid_argument("converter chain: unsupported channel count");
        return channels;
    }

protected:
    // value x num / den in unsigned 32-bit arithmetic, truncating; 0 when den is 0.
    static unsigned Scale(unsigned value, unsigned num, unsigned den) { return den != 0 ? value * num / den : 0; }

    int m_numChannels;
};
