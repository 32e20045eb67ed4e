#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "DsdBuffer.h"

class CDsdFilter;

namespace Velna {

// The player's low-pass over a wide buffer while its signal is changed: one shared DSD-rate
// low-pass (CDsdFilter, designed at 2822400 Hz, 68000 Hz, 35 dB, 73 taps, 0 dB) per channel.
// A channel with signal is filtered and becomes processed; a channel that turned mute is still
// filtered for the next 72 samples, so that the filter's decay is heard, and then left alone.
class DsdFilter : public DsdWideBufferProcessor {
public:
    static constexpr uint32_t kTail = 72;

    explicit DsdFilter(uint16_t channels);
    ~DsdFilter() override;

    void Reset();
    uint32_t Process(float* const* channels, DsdWideBuffer::DsdSignalType* types, uint32_t n) override;

private:
    std::vector<std::unique_ptr<CDsdFilter>> m_filters;
    std::vector<uint32_t> m_tails;
};

}  // namespace Velna
