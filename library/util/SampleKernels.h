#pragma once
#include <cstddef>
#include <cstdint>

// The inner loops of CDsdUtil and CPcmUtil that every file read and write runs through, in one
// portable version and in SSSE3 and AVX2 versions. The version is chosen once, by what the
// processor has; every version gives the same bytes as the portable one for every length and
// alignment (the vector loops hand their last partial vector to the portable loop).
//
// Each kernel works on one flat run or on one mono or stereo block whose channel pointers the
// caller has already offset and checked for null. Nothing here allocates, locks or calls the
// system.
namespace sample_kernels {

enum class SimdLevel { Portable = 0, Ssse3 = 1, Avx2 = 2 };

// 24-bit samples: channel pointers of a mono (1) or stereo (2) block.
using Unpack24Fn = void (*)(const uint8_t* stream, int32_t* const* dest, size_t frames);
// half: half of the container's least significant step, added before the top three bytes
// are kept (the value saturates instead of wrapping).
using Pack24Fn = void (*)(const int32_t* const* src, uint8_t* stream, size_t frames, int32_t half);

struct Kernels {
    SimdLevel level;
    // dest[j] = src[j] with its bit order reversed.
    void (*reverseEachByte)(const uint8_t* src, uint8_t* dest, size_t n);
    // Stereo DSD bytes: dest[c][j] = src[2 j + c], and back.
    void (*deinterleave2)(const uint8_t* src, uint8_t* const* dest, size_t frames);
    void (*interleave2)(const uint8_t* const* src, uint8_t* dest, size_t frames);
    // Indexed [channels - 1][big-endian]: 24-bit interleaved bytes to left-justified integers
    // and back, rounded to nearest (ties up) and saturated.
    Unpack24Fn unpack24[2][2];
    Pack24Fn pack24[2][2];
    // float = integer x 2^-31.
    void (*intToFloat)(const int32_t* src, float* dest, size_t n);
    // integer = float x 2^31 limited to +-2147483647 and truncated; NaN gives 0.
    void (*floatToInt)(const float* src, int32_t* dest, size_t n);
};

// The best level this processor runs, found once.
SimdLevel BestLevel();
// The kernels of one level (for tests and benchmarks: the level must be at most BestLevel()).
const Kernels& KernelsOf(SimdLevel level);
// The kernels of BestLevel(), the ones CDsdUtil and CPcmUtil call.
const Kernels& Active();
const char* LevelName(SimdLevel level);

// The portable loops, which the vector versions also use for their tails.
namespace portable {
void ReverseEachByte(const uint8_t* src, uint8_t* dest, size_t n);
void Deinterleave2(const uint8_t* src, uint8_t* const* dest, size_t frames);
void Interleave2(const uint8_t* const* src, uint8_t* dest, size_t frames);
template <unsigned C, bool BigEndian>
void Unpack24(const uint8_t* stream, int32_t* const* dest, size_t frames);
template <unsigned C, bool BigEndian>
void Pack24(const int32_t* const* src, uint8_t* stream, size_t frames, int32_t half);
void IntToFloat(const int32_t* src, float* dest, size_t n);
void FloatToInt(const float* src, int32_t* dest, size_t n);
}  // namespace portable

const Kernels& Ssse3Kernels();
const Kernels& Avx2Kernels();

}  // namespace sample_kernels
