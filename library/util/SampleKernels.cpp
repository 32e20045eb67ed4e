#include "util/SampleKernels.h"

#include <bit>
#include <cstring>

#include "util/DsdUtil.h"

namespace sample_kernels {
namespace portable {

void ReverseEachByte(const uint8_t* src, uint8_t* dest, size_t n)
{
    // Eight bytes at a time by swapping nibbles, bit pairs and bits inside every byte, which
    // gives the table's entries without a lookup per byte; the tail goes through the table.
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t v;
        std::memcpy(&v, src + j, sizeof v);
        v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
        v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
        v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
        std::memcpy(dest + j, &v, sizeof v);
    }
    for (; j < n; ++j)
        dest[j] = CDsdUtil::m_aiDsdReverseTable[src[j]];
}

void Deinterleave2(const uint8_t* src, uint8_t* const* dest, size_t frames)
{
    uint8_t* d0 = dest[0];
    uint8_t* d1 = dest[1];
    for (size_t j = 0; j < frames; ++j) {
        d0[j] = src[2 * j];
        d1[j] = src[2 * j + 1];
    }
}

void Interleave2(const uint8_t* const* src, uint8_t* dest, size_t frames)
{
    const uint8_t* s0 = src[0];
    const uint8_t* s1 = src[1];
    for (size_t j = 0; j < frames; ++j) {
        dest[2 * j] = s0[j];
        dest[2 * j + 1] = s1[j];
    }
}

namespace {

template <bool BigEndian>
inline int32_t Unpack24Bytes(const uint8_t* p)
{
    return BigEndian ? int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8)
                     : int32_t(uint32_t(p[2]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 8);
}

}  // namespace

template <unsigned C, bool BigEndian>
void Unpack24(const uint8_t* stream, int32_t* const* dest, size_t frames)
{
    if (frames == 0)
        return;
    constexpr size_t kFrame = 3 * C;
    if constexpr (std::endian::native == std::endian::little) {
        // Each sample as one four-byte load that takes the neighbouring byte along and masks it
        // off: the byte before the sample (little-endian data) or after it (big-endian). The
        // one frame whose neighbour may lie outside the stream takes the byte path.
        const size_t first = BigEndian ? 0 : 1;
        const size_t end = BigEndian ? frames - 1 : frames;
        for (size_t i = first; i < end; ++i) {
            const uint8_t* frame = stream + i * kFrame;
            for (unsigned c = 0; c < C; ++c) {
                uint32_t w;
                std::memcpy(&w, frame + c * 3 - (BigEndian ? 0 : 1), sizeof w);
                if (BigEndian)
                    w = __builtin_bswap32(w);
                dest[c][i] = int32_t(w & 0xFFFFFF00u);
            }
        }
        const size_t edge = BigEndian ? frames - 1 : 0;
        for (unsigned c = 0; c < C; ++c)
            dest[c][edge] = Unpack24Bytes<BigEndian>(stream + edge * kFrame + c * 3);
    } else {
        for (size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < C; ++c)
                dest[c][i] = Unpack24Bytes<BigEndian>(stream + i * kFrame + c * 3);
    }
}

// SSE2 has no byte shuffle, so the compiler's own vectorising of the three-byte stride costs
// more than it gains; the vector versions of this loop are written by hand.
#if defined(__GNUC__) && !defined(__clang__)
#define TH_SCALAR_LOOP __attribute__((optimize("no-tree-vectorize")))
#else
#define TH_SCALAR_LOOP
#endif

template <unsigned C, bool BigEndian>
TH_SCALAR_LOOP void Pack24(const int32_t* const* src, uint8_t* stream, size_t frames, int32_t half)
{
    for (size_t i = 0; i < frames; ++i) {
        uint8_t* frame = stream + i * (3 * C);
        for (unsigned c = 0; c < C; ++c) {
            const int32_t v = src[c][i];
            const uint32_t r = uint32_t(v > INT32_MAX - half ? INT32_MAX : v + half);
            uint8_t* p = frame + 3 * c;
            p[BigEndian ? 2 : 0] = uint8_t(r >> 8);
            p[1] = uint8_t(r >> 16);
            p[BigEndian ? 0 : 2] = uint8_t(r >> 24);
        }
    }
}

template void Unpack24<1, false>(const uint8_t*, int32_t* const*, size_t);
template void Unpack24<1, true>(const uint8_t*, int32_t* const*, size_t);
template void Unpack24<2, false>(const uint8_t*, int32_t* const*, size_t);
template void Unpack24<2, true>(const uint8_t*, int32_t* const*, size_t);
template void Pack24<1, false>(const int32_t* const*, uint8_t*, size_t, int32_t);
template void Pack24<1, true>(const int32_t* const*, uint8_t*, size_t, int32_t);
template void Pack24<2, false>(const int32_t* const*, uint8_t*, size_t, int32_t);
template void Pack24<2, true>(const int32_t* const*, uint8_t*, size_t, int32_t);

void IntToFloat(const int32_t* src, float* dest, size_t n)
{
    // Rounding the integer to float and scaling by the exact power of two gives the same value
    // as scaling in double and rounding once, and keeps the loop in single precision.
    constexpr float kScale = 1.0f / 2147483648.0f;
    for (size_t j = 0; j < n; ++j)
        dest[j] = float(src[j]) * kScale;
}

void FloatToInt(const float* src, int32_t* dest, size_t n)
{
    constexpr double kMax = 2147483647.0;
    for (size_t j = 0; j < n; ++j) {
        double v = double(src[j]) * 2147483648.0;
        v = v > kMax ? kMax : v;
        v = v < -kMax ? -kMax : v;
        // NaN would make the conversion undefined; it becomes silence, not full scale.
        dest[j] = int32_t(v == v ? v : 0.0);
    }
}

}  // namespace portable

namespace {

const Kernels kPortable = {
    SimdLevel::Portable,
    portable::ReverseEachByte,
    portable::Deinterleave2,
    portable::Interleave2,
    {{portable::Unpack24<1, false>, portable::Unpack24<1, true>},
     {portable::Unpack24<2, false>, portable::Unpack24<2, true>}},
    {{portable::Pack24<1, false>, portable::Pack24<1, true>},
     {portable::Pack24<2, false>, portable::Pack24<2, true>}},
    portable::IntToFloat,
    portable::FloatToInt,
};

SimdLevel DetectLevel()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // GCC's check of AVX2 includes the operating system's saving of the wide registers.
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::Avx2;
    if (__builtin_cpu_supports("ssse3"))
        return SimdLevel::Ssse3;
#endif
    return SimdLevel::Portable;
}

}  // namespace

SimdLevel BestLevel()
{
    static const SimdLevel level = DetectLevel();
    return level;
}

const Kernels& KernelsOf(SimdLevel level)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (level) {
    case SimdLevel::Avx2: return Avx2Kernels();
    case SimdLevel::Ssse3: return Ssse3Kernels();
    case SimdLevel::Portable: break;
    }
#endif
    return kPortable;
}

const Kernels& Active()
{
    static const Kernels& kernels = KernelsOf(BestLevel());
    return kernels;
}

const char* LevelName(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Ssse3: return "ssse3";
    case SimdLevel::Portable: break;
    }
    return "portable";
}

}  // namespace sample_kernels
