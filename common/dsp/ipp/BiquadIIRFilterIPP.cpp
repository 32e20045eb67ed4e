#include "BiquadIIRFilterIPP.h"

#include <cmath>

BiquadIIRFilterIPP::BiquadIIRFilterIPP(uint16_t channels, uint16_t sections)
    : m_channels(channels), m_sections(sections)
{
    int size = 0;
    if (channels == 0 || sections == 0 || ippsIIRGetStateSize64f_BiQuad_32f(sections, &size) != ippStsNoErr)
        return;
    m_memory.assign(channels, nullptr);
    m_states.assign(channels, nullptr);
    for (auto& block : m_memory)
        block = ippsMalloc_8u(size);
    std::vector<Ipp64f> flat(6u * sections, 0.0);
    for (uint16_t q = 0; q < sections; ++q)
        flat[6u * q] = flat[6u * q + 3] = 1.0;
    Load(flat);
}

BiquadIIRFilterIPP::~BiquadIIRFilterIPP()
{
    for (Ipp8u* block : m_memory)
        ippsFree(block);
}

bool BiquadIIRFilterIPP::Load(const std::vector<Ipp64f>& taps)
{
    for (size_t ch = 0; ch < m_memory.size(); ++ch) {
        // A channel whose block could not be had stays without a state and is passed over.
        if (m_memory[ch] == nullptr)
            continue;
        if (ippsIIRInit64f_BiQuad_32f(&m_states[ch], taps.data(), m_sections, nullptr, m_memory[ch]) != ippStsNoErr)
            return false;
    }
    return true;
}

bool BiquadIIRFilterIPP::SetupFilter(const BiquadFilterCoeffs* coeffs)
{
    if (coeffs == nullptr || m_memory.empty())
        return false;
    std::vector<Ipp64f> taps;
    taps.reserve(6u * m_sections);
    for (uint16_t q = 0; q < m_sections; ++q) {
        const BiquadFilterCoeffs& c = coeffs[q];
        for (double v : {c.b0, c.b1, c.b2, c.a1, c.a2})
            if (!std::isfinite(v))
                return false;
        taps.insert(taps.end(), {c.b0, c.b1, c.b2, 1.0, c.a1, c.a2});
    }
    return Load(taps);
}

void BiquadIIRFilterIPP::Reset()
{
    for (IppsIIRState64f_32f* state : m_states)
        if (state != nullptr)
            ippsIIRSetDlyLine64f_32f(state, nullptr);
}

unsigned BiquadIIRFilterIPP::Process(float* const* channels, unsigned count)
{
    if (count == 0 || channels == nullptr)
        return count;
    constexpr unsigned kMaxCall = 1u << 30;  // the library counts in int
    for (size_t ch = 0; ch < m_states.size(); ++ch) {
        if (m_states[ch] == nullptr || channels[ch] == nullptr)
            continue;
        for (unsigned done = 0; done < count;) {
            const unsigned n = count - done < kMaxCall ? count - done : kMaxCall;
            ippsIIR64f_32f_I(channels[ch] + done, int(n), m_states[ch]);
            done += n;
        }
    }
    return count;
}
