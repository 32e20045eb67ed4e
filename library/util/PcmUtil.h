#pragma once
#include <cstdint>

// PCM sample blocks: unpacking interleaved file bytes into per-channel 32-bit integers and
// packing them back, integer/float conversion, copying, silencing, gain, clipping, fades and
// peak levels.
//
// A block is an array of channel pointers (non-interleaved), a sample count per channel and a
// channel count. Integer samples are signed 32-bit and left-justified (full scale 2^31 for every
// bit depth); float samples have full scale +-1.0. Every operation that writes a block skips a
// channel whose destination pointer is null (and then does not read that channel's source).
//
// Static members only. Nothing here allocates, locks or calls the system, so every operation
// may run on the real-time audio threads. Every operation returns the count it was given unless
// another result is named; a count or channel count of 0 returns at once.
class CPcmUtil {
public:
    // Linear peak values of -60 dB to +3.5 dB in steps of 0.5 dB: entry i = 10^((0.5 i - 60)/20).
    static const float m_afdBToPeakValueTable[128];

    // Interleaved stream -> per-channel left-justified integers. bits is the container width
    // (8, 16, 24 or 32); widths below 8 zero-fill the destinations. 8-bit samples are taken as
    // they are (a format that stores them unsigned removes its bias itself).
    static uint32_t DecodeStreamLsb1(const void* stream, int32_t* const* dest, uint32_t count,
                                     uint16_t channels, uint32_t bits, uint32_t destOffset);
    static uint32_t DecodeStreamMsb1(const void* stream, int32_t* const* dest, uint32_t count,
                                     uint16_t channels, uint32_t bits, uint32_t destOffset);

    // Per-channel left-justified integers -> interleaved stream, rounded to nearest (ties up) and
    // saturated at the container width; 32-bit containers take the value unchanged. Widths below
    // 8 write nothing. A null source channel leaves its bytes of the stream untouched.
    static uint32_t EncodeStreamLsb1(const int32_t* const* src, void* stream, uint32_t count,
                                     uint16_t channels, uint32_t bits, uint32_t srcOffset);
    static uint32_t EncodeStreamMsb1(const int32_t* const* src, void* stream, uint32_t count,
                                     uint16_t channels, uint32_t bits, uint32_t srcOffset);

    // float = integer * 2^-31.
    static uint32_t SignedIntToFloat(const int32_t* const* src, float* const* dest, uint32_t count,
                                     uint16_t channels, uint32_t srcOffset, uint32_t destOffset);
    // integer = float * 2^31, limited to +-2147483647 and truncated toward zero; NaN gives 0.
    static uint32_t FloatToSignedInt(const float* const* src, int32_t* const* dest, uint32_t count,
                                     uint16_t channels, uint32_t srcOffset, uint32_t destOffset);

    // Copies each channel's range; source and destination ranges may overlap.
    static uint32_t Copy(const float* const* src, float* const* dest, uint32_t count,
                         uint16_t channels, uint32_t srcOffset, uint32_t destOffset);
    static uint32_t Copy(const int32_t* const* src, int32_t* const* dest, uint32_t count,
                         uint16_t channels, uint32_t srcOffset, uint32_t destOffset);

    static uint32_t FillSilence(int32_t* const* arrays, uint32_t count, uint16_t channels,
                                uint32_t offset);
    static uint32_t FillSilence(float* const* arrays, uint32_t count, uint16_t channels,
                                uint32_t offset);
    // Sets (or adds) values[c] to every sample of channel c's range.
    static uint32_t FillValue(const float* values, float* const* arrays, uint32_t count,
                              uint16_t channels, uint32_t offset);
    static uint32_t AddValue(const float* values, float* const* arrays, uint32_t count,
                             uint16_t channels, uint32_t offset);

    // dest = src * gain (src and dest may be the same arrays).
    static uint32_t ChangeAmplitude(const float* const* src, float* const* dest, uint32_t count,
                                    uint16_t channels, float gain);
    static uint32_t Reduce6dB(const float* const* src, float* const* dest, uint32_t count,
                              uint16_t channels);
    // dest = src limited to [lower, upper].
    static uint32_t Clip(const float* const* src, float* const* dest, uint32_t count,
                         uint16_t channels, float lower, float upper);

    // Applies one block of a fade that is length samples long (0 means count). position is the
    // index of the block's first sample counted from the fade's first sample (negative when the
    // block starts before the fade). curve <= 0 is linear, above 0 the squared linear ramp.
    // Samples before a fade-in and after a fade-out are silent. src and dest may be the same.
    static uint32_t FadeIn(const float* const* src, float* const* dest, uint32_t count,
                           uint16_t channels, uint64_t length, int64_t position, int curve);
    static uint32_t FadeOut(const float* const* src, float* const* dest, uint32_t count,
                            uint16_t channels, uint64_t length, int64_t position, int curve);

    // Peak level of one array in dB, quantised upward to the 0.5 dB steps of the table
    // (-60 dB for silence, +3.5 dB for everything above +3 dB).
    static float GetPeakLeveldB(const float* data, uint32_t count);
    static float AbsMaxSignalTodB(float absMax);

    // Largest absolute sample of all channels (0 when count or channels is 0; NaN is ignored).
    static float GetMaximumAbsValue(const float* const* arrays, uint32_t count, uint16_t channels);
    // True when every sample equals 0.0 (-0.0 and NaN count as silent).
    static bool IsSilent(const float* const* arrays, uint32_t count, uint16_t channels);
};
