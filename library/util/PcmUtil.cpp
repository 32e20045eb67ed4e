#include "util/PcmUtil.h"

#include <bit>
#include <cstring>

#include "util/SampleKernels.h"

// The level table, rounded to seven significant digits. Constant-initialised: no code runs to
// build it, so it is safe to read from any thread at any time.
const float CPcmUtil::m_afdBToPeakValueTable[128] = {
    0.001f, 0.001059254f, 0.001122018f, 0.001188502f, 0.001258925f, 0.001333521f, 0.001412538f, 0.001496236f,
    0.001584893f, 0.001678804f, 0.001778279f, 0.001883649f, 0.001995262f, 0.002113489f, 0.002238721f, 0.002371374f,
    0.002511886f, 0.002660725f, 0.002818383f, 0.002985383f, 0.003162278f, 0.003349654f, 0.003548134f, 0.003758374f,
    0.003981072f, 0.004216965f, 0.004466836f, 0.004731513f, 0.005011872f, 0.005308844f, 0.005623413f, 0.005956621f,
    0.006309573f, 0.006683439f, 0.007079458f, 0.007498942f, 0.007943282f, 0.008413951f, 0.008912509f, 0.009440609f,
    0.01f, 0.01059254f, 0.01122018f, 0.01188502f, 0.01258925f, 0.01333521f, 0.01412538f, 0.01496236f,
    0.01584893f, 0.01678804f, 0.01778279f, 0.01883649f, 0.01995262f, 0.02113489f, 0.02238721f, 0.02371374f,
    0.02511886f, 0.02660725f, 0.02818383f, 0.02985383f, 0.03162278f, 0.03349654f, 0.03548134f, 0.03758374f,
    0.03981072f, 0.04216965f, 0.04466836f, 0.04731513f, 0.05011872f, 0.05308844f, 0.05623413f, 0.05956621f,
    0.06309573f, 0.06683439f, 0.07079458f, 0.07498942f, 0.07943282f, 0.08413951f, 0.08912509f, 0.09440609f,
    0.1f, 0.1059254f, 0.1122018f, 0.1188502f, 0.1258925f, 0.1333521f, 0.1412538f, 0.1496236f,
    0.1584893f, 0.1678804f, 0.1778279f, 0.1883649f, 0.1995262f, 0.2113489f, 0.2238721f, 0.2371374f,
    0.2511886f, 0.2660725f, 0.2818383f, 0.2985383f, 0.3162278f, 0.3349654f, 0.3548134f, 0.3758374f,
    0.3981072f, 0.4216965f, 0.4466836f, 0.4731513f, 0.5011872f, 0.5308844f, 0.5623413f, 0.5956621f,
    0.6309573f, 0.6683439f, 0.7079458f, 0.7498942f, 0.7943282f, 0.8413951f, 0.8912509f, 0.9440609f,
    1.0f, 1.059254f, 1.122018f, 1.188502f, 1.258925f, 1.333521f, 1.412538f, 1.496236f,
};

namespace {

// Samples of gain curve computed at once for a fade; the curve is shared by every channel.
constexpr uint32_t kFadeChunk = 256;

// Unpacks one sample of N bytes into a left-justified 32-bit integer. Bytes that would fall
// below bit 0 (containers wider than 32 bits) are dropped.
template <unsigned N, bool BigEndian>
inline int32_t UnpackSample(const uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::little && (N == 2 || N == 4)) {
        // Whole words: one load (and a byte swap for big-endian data).
        if constexpr (N == 4) {
            uint32_t w;
            std::memcpy(&w, p, sizeof w);
            return int32_t(BigEndian ? __builtin_bswap32(w) : w);
        } else {
            uint16_t w;
            std::memcpy(&w, p, sizeof w);
            return int32_t(uint32_t(BigEndian ? __builtin_bswap16(w) : w) << 16);
        }
    }
    uint32_t v = 0;
    for (unsigned k = 0; k < N; ++k) {
        const int shift = BigEndian ? 24 - 8 * int(k) : 32 - 8 * int(N) + 8 * int(k);
        if (shift >= 0 && shift < 32)
            v |= uint32_t(p[k]) << shift;
    }
    return int32_t(v);
}

// Mono and stereo with every channel present, the common cases: one pass over the frames with
// a stride the compiler knows, which it can vectorise.
template <unsigned N, bool BigEndian, unsigned C>
void DecodeFrames(const uint8_t* stream, int32_t* const* dest, uint32_t count, uint32_t destOffset)
{
    int32_t* d[C];
    for (unsigned c = 0; c < C; ++c)
        d[c] = dest[c] + destOffset;
    for (uint32_t j = 0; j < count; ++j) {
        const uint8_t* frame = stream + size_t(j) * (N * C);
        for (unsigned c = 0; c < C; ++c)
            d[c][j] = UnpackSample<N, BigEndian>(frame + c * N);
    }
}

template <unsigned N, bool BigEndian>
void DecodeChannels(const uint8_t* stream, int32_t* const* dest, uint32_t count, uint16_t channels,
                    uint32_t destOffset)
{
    if constexpr (N == 3) {
        // Three-byte samples have vector versions for mono and stereo.
        if (channels <= 2 && dest[0] != nullptr && (channels == 1 || dest[1] != nullptr)) {
            int32_t* const d[2] = {dest[0] + destOffset, channels == 2 ? dest[1] + destOffset : nullptr};
            return sample_kernels::Active().unpack24[channels - 1][BigEndian](stream, d, count);
        }
    }
    if (channels == 1 && dest[0] != nullptr)
        return DecodeFrames<N, BigEndian, 1>(stream, dest, count, destOffset);
    if (channels == 2 && dest[0] != nullptr && dest[1] != nullptr)
        return DecodeFrames<N, BigEndian, 2>(stream, dest, count, destOffset);
    const size_t frame = size_t(channels) * N;
    for (uint16_t c = 0; c < channels; ++c) {
        int32_t* d = dest[c];
        if (d == nullptr)
            continue;
        d += destOffset;
        const uint8_t* s = stream + size_t(c) * N;
        for (uint32_t j = 0; j < count; ++j)
            d[j] = UnpackSample<N, BigEndian>(s + size_t(j) * frame);
    }
}

// Containers wider than 32 bits (not used by any format, handled so that a bad header cannot
// make the shifts undefined): the four most significant bytes are kept.
template <bool BigEndian>
void DecodeWide(const uint8_t* stream, int32_t* const* dest, uint32_t count, uint16_t channels,
                uint32_t n, uint32_t destOffset)
{
    const size_t frame = size_t(channels) * n;
    for (uint16_t c = 0; c < channels; ++c) {
        int32_t* d = dest[c];
        if (d == nullptr)
            continue;
        d += destOffset;
        const uint8_t* s = stream + size_t(c) * n + (BigEndian ? 0 : n - 4);
        for (uint32_t j = 0; j < count; ++j)
            d[j] = UnpackSample<4, BigEndian>(s + size_t(j) * frame);
    }
}

template <bool BigEndian>
uint32_t Decode(const void* stream, int32_t* const* dest, uint32_t count, uint16_t channels,
                uint32_t bits, uint32_t destOffset)
{
    if (count == 0 || channels == 0 || dest == nullptr)
        return count;
    const uint32_t n = bits / 8;
    if (n == 0) {
        for (uint16_t c = 0; c < channels; ++c)
            if (dest[c] != nullptr)
                std::memset(dest[c] + destOffset, 0, size_t(count) * sizeof(int32_t));
        return count;
    }
    if (stream == nullptr)
        return count;
    const uint8_t* s = static_cast<const uint8_t*>(stream);
    switch (n) {
    case 1: DecodeChannels<1, BigEndian>(s, dest, count, channels, destOffset); break;
    case 2: DecodeChannels<2, BigEndian>(s, dest, count, channels, destOffset); break;
    case 3: DecodeChannels<3, BigEndian>(s, dest, count, channels, destOffset); break;
    case 4: DecodeChannels<4, BigEndian>(s, dest, count, channels, destOffset); break;
    default: DecodeWide<BigEndian>(s, dest, count, channels, n, destOffset); break;
    }
    return count;
}

// Rounds a left-justified sample to the container: adds half of the target's least significant
// step and saturates the one case that overflows (positive values near full scale). Kept in
// 32 bits so that the loops vectorise.
inline int32_t RoundForContainer(int32_t sample, int32_t half)
{
    return sample > INT32_MAX - half ? INT32_MAX : sample + half;
}

template <unsigned N, bool BigEndian>
inline void PackSample(uint8_t* p, int32_t v)
{
    if constexpr (std::endian::native == std::endian::little && (N == 2 || N == 4)) {
        if constexpr (N == 4) {
            const uint32_t w = BigEndian ? __builtin_bswap32(uint32_t(v)) : uint32_t(v);
            std::memcpy(p, &w, sizeof w);
        } else {
            const uint16_t top = uint16_t(uint32_t(v) >> 16);
            const uint16_t w = BigEndian ? __builtin_bswap16(top) : top;
            std::memcpy(p, &w, sizeof w);
        }
        return;
    }
    for (unsigned k = 0; k < N; ++k) {
        const int shift = BigEndian ? 24 - 8 * int(k) : 32 - 8 * int(N) + 8 * int(k);
        p[k] = uint8_t(v >> shift);
    }
}

// Mono and stereo with every channel present: one pass over the frames with a stride known at
// compile time. Round is false for 32-bit containers, which take the value unchanged.
template <unsigned N, bool BigEndian, unsigned C, bool Round>
void EncodeFrames(const int32_t* const* src, uint8_t* stream, uint32_t count, int32_t half,
                  uint32_t srcOffset)
{
    const int32_t* s[C];
    for (unsigned c = 0; c < C; ++c)
        s[c] = src[c] + srcOffset;
    for (uint32_t j = 0; j < count; ++j) {
        uint8_t* frame = stream + size_t(j) * (N * C);
        for (unsigned c = 0; c < C; ++c)
            PackSample<N, BigEndian>(frame + c * N, Round ? RoundForContainer(s[c][j], half) : s[c][j]);
    }
}

template <unsigned N, bool BigEndian>
void EncodeChannels(const int32_t* const* src, uint8_t* stream, uint32_t count, uint16_t channels,
                    uint32_t bits, uint32_t srcOffset)
{
    const size_t frame = size_t(channels) * N;
    const int32_t half = int32_t(0x80000000u >> bits);  // bits >= 8 here
    if constexpr (N == 3) {
        // Three-byte samples have vector versions for mono and stereo.
        if (channels <= 2 && src[0] != nullptr && (channels == 1 || src[1] != nullptr)) {
            const int32_t* const s[2] = {src[0] + srcOffset, channels == 2 ? src[1] + srcOffset : nullptr};
            return sample_kernels::Active().pack24[channels - 1][BigEndian](s, stream, count, half);
        }
    }
    if (channels == 1 && src[0] != nullptr)
        return EncodeFrames<N, BigEndian, 1, true>(src, stream, count, half, srcOffset);
    if (channels == 2 && src[0] != nullptr && src[1] != nullptr)
        return EncodeFrames<N, BigEndian, 2, true>(src, stream, count, half, srcOffset);
    for (uint16_t c = 0; c < channels; ++c) {
        const int32_t* s = src[c];
        if (s == nullptr)
            continue;
        s += srcOffset;
        uint8_t* d = stream + size_t(c) * N;
        for (uint32_t j = 0; j < count; ++j)
            PackSample<N, BigEndian>(d + size_t(j) * frame, RoundForContainer(s[j], half));
    }
}

// 32-bit (and wider) containers: the value unchanged, without rounding. Wider containers get
// the value in their four most significant bytes and zeros below, the mirror of unpacking.
template <bool BigEndian>
void EncodeFull(const int32_t* const* src, uint8_t* stream, uint32_t count, uint16_t channels,
                uint32_t n, uint32_t srcOffset)
{
    if (n == 4 && channels == 1 && src[0] != nullptr)
        return EncodeFrames<4, BigEndian, 1, false>(src, stream, count, 0, srcOffset);
    if (n == 4 && channels == 2 && src[0] != nullptr && src[1] != nullptr)
        return EncodeFrames<4, BigEndian, 2, false>(src, stream, count, 0, srcOffset);
    const size_t frame = size_t(channels) * n;
    for (uint16_t c = 0; c < channels; ++c) {
        const int32_t* s = src[c];
        if (s == nullptr)
            continue;
        s += srcOffset;
        uint8_t* d = stream + size_t(c) * n;
        for (uint32_t j = 0; j < count; ++j) {
            uint8_t* p = d + size_t(j) * frame;
            if (n > 4) {
                std::memset(p + (BigEndian ? 4 : 0), 0, n - 4);
                if (!BigEndian)
                    p += n - 4;
            }
            PackSample<4, BigEndian>(p, s[j]);
        }
    }
}

template <bool BigEndian>
uint32_t Encode(const int32_t* const* src, void* stream, uint32_t count, uint16_t channels,
                uint32_t bits, uint32_t srcOffset)
{
    if (count == 0 || channels == 0 || src == nullptr || stream == nullptr)
        return count;
    const uint32_t n = bits / 8;
    uint8_t* d = static_cast<uint8_t*>(stream);
    if (bits >= 32) {
        EncodeFull<BigEndian>(src, d, count, channels, n, srcOffset);
        return count;
    }
    switch (n) {
    case 1: EncodeChannels<1, BigEndian>(src, d, count, channels, bits, srcOffset); break;
    case 2: EncodeChannels<2, BigEndian>(src, d, count, channels, bits, srcOffset); break;
    case 3: EncodeChannels<3, BigEndian>(src, d, count, channels, bits, srcOffset); break;
    default: break;  // below 8 bits: nothing to write
    }
    return count;
}

// Multiplies every channel by the gain curve that starts at ramp and advances by step per sample.
void ApplyRamp(const float* const* src, float* const* dest, uint32_t count, uint16_t channels,
               float ramp, float step, int curve)
{
    float gain[kFadeChunk];
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kFadeChunk ? count - done : kFadeChunk;
        for (uint32_t i = 0; i < n; ++i) {
            float g = ramp;
            ramp += step;
            g = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
            if (curve > 0)
                g *= g;
            gain[i] = g;
        }
        for (uint16_t c = 0; c < channels; ++c) {
            if (dest[c] == nullptr || src[c] == nullptr)
                continue;
            const float* s = src[c] + done;
            float* d = dest[c] + done;
            for (uint32_t i = 0; i < n; ++i)
                d[i] = s[i] * gain[i];
        }
        done += n;
    }
}

inline float AbsValue(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FFFFFFFu;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Largest |x| of one array; NaN never compares greater and is therefore ignored.
inline float MaxAbs(const float* p, uint32_t count, float m)
{
    for (uint32_t j = 0; j < count; ++j) {
        const float a = AbsValue(p[j]);
        m = a > m ? a : m;
    }
    return m;
}

}  // namespace

uint32_t CPcmUtil::DecodeStreamLsb1(const void* stream, int32_t* const* dest, uint32_t count,
                                    uint16_t channels, uint32_t bits, uint32_t destOffset)
{
    return Decode<false>(stream, dest, count, channels, bits, destOffset);
}

uint32_t CPcmUtil::DecodeStreamMsb1(const void* stream, int32_t* const* dest, uint32_t count,
                                    uint16_t channels, uint32_t bits, uint32_t destOffset)
{
    return Decode<true>(stream, dest, count, channels, bits, destOffset);
}

uint32_t CPcmUtil::EncodeStreamLsb1(const int32_t* const* src, void* stream, uint32_t count,
                                    uint16_t channels, uint32_t bits, uint32_t srcOffset)
{
    return Encode<false>(src, stream, count, channels, bits, srcOffset);
}

uint32_t CPcmUtil::EncodeStreamMsb1(const int32_t* const* src, void* stream, uint32_t count,
                                    uint16_t channels, uint32_t bits, uint32_t srcOffset)
{
    return Encode<true>(src, stream, count, channels, bits, srcOffset);
}

uint32_t CPcmUtil::SignedIntToFloat(const int32_t* const* src, float* const* dest, uint32_t count,
                                    uint16_t channels, uint32_t srcOffset, uint32_t destOffset)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    const auto& kernels = sample_kernels::Active();
    for (uint16_t c = 0; c < channels; ++c)
        if (dest[c] != nullptr && src[c] != nullptr)
            kernels.intToFloat(src[c] + srcOffset, dest[c] + destOffset, count);
    return count;
}

uint32_t CPcmUtil::FloatToSignedInt(const float* const* src, int32_t* const* dest, uint32_t count,
                                    uint16_t channels, uint32_t srcOffset, uint32_t destOffset)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    const auto& kernels = sample_kernels::Active();
    for (uint16_t c = 0; c < channels; ++c)
        if (dest[c] != nullptr && src[c] != nullptr)
            kernels.floatToInt(src[c] + srcOffset, dest[c] + destOffset, count);
    return count;
}

uint32_t CPcmUtil::Copy(const float* const* src, float* const* dest, uint32_t count,
                        uint16_t channels, uint32_t srcOffset, uint32_t destOffset)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c)
        if (dest[c] != nullptr && src[c] != nullptr)
            std::memmove(dest[c] + destOffset, src[c] + srcOffset, size_t(count) * sizeof(float));
    return count;
}

uint32_t CPcmUtil::Copy(const int32_t* const* src, int32_t* const* dest, uint32_t count,
                        uint16_t channels, uint32_t srcOffset, uint32_t destOffset)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c)
        if (dest[c] != nullptr && src[c] != nullptr)
            std::memmove(dest[c] + destOffset, src[c] + srcOffset, size_t(count) * sizeof(int32_t));
    return count;
}

uint32_t CPcmUtil::FillSilence(int32_t* const* arrays, uint32_t count, uint16_t channels,
                               uint32_t offset)
{
    if (count == 0 || channels == 0 || arrays == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c)
        if (arrays[c] != nullptr)
            std::memset(arrays[c] + offset, 0, size_t(count) * sizeof(int32_t));
    return count;
}

uint32_t CPcmUtil::FillSilence(float* const* arrays, uint32_t count, uint16_t channels,
                               uint32_t offset)
{
    if (count == 0 || channels == 0 || arrays == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c)
        if (arrays[c] != nullptr)
            std::memset(arrays[c] + offset, 0, size_t(count) * sizeof(float));
    return count;
}

uint32_t CPcmUtil::FillValue(const float* values, float* const* arrays, uint32_t count,
                             uint16_t channels, uint32_t offset)
{
    if (count == 0 || channels == 0 || arrays == nullptr || values == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c) {
        if (arrays[c] == nullptr)
            continue;
        float* d = arrays[c] + offset;
        const float v = values[c];
        for (uint32_t j = 0; j < count; ++j)
            d[j] = v;
    }
    return count;
}

uint32_t CPcmUtil::AddValue(const float* values, float* const* arrays, uint32_t count,
                            uint16_t channels, uint32_t offset)
{
    if (count == 0 || channels == 0 || arrays == nullptr || values == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c) {
        if (arrays[c] == nullptr)
            continue;
        float* d = arrays[c] + offset;
        const float v = values[c];
        for (uint32_t j = 0; j < count; ++j)
            d[j] += v;
    }
    return count;
}

uint32_t CPcmUtil::ChangeAmplitude(const float* const* src, float* const* dest, uint32_t count,
                                   uint16_t channels, float gain)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr || src[c] == nullptr)
            continue;
        const float* s = src[c];
        float* d = dest[c];
        for (uint32_t j = 0; j < count; ++j)
            d[j] = s[j] * gain;
    }
    return count;
}

uint32_t CPcmUtil::Reduce6dB(const float* const* src, float* const* dest, uint32_t count,
                             uint16_t channels)
{
    return ChangeAmplitude(src, dest, count, channels, 0.5f);
}

uint32_t CPcmUtil::Clip(const float* const* src, float* const* dest, uint32_t count,
                        uint16_t channels, float lower, float upper)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    for (uint16_t c = 0; c < channels; ++c) {
        if (dest[c] == nullptr || src[c] == nullptr)
            continue;
        const float* s = src[c];
        float* d = dest[c];
        // Upper limit first, then the lower one, as two thresholds in sequence.
        for (uint32_t j = 0; j < count; ++j) {
            float v = s[j];
            v = v > upper ? upper : v;
            d[j] = v < lower ? lower : v;
        }
    }
    return count;
}

uint32_t CPcmUtil::FadeIn(const float* const* src, float* const* dest, uint32_t count,
                          uint16_t channels, uint64_t length, int64_t position, int curve)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    if (length == 0)
        length = count;
    if (position < -int64_t(count))  // position + count < 0, without overflow
        return FillSilence(dest, count, channels, 0);
    if (int64_t(length) < position)
        return Copy(src, dest, count, channels, 0, 0);
    const float step = float(1.0 / double(length));
    const float start = float(double(position) * double(step));
    ApplyRamp(src, dest, count, channels, start, step, curve);
    return count;
}

uint32_t CPcmUtil::FadeOut(const float* const* src, float* const* dest, uint32_t count,
                           uint16_t channels, uint64_t length, int64_t position, int curve)
{
    if (count == 0 || channels == 0 || src == nullptr || dest == nullptr)
        return count;
    if (length == 0)
        length = count;
    if (position < -int64_t(count))  // position + count < 0, without overflow
        return Copy(src, dest, count, channels, 0, 0);
    if (int64_t(length) < position)
        return FillSilence(dest, count, channels, 0);
    const float step = -float(1.0 / double(length));
    const float start = 1.0f + float(double(position + 1) * double(step));
    ApplyRamp(src, dest, count, channels, start, step, curve);
    return count;
}

float CPcmUtil::GetPeakLeveldB(const float* data, uint32_t count)
{
    const float peak = (data == nullptr) ? 0.0f : MaxAbs(data, count, 0.0f);
    return AbsMaxSignalTodB(peak);
}

float CPcmUtil::AbsMaxSignalTodB(float absMax)
{
    // Not above the lowest entry, or NaN: the floor of the scale.
    if (!(absMax > m_afdBToPeakValueTable[0]))
        return -60.0f;
    // The table ascends, so the entries below the value are a prefix of it.
    int m = 1;
    while (m < 127 && m_afdBToPeakValueTable[m] < absMax)
        ++m;
    return 0.5f * float(m) - 60.0f;
}

float CPcmUtil::GetMaximumAbsValue(const float* const* arrays, uint32_t count, uint16_t channels)
{
    float m = 0.0f;
    if (count == 0 || channels == 0 || arrays == nullptr)
        return m;
    for (uint16_t c = 0; c < channels; ++c)
        if (arrays[c] != nullptr)
            m = MaxAbs(arrays[c], count, m);
    return m;
}

bool CPcmUtil::IsSilent(const float* const* arrays, uint32_t count, uint16_t channels)
{
    if (count == 0 || channels == 0 || arrays == nullptr)
        return true;
    for (uint16_t c = 0; c < channels; ++c) {
        const float* p = arrays[c];
        if (p == nullptr)
            continue;
        for (uint32_t j = 0; j < count; ++j)
            if (p[j] < 0.0f || p[j] > 0.0f)  // -0.0 and NaN pass
                return false;
    }
    return true;
}
