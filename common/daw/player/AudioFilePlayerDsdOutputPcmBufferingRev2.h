#pragma once
#include "AudioFilePlayerDsdOutputBuffering.h"
#include "LinearInterpolation.h"
#include "ResamplingFilters.h"

// PCM songs on a DSD device. The reader thread resamples the song to 352800 Hz (6 dB down, so
// that the modulator keeps its headroom) into the ring in PCM mode; the audio thread
// interpolates the ring linearly by 8, 16 or 32 up to the device's rate.
//
// Song rates of neither the 44.1 kHz nor the 48 kHz family are resampled by their
// gcd-reduced ratio while that stays small (at most 1024 phases); other rates are refused
// (CanConvert false).
class CAudioFilePlayerDsdOutputPcmBufferingRev2 : public CAudioFilePlayerDsdOutputBufferingBase {
public:
    static constexpr uint32_t kRingRate = 352800;
    static constexpr uint32_t kBlockFrames = 4096;
    static constexpr uint32_t kRingReadFrames = 0x4000;
    static constexpr uint32_t kMaxPhases = 1024;

    // The resampler's design for a song rate.
    struct Design {
        bool valid = false;
        uint32_t up = 0, down = 0;  // L / M
        uint32_t referenceRate = 0;
        uint32_t cutoff = 0;
        uint32_t taps = 0;
    };
    static Design DesignFor(uint32_t songRate);

    explicit CAudioFilePlayerDsdOutputPcmBufferingRev2(CRingBufferUnit* ring);
    ~CAudioFilePlayerDsdOutputPcmBufferingRev2() override;

    void Reset() override;
    double GetDelayOffsetSeconds() override;
    bool IsDsdFilterProcessed() override { return true; }
    uint32_t WriteToBuffer() override;
    uint32_t ReadFromBuffer(float* const* output, uint32_t samples) override;
    void SetupConverter() override;
    bool CanConvert() const override { return m_design.valid; }
    uint32_t GetRingBufferSampleRate() const { return kRingRate; }

    const Design& GetDesign() const { return m_design; }
    int GetInterpolationRate() const { return m_interpolation.GetOversamplingRate(); }

protected:
    void OnPlayerInputChanged() override;

private:
    CSimpleBufferPcm m_ringRead;
    std::unique_ptr<CSimpleBufferPcm> m_fileRead;
    CSimpleBufferPcm m_converted;
    CLinearInterpolation m_interpolation;
    CFsConverter m_resampler;
    double m_readRatio = 2822400.0 / kRingRate;
    Design m_design;
};
