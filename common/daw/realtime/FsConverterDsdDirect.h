#pragma once
#include <atomic>

#include "DynamicControlListener.h"
#include "FsConverterDsdBase.h"

// Song and device at the same DSD rate. While the level chain's total gain is at or below
// 0 dB the bits become +-1.0 unchanged (IsDsdFilterProcessed false: the song's own bits may
// pass); above 0 dB they are low-passed first, so that a boost works on a band-limited signal.
//
// OnGainChanged (any thread) only publishes the wish; Process takes it at the start of its next
// block, so the switch falls between two blocks and neither side waits for the other.
class CFsConverterDsdDirect : public CFsConverterDsdBase, public CDynamicControlListener {
public:
    CFsConverterDsdDirect(int channels, bool highQuality);

    // Resets the low-pass only; the on or off choice stays.
    void Reset() override;
    // The low-pass's delay while it is on, else 0.
    uint32_t GetDelayOffsetInputSamples() override;
    uint32_t GetRequiredInputSamples(uint32_t outputSamples) override { return outputSamples; }
    // Whether the last block was filtered.
    bool IsDsdFilterProcessed() override { return m_filtered.load(std::memory_order_relaxed); }
    uint32_t Process(uint8_t* const* input, float* const* output, uint32_t samples) override;

    void OnGainChanged(float totalGaindB) override;

private:
    std::atomic<bool> m_filterWanted{false};  // set by OnGainChanged
    std::atomic<bool> m_filterOn{false};      // applied by Process
    std::atomic<bool> m_filtered{false};
};
