// Cascades of biquad sections on 32-bit float samples with double-precision arithmetic and
// state.
//
// Taps: six per section, b0, b1, b2, a0, a1, a2, for
//   a0 y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2];
// a0 must not be 0 (every section is divided by its a0). Samples pass from one section to the
// next in double and are rounded to float once, at the output.
// The delay line holds two doubles per section, the section's state in transposed direct form
// II (s1, s2 with y = b0 x + s1, s1' = b1 x - a1 y + s2, s2' = b2 x - a2 y; taps divided by
// a0). The state lives in the caller's block; nothing here allocates or locks.
#pragma once

#include "IppTypes.h"

struct IppsIIRState64f_32f;

// Bytes of the state block for numBq sections.
IppStatus ippsIIRGetStateSize64f_BiQuad_32f(int numBq, int* pBufferSize);
// Builds the state in pBuf from 6 * numBq taps and a delay line of 2 * numBq values (null:
// zeros) and returns it through ppState. A section whose a0 is 0 gives ippStsDivByZeroErr.
IppStatus ippsIIRInit64f_BiQuad_32f(IppsIIRState64f_32f** ppState, const Ipp64f* pTaps, int numBq,
                                    const Ipp64f* pDlyLine, Ipp8u* pBuf);
// Sets (null: zeros) or reads the 2 * numBq delay-line values.
IppStatus ippsIIRSetDlyLine64f_32f(IppsIIRState64f_32f* pState, const Ipp64f* pDlyLine);
IppStatus ippsIIRGetDlyLine64f_32f(const IppsIIRState64f_32f* pState, Ipp64f* pDlyLine);
// Filters len samples; pSrc and pDst may be the same buffer.
IppStatus ippsIIR64f_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState64f_32f* pState);
IppStatus ippsIIR64f_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState64f_32f* pState);
