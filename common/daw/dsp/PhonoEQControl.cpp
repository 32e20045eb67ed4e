#include "PhonoEQControl.h"

#include <thread>

CPhonoEQControl::CPhonoEQControl(uint16_t channels) : m_channels(channels)
{
    std::lock_guard<std::mutex> lock(m_setterLock);
    Recalculate();
}

CPhonoEQControl::~CPhonoEQControl() { delete m_current.load(); }

int CPhonoEQControl::CurveBandType(int phonoEQType)
{
    if (phonoEQType == 1 || phonoEQType == 2)
        return CEqualizerCoefficient::kEQBandPhonoRIAA;
    if (phonoEQType >= 3 && phonoEQType <= 9)
        return phonoEQType + 2;  // 3 NAB -> 5 ... 9 POSTWAR78 -> 11
    return -1;
}

bool CPhonoEQControl::SetSampleRate(unsigned sampleRate)
{
    if (sampleRate == 0)
        return false;
    std::lock_guard<std::mutex> lock(m_setterLock);
    if (sampleRate != m_sampleRate) {
        m_sampleRate = sampleRate;
        Recalculate();
    }
    return true;
}

void CPhonoEQControl::SetPhonoEQType(int phonoEQType)
{
    std::lock_guard<std::mutex> lock(m_setterLock);
    if (phonoEQType != m_type) {
        m_type = phonoEQType;
        Recalculate();
    }
}

int CPhonoEQControl::GetPhonoEQType() const
{
    std::lock_guard<std::mutex> lock(m_setterLock);
    return m_type;
}

unsigned CPhonoEQControl::GetSampleRate() const
{
    std::lock_guard<std::mutex> lock(m_setterLock);
    return m_sampleRate;
}

void CPhonoEQControl::Recalculate()
{
    auto fresh = std::make_unique<EqualizerSet>();
    fresh->type = m_type;
    const int curve = CurveBandType(m_type);
    for (uint16_t ch = 0; ch < m_channels; ++ch) {
        auto eq = std::make_unique<CPhonoEqualizer>();
        eq->SetSampleRate(m_sampleRate);
        if (curve >= 0)
            eq->SetBandType(curve, 0);
        if (UsesDcCut(m_type))
            eq->SetBandType(CEqualizerCoefficient::kEQBandDcCut, 1);
        fresh->channels.push_back(std::move(eq));
    }
    ++m_builds;
    // Publish the complete set, then free the old one once no Process holds it: a Process
    // that started before the exchange finishes with the old set, every later one sees the
    // new set.
    EqualizerSet* old = m_current.exchange(fresh.release());
    while (old != nullptr && m_inUse.load() == old)
        std::this_thread::yield();
    delete old;
}

const CPhonoEqualizer* CPhonoEQControl::GetEqualizer(uint16_t channel) const
{
    const EqualizerSet* set = m_current.load();
    return set != nullptr && channel < set->channels.size() ? set->channels[channel].get() : nullptr;
}

unsigned CPhonoEQControl::Process(float* const* channels, unsigned count)
{
    // Announce the set before using it and check that it is still the published one, so a
    // setter that replaced it in between never frees it under us.
    EqualizerSet* set = m_current.load();
    for (;;) {
        m_inUse.store(set);
        EqualizerSet* again = m_current.load();
        if (again == set)
            break;
        set = again;
    }
    if (set->type != 0 && channels != nullptr)
        for (size_t ch = 0; ch < set->channels.size(); ++ch)
            set->channels[ch]->Process(channels[ch], count);
    m_inUse.store(nullptr);
    return count;
}
