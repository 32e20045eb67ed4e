#pragma once
#include <array>
#include <cstdint>

// Builders of the constant tables, evaluated by the compiler.
namespace dsd_tables {

inline constexpr std::array<uint8_t, 256> MakeReverseTable()
{
    std::array<uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; ++k)
            if (b & (1u << k))
                r |= 0x80u >> k;
        t[b] = uint8_t(r);
    }
    return t;
}

inline constexpr std::array<std::array<float, 8>, 256> MakeBitToFloatTable()
{
    std::array<std::array<float, 8>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k)
            t[b][k] = (b & (0x80u >> k)) ? 1.0f : -1.0f;
    return t;
}

inline constexpr std::array<float, 256> MakeByteSumTable()
{
    std::array<float, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        int sum = 0;
        for (unsigned k = 0; k < 8; ++k)
            sum += (b & (1u << k)) ? 1 : -1;
        t[b] = float(sum);
    }
    return t;
}

}  // namespace dsd_tables

// 1-bit DSD sample blocks: interleaving, bit reversal, silence, conversion to and from float
// samples and click-free switching between two streams or from a stream to silence.
//
// Eight samples per byte, the earliest in the most significant bit; bit 1 is +1, bit 0 is -1.
// A block is an array of per-channel byte pointers, a length in bytes per channel and a channel
// count; offsets are in bytes (floats for float buffers). Every writing operation skips a
// channel whose destination pointer is null. Silence is the repeated byte 0x69 (flag true) or
// 0x96 (flag false).
//
// Static members only. The tables are built at compile time; nothing here allocates, locks or
// calls the system, so every operation may run on the real-time audio threads. Every operation
// returns the length it processed unless another result is named; 0 channels return at once.
class CDsdUtil {
public:
    static constexpr uint8_t kSilence69 = 0x69;
    static constexpr uint8_t kSilence96 = 0x96;

    // Entry b is b with its bit order reversed.
    static constexpr std::array<uint8_t, 256> m_aiDsdReverseTable = dsd_tables::MakeReverseTable();
    // Row b holds the eight samples of byte b, most significant bit first, as +1.0 / -1.0.
    alignas(32) static constexpr std::array<std::array<float, 8>, 256> m_afBitToFloatTable =
        dsd_tables::MakeBitToFloatTable();
    // Entry b is the sum of row b of m_afBitToFloatTable (-8 for 0x00, 0 for 0x69 and 0x96).
    static constexpr std::array<float, 256> m_afByteSumTable = dsd_tables::MakeByteSumTable();
    // Entry k keeps the k most significant bits of a byte.
    static constexpr std::array<uint8_t, 8> m_aiDsdBitSectionTable = {
        0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

    static constexpr uint8_t SilenceByte(bool flag) { return flag ? kSilence69 : kSilence96; }

    // dest[c][offset + j] = interleaved[j * channels + c].
    static uint32_t InterleavedToNonInterleaved(const uint8_t* interleaved, uint8_t* const* dest,
                                                uint32_t length, uint16_t channels,
                                                uint32_t destOffset);
    // interleaved[j * channels + c] = src[c][offset + j]. A null source channel gives silence
    // (0x96) in its place.
    static uint32_t NonInterleavedToInterleaved(const uint8_t* const* src, uint8_t* interleaved,
                                                uint32_t length, uint16_t channels,
                                                uint32_t srcOffset);
    // Bit-reverses every byte of one flat array.
    static uint32_t ReverseEachByte(const uint8_t* src, uint8_t* dest, uint32_t length,
                                    uint32_t srcOffset, uint32_t destOffset);
    static uint32_t FillSilence(uint8_t* const* arrays, uint32_t length, uint16_t channels,
                                uint32_t offset, bool flag);
    // Copies each channel's range; source and destination ranges may overlap.
    static uint32_t Copy(const uint8_t* const* src, uint8_t* const* dest, uint32_t length,
                         uint16_t channels, uint32_t srcOffset, uint32_t destOffset);

    // Writes the 8 floats of each byte at dest[c] + destOffset + 8 j. The bytes may lie at the
    // start of the memory that receives the floats (they are expanded from the last one).
    static uint32_t ByteToFloatSamples(const uint8_t* const* dsd, float* const* dest,
                                       uint32_t length, uint16_t channels, uint32_t destOffset);
    // Packs 8 floats per byte by sign: bit 1 for a clear sign bit (+0.0 and positive values),
    // bit 0 for a set one (negative values and -0.0). Reads 8 * length floats per channel.
    static uint32_t Quantize(const float* const* src, uint8_t* const* dest, uint32_t length,
                             uint16_t channels);

    // Output = stream A up to the start of the longest run of bits on which A and B agree, B
    // from there on, so that the output passes from A to B without a foreign bit. A length of 0
    // writes B's first byte and returns 0.
    static uint32_t SwitchAtLongestMatch(const uint8_t* const* a, const uint8_t* const* b,
                                         uint8_t* const* out, uint32_t length, uint16_t channels,
                                         uint32_t offsetA, uint32_t offsetB, uint32_t outOffset);
    // The same against the constant silence pattern. Result: the largest number of leading
    // bytes of any written channel that still carry signal; every byte after them is pure
    // silence pattern. A length of 0 writes one silence byte and returns 0.
    static uint32_t SwitchToSilentPattern(const uint8_t* const* src, uint8_t* const* out,
                                          uint32_t length, uint16_t channels, uint32_t srcOffset,
                                          uint32_t outOffset, bool flag);
};
