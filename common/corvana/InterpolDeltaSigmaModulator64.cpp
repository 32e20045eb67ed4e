/*
 * Turns two channels of double samples into two one-bit streams, packed eight bits to a byte. Each
 * input sample is spread over a number of steps by linear interpolation, and each step runs a
 * chain of five state values with a fed-back output of +1 or -1, whose sign is the bit. Process
 * writes nothing until SetInterpolationRate has accepted a rate. Coefficients, limits and loop
 * state live in one record, which the scalar and the SSE2 routine both load at the start of a
 * block and update at its end.
 */
#include "InterpolDeltaSigmaModulator64.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ipps.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Fills both lanes of a record entry; index 0 belongs to the first channel and index 1 to the
// second.
void Pair(double (&entry)[2], double value) { entry[0] = entry[1] = value; }

bool ProcessorHasSse2()
{
#if defined(__SSE2__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

// NaN becomes 0 and everything else is limited to +-2, so the loop always sees a bounded
// signal; the same operations as the vector routine's, so both paths agree bit for bit.
inline double Admit(double x)
{
    if (!(x == x))
        return 0.0;
    return std::min(std::max(x, -InterpolDeltaSigmaModulator64::kInputLimit),
                    InterpolDeltaSigmaModulator64::kInputLimit);
}

inline double Clamp(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

}  // namespace

InterpolDeltaSigmaModulator64::InterpolDeltaSigmaModulator64()
{
    // The SSE2 routine reads the record with aligned loads, which fault on addresses that are not
    // multiples of 16; ippsMalloc returns suitably aligned memory, which must go back through
    // ippsFree.
    m_ram = reinterpret_cast<InterpolDeltaSigmaModulator64Ram*>(
        ippsMalloc_8u(int(sizeof(InterpolDeltaSigmaModulator64Ram))));
    if (m_ram == nullptr) {
        m_silenced = true;  // no record: silence instead of stopping the process
        return;
    }
    std::memset(static_cast<void*>(m_ram), 0, sizeof(*m_ram));
    InterpolDeltaSigmaModulator64Ram& r = *m_ram;
    Pair(r.c0, 0.5);
    Pair(r.c1, 0.25);
    Pair(r.c2, 0.125);
    Pair(r.c3, 0.0625);
    Pair(r.g, 1.0 / 256.0);
    Pair(r.limit1Hi, 16.0);
    Pair(r.limit1Lo, -16.0);
    Pair(r.limit2Hi, 8.0);
    Pair(r.limit2Lo, -8.0);
    Pair(r.limit3Hi, 4.0);
    Pair(r.limit3Lo, -4.0);
    Pair(r.one, 1.0);
    // All bits except the sign; the SSE2 routine inverts this to isolate the sign bit.
    r.absMask[0] = r.absMask[1] = ~(uint64_t{1} << 63);
    Pair(r.invRate, 0.25);
    r.rate = 4;
    // A failed feature query leaves the portable path, which gives the same bytes.
    m_vectorPath = ProcessorHasSse2();
}

InterpolDeltaSigmaModulator64::~InterpolDeltaSigmaModulator64() { ippsFree(m_ram); }

// Switching between blocks does not break the stream, because both paths continue from the same
// stored state. A refused request leaves the current path in use.
bool InterpolDeltaSigmaModulator64::UseVectorPath(bool on)
{
    if (on && !ProcessorHasSse2())
        return false;
    m_vectorPath = on;
    return true;
}

void InterpolDeltaSigmaModulator64::ClearState()
{
    if (m_ram == nullptr)
        return;
    // Only signal history is cleared; coefficients, limits and rate stay, so the loop can run
    // again at once.
    InterpolDeltaSigmaModulator64Ram& r = *m_ram;
    for (double* e : {r.i1, r.i2, r.i3, r.i4, r.i5, r.v, r.maxima[0], r.maxima[1], r.maxima[2], r.previous, r.step})
        e[0] = e[1] = 0.0;
}

bool InterpolDeltaSigmaModulator64::SetInterpolationRate(unsigned rate)
{
    // The accepted rates are multiples of 8, so each input sample yields whole bytes per channel:
    // 1, 2 or 4. The packing in both routines relies on this.
    if (rate != 8 && rate != 16 && rate != 32) {
        // Keep the previous rate, so the caller's block sizes stay right, and write silence.
        m_silenced = true;
        ClearState();
        return false;
    }
    if (m_ram == nullptr)
        return false;
    m_rate = rate;
    m_rateValid = true;
    m_silenced = false;
    m_ram->rate = int32_t(rate);
    // The rates are powers of two, so the reciprocal is exact and the last interpolated step lands
    // on the input sample without an error from the division.
    Pair(m_ram->invRate, 1.0 / rate);
    ClearState();
    return true;
}

void InterpolDeltaSigmaModulator64::Reset() { ClearState(); }

// Returns output bits per channel, not bytes: 100 samples at rate 16 give 1600, stored in 200
// bytes. A missing output buffer gives 0.
unsigned InterpolDeltaSigmaModulator64::Process(const double* const* input, uint8_t* const* output, unsigned count)
{
    if (!m_rateValid || count == 0)
        return count * m_rate;
    if (output == nullptr || output[0] == nullptr || output[1] == nullptr)
        return 0;
    // Silence bypasses the loop and leaves its state as it was, so the next block with input
    // resumes from there.
    if (m_silenced || input == nullptr || input[0] == nullptr || input[1] == nullptr) {
        const size_t bytes = size_t(count) * m_rate / 8;
        std::memset(output[0], kSilenceByte, bytes);
        std::memset(output[1], kSilenceByte, bytes);
        return count * m_rate;
    }
    // The SSE2 routine takes only the record, so the arguments travel in it; they are cleared
    // afterwards so that no pointer to the caller's buffers outlives the call.
    m_ram->input = input;
    m_ram->output = output;
    m_ram->count = count;
    if (m_vectorPath) {
        ProcessSSE2(m_ram);
    } else {
        ProcessDeltaSigma(0, input[0], output[0], count);
        ProcessDeltaSigma(1, input[1], output[1], count);
    }
    m_ram->input = nullptr;
    m_ram->output = nullptr;
    return count * m_rate;
}

void InterpolDeltaSigmaModulator64::ProcessSSE2(InterpolDeltaSigmaModulator64Ram* ram)
{
    InterpolDeltaSigmaModulator64RunSSECodes(ram);
}

void InterpolDeltaSigmaModulator64::ProcessDeltaSigma(int ch, const double* input, uint8_t* out, unsigned count)
{
    InterpolDeltaSigmaModulator64Ram& r = *m_ram;
    const double c0 = r.c0[ch], c1 = r.c1[ch], c2 = r.c2[ch], c3 = r.c3[ch], g = r.g[ch];
    const double hi1 = r.limit1Hi[ch], lo1 = r.limit1Lo[ch], hi2 = r.limit2Hi[ch], lo2 = r.limit2Lo[ch];
    const double hi3 = r.limit3Hi[ch], lo3 = r.limit3Lo[ch], one = r.one[ch], invRate = r.invRate[ch];
    double i1 = r.i1[ch], i2 = r.i2[ch], i3 = r.i3[ch], i4 = r.i4[ch], i5 = r.i5[ch], v = r.v[ch];
    double previous = r.previous[ch], step = r.step[ch];
    const int rate = r.rate;
    for (unsigned n = 0; n < count; ++n) {
        const double x = Admit(input[n]);
        // The steps climb from the previous sample to the current one, which delays the signal by
        // one input sample. From 0 to 1 at rate 8 the step is 0.125 and xk runs 0.125, 0.25 and so
        // on up to 1.
        step = (x - previous) * invRate;
        const double start = previous;
        previous = x;
        unsigned acc = 0;
        for (int k = 0; k < rate; ++k) {
            const double xk = start + double(k + 1) * step;
            // Limiting the state values before use keeps an overloaded loop from growing without
            // bound.
            const double a1 = Clamp(i1, lo1, hi1), a2 = Clamp(i2, lo2, hi2);
            const double a3 = Clamp(i3, lo3, hi3), a4 = Clamp(i4, lo3, hi3);
            const double y = Clamp(i5 - v, lo3, hi3);
            const double q = y + c0 * a4;
            // The sign bit is tested rather than q < 0, so negative zero counts as negative, just
            // as in the vector routine's sign mask.
            const bool negative = std::signbit(q);
            const double vn = negative ? -one : one;
            acc = (acc << 1) | (negative ? 0u : 1u);
            // This must come before i5 is overwritten, since it needs the old value; the other
            // updates use the limited copies taken at the start of the step. From a cleared state
            // with zero input, q is 0, the bit is 1 and i1 to i4 become -1; the next q is -1 - 0.5
            // = -1.5, giving bit 0.
            i4 = ((a4 + c1 * a3) - g * i5) - vn;
            i5 = q;
            i3 = (a3 + c2 * a2) - vn;
            i2 = ((a2 + c3 * a1) - g * a3) - vn;
            i1 = (a1 + xk) - vn;
            v = vn;
            // The earliest bit ends up as the most significant one of its byte.
            if ((k & 7) == 7) {
                *out++ = uint8_t(acc);
                acc = 0;
            }
        }
    }
    r.i1[ch] = i1;
    r.i2[ch] = i2;
    r.i3[ch] = i3;
    r.i4[ch] = i4;
    r.i5[ch] = i5;
    r.v[ch] = v;
    r.previous[ch] = previous;
    r.step[ch] = step;
}

#if defined(__SSE2__)
// Runs the scalar loop's arithmetic on both channels at once, the first in the low lane and the
// second in the high lane. Operations and their grouping must match ProcessDeltaSigma, or rounding
// would make the two paths' bits drift apart.
void InterpolDeltaSigmaModulator64RunSSECodes(InterpolDeltaSigmaModulator64Ram* ram)
{
    InterpolDeltaSigmaModulator64Ram& r = *ram;
    const __m128d c0 = _mm_load_pd(r.c0), c1 = _mm_load_pd(r.c1), c2 = _mm_load_pd(r.c2), c3 = _mm_load_pd(r.c3);
    const __m128d g = _mm_load_pd(r.g), one = _mm_load_pd(r.one);
    const __m128d hi1 = _mm_load_pd(r.limit1Hi), lo1 = _mm_load_pd(r.limit1Lo);
    const __m128d hi2 = _mm_load_pd(r.limit2Hi), lo2 = _mm_load_pd(r.limit2Lo);
    const __m128d hi3 = _mm_load_pd(r.limit3Hi), lo3 = _mm_load_pd(r.limit3Lo);
    const __m128d absMask = _mm_load_pd(reinterpret_cast<const double*>(r.absMask));
    const __m128d signMask = _mm_andnot_pd(absMask, _mm_castsi128_pd(_mm_set1_epi32(-1)));
    const __m128d invRate = _mm_load_pd(r.invRate);
    const __m128d inHi = _mm_set1_pd(InterpolDeltaSigmaModulator64::kInputLimit);
    const __m128d inLo = _mm_set1_pd(-InterpolDeltaSigmaModulator64::kInputLimit);
    __m128d i1 = _mm_load_pd(r.i1), i2 = _mm_load_pd(r.i2), i3 = _mm_load_pd(r.i3), i4 = _mm_load_pd(r.i4);
    __m128d i5 = _mm_load_pd(r.i5), v = _mm_load_pd(r.v), previous = _mm_load_pd(r.previous);
    __m128d step = _mm_load_pd(r.step);
    const int rate = r.rate;
    const double* inL = r.input[0];
    const double* inR = r.input[1];
    uint8_t* outL = r.output[0];
    uint8_t* outR = r.output[1];
    const unsigned count = r.count;
    for (unsigned n = 0; n < count; ++n) {
        // _mm_set_pd takes the high lane first, hence right before left.
        __m128d x = _mm_set_pd(inR[n], inL[n]);
        x = _mm_and_pd(x, _mm_cmpord_pd(x, x));  // NaN -> 0
        x = _mm_min_pd(_mm_max_pd(x, inLo), inHi);
        step = _mm_mul_pd(_mm_sub_pd(x, previous), invRate);
        const __m128d start = previous;
        previous = x;
        for (int byte = 0; byte < rate / 8; ++byte) {
            unsigned accL = 0, accR = 0;
            for (int b = 0; b < 8; ++b) {
                const int k = byte * 8 + b;
                const __m128d xk = _mm_add_pd(start, _mm_mul_pd(_mm_set1_pd(double(k + 1)), step));
                const __m128d a1 = _mm_min_pd(_mm_max_pd(i1, lo1), hi1);
                const __m128d a2 = _mm_min_pd(_mm_max_pd(i2, lo2), hi2);
                const __m128d a3 = _mm_min_pd(_mm_max_pd(i3, lo3), hi3);
                const __m128d a4 = _mm_min_pd(_mm_max_pd(i4, lo3), hi3);
                const __m128d y = _mm_min_pd(_mm_max_pd(_mm_sub_pd(i5, v), lo3), hi3);
                const __m128d q = _mm_add_pd(y, _mm_mul_pd(c0, a4));
                // Puts the sign of q on 1.0 without a branch, so -1.5 gives -1.
                const __m128d vn = _mm_or_pd(_mm_and_pd(q, signMask), one);
                // A mask bit is set for a negative lane, so it is inverted to make positive a 1.
                // With left negative and right positive, signs is 1, and left gets 0 while right
                // gets 1.
                const int signs = _mm_movemask_pd(q);
                accL = (accL << 1) | unsigned(~signs & 1);
                accR = (accR << 1) | unsigned((~signs >> 1) & 1);
                i4 = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(a4, _mm_mul_pd(c1, a3)), _mm_mul_pd(g, i5)), vn);
                i5 = q;
                i3 = _mm_sub_pd(_mm_add_pd(a3, _mm_mul_pd(c2, a2)), vn);
                i2 = _mm_sub_pd(_mm_sub_pd(_mm_add_pd(a2, _mm_mul_pd(c3, a1)), _mm_mul_pd(g, a3)), vn);
                i1 = _mm_sub_pd(_mm_add_pd(a1, xk), vn);
                v = vn;
            }
            *outL++ = uint8_t(accL);
            *outR++ = uint8_t(accR);
        }
    }
    _mm_store_pd(r.i1, i1);
    _mm_store_pd(r.i2, i2);
    _mm_store_pd(r.i3, i3);
    _mm_store_pd(r.i4, i4);
    _mm_store_pd(r.i5, i5);
    _mm_store_pd(r.v, v);
    _mm_store_pd(r.previous, previous);
    _mm_store_pd(r.step, step);
}
#else
// Lets builds without SSE2 link; there ProcessorHasSse2 returns false, so UseVectorPath refuses to
// select this path.
void InterpolDeltaSigmaModulator64RunSSECodes(InterpolDeltaSigmaModulator64Ram*) {}
#endif
