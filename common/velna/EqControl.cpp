/*
 * Filters audio in place through five stages of two biquads, running only the stages that hold a
 * band. A setter that changes a value stores it in the band's coefficient calculator; UpdateCoeffs
 * then gives the band a slot, keeps it or frees it, and SetCoeffs loads the result into the stage.
 * The slot tables need no lock because Process never reads them, while coefficients, active flags
 * and filter history do. CEqControl passes each gain to one equaliser per channel and skips them
 * all while every gain is 0.
 */
#include "EqControl.h"

#include <algorithm>

C10BandEqualizerDoublePrecision::C10BandEqualizerDoublePrecision()
{
    // -1 marks a band without a slot and a slot without a band; the tables mirror each other, so a
    // change to one needs the matching change in the other.
    m_bandSlot.fill(-1);
    m_slotBand.fill(-1);
}

C10BandEqualizerDoublePrecision::~C10BandEqualizerDoublePrecision() = default;

void C10BandEqualizerDoublePrecision::ResetBuffer()
{
    CCriticalSectionLocker guard(m_lock);
    for (auto& stage : m_stages)
        stage.ResetBuffer();
}

void C10BandEqualizerDoublePrecision::SetSampleRate(double rate)
{
    // The bands get their rate together, so band 0 answers for all ten.
    if (!m_bands[0] || rate == m_bands[0]->GetSampleRate())
        return;
    for (int band = 0; band < kBands; ++band) {
        m_bands[band]->SetSampleRate(rate);
        UpdateCoeffs(band, false);
    }
}

void C10BandEqualizerDoublePrecision::SetCutoffFrequency(double frequency, int band)
{
    if (!ValidBand(band) || frequency == m_bands[band]->GetCutoffFrequency())
        return;
    m_bands[band]->SetCutoffFrequency(frequency);
    UpdateCoeffs(band, false);
}

void C10BandEqualizerDoublePrecision::SetQ(double q, int band)
{
    if (!ValidBand(band) || q == m_bands[band]->GetQ())
        return;
    m_bands[band]->SetQ(q);
    UpdateCoeffs(band, false);
}

void C10BandEqualizerDoublePrecision::SetGaindB(double gaindB, int band)
{
    if (!ValidBand(band) || gaindB == m_bands[band]->GetGaindB())
        return;
    m_bands[band]->SetGaindB(gaindB);
    UpdateCoeffs(band, false);
}

void C10BandEqualizerDoublePrecision::SetBandType(CEqualizerCoefficient::eEQBandType type, int band)
{
    if (!ValidBand(band) || type == m_bands[band]->GetBandType())
        return;
    m_bands[band]->SetBandType(type);
    // A new type is a different filter, so the stage's history is cleared; gain, Q and frequency
    // changes keep it and let the sound run on.
    UpdateCoeffs(band, true);
}

void C10BandEqualizerDoublePrecision::SetShelvingType(CEqualizerCoefficient::eEQShelvingType type, int band)
{
    if (!ValidBand(band) || type == m_bands[band]->GetShelvingType())
        return;
    m_bands[band]->SetShelvingType(type);
    UpdateCoeffs(band, true);
}

int C10BandEqualizerDoublePrecision::Process(float* data, int n)
{
    if (data == nullptr || n <= 0)
        return n < 0 ? 0 : n;
    // Held for the whole block, so a stage's new coefficients take effect between blocks and a
    // setter may wait that long.
    CCriticalSectionLocker guard(m_lock);
    for (int s = 0; s < kStages; ++s)
        if (m_stageActive[s])
            m_stages[s].Process(data, unsigned(n));
    return n;
}

// Gives the band a slot or takes it away after a change to its calculator. Example: bands 3, 5 and
// 7 hold slots 0, 1 and 2, and band 3 goes flat: band 7 moves to slot 0, slot 2 empties and stage
// 1 stops, leaving one running stage instead of two.
void C10BandEqualizerDoublePrecision::UpdateCoeffs(int band, bool reset)
{
    const int slot = m_bandSlot[band];
    if (m_bands[band]->CanBypass()) {
        if (slot < 0)
            return;
        if (slot <= 1) {
            // A band that leaves one of the first two slots takes the band of slot 3, or else
            // of slot 2, into its place, so that stage 0 keeps working and stage 1 may rest.
            const int source = m_slotBand[3] >= 0 ? 3 : m_slotBand[2] >= 0 ? 2 : -1;
            if (source >= 0) {
                const int moved = m_slotBand[source];
                m_bandSlot[band] = -1;
                m_slotBand[source] = -1;
                // The source slot is already marked empty, so its stage can stop here; it still
                // gets the flat band's coefficients because the stage runs on when its other slot
                // is taken.
                SetCoeffs(band, source, reset);
                m_bandSlot[moved] = slot;
                m_slotBand[slot] = moved;
                SetCoeffs(moved, slot, reset);
                return;
            }
        }
        m_bandSlot[band] = -1;
        m_slotBand[slot] = -1;
        SetCoeffs(band, slot, reset);
        return;
    }
    int target = slot;
    if (target < 0) {
        // Ten slots for ten bands: a band without a slot is sure to find one.
        for (int s = 0; s < kBands && target < 0; ++s)
            if (m_slotBand[s] < 0)
                target = s;
        m_bandSlot[band] = target;
        m_slotBand[target] = band;
    }
    SetCoeffs(band, target, reset);
}

// Callers must update m_slotBand first, since wanted is read from it. Slot 5, for instance, is the
// second biquad of stage 2, which runs while slot 4 or 5 holds a band.
void C10BandEqualizerDoublePrecision::SetCoeffs(int band, int slot, bool reset)
{
    const CEqualizerCoefficient::EQCoefficients coeffs = m_bands[band]->GetCoefficients();
    const int stage = slot / 2;
    const bool wanted = m_slotBand[2 * stage] >= 0 || m_slotBand[2 * stage + 1] >= 0;
    CCriticalSectionLocker guard(m_lock);
    m_stages[stage].SetCoeffs(coeffs, slot % 2);
    if (wanted != m_stageActive[stage]) {
        m_stageActive[stage] = wanted;
        // Clearing on the way out keeps a stage that restarts later from beginning with the tail
        // of old audio.
        if (!wanted)
            m_stages[stage].ResetBuffer();
        else if (reset)
            m_stages[stage].ResetBuffer();
    } else if (reset) {
        m_stages[stage].ResetBuffer();
    }
}

C10BandEqualizerDoublePrecisionPcm::C10BandEqualizerDoublePrecisionPcm()
{
    for (auto& band : m_bands)
        band = std::make_unique<CEqualizerCoefficient>();
}

CEqControl::CEqControl(uint16_t channels) : m_channels(channels)
{
    for (uint16_t c = 0; c < channels; ++c) {
        auto eq = std::make_unique<C10BandEqualizerDoublePrecisionPcm>();
        for (int band = 0; band < kBands; ++band) {
            const bool shelf = band == 0 || band == kBands - 1;
            eq->SetBandType(shelf ? CEqualizerCoefficient::kEQBandShelving : CEqualizerCoefficient::kEQBandPeaking,
                            band);
            eq->SetShelvingType(band == kBands - 1 ? CEqualizerCoefficient::kEQShelvingHigh
                                                   : CEqualizerCoefficient::kEQShelvingLow,
                                band);
            // Bands 2 to 8 double from 125 Hz: band 5 gives 125 * 8 = 1000 Hz, band 8 gives 125 *
            // 64 = 8000 Hz.
            const double frequency = band == 0 ? 32.0 : band == 1 ? 64.0 : band == kBands - 1 ? 16000.0
                                                                        : 125.0 * double(1 << (band - 2));
            eq->SetCutoffFrequency(frequency, band);
            eq->SetQ(1.0, band);
            eq->SetGaindB(0.0, band);
        }
        m_equalizers.push_back(std::move(eq));
    }
    SetBypass();
}

CEqControl::~CEqControl() = default;

void CEqControl::SetBypass()
{
    // The stored gains are zeroed too, so earlier settings are lost, not suspended.
    m_bypass = true;
    m_gains.fill(0.0);
    for (auto& eq : m_equalizers)
        for (int band = 0; band < kBands; ++band)
            eq->SetGaindB(0.0, band);
}

void CEqControl::SetSampleRate(double rate)
{
    for (auto& eq : m_equalizers)
        eq->SetSampleRate(rate);
}

void CEqControl::SetGaindB(double gaindB, int band)
{
    if (unsigned(band) < unsigned(kBands)) {
        m_gains[band] = gaindB;
        for (auto& eq : m_equalizers)
            eq->SetGaindB(gaindB, band);
    }
    m_bypass = std::all_of(m_gains.begin(), m_gains.end(), [](double g) { return g == 0.0; });
}

float CEqControl::GetGaindB(int band) const
{
    return unsigned(band) < unsigned(kBands) ? float(m_gains[band]) : 0.0f;
}

uint32_t CEqControl::Process(float* const* data, uint32_t n)
{
    if (m_bypass || data == nullptr)
        return n;
    for (uint16_t c = 0; c < m_channels; ++c)
        if (data[c] != nullptr)
            m_equalizers[c]->Process(data[c], int(n));
    return n;
}
