#pragma once
#include "DsdOutputControl.h"
#include "QuadChDspChAdjuster.h"
#include "SwitchedDsdOutputQuad.h"

// The switched DSD output of every channel: one four-lane block per four channels (the last
// one for the remaining 1 to 3). Unity-gain direct playback stays bit-exact; every change of
// path is made click-free at a byte where the two bit streams agree longest.
// Not thread-safe: the audio thread and the control thread share it under the player's lock.
class CSwitchedDsdOutputMultiCh : public CDsdOutputControl {
public:
    // remodulators: when given, makes each block's re-modulator in place of the shared
    // four-lane one (a build with a modulator of its own); the direct path is the same.
    explicit CSwitchedDsdOutputMultiCh(unsigned channels, const DsdRemodulatorFactory& remodulators = {});
    ~CSwitchedDsdOutputMultiCh() override;

    bool IsDirectDsd(unsigned channel) override;
    bool IsMuted(unsigned channel) override;
    bool IsClipped(unsigned channel) override;
    int Process(float** input, unsigned char** output, int samples) override;
    int ProcessQuadBlock(float** input, unsigned char** output, int samples, unsigned first) override;
    void SetDsdSignalType(eDsdSignalType type, unsigned channel) override;
    int GetDelayInputSamples() override;

    void Reset();
    void Reset(unsigned channel);
    unsigned GetNumChannels() const { return m_adjuster.GetNumChannels(); }
    // The block of a channel, or null beyond the channels (tests).
    CSwitchedDsdOutputQuad* GetBlock(unsigned channel) const;

private:
    CQuadChDspChAdjuster m_adjuster;
};
