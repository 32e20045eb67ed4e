#pragma once
#include <cstdint>
#include <memory>

#include "ConverterDspBase.h"
#include "Sdm5thCIFB.h"

// A chain with packed DSD output: its filter stages end in a delta-sigma modulator, which the
// derived class stores (SetModulator) and this base owns. The modulator operations below let
// the DSD-output converter switch between bit-exact copying and re-modulation; each answers
// the neutral value when no modulator is set.
class CConverterDsdOutputDspBase : public CConverterDspBase {
public:
    using CConverterDspBase::CConverterDspBase;
    ~CConverterDsdOutputDspBase() override;

    // The most channels a DSD chain holds: those of its modulator.
    static constexpr int kMaxChannels = CSdm5thCIFB::kMaxChannels;

    // count input frames per channel in, packed bits out (the first sample in the most
    // significant bit); returns the 1-bit samples written per channel.
    virtual unsigned Process(float* const* input, uint8_t* const* output, unsigned count) = 0;

    // In DSD samples: the modulator's signal delay (its interpolation or filter included); the
    // chains with filter stages add theirs, taken through the ratios to the DSD rate.
    double GetDelayOffsetOutputSamples() override;

    // Clears the modulator's state.
    void ResetSdm();
    // The samples the modulator's loop has taken since the chain's Reset (see
    // CSdm5thCIFB::GetLoopInputSamples); 0 without modulator.
    uint64_t GetSdmLoopInputSamples() const;
    // After ResetSdm: the next bits come `samples` (0-7) later (see CSdm5thCIFB::HoldSilence).
    void HoldSdmSilence(int samples);
    // The modulator's peak level of the channel since the last call, in dB; -200 without one.
    float GetPeakLeveldB(int channel);
    // Whether an integrator reached its bound since the last call (and clears the flags).
    bool IsClipped();
    void EnableSdmDither(bool enable);
    // One of the five integrators (0-4) of one channel; 0.0 outside them or without modulator.
    float GetSdmDelayValue(int integrator, int channel);
    // Runs the modulator alone on the floats (at the DSD rate: without the low-pass or the
    // interpolation that the modulator's subclasses put in front) and returns its 1-bit
    // samples, as many as it was given (a multiple of 8). Without a
    // modulator it fills count / 8 bytes of every channel with the silence pattern 0x96 and
    // returns 0.
    unsigned ProcessSdm(const float* const* input, uint8_t* const* output, unsigned count);

    CSdm5thCIFB* GetModulator() const { return m_sdm.get(); }

protected:
    // Takes ownership of the chain's modulator (replacing and deleting any earlier one).
    void SetModulator(std::unique_ptr<CSdm5thCIFB> sdm) { m_sdm = std::move(sdm); }

    std::unique_ptr<CSdm5thCIFB> m_sdm;
};
