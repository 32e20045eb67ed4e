#include "IppsIir.h"

#include "IppsCpu.h"
#include "IppsVector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// The sections run in stages of two (one for an odd last section), each stage eight samples at
// a time from matrices computed at set-up: the eight outputs are a fixed combination of the
// eight inputs and the stage's four state values, and so is the state after them. The
// recursion then advances once per eight samples instead of once per sample, which takes the
// loop off the latency of the feedback path; the samples left over at the end of a call run
// the sections' plain recursion. Both forms compute the same linear filter.

// The vector helpers below are always inlined, so no vector value crosses a call and the
// calling-convention note about 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr std::uint32_t kIirMagic = 0x49495242;    // "IIRB", float samples
constexpr std::uint32_t kIir64Magic = 0x49495244;  // "IIRD", double samples
constexpr int kBlock = 8;
constexpr int kIirChunk = 256;  // samples converted to double per pass
constexpr int kIirAlign = 64;

struct alignas(32) Stage {
    int sections;                   // 1 or 2
    int pad[7];
    double b0[2], b1[2], b2[2], a1[2], a2[2];
    double pad2[6];
    double column[kBlock][kBlock];  // column[j][k]: weight of input j in output k (0 for k < j)
    double fromS[4][kBlock];        // weight of state value i in output k
    double toS[kBlock][4];          // weight of input j in the next state value i
    double sFromS[4][4];            // weight of state value i in the next state value
};

}  // namespace

struct IppsIIRState64f_32f {
    std::uint32_t magic;
    int numBq;
    int stagesOffset;  // bytes from this header to the stages (aligned)
    int dlyOffset;     // bytes from this header to the 2 * numBq state values
};

// The same header and layout; only the magic tells the sample kind.
struct IppsIIRState_64f : IppsIIRState64f_32f {};

namespace {

int stageCount(int numBq) { return (numBq + 1) / 2; }

Stage* stages(IppsIIRState64f_32f* s)
{
    return reinterpret_cast<Stage*>(reinterpret_cast<Ipp8u*>(s) + s->stagesOffset);
}

double* delayLine(IppsIIRState64f_32f* s)
{
    return reinterpret_cast<double*>(reinterpret_cast<Ipp8u*>(s) + s->dlyOffset);
}

int roundUp(int bytes) { return (bytes + kIirAlign - 1) / kIirAlign * kIirAlign; }

// One sample through the stage's sections (transposed direct form II each).
inline __attribute__((always_inline)) double step(const Stage& c, double x, double* s)
{
    for (int q = 0; q < c.sections; ++q) {
        const double y = c.b0[q] * x + s[2 * q];
        s[2 * q] = c.b1[q] * x - c.a1[q] * y + s[2 * q + 1];
        s[2 * q + 1] = c.b2[q] * x - c.a2[q] * y;
        x = y;
    }
    return x;
}

// Runs the recursion over kBlock samples from a given state and input, to read off the
// block matrices column by column.
void runBlock(const Stage& c, const double* x, const double* s0, double* y, double* s)
{
    for (int i = 0; i < 4; ++i)
        s[i] = s0[i];
    for (int k = 0; k < kBlock; ++k)
        y[k] = step(c, x[k], s);
}

void buildStage(Stage& c, const double* taps, int sections)
{
    c = Stage{};
    c.sections = sections;
    for (int q = 0; q < sections; ++q) {
        const double* t = taps + 6 * q;
        c.b0[q] = t[0] / t[3];
        c.b1[q] = t[1] / t[3];
        c.b2[q] = t[2] / t[3];
        c.a1[q] = t[4] / t[3];
        c.a2[q] = t[5] / t[3];
    }
    double y[kBlock], s[4];
    const double none[kBlock] = {}, zero[4] = {};
    for (int j = 0; j < kBlock; ++j) {
        double impulse[kBlock] = {};
        impulse[j] = 1.0;
        runBlock(c, impulse, zero, y, s);
        for (int k = 0; k < kBlock; ++k)
            c.column[j][k] = k < j ? 0.0 : y[k];
        for (int i = 0; i < 4; ++i)
            c.toS[j][i] = s[i];
    }
    for (int i = 0; i < 2 * sections; ++i) {
        double unit[4] = {};
        unit[i] = 1.0;
        runBlock(c, none, unit, y, s);
        std::memcpy(c.fromS[i], y, sizeof y);
        std::memcpy(c.sFromS[i], s, sizeof s);
    }
}

using platform::ipp::vec::v4d;
inline __attribute__((always_inline)) v4d load4(const double* p) { return platform::ipp::vec::load<v4d>(p); }
inline __attribute__((always_inline)) void store4(double* p, v4d v) { platform::ipp::vec::store(p, v); }

inline __attribute__((always_inline)) v4d splat(double d) { return v4d{d, d, d, d}; }

// Filters count doubles in place through one stage of S state values (2 or 4). Every
// operation is element-wise or in a fixed order, so the portable and the AVX2 builds of this
// function round alike.
template <int S>
inline __attribute__((always_inline)) void runStage(const Stage& c, double* x, int count, double* state)
{
    alignas(32) double s[4] = {};
    for (int i = 0; i < S; ++i)
        s[i] = state[i];
    int n = 0;
    for (; n + kBlock <= count; n += kBlock) {
        double* b = x + n;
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
        v4d in = splat(b[0]) * load4(c.toS[0]);
        for (int j = 1; j < kBlock; ++j)
            in += splat(b[j]) * load4(c.toS[j]);
        // The state's share of the outputs and of the next state.
        v4d fromLo = splat(s[0]) * load4(c.fromS[0]);
        v4d fromHi = splat(s[0]) * load4(c.fromS[0] + 4);
        v4d next = splat(s[0]) * load4(c.sFromS[0]);
        for (int i = 1; i < S; ++i) {
            fromLo += splat(s[i]) * load4(c.fromS[i]);
            fromHi += splat(s[i]) * load4(c.fromS[i] + 4);
            next += splat(s[i]) * load4(c.sFromS[i]);
        }
        store4(s, next + in);
        store4(b, yLo + fromLo);
        store4(b + 4, yHi + fromHi);
    }
    for (; n < count; ++n)
        x[n] = step(c, x[n], s);
    for (int i = 0; i < S; ++i)
        state[i] = s[i];
}

inline __attribute__((always_inline)) void runCascade(const Ipp32f* src, Ipp32f* dst, int len, Stage* stage, double* dly, int numBq)
{
    alignas(32) double buf[kIirChunk];
    const int count = stageCount(numBq);
    for (int done = 0; done < len;) {
        const int n = len - done < kIirChunk ? len - done : kIirChunk;
        for (int i = 0; i < n; ++i)
            buf[i] = double(src[done + i]);
        for (int q = 0; q < count; ++q) {
            if (stage[q].sections == 2)
                runStage<4>(stage[q], buf, n, dly + 4 * q);
            else
                runStage<2>(stage[q], buf, n, dly + 4 * q);
        }
        for (int i = 0; i < n; ++i)
            dst[done + i] = float(buf[i]);
        done += n;
    }
}

void cascadePortable(const Ipp32f* src, Ipp32f* dst, int len, Stage* stage, double* dly, int numBq)
{
    runCascade(src, dst, len, stage, dly, numBq);
}

__attribute__((target("avx2"))) void cascadeAvx2(const Ipp32f* src, Ipp32f* dst, int len, Stage* stage, double* dly, int numBq)
{
    runCascade(src, dst, len, stage, dly, numBq);
}

// Double samples run the sections' own recursion, sample by sample, up to four sections at a
// time with their coefficients and state in registers (the processor overlaps the sections'
// dependency chains). Every output then has one formula whatever the lengths of the calls, and
// the same formula as a plain transposed direct form II with s1 = (b1 x + s2) - a1 y, the order
// that keeps the feedback off one addition.
template <int N>
inline __attribute__((always_inline)) void recursion64(double* x, int len, const Stage* stage, int first, double* dly)
{
    double b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];
    for (int i = 0; i < N; ++i) {
        const Stage& c = stage[(first + i) / 2];
        const int q = (first + i) % 2;
        b0[i] = c.b0[q];
        b1[i] = c.b1[q];
        b2[i] = c.b2[q];
        a1[i] = c.a1[q];
        a2[i] = c.a2[q];
        s1[i] = dly[2 * (first + i)];
        s2[i] = dly[2 * (first + i) + 1];
    }
    for (int n = 0; n < len; ++n) {
        double v = x[n];
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) {
            const double y = b0[i] * v + s1[i];
            s1[i] = (b1[i] * v + s2[i]) - a1[i] * y;
            s2[i] = b2[i] * v - a2[i] * y;
            v = y;
        }
        x[n] = v;
    }
    for (int i = 0; i < N; ++i) {
        dly[2 * (first + i)] = s1[i];
        dly[2 * (first + i) + 1] = s2[i];
    }
}

void cascade64(const Ipp64f* src, Ipp64f* dst, int len, const Stage* stage, double* dly, int numBq)
{
    if (src != dst)
        std::memmove(dst, src, size_t(len) * sizeof(double));
    for (int first = 0; first < numBq; first += 4) {
        switch (numBq - first) {
        case 1:
            recursion64<1>(dst, len, stage, first, dly);
            break;
        case 2:
            recursion64<2>(dst, len, stage, first, dly);
            break;
        case 3:
            recursion64<3>(dst, len, stage, first, dly);
            break;
        default:
            recursion64<4>(dst, len, stage, first, dly);
            break;
        }
    }
}

IppStatus initState(IppsIIRState64f_32f** ppState, const Ipp64f* pTaps, int numBq, const Ipp64f* pDlyLine, Ipp8u* pBuf,
                    std::uint32_t magic)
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
    auto* state = reinterpret_cast<IppsIIRState64f_32f*>((at + kIirAlign - 1) / kIirAlign * kIirAlign);
    state->numBq = numBq;
    state->dlyOffset = roundUp(int(sizeof(IppsIIRState64f_32f)));
    state->stagesOffset = state->dlyOffset + roundUp(numBq * 2 * int(sizeof(double)));
    Stage* stage = stages(state);
    for (int q = 0; q < stageCount(numBq); ++q)
        buildStage(stage[q], pTaps + 12 * q, numBq - 2 * q >= 2 ? 2 : 1);
    state->magic = magic;
    const size_t bytes = size_t(numBq) * 2 * sizeof(double);
    if (pDlyLine != nullptr)
        std::memmove(delayLine(state), pDlyLine, bytes);
    else
        std::memset(delayLine(state), 0, bytes);
    *ppState = state;
    return ippStsNoErr;
}

IppStatus setDlyLine(IppsIIRState64f_32f* pState, const Ipp64f* pDlyLine, std::uint32_t magic)
{
    if (pState == nullptr)
        return ippStsNullPtrErr;
    if (pState->magic != magic)
        return ippStsContextMatchErr;
    const size_t bytes = size_t(pState->numBq) * 2 * sizeof(double);
    if (pDlyLine != nullptr)
        std::memmove(delayLine(pState), pDlyLine, bytes);
    else
        std::memset(delayLine(pState), 0, bytes);
    return ippStsNoErr;
}

IppStatus getDlyLine(const IppsIIRState64f_32f* pState, Ipp64f* pDlyLine, std::uint32_t magic)
{
    if (pState == nullptr || pDlyLine == nullptr)
        return ippStsNullPtrErr;
    if (pState->magic != magic)
        return ippStsContextMatchErr;
    std::memmove(pDlyLine, reinterpret_cast<const Ipp8u*>(pState) + pState->dlyOffset,
                 size_t(pState->numBq) * 2 * sizeof(double));
    return ippStsNoErr;
}

}  // namespace

IppStatus ippsIIRGetStateSize64f_BiQuad_32f(int numBq, int* pBufferSize)
{
    if (pBufferSize == nullptr)
        return ippStsNullPtrErr;
    constexpr int kMaxSections = (std::numeric_limits<int>::max() / 2 - 4 * kIirAlign) / int(sizeof(Stage) + 2 * sizeof(double));
    if (numBq < 1 || numBq > kMaxSections)
        return ippStsSizeErr;
    *pBufferSize = kIirAlign + roundUp(int(sizeof(IppsIIRState64f_32f))) + roundUp(numBq * 2 * int(sizeof(double))) +
                   stageCount(numBq) * int(sizeof(Stage));
    return ippStsNoErr;
}

IppStatus ippsIIRInit64f_BiQuad_32f(IppsIIRState64f_32f** ppState, const Ipp64f* pTaps, int numBq,
                                    const Ipp64f* pDlyLine, Ipp8u* pBuf)
{
    return initState(ppState, pTaps, numBq, pDlyLine, pBuf, kIirMagic);
}

IppStatus ippsIIRSetDlyLine64f_32f(IppsIIRState64f_32f* pState, const Ipp64f* pDlyLine)
{
    return setDlyLine(pState, pDlyLine, kIirMagic);
}

IppStatus ippsIIRGetDlyLine64f_32f(const IppsIIRState64f_32f* pState, Ipp64f* pDlyLine)
{
    return getDlyLine(pState, pDlyLine, kIirMagic);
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
    kernel(pSrc, pDst, len, stages(pState), delayLine(pState), pState->numBq);
    return ippStsNoErr;
}

IppStatus ippsIIR64f_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState64f_32f* pState)
{
    return ippsIIR64f_32f(pSrcDst, pSrcDst, len, pState);
}

IppStatus ippsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize)
{
    return ippsIIRGetStateSize64f_BiQuad_32f(numBq, pBufferSize);
}

IppStatus ippsIIRInit_BiQuad_64f(IppsIIRState_64f** ppState, const Ipp64f* pTaps, int numBq, const Ipp64f* pDlyLine,
                                 Ipp8u* pBuf)
{
    if (ppState == nullptr)
        return ippStsNullPtrErr;
    IppsIIRState64f_32f* state = nullptr;
    const IppStatus status = initState(&state, pTaps, numBq, pDlyLine, pBuf, kIir64Magic);
    if (status == ippStsNoErr)
        *ppState = static_cast<IppsIIRState_64f*>(state);
    return status;
}

IppStatus ippsIIRSetDlyLine_64f(IppsIIRState_64f* pState, const Ipp64f* pDlyLine)
{
    return setDlyLine(pState, pDlyLine, kIir64Magic);
}

IppStatus ippsIIRGetDlyLine_64f(const IppsIIRState_64f* pState, Ipp64f* pDlyLine)
{
    return getDlyLine(pState, pDlyLine, kIir64Magic);
}

IppStatus ippsIIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, IppsIIRState_64f* pState)
{
    if (pSrc == nullptr || pDst == nullptr || pState == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    if (pState->magic != kIir64Magic)
        return ippStsContextMatchErr;
    cascade64(pSrc, pDst, len, stages(pState), delayLine(pState), pState->numBq);
    return ippStsNoErr;
}

IppStatus ippsIIR_64f_I(Ipp64f* pSrcDst, int len, IppsIIRState_64f* pState)
{
    return ippsIIR_64f(pSrcDst, pSrcDst, len, pState);
}
