#include "CorvanaDsdToPcmConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <new>
#include <vector>

namespace {

// The stage designs, at the nominal rates of the 44.1 kHz family.
const DsdDecimatorStage k64fsTo8fs[] = {
    {true, 2822400, 158500, 120.0f, 105, 1, 8, 6.0f},
    {false, 352800, 44000, 138.0f, 129, 1, 1, 0.0f},
};
const DsdDecimatorStage k64fsTo4fs[] = {
    {true, 2822400, 158500, 120.0f, 105, 1, 8, 6.0f},
    {true, 352800, 44000, 138.0f, 129, 1, 2, 0.0f},
};
const DsdDecimatorStage k64fsTo2fs[] = {
    {true, 2822400, 167000, 120.0f, 81, 1, 8, 6.0f},
    {true, 352800, 84000, 120.0f, 33, 1, 2, 0.0f},
    {true, 176400, 44100, 120.0f, 193, 1, 2, 0.0f},
};
const DsdDecimatorStage k64fsTo1fs[] = {
    {true, 2822400, 168000, 120.0f, 73, 1, 8, 6.0f},
    {true, 352800, 41000, 120.0f, 57, 1, 4, 0.0f},
    {true, 88200, 22050, 120.0f, 193, 1, 2, 0.0f},
};
const DsdDecimatorStage k128fsTo1fs[] = {
    {true, 5644800, 333000, 120.0f, 65, 1, 8, 6.0f},
    {true, 705600, 39625, 120.0f, 105, 1, 8, 0.0f},
    {true, 88200, 22050, 120.0f, 193, 1, 2, 0.0f},
};
const DsdDecimatorStage k256fsTo1fs[] = {
    {true, 11289600, 285000, 120.0f, 137, 1, 16, 6.0f},
    {true, 705600, 39625, 120.0f, 105, 1, 8, 0.0f},
    {true, 88200, 22050, 120.0f, 193, 1, 2, 0.0f},
};

// Input samples per pass of a two-stage chain.
constexpr unsigned kTwoStagePass = 8192;
// Room beyond a stage array's nominal length: a resampler may write one output more than
// input x up / down when an earlier call left a fraction of a step.
constexpr unsigned kSlack = 8;

std::unique_ptr<float[]> Floats(unsigned n)
{
    return std::unique_ptr<float[]>(new (std::nothrow) float[n]());
}

bool Design(PolyphaseResamplingIPP& r, const DsdDecimatorStage& s)
{
    return r.SetupFilter(s.rate, s.cutoff, s.attenuation, s.taps, s.up, s.down, s.gainDb);
}

}  // namespace

// ---- the first stage on packed bits

bool DsdBitTableDecimator::Setup(const PolyphaseResamplingIPP& stage)
{
    m_groups = 0;
    m_bytesPerOutput = 0;
    const unsigned down = stage.GetDownFactor();
    if (!stage.IsDesigned() || stage.GetUpFactor() != 1 || (down != 8 && down != 16))
        return false;
    const std::vector<float> taps = stage.GetTaps();
    const unsigned n = stage.GetTapsPerPhase();
    if (taps.size() != n || n < 2)
        return false;
    // The resampler holds H zeroed samples of history and centres output m's row of n taps
    // on it, so that tap j meets x[down m - span + j], span = n/2 - 1 + H (x before the start
    // is 0). The window ends at bit down m - 1 (a longer row's last taps are 0): in whole bytes
    // it starts m_groups bytes earlier, its first `pad` bits taking no tap.
    const unsigned span = n / 2 - 1 + stage.GetHistoryLength();
    if (span > n || span < 8)
        return false;
    for (unsigned j = span; j < n; ++j)
        if (taps[j] != 0.0f)
            return false;
    m_bytesPerOutput = down / 8;
    m_groups = (span + 7) / 8;
    const unsigned pad = 8 * m_groups - span;
    m_table.reset(new (std::nothrow) float[size_t(m_groups) * kEntries]);
    for (auto& w : m_window)
        w.reset(new (std::nothrow) uint16_t[m_groups + kMaxPassBytes + 16]());  // a vector load reads ahead
    if (!m_table || !m_window[0] || !m_window[1]) {
        m_groups = 0;
        return false;
    }
    const double gain = stage.GetGain();
    for (unsigned g = 0; g < m_groups; ++g) {
        float* row = m_table.get() + size_t(g) * kEntries;
        for (unsigned b = 0; b < 256; ++b) {
            double sum = 0.0;
            for (unsigned k = 0; k < 8; ++k) {
                const unsigned slot = 8 * g + k;  // bit k of the byte, most significant first
                if (slot < pad)
                    continue;
                const double tap = taps[slot - pad];
                sum += ((b >> (7 - k)) & 1u) ? tap : -tap;
            }
            row[b] = float(sum * gain);
        }
        row[kSilence] = 0.0f;
    }
    Reset();
    return true;
}

void DsdBitTableDecimator::Reset()
{
    for (int c = 0; c < 2; ++c) {
        m_phase[c] = 0;
        if (m_window[c])
            std::fill(m_window[c].get(), m_window[c].get() + m_groups, kSilence);
    }
}

namespace {

// Outputs of the first stage from the window bytes w (byte k + g of output k / step at w[k + g]),
// for k = first, first + step, ... below bytes. Each output is the sum of its table entries in
// the order g = 0, 1, ..., so the vector build gives the same bits as the portable one.
unsigned SumTablesPortable(const float* table, const uint16_t* w, unsigned groups, unsigned step, unsigned first,
                           unsigned bytes, float* output)
{
    unsigned produced = 0;
    for (unsigned k = first; k < bytes; k += step) {
        const uint16_t* b = w + k;
        float s = 0.0f;
        for (unsigned g = 0; g < groups; ++g)
            s += table[g * DsdBitTableDecimator::kEntries + b[g]];
        output[produced++] = s;
    }
    return produced;
}

// Eight outputs at once: their bytes for one window position lie 1 or 2 apart, so one load
// gives the eight table indices and one gather their entries.
__attribute__((target("avx2"))) unsigned SumTablesAvx2(const float* table, const uint16_t* w, unsigned groups,
                                                       unsigned step, unsigned first, unsigned bytes, float* output)
{
    unsigned produced = 0;
    unsigned k = first;
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    for (; k + 7 * step < bytes; k += 8 * step) {
        __m256 s = _mm256_setzero_ps();
        for (unsigned g = 0; g < groups; ++g) {
            const uint16_t* b = w + k + g;
            const __m256i index =
                step == 1 ? _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)))
                          : _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), low);
            s = _mm256_add_ps(s, _mm256_i32gather_ps(table + g * DsdBitTableDecimator::kEntries, index, 4));
        }
        _mm256_storeu_ps(output + produced, s);
        produced += 8;
    }
    return produced + SumTablesPortable(table, w, groups, step, k, bytes, output + produced);
}

}  // namespace

unsigned DsdBitTableDecimator::Process(unsigned channel, const uint8_t* input, unsigned bytes, float* output)
{
    if (m_groups == 0 || channel > 1 || bytes > kMaxPassBytes)
        return 0;
    uint16_t* w = m_window[channel].get();
    const unsigned groups = m_groups, step = m_bytesPerOutput;
    for (unsigned k = 0; k < bytes; ++k)
        w[groups + k] = input[k];
    // The resampler gives output m once bit down m is in: here, when byte step m arrives.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const unsigned first = (step - m_phase[channel]) % step;
    const unsigned produced = (avx2 ? SumTablesAvx2 : SumTablesPortable)(m_table.get(), w, groups, step, first,
                                                                         bytes, output);
    std::memmove(w, w + bytes, groups * sizeof(uint16_t));
    m_phase[channel] = (m_phase[channel] + bytes) % step;
    return produced;
}

// ---- DsdToPcmConverterBase

DsdToPcmConverterBase::DsdToPcmConverterBase(const DsdDecimatorStage* stages, unsigned stageCount)
    : m_stages(stages), m_stageCount(stageCount)
{
    for (int c = 0; c < 2; ++c) {
        m_pcm[c] = Floats(kChunkLength + kPcmSlack);
        m_stage1Out[c] = Floats(kChunkLength + kSlack);
        m_ready = m_ready && m_pcm[c] && m_stage1Out[c];
    }
}

DsdToPcmConverterBase::~DsdToPcmConverterBase() = default;

void DsdToPcmConverterBase::SetupBitTable(const PolyphaseResamplingIPP& stage1)
{
    m_ready = m_bitTable.Setup(stage1) && m_ready;
}

namespace {
// The eight samples of every byte value, so that unpacking is one 32-byte copy per byte.
struct UnpackTable {
    alignas(32) float samples[256][8];
    UnpackTable()
    {
        for (unsigned b = 0; b < 256; ++b)
            for (int k = 0; k < 8; ++k)
                samples[b][k] = ((b >> (7 - k)) & 1u) ? 1.0f : -1.0f;
    }
};
const UnpackTable kUnpack;
}  // namespace

void DsdToPcmConverterBase::UnpackBits(const uint8_t* input, float* output, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i, output += 8)
        std::memcpy(output, kUnpack.samples[input[i]], sizeof kUnpack.samples[0]);
}

int32_t DsdToPcmConverterBase::ToInt32(float sample)
{
    const double v = double(sample) * 2147483648.0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    if (std::isnan(v))
        return 0;
    return int32_t(v);  // toward zero
}

unsigned DsdToPcmConverterBase::Process(const uint8_t* const input[2], float* const output[2], unsigned bits)
{
    if (!m_ready || bits == 0 || bits % 8 != 0 || input == nullptr || output == nullptr || input[0] == nullptr ||
        input[1] == nullptr || output[0] == nullptr || output[1] == nullptr)
        return 0;
    // Passes that fill the first stage's array: its outputs go on in one call of each later stage.
    const unsigned bytes = bits / 8;
    const unsigned pass = kChunkLength * m_bitTable.GetBytesPerOutput();
    float* const mid[2] = {m_stage1Out[0].get(), m_stage1Out[1].get()};
    unsigned total = 0;
    for (unsigned at = 0; at < bytes; at += pass) {
        const unsigned n = std::min(pass, bytes - at);
        const unsigned got = m_bitTable.Process(0, input[0] + at, n, mid[0]);
        m_bitTable.Process(1, input[1] + at, n, mid[1]);
        if (got == 0)
            continue;
        float* const out[2] = {output[0] + total, output[1] + total};
        total += RunLaterStages(mid, out, got);
    }
    return total;
}

unsigned DsdToPcmConverterBase::Process(const uint8_t* const input[2], int32_t* const output[2], unsigned bits)
{
    if (!m_ready || bits == 0 || bits % 8 != 0 || input == nullptr || output == nullptr || input[0] == nullptr ||
        input[1] == nullptr || output[0] == nullptr || output[1] == nullptr)
        return 0;
    const unsigned pass = GetDecimationRate() * kChunkLength;
    float* const pcm[2] = {m_pcm[0].get(), m_pcm[1].get()};
    unsigned total = 0;
    for (unsigned at = 0; at < bits; at += pass) {
        const unsigned n = std::min(pass, bits - at);
        const uint8_t* const in[2] = {input[0] + at / 8, input[1] + at / 8};
        const unsigned got = DsdToPcmConverterBase::Process(in, pcm, n);
        for (int c = 0; c < 2; ++c)
            for (unsigned i = 0; i < got; ++i)
                output[c][total + i] = ToInt32(pcm[c][i]);
        total += got;
    }
    return total;
}

// ---- two stages

DsdToPcmConverter2stagesBase::DsdToPcmConverter2stagesBase(const DsdDecimatorStage* stages)
    : DsdToPcmConverterBase(stages, 2)
{
    m_ready = Design(m_stage1, stages[0]) && m_ready;
    SetupBitTable(m_stage1);
}

DsdToPcmConverter2stagesBase::~DsdToPcmConverter2stagesBase() = default;

void DsdToPcmConverter2stagesBase::Reset()
{
    m_stage1.Reset();
    m_bitTable.Reset();
}

unsigned DsdToPcmConverter2stagesBase::Process(const float* const input[2], float* const output[2], unsigned samples)
{
    if (!m_ready)
        return 0;
    float* const mid[2] = {m_stage1Out[0].get(), m_stage1Out[1].get()};
    unsigned total = 0;
    for (unsigned at = 0; at < samples; at += kTwoStagePass) {
        const unsigned n = std::min(kTwoStagePass, samples - at);
        const float* const in[2] = {input[0] + at, input[1] + at};
        const int got1 = m_stage1.Process(in, mid, n);
        if (got1 <= 0)
            continue;
        float* const out[2] = {output[0] + total, output[1] + total};
        total += RunLaterStages(mid, out, unsigned(got1));
    }
    return total;
}

DsdToPcmConverter64fsTo8fs::DsdToPcmConverter64fsTo8fs() : DsdToPcmConverter2stagesBase(k64fsTo8fs)
{
    const DsdDecimatorStage& s = k64fsTo8fs[1];
    m_ready = m_stage2.SetupFilter(s.rate, s.cutoff, s.attenuation, s.taps, s.gainDb) && m_ready;
}

void DsdToPcmConverter64fsTo8fs::Reset()
{
    DsdToPcmConverter2stagesBase::Reset();
    m_stage2.Reset();
}

unsigned DsdToPcmConverter64fsTo8fs::RunLaterStages(float* const input[2], float* const output[2], unsigned samples)
{
    return m_stage2.Process(input, output, samples);
}

DsdToPcmConverter64fsTo4fs::DsdToPcmConverter64fsTo4fs() : DsdToPcmConverter2stagesBase(k64fsTo4fs)
{
    m_ready = Design(m_stage2, k64fsTo4fs[1]) && m_ready;
}

void DsdToPcmConverter64fsTo4fs::Reset()
{
    DsdToPcmConverter2stagesBase::Reset();
    m_stage2.Reset();
}

unsigned DsdToPcmConverter64fsTo4fs::RunLaterStages(float* const input[2], float* const output[2], unsigned samples)
{
    const int got = m_stage2.Process(input, output, samples);
    return got > 0 ? unsigned(got) : 0;
}

// ---- three stages

DsdToPcmConverter3stages::DsdToPcmConverter3stages(const DsdDecimatorStage* stages)
    : DsdToPcmConverterBase(stages, 3), m_stage2Length(kChunkLength / stages[1].down)
{
    for (int s = 0; s < 3; ++s) {
        m_resamplers[s].reset(new (std::nothrow) PolyphaseResamplingIPP(2));
        m_ready = m_resamplers[s] && Design(*m_resamplers[s], stages[s]) && m_ready;
    }
    if (m_resamplers[0])
        SetupBitTable(*m_resamplers[0]);
    for (int c = 0; c < 2; ++c) {
        m_stage2Out[c] = Floats(m_stage2Length + kSlack);
        m_ready = m_ready && m_stage2Out[c];
    }
}

DsdToPcmConverter3stages::~DsdToPcmConverter3stages() = default;

void DsdToPcmConverter3stages::Reset()
{
    for (auto& r : m_resamplers)
        if (r)
            r->Reset();
    m_bitTable.Reset();
}

unsigned DsdToPcmConverter3stages::Process(const float* const input[2], float* const output[2], unsigned samples)
{
    if (!m_ready)
        return 0;
    float* const mid1[2] = {m_stage1Out[0].get(), m_stage1Out[1].get()};
    // A pass must fit the stage arrays: the first stage's output in 1024 floats.
    const unsigned maxInput = std::min(GetMaxInputLength(), kChunkLength * m_stages[0].down);
    unsigned total = 0;
    for (unsigned at = 0; at < samples; at += maxInput) {
        const unsigned n = std::min(maxInput, samples - at);
        const float* const in[2] = {input[0] + at, input[1] + at};
        const int got1 = m_resamplers[0]->Process(in, mid1, n);
        if (got1 <= 0)
            continue;
        float* const out[2] = {output[0] + total, output[1] + total};
        total += RunLaterStages(mid1, out, unsigned(got1));
    }
    return total;
}

unsigned DsdToPcmConverter3stages::RunLaterStages(float* const input[2], float* const output[2], unsigned samples)
{
    float* const mid2[2] = {m_stage2Out[0].get(), m_stage2Out[1].get()};
    const int got2 = m_resamplers[1]->Process(input, mid2, samples);
    if (got2 <= 0)
        return 0;
    const int got3 = m_resamplers[2]->Process(mid2, output, unsigned(got2));
    return got3 > 0 ? unsigned(got3) : 0;
}

DsdToPcmConverter64fsTo2fs::DsdToPcmConverter64fsTo2fs() : DsdToPcmConverter3stages(k64fsTo2fs) {}
DsdToPcmConverter64fsTo1fs::DsdToPcmConverter64fsTo1fs() : DsdToPcmConverter3stages(k64fsTo1fs) {}
DsdToPcmConverter128fsTo1fs::DsdToPcmConverter128fsTo1fs() : DsdToPcmConverter3stages(k128fsTo1fs) {}
DsdToPcmConverter256fsTo1fs::DsdToPcmConverter256fsTo1fs() : DsdToPcmConverter3stages(k256fsTo1fs) {}

// ---- the converter of one stereo pair

bool CorvanaDsdToPcmConverter::SetSampleRates(unsigned dsdBitRate, unsigned pcmRate)
{
    const bool multiple = pcmRate != 0 && dsdBitRate % pcmRate == 0;
    const unsigned ratio = multiple ? dsdBitRate / pcmRate : 0;
    if (multiple && m_converter && int(ratio) == m_ratio) {
        m_converter->Reset();
        return true;
    }
    std::unique_ptr<DsdToPcmConverterBase> next;
    switch (ratio) {
    case 8: next.reset(new (std::nothrow) DsdToPcmConverter64fsTo8fs()); break;
    case 16: next.reset(new (std::nothrow) DsdToPcmConverter64fsTo4fs()); break;
    case 32: next.reset(new (std::nothrow) DsdToPcmConverter64fsTo2fs()); break;
    case 64: next.reset(new (std::nothrow) DsdToPcmConverter64fsTo1fs()); break;
    case 128: next.reset(new (std::nothrow) DsdToPcmConverter128fsTo1fs()); break;
    case 256: next.reset(new (std::nothrow) DsdToPcmConverter256fsTo1fs()); break;
    default: break;
    }
    m_converter.reset();
    m_ratio = 0;
    if (!next || !next->IsReady())
        return false;
    m_converter = std::move(next);
    m_ratio = int(ratio);
    return true;
}

void CorvanaDsdToPcmConverter::Reset()
{
    if (m_converter)
        m_converter->Reset();
}

unsigned CorvanaDsdToPcmConverter::Process(const uint8_t* const input[2], float* const output[2], unsigned bits)
{
    return m_converter ? m_converter->Process(input, output, bits) : 0;
}

unsigned CorvanaDsdToPcmConverter::Process(const uint8_t* const input[2], int32_t* const output[2], unsigned bits)
{
    return m_converter ? m_converter->Process(input, output, bits) : 0;
}
