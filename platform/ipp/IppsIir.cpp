#include "IppsIir.h"

#include "IppsCpu.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Each section runs eight samples at a time from matrices computed at set-up: the eight
// outputs are a fixed combination of the eight inputs and the two state values, and so is the
// state after them. The recursion then advances once per eight samples instead of once per
// sample, which takes the loop off the latency of the feedback path; the remaining samples of
// a call run the section's plain recursion. Both forms compute the same linear filter.
// The vector helpers below are always inlined, so no vector value crosses a call and the
// calling-convention note about 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr std::uint32_t kIirMagic = 0x49495242;  // "IIRB"
constexpr int kBlock = 8;
constexpr int kChunk = 256;  // samples converted to double per pass
constexpr int kAlign = 64;

struct alignas(32) Section {
    double b0, b1, b2, a1, a2, pad[3];
    double column[kBlock][kBlock];  // column[j][k]: weight of input j in output k (0 for k < j)
    double fromS1[kBlock];          // weight of s1 in output k
    double fromS2[kBlock];
    double toS1[kBlock];            // weight of input j in the next s1
    double toS2[kBlock];
    double s1FromS[2];              // next s1 from (s1, s2)
    double s2FromS[2];
};

}  // namespace

struct IppsIIRState64f_32f {
    std::uint32_t magic;
    int numBq;
    int sectionsOffset;  // bytes from this header to the sections (aligned)
    int dlyOffset;       // bytes from this header to the 2 * numBq state values
};

namespace {

Section* sections(IppsIIRState64f_32f* s)
{
    return reinterpret_cast<Section*>(reinterpret_cast<Ipp8u*>(s) + s->sectionsOffset);
}

double* delayLine(IppsIIRState64f_32f* s)
{
    return reinterpret_cast<double*>(reinterpret_cast<Ipp8u*>(s) + s->dlyOffset);
}

int roundUp(int bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// One sample of the section's recursion (transposed direct form II).
inline __attribute__((always_inline)) double step(const Section& c, double x, double& s1, double& s2)
{
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}

// Runs the recursion over kBlock samples from a given state and input, to read off the
// block matrices column by column.
void runBlock(const Section& c, const double* x, double s1, double s2, double* y, double* s1Out, double* s2Out)
{
    for (int k = 0; k < kBlock; ++k)
        y[k] = step(c, x[k], s1, s2);
    *s1Out = s1;
    *s2Out = s2;
}

void buildSection(Section& c, const double* taps)
{
    const double a0 = taps[3];
    c = Section{};
    c.b0 = taps[0] / a0;
    c.b1 = taps[1] / a0;
    c.b2 = taps[2] / a0;
    c.a1 = taps[4] / a0;
    c.a2 = taps[5] / a0;
    double y[kBlock], s1, s2;
    const double none[kBlock] = {};
    for (int j = 0; j < kBlock; ++j) {
        double impulse[kBlock] = {};
        impulse[j] = 1.0;
        runBlock(c, impulse, 0.0, 0.0, y, &s1, &s2);
        for (int k = 0; k < kBlock; ++k)
            c.column[j][k] = k < j ? 0.0 : y[k];
        c.toS1[j] = s1;
        c.toS2[j] = s2;
    }
    runBlock(c, none, 1.0, 0.0, y, &s1, &s2);
    std::memcpy(c.fromS1, y, sizeof y);
    c.s1FromS[0] = s1;
    c.s2FromS[0] = s2;
    runBlock(c, none, 0.0, 1.0, y, &s1, &s2);
    std::memcpy(c.fromS2, y, sizeof y);
    c.s1FromS[1] = s1;
    c.s2FromS[1] = s2;
}

typedef double v4d __attribute__((vector_size(32)));

inline __attribute__((always_inline)) v4d load4(const double* p)
{
    v4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline __attribute__((always_inline)) void store4(double* p, v4d v) { std::memcpy(p, &v, sizeof v); }

inline __attribute__((always_inline)) v4d splat(double d) { return v4d{d, d, d, d}; }

// Filters count doubles in place through one section. Every operation is element-wise or in a
// fixed order, so the portable and the AVX2 builds of this function round alike.
inline __attribute__((always_inline)) void runSection(const Section& c, double* x, int count, double& s1, double& s2)
{
    int n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        double* b = x + n;
        const v4d lo = load4(b), hi = load4(b + 4);
        // The inputs' share of the outputs; the lower half of columns 4..7 is zero.
        v4d yLo = splat(b[0]) * load4(c.column[0]);
        v4d yHi = splat(b[0]) * load4(c.column[0] + 4);
        for (int j = 1; j < 4; ++j) {
            yLo += splat(b[j]) * load4(c.column[j]);
            yHi += splat(b[j]) * load4(c.column[j] + 4);
        }
        for (int j = 4; j < kBlock; ++j)
            yHi += splat(b[j]) * load4(c.column[j] + 4);
        // The inputs' share of the next state.
        const v4d t1 = lo * load4(c.toS1) + hi * load4(c.toS1 + 4);
        const v4d t2 = lo * load4(c.toS2) + hi * load4(c.toS2 + 4);
        const double in1 = (t1[0] + t1[1]) + (t1[2] + t1[3]);
        const double in2 = (t2[0] + t2[1]) + (t2[2] + t2[3]);
        // The state's share, then the state advances by the whole block.
        const v4d v1 = splat(s1), v2 = splat(s2);
        yLo += v1 * load4(c.fromS1) + v2 * load4(c.fromS2);
        yHi += v1 * load4(c.fromS1 + 4) + v2 * load4(c.fromS2 + 4);
        const double n1 = (c.s1FromS[0] * s1 + c.s1FromS[1] * s2) + in1;
        const double n2 = (c.s2FromS[0] * s1 + c.s2FromS[1] * s2) + in2;
        s1 = n1;
        s2 = n2;
        store4(b, yLo);
        store4(b + 4, yHi);
    }
    for (; n < count; ++n)
        x[n] = step(c, x[n], s1, s2);
}

inline __attribute__((always_inline)) void runCascade(const Ipp32f* src, Ipp32f* dst, int len, Section* sec, double* dly, int numBq)
{
    alignas(32) double buf[kChunk];
    for (int done = 0; done < len;) {
        const int count = len - done < kChunk ? len - done : kChunk;
        for (int n = 0; n < count; ++n)
            buf[n] = double(src[done + n]);
        for (int q = 0; q < numBq; ++q)
            runSection(sec[q], buf, count, dly[2 * q], dly[2 * q + 1]);
        for (int n = 0; n < count; ++n)
            dst[done + n] = float(buf[n]);
        done += count;
    }
}

void cascadePortable(const Ipp32f* src, Ipp32f* dst, int len, Section* sec, double* dly, int numBq)
{
    runCascade(src, dst, len, sec, dly, numBq);
}

__attribute__((target("avx2"))) void cascadeAvx2(const Ipp32f* src, Ipp32f* dst, int len, Section* sec, double* dly, int numBq)
{
    runCascade(src, dst, len, sec, dly, numBq);
}

}  // namespace

IppStatus ippsIIRGetStateSize64f_BiQuad_32f(int numBq, int* pBufferSize)
{
    if (pBufferSize == nullptr)
        return ippStsNullPtrErr;
    constexpr int kMaxSections = (std::numeric_limits<int>::max() / 2 - 4 * kAlign) / int(sizeof(Section) + 2 * sizeof(double));
    if (numBq < 1 || numBq > kMaxSections)
        return ippStsSizeErr;
    *pBufferSize = kAlign + roundUp(int(sizeof(IppsIIRState64f_32f))) + roundUp(numBq * 2 * int(sizeof(double))) +
                   numBq * int(sizeof(Section));
    return ippStsNoErr;
}

IppStatus ippsIIRInit64f_BiQuad_32f(IppsIIRState64f_32f** ppState, const Ipp64f* pTaps, int numBq,
                                    const Ipp64f* pDlyLine, Ipp8u* pBuf)
{
    if (ppState == nullptr || pTaps == nullptr || pBuf == nullptr)
        return ippStsNullPtrErr;
    int size = 0;
    if (ippsIIRGetStateSize64f_BiQuad_32f(numBq, &size) != ippStsNoErr)
        return ippStsSizeErr;
    for (int q = 0; q < numBq; ++q)
        if (pTaps[6 * q + 3] == 0.0)
            return ippStsDivByZeroErr;
    const auto at = reinterpret_cast<std::uintptr_t>(pBuf);
    auto* state = reinterpret_cast<IppsIIRState64f_32f*>((at + kAlign - 1) / kAlign * kAlign);
    state->numBq = numBq;
    state->dlyOffset = roundUp(int(sizeof(IppsIIRState64f_32f)));
    state->sectionsOffset = state->dlyOffset + roundUp(numBq * 2 * int(sizeof(double)));
    Section* sec = sections(state);
    for (int q = 0; q < numBq; ++q)
        buildSection(sec[q], pTaps + 6 * q);
    state->magic = kIirMagic;
    ippsIIRSetDlyLine64f_32f(state, pDlyLine);
    *ppState = state;
    return ippStsNoErr;
}

IppStatus ippsIIRSetDlyLine64f_32f(IppsIIRState64f_32f* pState, const Ipp64f* pDlyLine)
{
    if (pState == nullptr)
        return ippStsNullPtrErr;
    if (pState->magic != kIirMagic)
        return ippStsContextMatchErr;
    const size_t bytes = size_t(pState->numBq) * 2 * sizeof(double);
    if (pDlyLine != nullptr)
        std::memmove(delayLine(pState), pDlyLine, bytes);
    else
        std::memset(delayLine(pState), 0, bytes);
    return ippStsNoErr;
}

IppStatus ippsIIRGetDlyLine64f_32f(const IppsIIRState64f_32f* pState, Ipp64f* pDlyLine)
{
    if (pState == nullptr || pDlyLine == nullptr)
        return ippStsNullPtrErr;
    if (pState->magic != kIirMagic)
        return ippStsContextMatchErr;
    std::memmove(pDlyLine, reinterpret_cast<const Ipp8u*>(pState) + pState->dlyOffset,
                 size_t(pState->numBq) * 2 * sizeof(double));
    return ippStsNoErr;
}

IppStatus ippsIIR64f_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState64f_32f* pState)
{
    if (pSrc == nullptr || pDst == nullptr || pState == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    if (pState->magic != kIirMagic)
        return ippStsContextMatchErr;
    auto* kernel = platform::ipp::ActiveKernelPath() == platform::ipp::KernelPath::Avx2 ? cascadeAvx2 : cascadePortable;
    kernel(pSrc, pDst, len, sections(pState), delayLine(pState), pState->numBq);
    return ippStsNoErr;
}

IppStatus ippsIIR64f_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState64f_32f* pState)
{
    return ippsIIR64f_32f(pSrcDst, pSrcDst, len, pState);
}
