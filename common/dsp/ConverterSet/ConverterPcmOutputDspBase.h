#pragma once
#include "ConverterDspBase.h"

// A chain with float PCM output.
class CConverterPcmOutputDspBase : public CConverterDspBase {
public:
    using CConverterDspBase::CConverterDspBase;

    // The most channels a PCM chain's buffers and stages hold (their channel count is 16-bit).
    static constexpr int kMaxChannels = 0xFFFF;

    // count input frames per channel in; returns the output frames written per channel. The
    // caller passes no more input than gives 4096 output frames.
    virtual unsigned Process(float* const* input, float* const* output, unsigned count) = 0;
};
