#include "Sdm5thCIFBDsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "util/DsdUtil.h"
#include "util/PcmUtil.h"

namespace {

constexpr float kC1 = 0.0625f;
constexpr float kC2 = 0.125f;
constexpr float kC3 = 0.25f;
constexpr float kC4 = 0.5f;
constexpr float kG = -0.00390625f;  // -1/256
constexpr float kLimit[5] = {16.0f, 8.0f, 4.0f, 4.0f, 4.0f};

constexpr uint32_t kMultiplier = 196314165u;
constexpr uint32_t kIncrement = 907633515u;
constexpr uint32_t kSeed = 22222u;

constexpr float kQuietDither = float(1.2 / 17179869184.0);  // 1.2 x 2^-34
constexpr float kMidDither = float(1.0 / 17179869184.0);    // 2^-34
constexpr float kQuietBelow = 0.0078f;
constexpr float kMidBelow = 0.036f;
constexpr float kFullScaleOffsetdB = 6.0206f;
constexpr float kFloordB = -200.0f;

// The recording application's meter scale: 20 log10 of the peak, not quantised, with its floor
// at -200 dB (silence and NaN included).
inline float PeakTodB(float peak)
{
    return peak > 0.0f ? std::max(20.0f * std::log10(peak), kFloordB) : kFloordB;
}

// Below the lower limit: the lower limit; else the smaller of the value and the upper limit.
inline float Limit(float v, float limit) { return v < -limit ? -limit : std::min(v, limit); }

}  // namespace

struct alignas(16) CSdm5thCIFBDsp::State {
    float x[5][4];
    float y[4];
    float max[5][4];
    float ring[8][4];
    float ditherLevel[4];
    float peak[4];
    int32_t ringIndex;
    uint32_t randomState;
};

CSdm5thCIFBDsp::CSdm5thCIFBDsp(int channels) : m_state(std::make_unique<State>())
{
    if (channels < 1)
        throw std::invalid_argument("a modulator kernel needs at least one channel");
    m_channels = std::min(channels, kMaxChannels);
    Reset();
}

CSdm5thCIFBDsp::~CSdm5thCIFBDsp() = default;

void CSdm5thCIFBDsp::Reset()
{
    std::memset(m_state.get(), 0, sizeof(State));
    m_state->ringIndex = 7;
    m_state->randomState = kSeed;
    m_started = false;
    EnableDither(m_ditherOn);
}

void CSdm5thCIFBDsp::EnableDither(bool on)
{
    m_ditherOn = on;
    m_quietDither = on ? kQuietDither : 0.0f;
    m_midDither = on ? kMidDither : 0.0f;
    m_loudDither = 0.0f;
}

float CSdm5thCIFBDsp::GetPeakLeveldB(int channel)
{
    if (channel < 0 || channel >= m_channels)
        return kFloordB + kFullScaleOffsetdB;
    const float peak = m_state->peak[channel];
    m_state->peak[channel] = 0.0f;
    return PeakTodB(peak) + kFullScaleOffsetdB;
}

float CSdm5thCIFBDsp::GetDelayValue(int stage, int channel) const
{
    if (stage < 0 || stage > 4 || channel < 0 || channel >= m_channels)
        return 0.0f;
    return m_state->x[stage][channel];
}

float CSdm5thCIFBDsp::GetDitherLevel(int channel) const
{
    return channel >= 0 && channel < m_channels ? m_state->ditherLevel[channel] : 0.0f;
}

uint32_t CSdm5thCIFBDsp::GetRandomState() const { return m_state->randomState; }

bool CSdm5thCIFBDsp::IsClipped()
{
    State& s = *m_state;
    for (int c = 0; c < m_channels; ++c) {
        bool clipped = false;
        for (int k = 0; k < 5; ++k) {
            clipped = clipped || !(s.max[k][c] < kLimit[k]);
            s.max[k][c] = 0.0f;
        }
        if (clipped)
            return true;
    }
    return false;
}

int CSdm5thCIFBDsp::Process(const float* const* inputs, uint8_t* const* outputs, int n)
{
    if (n <= 0)
        return 0;
    State& s = *m_state;
    if (!m_started) {
        bool silent = true;
        for (int c = 0; c < m_channels && silent; ++c) {
            const float* in = inputs != nullptr ? inputs[c] : nullptr;
            silent = in == nullptr || CPcmUtil::IsSilent(&in, uint32_t(n), 1);
        }
        if (silent) {
            const uint32_t bytes = uint32_t(n) / 8;
            for (int c = 0; c < m_channels; ++c)
                if (outputs != nullptr && outputs[c] != nullptr)
                    std::memset(outputs[c], CDsdUtil::kSilence96, bytes);
            return int(bytes * 8);
        }
        m_started = true;
    }
    for (int c = 0; c < m_channels; ++c) {
        const float* in = inputs != nullptr ? inputs[c] : nullptr;
        // NaN samples are passed over by the peak search.
        const float m = in != nullptr ? CPcmUtil::GetMaximumAbsValue(&in, uint32_t(n), 1) : 0.0f;
        s.peak[c] = std::max(s.peak[c], m);
        s.ditherLevel[c] = m < kQuietBelow ? m_quietDither : m < kMidBelow ? m_midDither : m_loudDither;
    }
    const int held = 7 - (s.ringIndex & 7);
    Modulate(inputs, outputs, n);
    return int(8 * ((int64_t(held) + n) / 8));
}

// Every channel from the same saved ring index: its samples go into the ring, counting down,
// and each time the ring's slot 0 is written the eight samples make one byte, slot 7 (the
// earliest) becoming the most significant bit.
void CSdm5thCIFBDsp::Modulate(const float* const* inputs, uint8_t* const* outputs, int n)
{
    State& s = *m_state;
    int a = s.ringIndex;
    for (int c = 0; c < m_channels; ++c) {
        const float* in = inputs != nullptr ? inputs[c] : nullptr;
        uint8_t* out = outputs != nullptr ? outputs[c] : nullptr;
        float x0 = s.x[0][c], x1 = s.x[1][c], x2 = s.x[2][c], x3 = s.x[3][c], x4 = s.x[4][c];
        float y = s.y[c];
        float max0 = s.max[0][c], max1 = s.max[1][c], max2 = s.max[2][c], max3 = s.max[3][c], max4 = s.max[4][c];
        const float dither = s.ditherLevel[c];
        uint32_t random = s.randomState;
        float* ring = &s.ring[0][0];
        a = s.ringIndex;
        for (int taken = 0; taken < n; ++taken) {
            float u = in != nullptr ? in[taken] : 0.0f;
            if (std::isnan(u)) {
                u = 0.0f;
                max0 = kLimit[0];
            }
            const int slot = a & 7;
            ring[4 * slot + c] = u;
            --a;
            if (slot != 0)
                continue;
            unsigned byte = 0;
            for (int k = 7; k >= 0; --k) {
                const float v = ring[4 * k + c];
                random = random * kMultiplier + kIncrement;
                const float d = float(int32_t(random)) * dither;
                const float w = x4 + kC4 * x3 - y;
                const float x4n = Limit(w, kLimit[4]);
                const bool bit = w + d >= 0.0f;
                const float yn = bit ? 1.0f : -1.0f;
                const float x3n = Limit(x3 + kG * x4 + kC3 * x2 - yn, kLimit[3]);
                const float x2n = Limit(x2 + kC2 * x1 - yn, kLimit[2]);
                const float x1n = Limit(x1 + kG * x2 + kC1 * x0 - yn, kLimit[1]);
                const float x0n = Limit(x0 + v - yn, kLimit[0]);
                x0 = x0n, x1 = x1n, x2 = x2n, x3 = x3n, x4 = x4n, y = yn;
                max0 = std::max(max0, std::fabs(x0));
                max1 = std::max(max1, std::fabs(x1));
                max2 = std::max(max2, std::fabs(x2));
                max3 = std::max(max3, std::fabs(x3));
                max4 = std::max(max4, std::fabs(x4));
                byte = (byte << 1) | unsigned(bit);
            }
            if (out != nullptr)
                *out++ = uint8_t(byte);
        }
        s.x[0][c] = x0, s.x[1][c] = x1, s.x[2][c] = x2, s.x[3][c] = x3, s.x[4][c] = x4;
        s.y[c] = y;
        s.max[0][c] = max0, s.max[1][c] = max1, s.max[2][c] = max2, s.max[3][c] = max3, s.max[4][c] = max4;
        // One generator for all channels, advanced once per bit, channel after channel.
        s.randomState = random;
    }
    // Only the index modulo 8 matters; keeping it there lets a stream run for any length.
    s.ringIndex = a & 7;
}
