/*
 * Delays the packed sign bits by two bytes through m_hold: Process writes the held pair first,
 * packs the block behind it, and keeps the block's last two bytes for the next call.
 */
#include "DirectDsdGenerator.h"

#include <cstring>

#include <emmintrin.h>

namespace {
// The four comparison results of movemask (first float in bit 0) with the first in bit 3.
constexpr uint8_t kReverse4[16] = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};
constexpr uint8_t kSilence = 0x96;
}  // namespace

void CDirectDsdGenerator::SetMute(bool mute)
{
    if (mute == m_muted)
        return;
    m_muted = mute;
    // Both edges refill the pair, so the first two bytes after unmuting are silence and not bits
    // from before the mute.
    m_hold[0] = m_hold[1] = kSilence;
}

void CDirectDsdGenerator::Reset()
{
    m_muted = false;
    m_hold[0] = m_hold[1] = kSilence;
}

void CDirectDsdGenerator::Pack(const float* input, uint8_t* output, unsigned bytes)
{
    // Compared with >= 0 rather than read from the sign bit, so that -0.0 counts as 0.
    const __m128 zero = _mm_setzero_ps();
    for (unsigned j = 0; j < bytes; ++j) {
        const int high = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(input + 8 * j), zero));
        const int low = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(input + 8 * j + 4), zero));
        // If only the first float of a group is 0 or positive, movemask gives 1 and the table 8,
        // the group's top bit.
        output[j] = uint8_t(kReverse4[high] << 4 | kReverse4[low]);
    }
}

void CDirectDsdGenerator::Process(const float* input, uint8_t* output, unsigned samples)
{
    const unsigned bytes = samples / 8;
    if (bytes == 0 || output == nullptr)
        return;
    if (m_muted || input == nullptr) {
        std::memset(output, kSilence, bytes);
        return;
    }
    // A single byte shifts the pair by one; the path below would write output[1] and wrap bytes -
    // 2.
    if (bytes == 1) {
        output[0] = m_hold[0];
        m_hold[0] = m_hold[1];
        Pack(input, &m_hold[1], 1);
        return;
    }
    output[0] = m_hold[0];
    output[1] = m_hold[1];
    Pack(input, output + 2, bytes - 2);
    Pack(input + 8 * (bytes - 2), m_hold, 2);
}
