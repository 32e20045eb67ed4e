// The SSSE3 and AVX2 versions of the sample kernels. The build targets the x86-64 baseline;
// these functions carry GCC target attributes and run only after SampleKernels.cpp has found
// the instructions on the processor. Nothing in this file may be an inline function shared
// with other files (the linker could pick this file's copy, compiled for the wider
// instructions, for everyone), so every helper is file-local.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <array>
#include <climits>
#include <cstring>

#include "util/SampleKernels.h"

#define TH_SSSE3 __attribute__((target("ssse3")))
#define TH_AVX2 __attribute__((target("avx2")))

namespace sample_kernels {
namespace {

// ---- byte shuffle masks of the 24-bit layouts, built by the compiler ----

using Mask = std::array<int8_t, 16>;
constexpr int8_t kZero = -128;  // a shuffle index with the top bit set gives a zero byte

// Gathers channel c of four frames of C-channel 24-bit samples, from the 16 bytes that start
// at byte `window` of the frames, into four left-justified 32-bit integers; bytes outside the
// window give zero, so two windows combine by OR.
constexpr Mask UnpackMask(unsigned C, unsigned c, unsigned window, bool bigEndian)
{
    Mask m{};
    for (unsigned i = 0; i < 4; ++i)
        for (unsigned b = 0; b < 4; ++b) {
            int index = kZero;
            if (b > 0) {
                const unsigned k = bigEndian ? 3 - b : b - 1;  // the sample's byte in the file
                const unsigned pos = 3 * C * i + 3 * c + k;
                if (pos >= window && pos < window + 16)
                    index = int(pos - window);
            }
            m[4 * i + b] = int8_t(index);
        }
    return m;
}

// Places the top three bytes of four 32-bit integers of channel c into bytes
// [window, window + 16) of four C-channel 24-bit frames; other bytes are zero.
constexpr Mask PackMask(unsigned C, unsigned c, unsigned window, bool bigEndian)
{
    Mask m{};
    for (unsigned q = 0; q < 16; ++q) {
        const unsigned pos = window + q;
        int index = kZero;
        if (pos < 12 * C && (pos % (3 * C)) / 3 == c) {
            const unsigned i = pos / (3 * C);
            const unsigned k = pos % 3;
            index = int(4 * i + (bigEndian ? 3 - k : k + 1));
        }
        m[q] = int8_t(index);
    }
    return m;
}

template <unsigned C, unsigned c, unsigned window, bool BigEndian>
alignas(16) constexpr Mask kUnpack = UnpackMask(C, c, window, BigEndian);
template <unsigned C, unsigned c, unsigned window, bool BigEndian>
alignas(16) constexpr Mask kPack = PackMask(C, c, window, BigEndian);

// Stereo DSD: the even bytes of 16, then the odd ones.
alignas(16) constexpr Mask kEvenOdd = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15};
// Bit reversal in two nibble lookups: a low nibble n becomes reverse(n) << 4, a high one
// reverse(n).
alignas(16) constexpr Mask kReverseLow = {0x00, -0x80, 0x40, -0x40, 0x20, -0x60, 0x60, -0x20,
                                          0x10, -0x70, 0x50, -0x30, 0x30, -0x50, 0x70, -0x10};
alignas(16) constexpr Mask kReverseHigh = {0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE,
                                           0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF};

// ---- loads and stores ----

TH_SSSE3 inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
TH_SSSE3 inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
TH_SSSE3 inline void Store8(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }
TH_SSSE3 inline __m128i LoadMask(const Mask& m) { return Load(m.data()); }

TH_AVX2 inline __m256i Load256(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
TH_AVX2 inline void Store256(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// Two 16-byte loads as the two lanes of one vector.
TH_AVX2 inline __m256i LoadLanes(const void* low, const void* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(low)), Load(high), 1);
}
TH_AVX2 inline __m256i LoadMask256(const Mask& m) { return _mm256_broadcastsi128_si256(Load(m.data())); }

// Channel pointers moved on by j samples, for the portable tail.
template <unsigned C, class T>
struct Moved {
    T* p[2];
    Moved(T* const* base, size_t j)
    {
        for (unsigned c = 0; c < C; ++c)
            p[c] = base[c] + j;
    }
};

// ---- DSD bytes ----

TH_SSSE3 void ReverseSsse3(const uint8_t* src, uint8_t* dest, size_t n)
{
    const __m128i low = LoadMask(kReverseLow), high = LoadMask(kReverseHigh);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m128i v = Load(src + j);
        Store(dest + j, _mm_or_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                                     _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble))));
    }
    portable::ReverseEachByte(src + j, dest + j, n - j);
}

TH_AVX2 void ReverseAvx2(const uint8_t* src, uint8_t* dest, size_t n)
{
    const __m256i low = LoadMask256(kReverseLow), high = LoadMask256(kReverseHigh);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 64 <= n; j += 64) {
        const __m256i v0 = Load256(src + j), v1 = Load256(src + j + 32);
        const __m256i r0 = _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v0, nibble)),
                                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v0, 4), nibble)));
        const __m256i r1 = _mm256_or_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v1, nibble)),
                                           _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v1, 4), nibble)));
        Store256(dest + j, r0);
        Store256(dest + j + 32, r1);
    }
    ReverseSsse3(src + j, dest + j, n - j);
}

TH_SSSE3 void Deinterleave2Ssse3(const uint8_t* src, uint8_t* const* dest, size_t frames)
{
    const __m128i evenOdd = LoadMask(kEvenOdd);
    size_t j = 0;
    for (; j + 16 <= frames; j += 16) {
        const __m128i a = _mm_shuffle_epi8(Load(src + 2 * j), evenOdd);       // L0-7 R0-7
        const __m128i b = _mm_shuffle_epi8(Load(src + 2 * j + 16), evenOdd);  // L8-15 R8-15
        Store(dest[0] + j, _mm_unpacklo_epi64(a, b));
        Store(dest[1] + j, _mm_unpackhi_epi64(a, b));
    }
    const Moved<2, uint8_t> rest(dest, j);
    portable::Deinterleave2(src + 2 * j, rest.p, frames - j);
}

TH_AVX2 void Deinterleave2Avx2(const uint8_t* src, uint8_t* const* dest, size_t frames)
{
    const __m256i evenOdd = LoadMask256(kEvenOdd);
    size_t j = 0;
    for (; j + 32 <= frames; j += 32) {
        // Per lane: eight left bytes, then eight right ones.
        const __m256i a = _mm256_shuffle_epi8(Load256(src + 2 * j), evenOdd);       // frames 0-7 | 8-15
        const __m256i b = _mm256_shuffle_epi8(Load256(src + 2 * j + 32), evenOdd);  // 16-23 | 24-31
        // Quadwords [a0 b0 a1 b1] into frame order [a0 a1 b0 b1].
        const __m256i left = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
        const __m256i right = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);
        Store256(dest[0] + j, left);
        Store256(dest[1] + j, right);
    }
    const Moved<2, uint8_t> rest(dest, j);
    Deinterleave2Ssse3(src + 2 * j, rest.p, frames - j);
}

TH_SSSE3 void Interleave2Ssse3(const uint8_t* const* src, uint8_t* dest, size_t frames)
{
    size_t j = 0;
    for (; j + 16 <= frames; j += 16) {
        const __m128i l = Load(src[0] + j), r = Load(src[1] + j);
        Store(dest + 2 * j, _mm_unpacklo_epi8(l, r));
        Store(dest + 2 * j + 16, _mm_unpackhi_epi8(l, r));
    }
    const Moved<2, const uint8_t> rest(src, j);
    portable::Interleave2(rest.p, dest + 2 * j, frames - j);
}

TH_AVX2 void Interleave2Avx2(const uint8_t* const* src, uint8_t* dest, size_t frames)
{
    size_t j = 0;
    for (; j + 32 <= frames; j += 32) {
        const __m256i l = Load256(src[0] + j), r = Load256(src[1] + j);
        const __m256i lo = _mm256_unpacklo_epi8(l, r);  // frames 0-7 | 16-23
        const __m256i hi = _mm256_unpackhi_epi8(l, r);  // frames 8-15 | 24-31
        Store256(dest + 2 * j, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store256(dest + 2 * j + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    const Moved<2, const uint8_t> rest(src, j);
    Interleave2Ssse3(rest.p, dest + 2 * j, frames - j);
}

// ---- 24-bit PCM ----

template <bool BigEndian>
TH_SSSE3 void Unpack24MonoSsse3(const uint8_t* s, int32_t* const* dest, size_t frames)
{
    const __m128i m = LoadMask(kUnpack<1, 0, 0, BigEndian>);
    int32_t* d = dest[0];
    size_t j = 0;
    for (; j + 6 <= frames; j += 4)  // a 16-byte load over 12 bytes of samples
        Store(d + j, _mm_shuffle_epi8(Load(s + 3 * j), m));
    const Moved<1, int32_t> rest(dest, j);
    portable::Unpack24<1, BigEndian>(s + 3 * j, rest.p, frames - j);
}

template <bool BigEndian>
TH_AVX2 void Unpack24MonoAvx2(const uint8_t* s, int32_t* const* dest, size_t frames)
{
    const __m256i m = LoadMask256(kUnpack<1, 0, 0, BigEndian>);
    int32_t* d = dest[0];
    size_t j = 0;
    for (; j + 10 <= frames; j += 8)  // loads at bytes 0 and 12 reach byte 28
        Store256(d + j, _mm256_shuffle_epi8(LoadLanes(s + 3 * j, s + 3 * j + 12), m));
    const Moved<1, int32_t> rest(dest, j);
    Unpack24MonoSsse3<BigEndian>(s + 3 * j, rest.p, frames - j);
}

template <bool BigEndian>
TH_SSSE3 void Unpack24StereoSsse3(const uint8_t* s, int32_t* const* dest, size_t frames)
{
    const __m128i l0 = LoadMask(kUnpack<2, 0, 0, BigEndian>), l8 = LoadMask(kUnpack<2, 0, 8, BigEndian>);
    const __m128i r0 = LoadMask(kUnpack<2, 1, 0, BigEndian>), r8 = LoadMask(kUnpack<2, 1, 8, BigEndian>);
    size_t j = 0;
    for (; j + 4 <= frames; j += 4) {  // four frames are 24 bytes: windows at 0 and 8
        const __m128i a = Load(s + 6 * j), b = Load(s + 6 * j + 8);
        Store(dest[0] + j, _mm_or_si128(_mm_shuffle_epi8(a, l0), _mm_shuffle_epi8(b, l8)));
        Store(dest[1] + j, _mm_or_si128(_mm_shuffle_epi8(a, r0), _mm_shuffle_epi8(b, r8)));
    }
    const Moved<2, int32_t> rest(dest, j);
    portable::Unpack24<2, BigEndian>(s + 6 * j, rest.p, frames - j);
}

template <bool BigEndian>
TH_AVX2 void Unpack24StereoAvx2(const uint8_t* s, int32_t* const* dest, size_t frames)
{
    const __m256i l0 = LoadMask256(kUnpack<2, 0, 0, BigEndian>), l8 = LoadMask256(kUnpack<2, 0, 8, BigEndian>);
    const __m256i r0 = LoadMask256(kUnpack<2, 1, 0, BigEndian>), r8 = LoadMask256(kUnpack<2, 1, 8, BigEndian>);
    size_t j = 0;
    for (; j + 8 <= frames; j += 8) {  // frames 0-3 in the low lanes, 4-7 in the high ones
        const uint8_t* p = s + 6 * j;
        const __m256i a = LoadLanes(p, p + 24), b = LoadLanes(p + 8, p + 32);
        Store256(dest[0] + j, _mm256_or_si256(_mm256_shuffle_epi8(a, l0), _mm256_shuffle_epi8(b, l8)));
        Store256(dest[1] + j, _mm256_or_si256(_mm256_shuffle_epi8(a, r0), _mm256_shuffle_epi8(b, r8)));
    }
    const Moved<2, int32_t> rest(dest, j);
    Unpack24StereoSsse3<BigEndian>(s + 6 * j, rest.p, frames - j);
}

// v + half, saturated at INT32_MAX: values above INT32_MAX - half would wrap.
TH_SSSE3 inline __m128i RoundSsse3(__m128i v, __m128i half, __m128i limit)
{
    const __m128i over = _mm_cmpgt_epi32(v, limit);
    return _mm_or_si128(_mm_andnot_si128(over, _mm_add_epi32(v, half)),
                        _mm_and_si128(over, _mm_set1_epi32(INT32_MAX)));
}

TH_AVX2 inline __m256i RoundAvx2(__m256i v, __m256i half, __m256i limit)
{
    return _mm256_add_epi32(_mm256_min_epi32(v, limit), half);
}

template <bool BigEndian>
TH_SSSE3 void Pack24MonoSsse3(const int32_t* const* src, uint8_t* out, size_t frames, int32_t half)
{
    const __m128i m = LoadMask(kPack<1, 0, 0, BigEndian>);
    const __m128i h = _mm_set1_epi32(half), limit = _mm_set1_epi32(INT32_MAX - half);
    const int32_t* s = src[0];
    size_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const __m128i packed = _mm_shuffle_epi8(RoundSsse3(Load(s + j), h, limit), m);  // 12 bytes
        Store8(out + 3 * j, packed);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(out + 3 * j + 8, &last, 4);
    }
    const Moved<1, const int32_t> rest(src, j);
    portable::Pack24<1, BigEndian>(rest.p, out + 3 * j, frames - j, half);
}

template <bool BigEndian>
TH_AVX2 void Pack24MonoAvx2(const int32_t* const* src, uint8_t* out, size_t frames, int32_t half)
{
    const __m256i m = LoadMask256(kPack<1, 0, 0, BigEndian>);
    const __m256i h = _mm256_set1_epi32(half), limit = _mm256_set1_epi32(INT32_MAX - half);
    const __m256i compact = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);  // 12 + 12 bytes together
    const int32_t* s = src[0];
    size_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const __m256i lanes = _mm256_shuffle_epi8(RoundAvx2(Load256(s + j), h, limit), m);
        const __m256i packed = _mm256_permutevar8x32_epi32(lanes, compact);  // 24 bytes
        Store(out + 3 * j, _mm256_castsi256_si128(packed));
        Store8(out + 3 * j + 16, _mm256_extracti128_si256(packed, 1));
    }
    const Moved<1, const int32_t> rest(src, j);
    Pack24MonoSsse3<BigEndian>(rest.p, out + 3 * j, frames - j, half);
}

template <bool BigEndian>
TH_SSSE3 void Pack24StereoSsse3(const int32_t* const* src, uint8_t* out, size_t frames, int32_t half)
{
    const __m128i l0 = LoadMask(kPack<2, 0, 0, BigEndian>), l16 = LoadMask(kPack<2, 0, 16, BigEndian>);
    const __m128i r0 = LoadMask(kPack<2, 1, 0, BigEndian>), r16 = LoadMask(kPack<2, 1, 16, BigEndian>);
    const __m128i h = _mm_set1_epi32(half), limit = _mm_set1_epi32(INT32_MAX - half);
    size_t j = 0;
    for (; j + 4 <= frames; j += 4) {  // four frames: bytes 0-15, then 16-23
        const __m128i l = RoundSsse3(Load(src[0] + j), h, limit);
        const __m128i r = RoundSsse3(Load(src[1] + j), h, limit);
        Store(out + 6 * j, _mm_or_si128(_mm_shuffle_epi8(l, l0), _mm_shuffle_epi8(r, r0)));
        Store8(out + 6 * j + 16, _mm_or_si128(_mm_shuffle_epi8(l, l16), _mm_shuffle_epi8(r, r16)));
    }
    const Moved<2, const int32_t> rest(src, j);
    portable::Pack24<2, BigEndian>(rest.p, out + 6 * j, frames - j, half);
}

template <bool BigEndian>
TH_AVX2 void Pack24StereoAvx2(const int32_t* const* src, uint8_t* out, size_t frames, int32_t half)
{
    const __m256i l0 = LoadMask256(kPack<2, 0, 0, BigEndian>), l16 = LoadMask256(kPack<2, 0, 16, BigEndian>);
    const __m256i r0 = LoadMask256(kPack<2, 1, 0, BigEndian>), r16 = LoadMask256(kPack<2, 1, 16, BigEndian>);
    const __m256i h = _mm256_set1_epi32(half), limit = _mm256_set1_epi32(INT32_MAX - half);
    size_t j = 0;
    for (; j + 8 <= frames; j += 8) {  // each lane packs four frames into 16 + 8 bytes
        const __m256i l = RoundAvx2(Load256(src[0] + j), h, limit);
        const __m256i r = RoundAvx2(Load256(src[1] + j), h, limit);
        const __m256i head = _mm256_or_si256(_mm256_shuffle_epi8(l, l0), _mm256_shuffle_epi8(r, r0));
        const __m256i tail = _mm256_or_si256(_mm256_shuffle_epi8(l, l16), _mm256_shuffle_epi8(r, r16));
        uint8_t* p = out + 6 * j;
        Store(p, _mm256_castsi256_si128(head));
        Store8(p + 16, _mm256_castsi256_si128(tail));
        Store(p + 24, _mm256_extracti128_si256(head, 1));
        Store8(p + 40, _mm256_extracti128_si256(tail, 1));
    }
    const Moved<2, const int32_t> rest(src, j);
    Pack24StereoSsse3<BigEndian>(rest.p, out + 6 * j, frames - j, half);
}

// ---- integers and floats ----

constexpr float kToFloat = 1.0f / 2147483648.0f;
constexpr float kTwo31 = 2147483648.0f;

TH_SSSE3 void IntToFloatSsse3(const int32_t* src, float* dest, size_t n)
{
    const __m128 scale = _mm_set1_ps(kToFloat);
    size_t j = 0;
    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps(dest + j, _mm_mul_ps(_mm_cvtepi32_ps(Load(src + j)), scale));
    portable::IntToFloat(src + j, dest + j, n - j);
}

TH_AVX2 void IntToFloatAvx2(const int32_t* src, float* dest, size_t n)
{
    const __m256 scale = _mm256_set1_ps(kToFloat);
    size_t j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps(dest + j, _mm256_mul_ps(_mm256_cvtepi32_ps(Load256(src + j)), scale));
    IntToFloatSsse3(src + j, dest + j, n - j);
}

// In single precision: x 2^31 is exact (a power of two), and every product strictly inside
// (-2^31, 2^31) truncates to the same integer as the product in double; products at or beyond
// the limits take the limits, NaN takes 0.
TH_SSSE3 void FloatToIntSsse3(const float* src, int32_t* dest, size_t n)
{
    const __m128 scale = _mm_set1_ps(kTwo31), top = _mm_set1_ps(kTwo31), bottom = _mm_set1_ps(-kTwo31);
    const __m128i max = _mm_set1_epi32(INT32_MAX), min = _mm_set1_epi32(-INT32_MAX);
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        const __m128 y = _mm_mul_ps(_mm_loadu_ps(src + j), scale);
        const __m128i high = _mm_castps_si128(_mm_cmpge_ps(y, top));
        const __m128i low = _mm_castps_si128(_mm_cmple_ps(y, bottom));
        const __m128i number = _mm_castps_si128(_mm_cmpord_ps(y, y));
        __m128i v = _mm_cvttps_epi32(y);
        v = _mm_or_si128(_mm_andnot_si128(high, v), _mm_and_si128(high, max));
        v = _mm_or_si128(_mm_andnot_si128(low, v), _mm_and_si128(low, min));
        Store(dest + j, _mm_and_si128(v, number));
    }
    portable::FloatToInt(src + j, dest + j, n - j);
}

TH_AVX2 void FloatToIntAvx2(const float* src, int32_t* dest, size_t n)
{
    const __m256 scale = _mm256_set1_ps(kTwo31), top = _mm256_set1_ps(kTwo31), bottom = _mm256_set1_ps(-kTwo31);
    const __m256i max = _mm256_set1_epi32(INT32_MAX), min = _mm256_set1_epi32(-INT32_MAX);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(src + j), scale);
        __m256i v = _mm256_cvttps_epi32(y);
        v = _mm256_blendv_epi8(v, max, _mm256_castps_si256(_mm256_cmp_ps(y, top, _CMP_GE_OQ)));
        v = _mm256_blendv_epi8(v, min, _mm256_castps_si256(_mm256_cmp_ps(y, bottom, _CMP_LE_OQ)));
        v = _mm256_and_si256(v, _mm256_castps_si256(_mm256_cmp_ps(y, y, _CMP_ORD_Q)));
        Store256(dest + j, v);
    }
    FloatToIntSsse3(src + j, dest + j, n - j);
}

const Kernels kSsse3 = {
    SimdLevel::Ssse3,
    ReverseSsse3,
    Deinterleave2Ssse3,
    Interleave2Ssse3,
    {{Unpack24MonoSsse3<false>, Unpack24MonoSsse3<true>}, {Unpack24StereoSsse3<false>, Unpack24StereoSsse3<true>}},
    {{Pack24MonoSsse3<false>, Pack24MonoSsse3<true>}, {Pack24StereoSsse3<false>, Pack24StereoSsse3<true>}},
    IntToFloatSsse3,
    FloatToIntSsse3,
};

const Kernels kAvx2 = {
    SimdLevel::Avx2,
    ReverseAvx2,
    Deinterleave2Avx2,
    Interleave2Avx2,
    {{Unpack24MonoAvx2<false>, Unpack24MonoAvx2<true>}, {Unpack24StereoAvx2<false>, Unpack24StereoAvx2<true>}},
    {{Pack24MonoAvx2<false>, Pack24MonoAvx2<true>}, {Pack24StereoAvx2<false>, Pack24StereoAvx2<true>}},
    IntToFloatAvx2,
    FloatToIntAvx2,
};

}  // namespace

const Kernels& Ssse3Kernels() { return kSsse3; }
const Kernels& Avx2Kernels() { return kAvx2; }

}  // namespace sample_kernels

#endif
