#include "IppsCore.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAlignment = 64;

void* alignedBlock(int len, size_t elementSize)
{
    if (len < 1)
        return nullptr;
    void* p = nullptr;
    if (::posix_memalign(&p, kAlignment, size_t(len) * elementSize) != 0)
        return nullptr;
    return p;
}

template <class T>
IppStatus zeroFill(T* dst, int len)
{
    if (dst == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    std::memset(dst, 0, size_t(len) * sizeof(T));
    return ippStsNoErr;
}

template <class T>
IppStatus move(const T* src, T* dst, int len)
{
    if (src == nullptr || dst == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    std::memmove(dst, src, size_t(len) * sizeof(T));
    return ippStsNoErr;
}

template <class T, class Op>
IppStatus map(const T* src, T* dst, int len, Op op)
{
    if (src == nullptr || dst == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    for (int n = 0; n < len; ++n)
        dst[n] = op(src[n]);
    return ippStsNoErr;
}

}  // namespace

Ipp8u* ippsMalloc_8u(int len) { return static_cast<Ipp8u*>(alignedBlock(len, sizeof(Ipp8u))); }
Ipp16s* ippsMalloc_16s(int len) { return static_cast<Ipp16s*>(alignedBlock(len, sizeof(Ipp16s))); }
Ipp32s* ippsMalloc_32s(int len) { return static_cast<Ipp32s*>(alignedBlock(len, sizeof(Ipp32s))); }
Ipp32f* ippsMalloc_32f(int len) { return static_cast<Ipp32f*>(alignedBlock(len, sizeof(Ipp32f))); }
Ipp64f* ippsMalloc_64f(int len) { return static_cast<Ipp64f*>(alignedBlock(len, sizeof(Ipp64f))); }
void ippsFree(void* ptr) { std::free(ptr); }

IppStatus ippsZero_8u(Ipp8u* pDst, int len) { return zeroFill(pDst, len); }
IppStatus ippsZero_32f(Ipp32f* pDst, int len) { return zeroFill(pDst, len); }
IppStatus ippsZero_64f(Ipp64f* pDst, int len) { return zeroFill(pDst, len); }

// memmove serves both: copying distinct ranges is a special case of moving.
IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) { return move(pSrc, pDst, len); }
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) { return move(pSrc, pDst, len); }
IppStatus ippsCopy_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) { return move(pSrc, pDst, len); }
IppStatus ippsMove_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len) { return move(pSrc, pDst, len); }
IppStatus ippsMove_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len) { return move(pSrc, pDst, len); }
IppStatus ippsMove_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len) { return move(pSrc, pDst, len); }

IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len)
{
    return map(pSrc, pDst, len, [val](Ipp32f x) { return x * val; });
}

IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len) { return ippsMulC_32f(pSrcDst, val, pSrcDst, len); }

IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len)
{
    return map(pSrcDst, pSrcDst, len, [val](Ipp64f x) { return x * val; });
}

IppStatus ippsThreshold_LT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level)
{
    return map(pSrc, pDst, len, [level](Ipp32f x) { return x < level ? level : x; });
}

IppStatus ippsThreshold_GT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level)
{
    return map(pSrc, pDst, len, [level](Ipp32f x) { return x > level ? level : x; });
}

IppStatus ippsThreshold_LT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level)
{
    return ippsThreshold_LT_32f(pSrcDst, pSrcDst, len, level);
}

IppStatus ippsThreshold_GT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level)
{
    return ippsThreshold_GT_32f(pSrcDst, pSrcDst, len, level);
}

IppStatus ippsMaxAbs_32f(const Ipp32f* pSrc, int len, Ipp32f* pMaxAbs)
{
    if (pSrc == nullptr || pMaxAbs == nullptr)
        return ippStsNullPtrErr;
    if (len < 1)
        return ippStsSizeErr;
    // Four running maxima let the compiler keep independent lanes.
    Ipp32f m[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int n = 0;
    for (; n + 4 <= len; n += 4)
        for (int k = 0; k < 4; ++k) {
            const Ipp32f a = std::fabs(pSrc[n + k]);
            m[k] = a > m[k] ? a : m[k];
        }
    for (; n < len; ++n) {
        const Ipp32f a = std::fabs(pSrc[n]);
        m[0] = a > m[0] ? a : m[0];
    }
    const Ipp32f a = m[0] > m[1] ? m[0] : m[1];
    const Ipp32f b = m[2] > m[3] ? m[2] : m[3];
    *pMaxAbs = a > b ? a : b;
    return ippStsNoErr;
}
