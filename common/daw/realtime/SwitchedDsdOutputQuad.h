#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "DeltaSigmaModulatorMultiCh.h"
#include "DirectDsdGenerator.h"
#include "DsdOutputControl.h"
#include "DsdParallelBufferSwitch.h"
#include "QuadChDspBase.h"

// Up to four channels of the switched DSD output. Each lane runs its direct path and the
// re-modulation path side by side into its two rings and feeds the device from the selected
// one; the modulator lanes run only while some lane needs them (unity-gain direct playback
// runs no modulator at all), the direct path only while a lane is on it or changing.
//
// The input first passes a history of 4096 samples (the switch delay): a signal type set for a
// block acts on the output while the samples entering the rings are still those held from
// earlier blocks, so a change of path begins 4096 samples before the block that asked for it,
// and the rings' 512-byte look-ahead adds the room for the match. The output lags the input by
// 4096 + 4096 + 16 samples.
// A modulator that takes the place of the block's own four-lane one, for a build whose own
// modulator must make the re-modulated bits. It runs the block's lanes as its channels. It has
// no integrator clear: a lane going back to the direct path switches at the best match at once.
// Process must neither allocate nor wait.
class CDsdRemodulator {
public:
    virtual ~CDsdRemodulator() = default;
    virtual int Process(const float* const* input, uint8_t* const* output, int samples) = 0;
    virtual void Reset() = 0;
    // A clip of any lane since the last call.
    virtual bool IsClipped() = 0;
};
// Makes the modulator of a block of `lanes` lanes (1 to 4).
using DsdRemodulatorFactory = std::function<std::unique_ptr<CDsdRemodulator>(unsigned lanes)>;

class CSwitchedDsdOutputQuad : public CQuadChDspBase {
public:
    static constexpr int kSwitchDelaySamples = 4096;

    // lanes: 1 to 4 (0 is taken as 1, more as 4).
    // remodulator: null for the block's own modulator.
    explicit CSwitchedDsdOutputQuad(unsigned lanes, std::unique_ptr<CDsdRemodulator> remodulator = nullptr);
    ~CSwitchedDsdOutputQuad() override;

    void SetDsdSignalType(eDsdSignalType type, unsigned lane);
    bool IsDirectDsd(unsigned lane) const;
    bool IsMuted(unsigned lane) const;
    // With a remodulator of its own, a clip of any lane of the block.
    bool IsClipped(unsigned lane);

    void Reset() override;
    void Reset(unsigned short lane) override;
    // input: float lanes, output: byte lanes; samples / 8 bytes per lane (a multiple of 8
    // samples is used). Returns the samples made.
    int Process(void** input, void** output, int samples) override;

    unsigned GetNumLanes() const { return m_lanes; }
    // The lane's switch (tests).
    const CDsdParallelBufferSwitch& GetSwitch(unsigned lane) const { return m_switch[lane < m_lanes ? lane : 0]; }
    CDeltaSigmaModulatorMultiCh& GetModulator() { return m_modulator; }

private:
    void ResetLane(unsigned lane);
    void ResetModulatorLane(unsigned lane);
    bool IsClearingIntegrator(unsigned lane);
    int ProcessSwitching(const float* const* input, uint8_t* const* output, int samples);

    unsigned m_lanes;
    CDirectDsdGenerator m_generator[kLanes];
    CDsdParallelBufferSwitch m_switch[kLanes];
    float m_history[kLanes][kSwitchDelaySamples];
    CDeltaSigmaModulatorMultiCh m_modulator;
    std::unique_ptr<CDsdRemodulator> m_remodulator;
};
