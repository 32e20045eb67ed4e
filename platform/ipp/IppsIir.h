// Cascades of biquad sections in double precision: on 32-bit float samples (`64f_32f`) and on
// 64-bit samples (`_64f`). Both keep their state in double.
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

// The same cascades on 64-bit samples (the samples stay in double from section to section and at
// the output). Same taps, delay line and bookkeeping as above; each state kind is refused by
// the other kind's functions (ippStsContextMatchErr). Each section runs its recursion sample by
// sample (y = b0 x + s1, s1' = (b1 x + s2) - a1 y, s2' = b2 x - a2 y), so the output does not
// depend on how a stream is split into calls.
struct IppsIIRState_64f;

IppStatus ippsIIRGetStateSize_BiQuad_64f(int numBq, int* pBufferSize);
IppStatus ippsIIRInit_BiQuad_64f(IppsIIRState_64f** ppState, const Ipp64f* pTaps, int numBq,
                                 const Ipp64f* pDlyLine, Ipp8u* pBuf);
IppStatus ippsIIRSetDlyLine_64f(IppsIIRState_64f* pState, const Ipp64f* pDlyLine);
IppStatus ippsIIRGetDlyLine_64f(const IppsIIRState_64f* pState, Ipp64f* pDlyLine);
IppStatus ippsIIR_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len, IppsIIRState_64f* pState);
IppStatus ippsIIR_64f_I(Ipp64f* pSrcDst, int len, IppsIIRState_64f* pState);
