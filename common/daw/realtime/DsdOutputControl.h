#pragma once
// The last stage of the DSD-output player: a float signal at the device's DSD rate in, packed
// 1-bit output per channel out (eight samples a byte, the first in the most significant bit).

// Per-channel output mode chosen by the player for every block.
enum eDsdSignalType {
    kDsdSignalMute = 0,        // the direct path carrying the silence pattern 0x96
    kDsdSignalDirect = 1,      // the song's own bits, recovered from the floats' signs
    kDsdSignalReModulate = 2,  // the delta-sigma modulator
};

class CDsdOutputControl {
public:
    virtual bool IsDirectDsd(unsigned channel) = 0;
    virtual bool IsMuted(unsigned channel) = 0;
    // True when the modulator of the channel clamped an integrator since the last question.
    virtual bool IsClipped(unsigned channel) = 0;
    virtual ~CDsdOutputControl() = default;
    // samples floats per channel in, samples / 8 bytes per channel out; returns the samples
    // made (whole bytes only).
    virtual int Process(float** input, unsigned char** output, int samples) = 0;
    // The four-lane blocks that start at first, first + 8, first + 16 …, so that two callers
    // may share the channels; returns the samples made (0 when first is beyond the channels).
    virtual int ProcessQuadBlock(float** input, unsigned char** output, int samples, unsigned first) = 0;
    virtual void SetDsdSignalType(eDsdSignalType type, unsigned channel) = 0;
    // Samples by which the output lags the input.
    virtual int GetDelayInputSamples() = 0;
};
