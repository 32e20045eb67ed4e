#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "QuadChDspBase.h"

// Fifth-order single-bit delta-sigma modulator for four lanes side by side: floats at the DSD
// rate in (the modulator's range is +-1), packed bits out, eight samples a byte, the first in
// the most significant bit. Its integrators are clamped (+-16, +-8, +-4, +-4, +-4) instead of
// diverging; IsClipped reports that clamping happened.
//
// The state of the four lanes lies interleaved (one row of four floats per quantity), so one
// step of all lanes is one four-wide vector operation per term. The vector path and the plain
// recursion (one lane after the other) compute the same single-precision operations in the same
// order and give identical bits and state; the vector path is the default.
//
// A lane's first integrator can be driven to rest (StartIntegratorClear): while any lane is
// clearing, every lane's input gets that lane's clear step added (0 for the others) and the
// peaks are not followed; a lane stops clearing at the end of the first byte after which its
// first integrator lies within 0.00125 of 0.
class CDeltaSigmaModulatorQuad : public CQuadChDspBase {
public:
    static constexpr float kClearStep = 0.00000762939453125f;  // 2^-17 per sample
    static constexpr float kClearThreshold = 0.00125f;

    CDeltaSigmaModulatorQuad();
    ~CDeltaSigmaModulatorQuad() override;

    // One block per four channels (none for 0 channels).
    static std::vector<std::unique_ptr<CDeltaSigmaModulatorQuad>> CreateMultipleInstances(unsigned channels);

    void Reset() override;
    void Reset(unsigned short lane) override;
    // input: four float lanes, output: four byte lanes; samples / 8 bytes per lane (the samples
    // of an unfinished byte are not used). Returns the samples made, a multiple of 8.
    int Process(void** input, void** output, int samples) override;

    void StartIntegratorClear(unsigned short lane);
    void CancelIntegratorClear(unsigned short lane);
    bool IsClearingIntegrator(unsigned short lane) const;
    // True when the lane clamped an integrator since the last call; its peaks start again.
    bool IsClipped(unsigned short lane);

    // Chooses the vector path (default) or the plain recursion, lane by lane.
    void UseVectorPath(bool on) { m_vectorPath = on; }
    // The lane's first integrator (tests).
    float GetFirstIntegrator(unsigned short lane) const;

private:
    struct alignas(16) State {
        float x1[4], x2[4], x3[4], x4[4], x5[4];
        float y[4];
        float pk4[4], pk8[4], pk16[4];
        float clear[4];
    };

    template <bool kClear>
    void ProcessScalar(const float* const* input, uint8_t* const* output, int bytes);
    template <bool kClear>
    void ProcessVector(const float* const* input, uint8_t* const* output, int bytes);

    State m_state;
    bool m_vectorPath = true;
};
