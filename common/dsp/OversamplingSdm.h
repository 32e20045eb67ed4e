#pragma once
#include <vector>

#include "LinearInterpolation.h"
#include "SampleBuffer.h"
#include "Sdm5thCIFB.h"

// The modulator behind a linear interpolator: PCM at 1/factor of the DSD rate in, DSD out.
// Used at the end of the PCM-to-DSD converter chains.
class COversamplingSdm : public CSdm5thCIFB {
public:
    explicit COversamplingSdm(int numChannels);
    ~COversamplingSdm() override;

    // Returns the bits written per channel, about count x factor.
    int Process(const float* const* input, uint8_t* const* output, int count) override;
    void Reset() override;
    int GetDelayOffsetInputSamples() const override { return 16 / m_interpolation.GetOversamplingRate(); }
    int GetOversamplingRate() const override { return m_interpolation.GetOversamplingRate(); }
    // The interpolation puts each output a whole input sample (factor bits) behind its input.
    double GetSignalDelayOutputSamples() const override
    {
        return kLoopDelay + double(m_interpolation.GetOversamplingRate());
    }

    // 1 to 32 (above 32: 32); a factor below 1 is refused.
    void SetOversamplingRate(int factor);

private:
    static constexpr uint32_t kWorkSamples = 4096;

    CLinearInterpolation m_interpolation;
    CSimpleBufferPcm m_work;
    std::vector<const float*> m_in;
    std::vector<uint8_t*> m_out;
    std::vector<float*> m_workOut;
};
