// Single-rate FIR filtering of 32-bit floats with float taps and a caller-owned delay line.
//
// y[n] = sum over k of taps[k] * x[n - k]. The delay line holds the tapsLen - 1 input samples
// before pSrc[0], oldest first; a null pDlySrc stands for zeros and a null pDlyDst is not
// written. pDlySrc and pDlyDst may be the same array, and pSrc and pDst the same buffer.
// Every output is summed in float in the order of the taps, on every code path alike.
#pragma once

#include "IppTypes.h"

struct IppsFIRSpec_32f;

// Bytes of the filter block and of the work buffer for tapsLen taps of tapsType
// (ipp32f only).
IppStatus ippsFIRSRGetSize(int tapsLen, IppDataType tapsType, int* pSpecSize, int* pBufSize);
// Builds the filter in a block of the size asked for. Every algType is accepted; the
// convolution is always direct (fast for the tap counts the engine uses).
IppStatus ippsFIRSRInit_32f(const Ipp32f* pTaps, int tapsLen, IppAlgType algType, IppsFIRSpec_32f* pSpec);
// Filters numIters samples. pBuf is the work buffer of ippsFIRSRGetSize's size.
IppStatus ippsFIRSR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRSpec_32f* pSpec,
                        const Ipp32f* pDlySrc, Ipp32f* pDlyDst, Ipp8u* pBuf);
