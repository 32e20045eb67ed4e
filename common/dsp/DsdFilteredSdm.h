#pragma once
#include <vector>

#include "DsdFilter.h"
#include "SampleBuffer.h"
#include "Sdm5thCIFB.h"

// The modulator behind a linear-phase low-pass at the DSD rate: re-modulates a DSD signal
// turned into floats (a rate change down to 2.8224 MHz, or DSD output with processing).
class CDsdFilteredSdm : public CSdm5thCIFB {
public:
    explicit CDsdFilteredSdm(int numChannels);
    ~CDsdFilteredSdm() override;

    int Process(const float* const* input, uint8_t* const* output, int count) override;
    void Reset() override;
    int GetDelayOffsetInputSamples() const override;
    double GetSignalDelayOutputSamples() const override;

    void SetDsdFilterSideLobeAttenuation(double dB);
    void SetDsdFilterCoeffs(int taps, int sampleRate, int cutoffHz, double gaindB);

private:
    static constexpr uint32_t kWorkSamples = 4096;

    mutable CDsdFilter m_filter;  // its delay query is not const
    CSimpleBufferPcm m_work;
    std::vector<float*> m_in;
    std::vector<float*> m_workOut;
    std::vector<uint8_t*> m_out;
};
