/*
 * Turns float samples in four lanes into one-bit streams, packed eight to a byte with the earliest
 * sample in the top bit. Each sample runs through five clamped, coupled stages, whose last one
 * decides the bit that is fed back to all of them. Process checks the arguments and picks the
 * scalar or the vector loop, each with a variant for lanes whose first integrator is being driven
 * towards zero. All of them load m_state and store it back, so consecutive calls continue one
 * stream and either loop can follow the other.
 */
#include "DeltaSigmaModulatorQuad.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace {

// Stage gains, the resonator gain and the integrators' limits.
constexpr float kC0 = 0.5f, kC1 = 0.25f, kC2 = 0.125f, kC3 = 0.0625f;
constexpr float kG = 0.00390625f;  // 1/256
constexpr float kLimit1 = 16.0f, kLimit2 = 8.0f, kLimit345 = 4.0f;

// Written so that both paths agree also on a NaN (it becomes -limit, as the vector max gives
// its second operand for an unordered pair): a NaN input sample cannot poison the integrators.
inline float Clamp(float v, float limit)
{
    const float t = v > -limit ? v : -limit;
    return t < limit ? t : limit;
}
// Gives b when neither is greater, the same rule as _mm_max_ps.
inline float Max(float a, float b) { return a > b ? a : b; }

// Operand order matters: with v first, a NaN becomes negLimit as in Clamp, while swapping the
// operands of the max would end at +limit.
inline __m128 ClampV(__m128 v, __m128 limit, __m128 negLimit) { return _mm_min_ps(_mm_max_ps(v, negLimit), limit); }

}  // namespace

CDeltaSigmaModulatorQuad::CDeltaSigmaModulatorQuad() { Reset(); }

CDeltaSigmaModulatorQuad::~CDeltaSigmaModulatorQuad() = default;

std::vector<std::unique_ptr<CDeltaSigmaModulatorQuad>> CDeltaSigmaModulatorQuad::CreateMultipleInstances(unsigned channels)
{
    std::vector<std::unique_ptr<CDeltaSigmaModulatorQuad>> blocks;
    // Rounds up to whole blocks: 6 channels give two, 0 gives none.
    for (unsigned c = 0; c < channels; c += kLanes)
        blocks.push_back(std::make_unique<CDeltaSigmaModulatorQuad>());
    return blocks;
}

void CDeltaSigmaModulatorQuad::Reset() { std::memset(&m_state, 0, sizeof m_state); }

void CDeltaSigmaModulatorQuad::Reset(unsigned short lane)
{
    if (lane >= kLanes)
        return;
    State& s = m_state;
    // A row added to State must be added here too; the full Reset covers it through sizeof.
    for (float* row : {s.x1, s.x2, s.x3, s.x4, s.x5, s.y, s.pk4, s.pk8, s.pk16, s.clear})
        row[lane] = 0.0f;
}

void CDeltaSigmaModulatorQuad::StartIntegratorClear(unsigned short lane)
{
    // A running clear keeps its step. The negated comparison also turns away a NaN, which has no
    // direction to step in.
    if (lane >= kLanes || m_state.clear[lane] != 0.0f || !(std::fabs(m_state.x1[lane]) > kClearThreshold))
        return;
    // The step opposes the sign of x1, so adding it once per sample pulls the integrator towards
    // zero.
    m_state.clear[lane] = m_state.x1[lane] < 0.0f ? kClearStep : -kClearStep;
}

void CDeltaSigmaModulatorQuad::CancelIntegratorClear(unsigned short lane)
{
    if (lane < kLanes)
        m_state.clear[lane] = 0.0f;
}

bool CDeltaSigmaModulatorQuad::IsClearingIntegrator(unsigned short lane) const
{
    return lane < kLanes && m_state.clear[lane] != 0.0f;
}

bool CDeltaSigmaModulatorQuad::IsClipped(unsigned short lane)
{
    if (lane >= kLanes)
        return false;
    State& s = m_state;
    // Peaks are taken after clamping, so they can reach a limit but not pass it, hence >=. A
    // second stage of 9 is recorded as 8 and counts as clipped.
    const bool clipped = s.pk4[lane] >= kLimit345 || s.pk8[lane] >= kLimit2 || s.pk16[lane] >= kLimit1;
    s.pk4[lane] = s.pk8[lane] = s.pk16[lane] = 0.0f;
    return clipped;
}

float CDeltaSigmaModulatorQuad::GetFirstIntegrator(unsigned short lane) const
{
    return lane < kLanes ? m_state.x1[lane] : 0.0f;
}

int CDeltaSigmaModulatorQuad::Process(void** input, void** output, int samples)
{
    if (input == nullptr || output == nullptr || samples < 8)
        return 0;
    const float* in[kLanes];
    uint8_t* out[kLanes];
    for (unsigned l = 0; l < kLanes; ++l) {
        in[l] = static_cast<const float*>(input[l]);
        out[l] = static_cast<uint8_t*>(output[l]);
        // One missing lane refuses the whole block, so unused lanes need valid buffers as well.
        if (in[l] == nullptr || out[l] == nullptr)
            return 0;
    }
    // Only whole bytes are made: 20 samples give 2 bytes and a return of 16, and the last 4 are
    // not consumed.
    const int bytes = samples / 8;
    const State& s = m_state;
    // One clearing lane puts all four into the clearing variant for the whole call. The others add
    // a step of 0, but no lane records peaks until a later call finds every step at 0.
    const bool clearing = s.clear[0] != 0.0f || s.clear[1] != 0.0f || s.clear[2] != 0.0f || s.clear[3] != 0.0f;
    if (m_vectorPath)
        clearing ? ProcessVector<true>(in, out, bytes) : ProcessVector<false>(in, out, bytes);
    else
        clearing ? ProcessScalar<true>(in, out, bytes) : ProcessScalar<false>(in, out, bytes);
    return bytes * 8;
}

// The recursion as it reads, one lane after the other.
template <bool kClear>
void CDeltaSigmaModulatorQuad::ProcessScalar(const float* const* input, uint8_t* const* output, int bytes)
{
    State& s = m_state;
    for (unsigned l = 0; l < kLanes; ++l) {
        const float* in = input[l];
        uint8_t* out = output[l];
        float x1 = s.x1[l], x2 = s.x2[l], x3 = s.x3[l], x4 = s.x4[l], x5 = s.x5[l], y = s.y[l];
        float pk4 = s.pk4[l], pk8 = s.pk8[l], pk16 = s.pk16[l], step = s.clear[l];
        for (int j = 0; j < bytes; ++j) {
            unsigned byte = 0;
            for (int k = 0; k < 8; ++k) {
                const float u = in[8 * j + k];
                // From a zeroed state with u = 0.5, nx5 is 0, so the bit is 1, x2 to x4 become -1
                // and x1 becomes -0.5. The next sample gives a = -1 and nx5 = -1.5, so the bit is
                // 0.
                const float a = Clamp(x5 - y, kLimit345);
                const float b4 = Clamp(x4, kLimit345);
                const float b3 = Clamp(x3, kLimit345);
                const float nx5 = a + kC0 * b4;
                if constexpr (!kClear)
                    pk4 = Max(Max(Max(pk4, std::fabs(a)), std::fabs(b4)), std::fabs(b3));
                const bool bit = nx5 >= 0.0f;
                const float yn = bit ? 1.0f : -1.0f;
                x4 = b4 + kC1 * b3 - x5 * kG - yn;
                const float b2 = Clamp(x2, kLimit2);
                if constexpr (!kClear)
                    pk8 = Max(pk8, std::fabs(b2));
                x3 = b3 + kC2 * b2 - yn;
                const float b1 = Clamp(x1, kLimit1);
                x2 = b2 + kC3 * b1 - b3 * kG - yn;
                if constexpr (!kClear)
                    pk16 = Max(pk16, std::fabs(b1));
                x1 = b1 + u - yn;
                if constexpr (kClear)
                    x1 = x1 + step;
                // Stored last because x4 above still needs the previous x5. It needs no clamp of
                // its own: a is within 4 and kC0 * b4 within 2, so it stays within 6.
                x5 = nx5;
                y = yn;
                byte = (byte << 1) | unsigned(bit);
            }
            out[j] = uint8_t(byte);
            // Checked once per byte, as in the vector loop, so up to seven more steps may be added
            // after x1 comes within the threshold. A NaN ends the clear too.
            if constexpr (kClear)
                if (!(std::fabs(x1) > kClearThreshold))
                    step = 0.0f;
        }
        s.x1[l] = x1, s.x2[l] = x2, s.x3[l] = x3, s.x4[l] = x4, s.x5[l] = x5, s.y[l] = y;
        s.pk4[l] = pk4, s.pk8[l] = pk8, s.pk16[l] = pk16, s.clear[l] = step;
    }
}

// The same operations on the four lanes at once (SSE2, part of the x86-64 baseline).
template <bool kClear>
void CDeltaSigmaModulatorQuad::ProcessVector(const float* const* input, uint8_t* const* output, int bytes)
{
    State& s = m_state;
    const __m128 c0 = _mm_set1_ps(kC0), c1 = _mm_set1_ps(kC1), c2 = _mm_set1_ps(kC2), c3 = _mm_set1_ps(kC3);
    const __m128 g = _mm_set1_ps(kG);
    const __m128 l1 = _mm_set1_ps(kLimit1), n1 = _mm_set1_ps(-kLimit1);
    const __m128 l2 = _mm_set1_ps(kLimit2), n2 = _mm_set1_ps(-kLimit2);
    const __m128 l3 = _mm_set1_ps(kLimit345), n3 = _mm_set1_ps(-kLimit345);
    const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f), zero = _mm_setzero_ps();
    // -0.0f has only the sign bit set, so andnot with it yields the absolute value.
    const __m128 signBit = _mm_set1_ps(-0.0f), threshold = _mm_set1_ps(kClearThreshold);

    // These loads and the stores at the end need the rows of State to be 16-byte aligned.
    __m128 x1 = _mm_load_ps(s.x1), x2 = _mm_load_ps(s.x2), x3 = _mm_load_ps(s.x3), x4 = _mm_load_ps(s.x4);
    __m128 x5 = _mm_load_ps(s.x5), y = _mm_load_ps(s.y);
    __m128 pk4 = _mm_load_ps(s.pk4), pk8 = _mm_load_ps(s.pk8), pk16 = _mm_load_ps(s.pk16);
    __m128 step = _mm_load_ps(s.clear);

    __m128i bits = _mm_setzero_si128();
    // Advances all four lanes by one sample; u holds one input value per lane.
    auto sample = [&](__m128 u) {
        const __m128 a = ClampV(_mm_sub_ps(x5, y), l3, n3);
        const __m128 b4 = ClampV(x4, l3, n3);
        const __m128 b3 = ClampV(x3, l3, n3);
        const __m128 nx5 = _mm_add_ps(a, _mm_mul_ps(c0, b4));
        if constexpr (!kClear)
            pk4 = _mm_max_ps(_mm_max_ps(_mm_max_ps(pk4, _mm_andnot_ps(signBit, a)), _mm_andnot_ps(signBit, b4)),
                             _mm_andnot_ps(signBit, b3));
        const __m128 bit = _mm_cmpge_ps(nx5, zero);
        const __m128 yn = _mm_or_ps(_mm_and_ps(bit, one), _mm_andnot_ps(bit, minusOne));
        // Grouped from left to right like the scalar expression, since another grouping could
        // round differently and make the two loops diverge.
        x4 = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(b4, _mm_mul_ps(c1, b3)), _mm_mul_ps(x5, g)), yn);
        const __m128 b2 = ClampV(x2, l2, n2);
        if constexpr (!kClear)
            pk8 = _mm_max_ps(pk8, _mm_andnot_ps(signBit, b2));
        x3 = _mm_sub_ps(_mm_add_ps(b3, _mm_mul_ps(c2, b2)), yn);
        const __m128 b1 = ClampV(x1, l1, n1);
        x2 = _mm_sub_ps(_mm_sub_ps(_mm_add_ps(b2, _mm_mul_ps(c3, b1)), _mm_mul_ps(b3, g)), yn);
        if constexpr (!kClear)
            pk16 = _mm_max_ps(pk16, _mm_andnot_ps(signBit, b1));
        x1 = _mm_sub_ps(_mm_add_ps(b1, u), yn);
        if constexpr (kClear)
            x1 = _mm_add_ps(x1, step);
        x5 = nx5;
        y = yn;
        // The comparison mask is all ones or all zeros per lane, so shifting it right by 31 leaves
        // a 1 or a 0 to append.
        bits = _mm_or_si128(_mm_slli_epi32(bits, 1), _mm_srli_epi32(_mm_castps_si128(bit), 31));
    };

    const float* in0 = input[0];
    const float* in1 = input[1];
    const float* in2 = input[2];
    const float* in3 = input[3];
    alignas(16) uint32_t packed[4];
    for (int j = 0; j < bytes; ++j) {
        bits = _mm_setzero_si128();
        for (int half = 0; half < 8; half += 4) {
            const int i = 8 * j + half;
            __m128 r0 = _mm_loadu_ps(in0 + i), r1 = _mm_loadu_ps(in1 + i);
            __m128 r2 = _mm_loadu_ps(in2 + i), r3 = _mm_loadu_ps(in3 + i);
            // Before this each register holds four successive samples of one lane; afterwards each
            // holds the same moment of all four lanes, as sample() expects.
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            sample(r0);
            sample(r1);
            sample(r2);
            sample(r3);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(packed), bits);
        output[0][j] = uint8_t(packed[0]);
        output[1][j] = uint8_t(packed[1]);
        output[2][j] = uint8_t(packed[2]);
        output[3][j] = uint8_t(packed[3]);
        // The mask keeps the step where x1 is still beyond the threshold and zeroes it elsewhere,
        // so lanes finish independently.
        if constexpr (kClear)
            step = _mm_and_ps(step, _mm_cmpgt_ps(_mm_andnot_ps(signBit, x1), threshold));
    }

    _mm_store_ps(s.x1, x1), _mm_store_ps(s.x2, x2), _mm_store_ps(s.x3, x3), _mm_store_ps(s.x4, x4);
    _mm_store_ps(s.x5, x5), _mm_store_ps(s.y, y);
    _mm_store_ps(s.pk4, pk4), _mm_store_ps(s.pk8, pk8), _mm_store_ps(s.pk16, pk16);
    _mm_store_ps(s.clear, step);
}
