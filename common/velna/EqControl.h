#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "2BandEqualizerDoublePrecision.h"
#include "EqualizerCoefficient.h"
#include "util/CriticalSection.h"

// Ten bands over one channel that run only the bands that are not flat: a band that shapes
// the signal takes the lowest free of ten slots, and slots 2s and 2s + 1 are the two biquads
// of stage s; a stage without a band is skipped. Setters run on the message thread, Process on
// the converter's; a stage's coefficients and its active flag change together under the lock.
class C10BandEqualizerDoublePrecision {
public:
    static constexpr int kBands = 10;
    static constexpr int kStages = 5;

    C10BandEqualizerDoublePrecision();
    virtual ~C10BandEqualizerDoublePrecision();
    virtual void ResetBuffer();

    void SetSampleRate(double rate);
    void SetCutoffFrequency(double frequency, int band);
    void SetQ(double q, int band);
    void SetGaindB(double gaindB, int band);
    void SetBandType(CEqualizerCoefficient::eEQBandType type, int band);
    void SetShelvingType(CEqualizerCoefficient::eEQShelvingType type, int band);
    int Process(float* data, int n);

    int GetBandSlot(int band) const { return m_bandSlot[band]; }
    int GetSlotBand(int slot) const { return m_slotBand[slot]; }
    bool IsStageActive(int stage) const { return m_stageActive[stage]; }
    const CEqualizerCoefficient& GetBand(int band) const { return *m_bands[band]; }

protected:
    std::array<std::unique_ptr<CEqualizerCoefficient>, kBands> m_bands;

private:
    static bool ValidBand(int band) { return unsigned(band) < unsigned(kBands); }
    void UpdateCoeffs(int band, bool reset);
    void SetCoeffs(int band, int slot, bool reset);

    std::array<int, kBands> m_bandSlot;
    std::array<int, kBands> m_slotBand;
    std::array<C2BandEqualizerDoublePrecision, kStages> m_stages;
    std::array<bool, kStages> m_stageActive{};
    CCriticalSection m_lock;
};

// The ten-band equaliser with its ten coefficient calculators at their defaults.
class C10BandEqualizerDoublePrecisionPcm : public C10BandEqualizerDoublePrecision {
public:
    C10BandEqualizerDoublePrecisionPcm();
};

// The graphic equaliser of the recording application's level chain, one ten-band equaliser per
// channel: a low shelf at 32 Hz, peaking bands at 64, 125, 250 … 8000 Hz (Q 1) and a high shelf
// at 16 kHz. Bypassed while every gain is 0 dB.
class CEqControl {
public:
    static constexpr int kBands = C10BandEqualizerDoublePrecision::kBands;

    explicit CEqControl(uint16_t channels);
    virtual ~CEqControl();

    void SetBypass();
    void SetSampleRate(double rate);
    // Stores and applies the gain of band 0 … 9; whatever the band, bypass is then recomputed.
    void SetGaindB(double gaindB, int band);
    float GetGaindB(int band) const;
    bool IsBypassed() const { return m_bypass; }
    uint32_t Process(float* const* data, uint32_t n);
    C10BandEqualizerDoublePrecisionPcm& GetEqualizer(uint16_t channel) { return *m_equalizers[channel]; }

private:
    std::vector<std::unique_ptr<C10BandEqualizerDoublePrecisionPcm>> m_equalizers;
    std::array<double, kBands> m_gains{};
    uint16_t m_channels;
    bool m_bypass = true;
};
