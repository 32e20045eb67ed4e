#pragma once
// Helpers of the delta-sigma modulators that run four channels side by side in SSE2 lanes and
// must give the bits of their plain loops: the shared dither generator jumped ahead, and the
// packing of four lanes' comparison results into four output bytes.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sdm_lanes {

constexpr uint32_t kGenMultiplier = 196314165u;
constexpr uint32_t kGenIncrement = 907633515u;
constexpr uint32_t kGenSeed = 22222u;

// The generator's state after `steps` more steps, by composing the affine step with itself.
inline uint32_t JumpGenerator(uint32_t state, uint64_t steps)
{
    uint32_t mul = 1, add = 0;                                   // accumulated map s -> mul s + add
    uint32_t stepMul = kGenMultiplier, stepAdd = kGenIncrement;  // the step applied 2^i times
    while (steps != 0) {
        if (steps & 1) {
            mul = stepMul * mul;
            add = stepMul * add + stepAdd;
        }
        stepAdd = stepMul * stepAdd + stepAdd;
        stepMul = stepMul * stepMul;
        steps >>= 1;
    }
    return mul * state + add;
}

// Lane mask of the four comparison results -> bit 8c set for lane c.
constexpr uint32_t kSpread[16] = {
    0x00000000, 0x00000001, 0x00000100, 0x00000101, 0x00010000, 0x00010001, 0x00010100, 0x00010101,
    0x01000000, 0x01000001, 0x01000100, 0x01000101, 0x01010000, 0x01010001, 0x01010100, 0x01010101};

#if defined(__SSE2__)
// The low 32 bits of the four lane products (SSE2 has no 32-bit multiply).
inline __m128i MulLo32(__m128i a, __m128i b)
{
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
#endif

}  // namespace sdm_lanes
