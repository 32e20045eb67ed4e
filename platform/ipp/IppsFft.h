// Real FFT of size 2^order with spectra in the vector library's packed format, and the
// products of such spectra. Runs on FFTW3 (single precision).
//
// Packed format of an N-point real transform (N floats): R0, R1, I1, R2, I2, ..., R(N/2-1),
// I(N/2-1), R(N/2). The scaling flag chooses which direction is divided by N (or both by
// sqrt(N)); the convolvers use IPP_FFT_DIV_INV_BY_N, so Inv(Fwd(x)) == x.
//
// Plans are made by ippsFFTInitAlloc_R_32f, outside the audio thread: FFTW's planner is not
// thread-safe, so every plan is made and destroyed under one process-wide mutex. The transforms
// themselves neither allocate nor lock; each call needs a work buffer of
// ippsFFTGetBufSize_R_32f bytes (one per thread that transforms at the same time).
#pragma once

#include "IppTypes.h"

struct IppsFFTSpec_R_32f;

enum : int {
  IPP_FFT_DIV_FWD_BY_N = 1,
  IPP_FFT_DIV_INV_BY_N = 2,
  IPP_FFT_DIV_BY_SQRTN = 4,
  IPP_FFT_NODIV_BY_ANY = 8,
};


// Orders 1 ... 26 (2 ... 67108864 points). ippStsFftOrderErr for others, ippStsFftFlagErr for
// an unknown flag, ippStsMemAllocErr when the plan cannot be made.
IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** ppSpec, int order, int flag, IppHintAlgorithm hint);
IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* pSpec);
// Bytes of the work buffer a transform of this spec needs.
IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* pSpec, int* pBufferSize);
// Source and destination may be the same array. A null work buffer is refused (a transform
// never allocates).
IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pSpec,
                                 Ipp8u* pBuffer);
IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pSpec,
                                 Ipp8u* pBuffer);

// pDst = pSrc1 x pSrc2, element-wise products of two packed spectra of len floats. Portable and
// AVX2 loops (IppsCpu), bit-identical.
IppStatus ippsMulPack_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
// pDst = pSrc1 x pSrc2 + pSrcAdd for packed spectra: one step of a convolver's frequency-domain
// delay line, in one pass. pDst may be pSrcAdd.
IppStatus ippsMulPackAdd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, const Ipp32f* pSrcAdd, Ipp32f* pDst,
                             int len);
// pDst = pSrc1 + pSrc2; pSrcDst += pSrc.
IppStatus ippsAdd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
