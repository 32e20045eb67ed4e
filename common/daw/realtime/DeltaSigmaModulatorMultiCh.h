#pragma once
#include "DeltaSigmaModulatorQuad.h"
#include "DirectDsdGenerator.h"
#include "DsdOutputControl.h"
#include "QuadChDspChAdjuster.h"

// The four-lane modulator for any channel count: one block per four channels. Channel
// operations act on lane channel mod 4 of block channel / 4; on the last channel, Reset,
// StartIntegratorClear and CancelIntegratorClear also act on the spare lanes of its block,
// which repeat that channel, so that those lanes stay identical to it.
class CDeltaSigmaModulatorMultiCh : public CDsdOutputControl {
public:
    explicit CDeltaSigmaModulatorMultiCh(unsigned channels);
    ~CDeltaSigmaModulatorMultiCh() override;

    bool IsDirectDsd(unsigned) override { return false; }
    bool IsMuted(unsigned) override { return false; }
    bool IsClipped(unsigned channel) override;
    int Process(float** input, unsigned char** output, int samples) override;
    int ProcessQuadBlock(float** input, unsigned char** output, int samples, unsigned first) override;
    void SetDsdSignalType(eDsdSignalType, unsigned) override {}
    // The modulator answers at once; 16 samples keep it level with the direct path.
    int GetDelayInputSamples() override { return CDirectDsdGenerator::kDelaySamples; }

    void Reset();
    void Reset(unsigned channel);
    void StartIntegratorClear(unsigned channel);
    void CancelIntegratorClear(unsigned channel);
    bool IsClearingIntegrator(unsigned channel) const;
    unsigned GetNumChannels() const { return m_adjuster.GetNumChannels(); }
    // Every block's path (tests and benchmarks).
    void UseVectorPath(bool on);
    // The block of a channel, or null beyond the channels (tests).
    CDeltaSigmaModulatorQuad* GetBlock(unsigned channel) const;

private:
    CQuadChDspChAdjuster m_adjuster;
};
