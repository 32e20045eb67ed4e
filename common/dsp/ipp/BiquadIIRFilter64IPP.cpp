#include "BiquadIIRFilter64IPP.h"

#include <cfloat>
#include <cmath>

BiquadIIRFilter64IPP::BiquadIIRFilter64IPP(uint16_t channels, uint16_t biquads)
    : m_channels(channels), m_biquads(biquads)
{
    int size = 0;
    if (channels == 0 || biquads == 0 || ippsIIRGetStateSize_BiQuad_64f(biquads, &size) != ippStsNoErr)
        return;
    m_taps.assign(6u * biquads, 0.0);
    m_delay.assign(2u * biquads, 0.0);
    for (uint16_t q = 0; q < biquads; ++q)
        m_taps[6u * q] = m_taps[6u * q + 3] = 1.0;
    m_memory.assign(channels, nullptr);
    m_states.assign(channels, nullptr);
    for (uint16_t ch = 0; ch < channels; ++ch) {
        m_memory[ch] = ippsMalloc_8u(size);
        // A channel whose block could not be had stays without a state and is passed over.
        if (m_memory[ch] != nullptr)
            ippsIIRInit_BiQuad_64f(&m_states[ch], m_taps.data(), biquads, nullptr, m_memory[ch]);
    }
}

BiquadIIRFilter64IPP::~BiquadIIRFilter64IPP()
{
    for (Ipp8u* block : m_memory)
        ippsFree(block);
}

bool BiquadIIRFilter64IPP::SetupFilter(const BiquadFilterCoeffs* coeffs, bool reset)
{
    if (coeffs == nullptr || m_states.empty())
        return false;
    for (uint16_t q = 0; q < m_biquads; ++q) {
        const BiquadFilterCoeffs& c = coeffs[q];
        for (double v : {c.b0, c.b1, c.b2, c.a1, c.a2})
            if (!std::isfinite(v))
                return false;
    }
    for (uint16_t q = 0; q < m_biquads; ++q) {
        const BiquadFilterCoeffs& c = coeffs[q];
        double* t = &m_taps[6u * q];
        t[0] = c.b0;
        t[1] = c.b1;
        t[2] = c.b2;
        t[3] = 1.0;
        t[4] = c.a1;
        t[5] = c.a2;
    }
    for (size_t ch = 0; ch < m_states.size(); ++ch) {
        if (m_states[ch] == nullptr)
            continue;
        const Ipp64f* keep = nullptr;
        if (!reset && ippsIIRGetDlyLine_64f(m_states[ch], m_delay.data()) == ippStsNoErr)
            keep = m_delay.data();
        ippsIIRInit_BiQuad_64f(&m_states[ch], m_taps.data(), m_biquads, keep, m_memory[ch]);
    }
    return true;
}

void BiquadIIRFilter64IPP::Reset()
{
    for (IppsIIRState_64f* state : m_states)
        if (state != nullptr)
            ippsIIRSetDlyLine_64f(state, nullptr);
}

unsigned BiquadIIRFilter64IPP::Process(const double* const* in, double* const* out, unsigned count, bool antiDenormal)
{
    if (count == 0 || in == nullptr || out == nullptr)
        return count;
    constexpr unsigned kMaxCall = 1u << 30;  // the library counts in int
    for (size_t ch = 0; ch < m_channels; ++ch) {
        if (in[ch] == nullptr || out[ch] == nullptr)
            continue;
        if (ch >= m_states.size() || m_states[ch] == nullptr) {
            if (in[ch] != out[ch])
                ippsCopy_64f(in[ch], out[ch], int(count));
            continue;
        }
        for (unsigned done = 0; done < count;) {
            const unsigned n = count - done < kMaxCall ? count - done : kMaxCall;
            ippsIIR_64f(in[ch] + done, out[ch] + done, int(n), m_states[ch]);
            done += n;
        }
    }
    if (antiDenormal)
        AntiDenormalDelaylines();
    return count;
}

unsigned BiquadIIRFilter64IPP::Process(double* const* channels, unsigned count, bool antiDenormal)
{
    return Process(channels, channels, count, antiDenormal);
}

void BiquadIIRFilter64IPP::AntiDenormalDelaylines()
{
    for (IppsIIRState_64f* state : m_states) {
        if (state == nullptr || ippsIIRGetDlyLine_64f(state, m_delay.data()) != ippStsNoErr)
            continue;
        bool changed = false;
        for (double& v : m_delay) {
            if (v != 0.0 && std::fabs(double(float(v))) < DBL_MIN) {
                v = 0.0;
                changed = true;
            }
        }
        if (changed)
            ippsIIRSetDlyLine_64f(state, m_delay.data());
    }
}

bool BiquadIIRFilter64IPP::GetDelayLine(uint16_t channel, double* values) const
{
    if (values == nullptr || channel >= m_states.size() || m_states[channel] == nullptr)
        return false;
    return ippsIIRGetDlyLine_64f(m_states[channel], values) == ippStsNoErr;
}

bool BiquadIIRFilter64IPP::SetDelayLine(uint16_t channel, const double* values)
{
    if (values == nullptr || channel >= m_states.size() || m_states[channel] == nullptr)
        return false;
    return ippsIIRSetDlyLine_64f(m_states[channel], values) == ippStsNoErr;
}
