#include "IppsFir.h"

#include "IppsCpu.h"
#include "IppsVector.h"

#include <cstdint>
#include <cstring>
#include <limits>

// The filter block: a header and the taps in reverse order, so that output n is the
// dot product of the reversed taps with the input from n - (tapsLen - 1) onward.
struct IppsFIRSpec_32f {
    std::uint32_t magic;
    int tapsLen;
    int reversedOffset;  // bytes from the block's start to the reversed taps (32-byte aligned)
};

// The vector helpers below are always inlined, so no vector value crosses a call and the
// calling-convention note about 32-byte vectors does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

namespace vec = platform::ipp::vec;

constexpr std::uint32_t kFirMagic = 0x46495253;  // "FIRS"
constexpr int kChunk = 2048;                      // outputs per pass through the work buffer
constexpr int kAlign = 64;

int headerBytes() { return int((sizeof(IppsFIRSpec_32f) + kAlign - 1) / kAlign * kAlign); }

const Ipp32f* reversedTaps(const IppsFIRSpec_32f* spec)
{
    return reinterpret_cast<const Ipp32f*>(reinterpret_cast<const Ipp8u*>(spec) + spec->reversedOffset);
}

Ipp32f* alignUp(Ipp8u* p)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return reinterpret_cast<Ipp32f*>((a + kAlign - 1) / kAlign * kAlign);
}

using vec::v8f;
inline __attribute__((always_inline)) v8f load8(const float* p) { return vec::load<v8f>(p); }
inline __attribute__((always_inline)) void store8(float* p, v8f v) { vec::store(p, v); }

// out[n] = sum over j of g[j] * ext[n + j], for n < count, j < taps; each sum starts at 0 and
// adds the products in the order of j, whatever the lane, so every path rounds alike.
inline __attribute__((always_inline)) void convolve(const float* ext, const float* g, int taps, float* out, int count)
{
    int n = 0;
    for (; n + 32 <= count; n += 32) {
        v8f a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const float* x = ext + n;
        for (int j = 0; j < taps; ++j) {
            const float c = g[j];
            const v8f b = {c, c, c, c, c, c, c, c};
            a0 += b * load8(x + j);
            a1 += b * load8(x + j + 8);
            a2 += b * load8(x + j + 16);
            a3 += b * load8(x + j + 24);
        }
        store8(out + n, a0);
        store8(out + n + 8, a1);
        store8(out + n + 16, a2);
        store8(out + n + 24, a3);
    }
    for (; n + 8 <= count; n += 8) {
        v8f a0 = {};
        for (int j = 0; j < taps; ++j) {
            const float c = g[j];
            const v8f b = {c, c, c, c, c, c, c, c};
            a0 += b * load8(ext + n + j);
        }
        store8(out + n, a0);
    }
    for (; n < count; ++n) {
        float a = 0.0f;
        for (int j = 0; j < taps; ++j)
            a += g[j] * ext[n + j];
        out[n] = a;
    }
}

void convolvePortable(const float* ext, const float* g, int taps, float* out, int count)
{
    convolve(ext, g, taps, out, count);
}

__attribute__((target("avx2"))) void convolveAvx2(const float* ext, const float* g, int taps, float* out, int count)
{
    convolve(ext, g, taps, out, count);
}

}  // namespace

IppStatus ippsFIRSRGetSize(int tapsLen, IppDataType tapsType, int* pSpecSize, int* pBufSize)
{
    if (pSpecSize == nullptr || pBufSize == nullptr)
        return ippStsNullPtrErr;
    if (tapsType != ipp32f)
        return ippStsDataTypeErr;
    // The work buffer holds tapsLen - 1 + kChunk floats; both sizes must fit an int.
    if (tapsLen < 1 || tapsLen > (std::numeric_limits<int>::max() - 4 * kAlign) / 8 - kChunk)
        return ippStsFIRLenErr;
    *pSpecSize = headerBytes() + tapsLen * int(sizeof(Ipp32f)) + kAlign;
    *pBufSize = (tapsLen - 1 + kChunk) * int(sizeof(Ipp32f)) + kAlign;
    return ippStsNoErr;
}

IppStatus ippsFIRSRInit_32f(const Ipp32f* pTaps, int tapsLen, IppAlgType algType, IppsFIRSpec_32f* pSpec)
{
    if (pTaps == nullptr || pSpec == nullptr)
        return ippStsNullPtrErr;
    int specSize = 0, bufSize = 0;
    if (ippsFIRSRGetSize(tapsLen, ipp32f, &specSize, &bufSize) != ippStsNoErr)
        return ippStsFIRLenErr;
    if (algType != ippAlgAuto && algType != ippAlgDirect && algType != ippAlgFFT)
        return ippStsAlgTypeErr;
    auto* base = reinterpret_cast<Ipp8u*>(pSpec);
    Ipp32f* reversed = alignUp(base + headerBytes());
    for (int k = 0; k < tapsLen; ++k)
        reversed[k] = pTaps[tapsLen - 1 - k];
    pSpec->tapsLen = tapsLen;
    pSpec->reversedOffset = int(reinterpret_cast<Ipp8u*>(reversed) - base);
    pSpec->magic = kFirMagic;
    return ippStsNoErr;
}

IppStatus ippsFIRSR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRSpec_32f* pSpec,
                        const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuf)
{
    if (pSrc == nullptr || pDst == nullptr || pSpec == nullptr || pBuf == nullptr)
        return ippStsNullPtrErr;
    if (numIters < 1)
        return ippStsSizeErr;
    if (pSpec->magic != kFirMagic)
        return ippStsContextMatchErr;
    const int taps = pSpec->tapsLen;
    const int history = taps - 1;
    const Ipp32f* g = reversedTaps(pSpec);
    auto* kernel = platform::ipp::ActiveKernelPath() == platform::ipp::KernelPath::Avx2 ? convolveAvx2 : convolvePortable;

    // ext = the history followed by the next chunk of input.
    Ipp32f* ext = alignUp(pBuf);
    if (history > 0) {
        if (pDlySrc != nullptr)
            std::memmove(ext, pDlySrc, size_t(history) * sizeof(Ipp32f));
        else
            std::memset(ext, 0, size_t(history) * sizeof(Ipp32f));
    }
    for (int done = 0; done < numIters;) {
        const int count = numIters - done < kChunk ? numIters - done : kChunk;
        std::memcpy(ext + history, pSrc + done, size_t(count) * sizeof(Ipp32f));
        kernel(ext, g, taps, pDst + done, count);  // pDst may be pSrc: its chunk is already in ext
        if (history > 0)
            std::memmove(ext, ext + count, size_t(history) * sizeof(Ipp32f));
        done += count;
    }
    if (pDlyDst != nullptr && history > 0)
        std::memmove(pDlyDst, ext, size_t(history) * sizeof(Ipp32f));
    return ippStsNoErr;
}
