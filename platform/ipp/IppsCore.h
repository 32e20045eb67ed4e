// Aligned allocation and the plain vector operations of the vector library: copy, move, zero,
// scale, thresholds and maximum magnitude on 32-bit floats (and the byte and double forms the
// engine needs).
//
// Every operation checks its arguments the way the library documents: a null pointer gives
// ippStsNullPtrErr and a length below 1 ippStsSizeErr, and nothing is written then.
// Nothing here locks; only the allocators call the system.
#pragma once

#include "IppTypes.h"

// Blocks aligned to 64 bytes, or null for a length below 1 or when memory runs out.
// Free them with ippsFree (null is ignored).
Ipp8u* ippsMalloc_8u(int len);
Ipp16s* ippsMalloc_16s(int len);
Ipp32s* ippsMalloc_32s(int len);
Ipp32f* ippsMalloc_32f(int len);
Ipp64f* ippsMalloc_64f(int len);
void ippsFree(void* ptr);

IppStatus ippsZero_8u(Ipp8u* pDst, int len);
IppStatus ippsZero_32f(Ipp32f* pDst, int len);
IppStatus ippsZero_64f(Ipp64f* pDst, int len);

// Copy needs distinct ranges; Move allows overlapping ones.
IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsCopy_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len);
IppStatus ippsMove_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus ippsMove_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsMove_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len);

// pDst[n] = pSrc[n] * val.
IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsMulC_64f_I(Ipp64f val, Ipp64f* pSrcDst, int len);

// LT: values below level become level; GT: values above level become level. NaN passes.
IppStatus ippsThreshold_LT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level);
IppStatus ippsThreshold_GT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level);
IppStatus ippsThreshold_LT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level);
IppStatus ippsThreshold_GT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level);

// The largest |pSrc[n]|; NaN samples are passed over (all NaN gives 0).
IppStatus ippsMaxAbs_32f(const Ipp32f* pSrc, int len, Ipp32f* pMaxAbs);
