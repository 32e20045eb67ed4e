#include "util/DsdUtil.h"

#include <cstring>

#include "util/SampleKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Start, in bits, of the longest run of bits on which a and the other stream agree. Bit index
// k counts from the first byte's most significant bit. A run counts only when a differing bit
// ends it, and a later run must be strictly longer to win, so ties keep the earlier run. 0 when
// the streams never differ or never agree.
template <class OtherByte>
uint64_t FindSwitchPoint(const uint8_t* a, OtherByte other, uint32_t length)
{
    uint64_t run = 0;
    uint64_t longest = 0;
    uint64_t longestEnd = 0;
    for (uint32_t j = 0; j < length; ++j) {
        const unsigned x = unsigned(a[j] ^ other(j));
        if (x == 0) {
            run += 8;
            continue;
        }
        for (unsigned k = 0; k < 8; ++k) {
            if (x & (0x80u >> k)) {
                if (run > longest) {
                    longest = run;
                    longestEnd = uint64_t(j) * 8 + k;
                }
                run = 0;
            } else {
                ++run;
            }
        }
    }
    return longestEnd - longest;
}

// Writes a up to bit s and the other stream from it; s lies inside the block.
template <class OtherByte>
void WriteSwitched(uint8_t* out, const uint8_t* a, OtherByte other, uint32_t length, uint64_t s)
{
    const uint32_t whole = uint32_t(s / 8);
    const unsigned rest = unsigned(s % 8);
    if (whole > 0)
        std::memmove(out, a, whole);
    uint32_t j = whole;
    if (rest != 0) {
        const uint8_t mask = CDsdUtil::m_aiDsdBitSectionTable[rest];
        out[j] = uint8_t((a[j] & mask) | (other(j) & uint8_t(~mask)));
        ++j;
    }
    for (; j < length; ++j)
        out[j] = other(j);
}

}  // namespace

uint32_t CDsdUtil::InterleavedToNonInterleaved(const uint8_t* interleaved, uint8_t* const* dest,
                                               uint32_t length, uint16_t channels,
                                               uint32_t destOffset)
{
    if (channels == 0 || length == 0 || interleaved == nullptr || dest == nullptr)
        return length;
    if (channels == 1) {
        if (dest[0] != nullptr)
            std::memmove(dest[0] + destOffset, interleaved, length);
        return length;
    }
    if (channels == 2 && dest[0] != nullptr && dest[1] != nullptr) {
        uint8_t* const d[2] = {dest[0] + destOffset, dest[1] + destOffset};
        sample_kernels::Active().deinterleave2(interleaved, d, length);
        return length;
    }
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr)
            continue;
        uint8_t* d = dest[c] + destOffset;
        const uint8_t* s = interleaved + c;
        for (uint32_t j = 0; j < length; ++j)
            d[j] = s[size_t(j) * channels];
    }
    return length;
}

uint32_t CDsdUtil::NonInterleavedToInterleaved(const uint8_t* const* src, uint8_t* interleaved,
                                               uint32_t length, uint16_t channels,
                                               uint32_t srcOffset)
{
    if (channels == 0 || length == 0 || src == nullptr || interleaved == nullptr)
        return length;
    if (channels == 2 && src[0] != nullptr && src[1] != nullptr) {
        const uint8_t* const s[2] = {src[0] + srcOffset, src[1] + srcOffset};
        sample_kernels::Active().interleave2(s, interleaved, length);
        return length;
    }
    for (uint16_t c = 0; c < channels; ++c) {
        uint8_t* d = interleaved + c;
        if (src[c] == nullptr) {
            // Nothing to read: the channel's place in the frame gets silence, not stale bytes.
            for (uint32_t j = 0; j < length; ++j)
                d[size_t(j) * channels] = kSilence96;
            continue;
        }
        const uint8_t* s = src[c] + srcOffset;
        for (uint32_t j = 0; j < length; ++j)
            d[size_t(j) * channels] = s[j];
    }
    return length;
}

uint32_t CDsdUtil::ReverseEachByte(const uint8_t* src, uint8_t* dest, uint32_t length,
                                   uint32_t srcOffset, uint32_t destOffset)
{
    if (length == 0 || src == nullptr || dest == nullptr)
        return length;
    sample_kernels::Active().reverseEachByte(src + srcOffset, dest + destOffset, length);
    return length;
}

uint32_t CDsdUtil::FillSilence(uint8_t* const* arrays, uint32_t length, uint16_t channels,
                               uint32_t offset, bool flag)
{
    if (channels == 0 || length == 0 || arrays == nullptr)
        return length;
    for (uint16_t c = 0; c < channels; ++c)
        if (arrays[c] != nullptr)
            std::memset(arrays[c] + offset, SilenceByte(flag), length);
    return length;
}

uint32_t CDsdUtil::Copy(const uint8_t* const* src, uint8_t* const* dest, uint32_t length,
                        uint16_t channels, uint32_t srcOffset, uint32_t destOffset)
{
    if (channels == 0 || length == 0 || src == nullptr || dest == nullptr)
        return length;
    for (uint16_t c = 0; c < channels; ++c)
        if (dest[c] != nullptr && src[c] != nullptr)
            std::memmove(dest[c] + destOffset, src[c] + srcOffset, length);
    return length;
}

uint32_t CDsdUtil::ByteToFloatSamples(const uint8_t* const* dsd, float* const* dest,
                                      uint32_t length, uint16_t channels, uint32_t destOffset)
{
    if (channels == 0 || length == 0 || dsd == nullptr || dest == nullptr)
        return length;
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr || dsd[c] == nullptr)
            continue;
        const uint8_t* s = dsd[c];
        float* d = dest[c] + destOffset;
        // From the last byte to the first: the floats of byte j cover bytes 32 j to 32 j + 31
        // of the destination, so in-place expansion never overwrites a byte not yet read.
        for (uint32_t j = length; j-- > 0;) {
            const uint8_t byte = s[j];
            std::memcpy(d + size_t(j) * 8, m_afBitToFloatTable[byte].data(), 8 * sizeof(float));
        }
    }
    return length;
}

uint32_t CDsdUtil::Quantize(const float* const* src, uint8_t* const* dest, uint32_t length,
                            uint16_t channels)
{
    if (channels == 0 || length == 0 || src == nullptr || dest == nullptr)
        return length;
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr || src[c] == nullptr)
            continue;
        const float* s = src[c];
        uint8_t* d = dest[c];
        // Byte j is written after its eight floats are read, and lies at or before them, so
        // packing in place (bytes over the start of the floats) is safe.
        for (uint32_t j = 0; j < length; ++j) {
            const float* f = s + size_t(j) * 8;
#if defined(__SSE2__)
            // Sign bits of samples 0..7 in bits 0..7; the earliest sample belongs in bit 7.
            const unsigned signs = unsigned(_mm_movemask_ps(_mm_loadu_ps(f))) |
                                   (unsigned(_mm_movemask_ps(_mm_loadu_ps(f + 4))) << 4);
#else
            unsigned signs = 0;
            for (unsigned k = 0; k < 8; ++k) {
                uint32_t u;
                std::memcpy(&u, f + k, sizeof u);
                signs |= (u >> 31) << k;
            }
#endif
            d[j] = m_aiDsdReverseTable[~signs & 0xFFu];
        }
    }
    return length;
}

uint32_t CDsdUtil::SwitchAtLongestMatch(const uint8_t* const* a, const uint8_t* const* b,
                                        uint8_t* const* out, uint32_t length, uint16_t channels,
                                        uint32_t offsetA, uint32_t offsetB, uint32_t outOffset)
{
    if (channels == 0 || a == nullptr || b == nullptr || out == nullptr)
        return length;
    for (uint16_t c = 0; c < channels; ++c) {
        if (out[c] == nullptr || a[c] == nullptr || b[c] == nullptr)
            continue;
        const uint8_t* sa = a[c] + offsetA;
        const uint8_t* sb = b[c] + offsetB;
        uint8_t* o = out[c] + outOffset;
        if (length == 0) {
            o[0] = sb[0];
            continue;
        }
        auto other = [sb](uint32_t j) { return sb[j]; };
        WriteSwitched(o, sa, other, length, FindSwitchPoint(sa, other, length));
    }
    return length;
}

uint32_t CDsdUtil::SwitchToSilentPattern(const uint8_t* const* src, uint8_t* const* out,
                                         uint32_t length, uint16_t channels, uint32_t srcOffset,
                                         uint32_t outOffset, bool flag)
{
    if (channels == 0 || src == nullptr || out == nullptr)
        return 0;
    const uint8_t pattern = SilenceByte(flag);
    auto other = [pattern](uint32_t) { return pattern; };
    uint32_t signalBytes = 0;
    for (uint16_t c = 0; c < channels; ++c) {
        if (out[c] == nullptr)
            continue;
        uint8_t* o = out[c] + outOffset;
        if (length == 0) {
            o[0] = pattern;
            continue;
        }
        if (src[c] == nullptr) {
            // Nothing to fade from: the channel is silence throughout.
            std::memset(o, pattern, length);
            continue;
        }
        const uint8_t* s = src[c] + srcOffset;
        const uint64_t point = FindSwitchPoint(s, other, length);
        WriteSwitched(o, s, other, length, point);
        const uint32_t bytes = uint32_t((point + 7) / 8);
        if (bytes > signalBytes)
            signalBytes = bytes;
    }
    return length == 0 ? 0 : signalBytes;
}
