#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Sdm5thCIFB.h"
#include "Sdm5thCIFBDsp.h"
#include "SwitchedDsdOutputQuad.h"

namespace Velna {

// The recording application's modulator: the shared modulator's interface in front of one
// CSdm5thCIFBDsp kernel per group of four channels (the last group smaller), each choosing its
// dither per channel. Channel c is lane c mod 4 of kernel c / 4. The shared modulator's own
// loop is not used (it is made for no channel); every call goes to the kernels.
class CSdm5thCIFB : public ::CSdm5thCIFB {
public:
    // Throws std::invalid_argument for fewer than one channel.
    explicit CSdm5thCIFB(int channels);
    ~CSdm5thCIFB() override;

    // Kernel k modulates channels 4k ... 4k + 3; returns the last kernel's count.
    int Process(const float* const* input, uint8_t* const* output, int count) override;
    void Reset() override;
    void ResetSdm();
    void EnableDither(bool on);
    float GetPeakLeveldB(int channel);
    float GetDelayValue(int stage, int channel) const;
    // Asks the kernels in order; stops at the first that reports a clip.
    bool IsClipped();
    int GetNumChannels() const { return m_channels; }
    size_t GetNumKernels() const { return m_kernels.size(); }
    const CSdm5thCIFBDsp& GetKernel(size_t k) const { return *m_kernels[k]; }

private:
    int m_channels;
    std::vector<std::unique_ptr<CSdm5thCIFBDsp>> m_kernels;
};

// The re-modulation path of the switched DSD output through this modulator (the output
// stage's remodulator for a block of up to four lanes).
class CSdmRemodulator : public CDsdRemodulator {
public:
    explicit CSdmRemodulator(unsigned lanes) : m_front(int(lanes)) {}
    int Process(const float* const* input, uint8_t* const* output, int samples) override
    {
        return m_front.Process(input, output, samples);
    }
    void Reset() override { m_front.Reset(); }
    bool IsClipped() override { return m_front.IsClipped(); }
    const CSdm5thCIFB& GetFront() const { return m_front; }

    // The factory the switched output takes.
    static std::unique_ptr<CDsdRemodulator> Create(unsigned lanes) { return std::make_unique<CSdmRemodulator>(lanes); }

private:
    CSdm5thCIFB m_front;
};

}  // namespace Velna
