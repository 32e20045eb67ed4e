#include "InvertControl.h"

#include <cstring>

unsigned CInvertControl::Process(unsigned char** dsd, unsigned samples)
{
    if (!m_enabled || dsd == nullptr)
        return samples;
    const unsigned bytes = samples / 8;
    for (uint16_t ch = 0; ch < m_channels; ++ch) {
        unsigned char* p = dsd[ch];
        if (p != nullptr)
            for (unsigned i = 0; i < bytes; ++i)
                p[i] = static_cast<unsigned char>(~p[i]);
    }
    return bytes * 8;
}

unsigned CInvertControl::Process(float** pcm, unsigned samples)
{
    if (!m_enabled || pcm == nullptr)
        return samples;
    for (uint16_t ch = 0; ch < m_channels; ++ch) {
        float* p = pcm[ch];
        if (p == nullptr)
            continue;
        for (unsigned i = 0; i < samples; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &p[i], sizeof bits);
            bits ^= 0x80000000u;
            std::memcpy(&p[i], &bits, sizeof bits);
        }
    }
    return samples;
}

unsigned CInvertControl::Process(int** pcm, unsigned samples)
{
    if (!m_enabled || pcm == nullptr)
        return samples;
    for (uint16_t ch = 0; ch < m_channels; ++ch) {
        int* p = pcm[ch];
        if (p != nullptr)
            for (unsigned i = 0; i < samples; ++i)
                p[i] = ~p[i];
    }
    return samples;
}
