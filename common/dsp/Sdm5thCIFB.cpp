#include "Sdm5thCIFB.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "SdmLanes.h"
#include "util/DsdUtil.h"
#include "util/PcmUtil.h"

namespace {

// Loop coefficients: the chain x1 -> x2 -> x3 -> x4 -> x5 with gains a1..a4, and the two
// resonators feeding x5 back into x4 and x3 back into x2.
constexpr float kA1 = 0.0625f;
constexpr float kA2 = 0.125f;
constexpr float kA3 = 0.25f;
constexpr float kA4 = 0.5f;
constexpr float kG = -0.00390625f;  // -1/256
constexpr float kLimit[5] = {16.0f, 8.0f, 4.0f, 4.0f, 4.0f};

// Linear congruential generator of the dither, one for all channels.
using sdm_lanes::kGenIncrement;
using sdm_lanes::kGenMultiplier;
using sdm_lanes::kGenSeed;
using sdm_lanes::JumpGenerator;

// Dither amplitudes of very quiet and quiet blocks (2^-34 scaled to the generator's range).
constexpr float kDitherQuietest = float(1.2 / 17179869184.0);
constexpr float kDitherQuiet = float(1.0 / 17179869184.0);
constexpr float kQuietestBelow = 0.0078f;
constexpr float kQuietBelow = 0.036f;

constexpr float kFullScaleOffsetdB = 6.0206f;

inline float Clip(float v, float limit) { return std::min(std::max(v, -limit), limit); }

}  // namespace

// All loop state, one row of four floats per quantity, lane c belonging to channel c.
struct alignas(16) CSdm5thCIFB::State {
    float x[5][4];     // integrators x1..x5
    float y[4];        // previous output, +1.0 or -1.0 (0.0 before the first bit)
    float peak[5][4];  // largest absolute clipped value of each integrator since IsClipped
    float delay[8][4];  // samples waiting to complete a byte, the first in row 7
    int32_t delayIndex;  // the row written next, counting down; 7 - delayIndex samples held
    uint32_t generator;
    float amplitude;  // dither amplitude of the current block
};

CSdm5thCIFB::CSdm5thCIFB(int numChannels)
    : m_numChannels(std::clamp(numChannels, 0, kMaxChannels)),
      m_dither1(kDitherQuietest), m_dither2(kDitherQuiet), m_dither3(0.0f),
      m_state(std::make_unique<State>())
{
    std::memset(m_state.get(), 0, sizeof(State));
    m_state->delayIndex = 7;
    m_state->generator = kGenSeed;
}

CSdm5thCIFB::~CSdm5thCIFB() = default;

void CSdm5thCIFB::Reset()
{
    ResetSdm();
    m_samplesIn = 0;
}

void CSdm5thCIFB::ResetSdm()
{
    State& s = *m_state;
    std::memset(s.x, 0, sizeof s.x);
    std::memset(s.y, 0, sizeof s.y);
    std::memset(s.peak, 0, sizeof s.peak);
    std::memset(s.delay, 0, sizeof s.delay);
    std::fill(std::begin(m_peakHold), std::end(m_peakHold), 0.0f);
    s.delayIndex = 7;
    s.generator = kGenSeed;
    s.amplitude = 0.0f;
    m_started = false;
    EnableDither(m_ditherEnabled);
}

void CSdm5thCIFB::HoldSilence(int samples)
{
    if (m_started)
        return;
    // Before the first signal every held sample is silence: the count alone moves.
    const int held = 7 - m_state->delayIndex;
    m_state->delayIndex = 7 - std::clamp(held + samples, 0, 7);
}

void CSdm5thCIFB::EnableDither(bool enable)
{
    m_ditherEnabled = enable;
    m_dither1 = enable ? kDitherQuietest : 0.0f;
    m_dither2 = enable ? kDitherQuiet : 0.0f;
    m_dither3 = 0.0f;
    m_state->amplitude = 0.0f;
}

float CSdm5thCIFB::GetPeakLeveldB(int channel)
{
    if (channel < 0 || channel >= m_numChannels)
        return CPcmUtil::AbsMaxSignalTodB(0.0f) + kFullScaleOffsetdB;
    const float peak = m_peakHold[channel];
    m_peakHold[channel] = 0.0f;
    return CPcmUtil::AbsMaxSignalTodB(peak) + kFullScaleOffsetdB;
}

bool CSdm5thCIFB::IsClipped()
{
    State& s = *m_state;
    for (int c = 0; c < m_numChannels; ++c) {
        bool clipped = false;
        for (int k = 0; k < 5; ++k) {
            clipped = clipped || !(s.peak[k][c] < kLimit[k]);
            s.peak[k][c] = 0.0f;
        }
        if (clipped)
            return true;
    }
    return false;
}

float CSdm5thCIFB::GetDelayValue(int stage, int channel) const
{
    if (stage < 0 || stage > 4 || channel < 0 || channel >= m_numChannels)
        return 0.0f;
    return m_state->x[stage][channel];
}

float CSdm5thCIFB::Admit(float sample, int channel)
{
    if (std::fabs(sample) <= FLT_MAX)
        return sample;
    m_state->peak[0][channel] = std::max(m_state->peak[0][channel], kLimit[0]);
    return 0.0f;
}

float CSdm5thCIFB::ChooseDitherAmplitude(const float* const* input, int count)
{
    float m = 0.0f;
    for (int c = 0; c < m_numChannels; ++c) {
        if (input == nullptr || input[c] == nullptr)
            continue;
        const float peak = CPcmUtil::GetMaximumAbsValue(&input[c], uint32_t(count), 1);
        m_peakHold[c] = std::max(m_peakHold[c], peak);
        m = std::max(m, peak);
    }
    if (m < kQuietestBelow)
        return m_dither1;
    if (m < kQuietBelow)
        return m_dither2;
    return m_dither3;
}

int CSdm5thCIFB::Process(const float* const* input, uint8_t* const* output, int count)
{
    if (count <= 0 || m_numChannels == 0)
        return 0;
    m_samplesIn += uint64_t(count);
    if (!m_started) {
        if (input == nullptr || CPcmUtil::IsSilent(input, uint32_t(count), uint16_t(m_numChannels))) {
            // Whole bytes of the held samples (silence too) and the block become the pattern; the
            // rest stays held, so that every sample keeps its place in the stream.
            const int64_t total = int64_t(7 - m_state->delayIndex) + count;
            const uint32_t bytes = uint32_t(total / 8);
            CDsdUtil::FillSilence(output, bytes, uint16_t(m_numChannels), 0, false);
            m_state->delayIndex = 7 - int(total % 8);
            return int(bytes * 8);
        }
        m_started = true;
    }
    m_state->amplitude = ChooseDitherAmplitude(input, count);
    return m_vectorPath ? ProcessVector(input, output, count) : ProcessPlain(input, output, count);
}

// The recursion as it reads: each channel in turn, each sample into the delay line, and a byte
// from rows 7 down to 0 whenever the line is full.
int CSdm5thCIFB::ProcessPlain(const float* const* input, uint8_t* const* output, int count)
{
    State& s = *m_state;
    const int held = 7 - s.delayIndex;
    int index = s.delayIndex;
    for (int c = 0; c < m_numChannels; ++c) {
        const float* in = input != nullptr ? input[c] : nullptr;
        uint8_t* out = output != nullptr ? output[c] : nullptr;
        float x1 = s.x[0][c], x2 = s.x[1][c], x3 = s.x[2][c], x4 = s.x[3][c], x5 = s.x[4][c];
        float y = s.y[c];
        index = s.delayIndex;
        for (int j = 0; j < count; ++j) {
            const int row = index & 7;
            s.delay[row][c] = Admit(in != nullptr ? in[j] : 0.0f, c);
            index = (index - 1) & 7;
            if (row != 0)
                continue;
            unsigned byte = 0;
            for (int r = 7; r >= 0; --r) {
                const float u = s.delay[r][c];
                s.generator = s.generator * kGenMultiplier + kGenIncrement;
                const float d = float(int32_t(s.generator)) * s.amplitude;
                const float x5n = x5 + kA4 * x4 - y;
                const bool bit = x5n + d >= 0.0f;
                const float yn = bit ? 1.0f : -1.0f;
                const float x4n = x4 + kA3 * x3 + kG * x5 - yn;
                const float x3n = x3 + kA2 * x2 - yn;
                const float x2n = x2 + kA1 * x1 + kG * x3 - yn;
                const float x1n = x1 + u - yn;
                x1 = Clip(x1n, kLimit[0]);
                x2 = Clip(x2n, kLimit[1]);
                x3 = Clip(x3n, kLimit[2]);
                x4 = Clip(x4n, kLimit[3]);
                x5 = Clip(x5n, kLimit[4]);
                s.peak[0][c] = std::max(s.peak[0][c], std::fabs(x1));
                s.peak[1][c] = std::max(s.peak[1][c], std::fabs(x2));
                s.peak[2][c] = std::max(s.peak[2][c], std::fabs(x3));
                s.peak[3][c] = std::max(s.peak[3][c], std::fabs(x4));
                s.peak[4][c] = std::max(s.peak[4][c], std::fabs(x5));
                y = yn;
                byte = (byte << 1) | unsigned(bit);
            }
            if (out != nullptr)
                *out++ = uint8_t(byte);
        }
        s.x[0][c] = x1, s.x[1][c] = x2, s.x[2][c] = x3, s.x[3][c] = x4, s.x[4][c] = x5;
        s.y[c] = y;
    }
    s.delayIndex = index;
    return int(8 * ((int64_t(held) + count) / 8));
}

#if defined(__SSE2__)
namespace {

using sdm_lanes::MulLo32;

inline __m128 ClipV(__m128 v, __m128 limit, __m128 negLimit)
{
    return _mm_min_ps(_mm_max_ps(v, negLimit), limit);
}

constexpr int kChunk = 512;  // samples per lane and pass of the vector path

using sdm_lanes::kSpread;

// Modulates `bytes` groups of 8 interleaved lane samples; lane c's byte j goes to out[c][j]
// (null: not written). gen holds each lane's generator state when dither is on.
template <bool kDither>
void ModulateLanes(float (*x)[4], float* yRow, float (*peak)[4], const float (*lanes)[4], int bytes,
                   uint8_t* const out[4], __m128i& gen, float amplitude)
{
    const __m128 a1 = _mm_set1_ps(kA1), a2 = _mm_set1_ps(kA2), a3 = _mm_set1_ps(kA3),
                 a4 = _mm_set1_ps(kA4), g = _mm_set1_ps(kG);
    const __m128 l1 = _mm_set1_ps(kLimit[0]), l2 = _mm_set1_ps(kLimit[1]), l3 = _mm_set1_ps(kLimit[2]);
    const __m128 n1 = _mm_set1_ps(-kLimit[0]), n2 = _mm_set1_ps(-kLimit[1]), n3 = _mm_set1_ps(-kLimit[2]);
    const __m128 minusOne = _mm_set1_ps(-1.0f), signBit = _mm_set1_ps(-0.0f), zero = _mm_setzero_ps();
    const __m128 amp = _mm_set1_ps(amplitude);
    const __m128i mul = _mm_set1_epi32(int32_t(kGenMultiplier)), inc = _mm_set1_epi32(int32_t(kGenIncrement));

    __m128 x1 = _mm_load_ps(x[0]), x2 = _mm_load_ps(x[1]), x3 = _mm_load_ps(x[2]),
           x4 = _mm_load_ps(x[3]), x5 = _mm_load_ps(x[4]), y = _mm_load_ps(yRow);
    __m128 p1 = _mm_load_ps(peak[0]), p2 = _mm_load_ps(peak[1]), p3 = _mm_load_ps(peak[2]),
           p4 = _mm_load_ps(peak[3]), p5 = _mm_load_ps(peak[4]);
    __m128i state = gen;

    for (int j = 0; j < bytes; ++j) {
        uint32_t packed = 0;
        for (int k = 0; k < 8; ++k) {
            const __m128 u = _mm_load_ps(lanes[8 * j + k]);
            const __m128 x5n = _mm_sub_ps(_mm_add_ps(x5, _mm_mul_ps(a4, x4)), y);
            __m128 test = x5n;
            if constexpr (kDither) {
                state = _mm_add_epi32(MulLo32(state, mul), inc);
                test = _mm_add_ps(x5n, _mm_mul_ps(_mm_cvtepi32_ps(state), amp));
            }
            const __m128 bit = _mm_cmpge_ps(test, zero);
            const __m128 yn = _mm_xor_ps(minusOne, _mm_and_ps(bit, signBit));
            const __m128 x4n = _mm_sub_ps(_mm_add_ps(_mm_add_ps(x4, _mm_mul_ps(a3, x3)), _mm_mul_ps(g, x5)), yn);
            const __m128 x3n = _mm_sub_ps(_mm_add_ps(x3, _mm_mul_ps(a2, x2)), yn);
            const __m128 x2n = _mm_sub_ps(_mm_add_ps(_mm_add_ps(x2, _mm_mul_ps(a1, x1)), _mm_mul_ps(g, x3)), yn);
            const __m128 x1n = _mm_sub_ps(_mm_add_ps(x1, u), yn);
            x1 = ClipV(x1n, l1, n1);
            x2 = ClipV(x2n, l2, n2);
            x3 = ClipV(x3n, l3, n3);
            x4 = ClipV(x4n, l3, n3);
            x5 = ClipV(x5n, l3, n3);
            p1 = _mm_max_ps(p1, _mm_andnot_ps(signBit, x1));
            p2 = _mm_max_ps(p2, _mm_andnot_ps(signBit, x2));
            p3 = _mm_max_ps(p3, _mm_andnot_ps(signBit, x3));
            p4 = _mm_max_ps(p4, _mm_andnot_ps(signBit, x4));
            p5 = _mm_max_ps(p5, _mm_andnot_ps(signBit, x5));
            y = yn;
            packed = (packed << 1) | kSpread[_mm_movemask_ps(bit)];
        }
        for (int c = 0; c < 4; ++c)
            if (out[c] != nullptr)
                out[c][j] = uint8_t(packed >> (8 * c));
    }

    _mm_store_ps(x[0], x1), _mm_store_ps(x[1], x2), _mm_store_ps(x[2], x3);
    _mm_store_ps(x[3], x4), _mm_store_ps(x[4], x5), _mm_store_ps(yRow, y);
    _mm_store_ps(peak[0], p1), _mm_store_ps(peak[1], p2), _mm_store_ps(peak[2], p3);
    _mm_store_ps(peak[3], p4), _mm_store_ps(peak[4], p5);
    gen = state;
}

}  // namespace

// The four channel slots side by side. The samples of one call form one sequence per channel:
// the held samples of the delay line, then the input. Whole bytes of it are modulated in
// chunks through an interleaved buffer; the rest waits in the delay line. Each lane's generator
// starts where the plain recursion would start that channel: bits x channel steps ahead.
int CSdm5thCIFB::ProcessVector(const float* const* input, uint8_t* const* output, int count)
{
    State& s = *m_state;
    const int held = 7 - s.delayIndex;
    const int64_t total = int64_t(held) + count;
    const int64_t bits = total / 8 * 8;

    alignas(16) uint32_t laneGen[4];
    for (int c = 0; c < 4; ++c)
        laneGen[c] = JumpGenerator(s.generator, uint64_t(c) * uint64_t(bits));
    __m128i gen = _mm_load_si128(reinterpret_cast<const __m128i*>(laneGen));
    const bool dither = s.amplitude != 0.0f;

    const float* in[4] = {};
    for (int c = 0; c < m_numChannels; ++c)
        in[c] = input != nullptr ? input[c] : nullptr;
    // The sample at position q of channel c's sequence.
    auto sample = [&](int c, int64_t q) {
        if (q < held)
            return s.delay[7 - q][c];
        return Admit(in[c] != nullptr ? in[c][q - held] : 0.0f, c);
    };

    alignas(16) float lanes[kChunk][4];
    const __m128 signBit = _mm_set1_ps(-0.0f), largest = _mm_set1_ps(FLT_MAX);
    const __m128 allOnes = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::memset(lanes, 0, sizeof lanes);
    for (int64_t done = 0; done < bits;) {
        const int n = int(std::min<int64_t>(kChunk, bits - done));
        // Held samples first, then the input, four samples of every lane at a time.
        int i = 0;
        for (; i < n && done + i < held; ++i)
            for (int c = 0; c < m_numChannels; ++c)
                lanes[i][c] = s.delay[7 - (done + i)][c];
        const int64_t offset = done - held;  // input index = sequence index - held
        const float* src[4];
        for (int c = 0; c < 4; ++c)
            src[c] = c < m_numChannels ? in[c] : nullptr;
        __m128 bad[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
        for (; i + 4 <= n; i += 4) {
            __m128 r[4];
            for (int c = 0; c < 4; ++c) {
                r[c] = src[c] != nullptr ? _mm_loadu_ps(src[c] + (offset + i)) : _mm_setzero_ps();
                const __m128 finite = _mm_cmple_ps(_mm_andnot_ps(signBit, r[c]), largest);
                bad[c] = _mm_or_ps(bad[c], _mm_andnot_ps(finite, allOnes));
                r[c] = _mm_and_ps(r[c], finite);
            }
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            _mm_store_ps(lanes[i], r[0]), _mm_store_ps(lanes[i + 1], r[1]);
            _mm_store_ps(lanes[i + 2], r[2]), _mm_store_ps(lanes[i + 3], r[3]);
        }
        for (int c = 0; c < m_numChannels; ++c) {
            if (_mm_movemask_ps(bad[c]) != 0)
                s.peak[0][c] = std::max(s.peak[0][c], kLimit[0]);
            for (int k = i; k < n; ++k)
                lanes[k][c] = sample(c, done + k);
        }
        uint8_t* out[4] = {};
        for (int c = 0; c < m_numChannels; ++c)
            if (output != nullptr && output[c] != nullptr)
                out[c] = output[c] + done / 8;
        if (dither)
            ModulateLanes<true>(s.x, s.y, s.peak, lanes, n / 8, out, gen, s.amplitude);
        else
            ModulateLanes<false>(s.x, s.y, s.peak, lanes, n / 8, out, gen, s.amplitude);
        done += n;
    }

    // The rest of the sequence waits in the delay line, the first of it in row 7.
    for (int c = 0; c < m_numChannels; ++c)
        for (int64_t q = bits; q < total; ++q)
            if (q >= held)
                s.delay[7 - (q - bits)][c] = sample(c, q);
    s.delayIndex = 7 - int(total - bits);
    s.generator = JumpGenerator(s.generator, uint64_t(m_numChannels) * uint64_t(bits));
    return int(bits);
}
#else
int CSdm5thCIFB::ProcessVector(const float* const* input, uint8_t* const* output, int count)
{
    return ProcessPlain(input, output, count);
}
#endif
