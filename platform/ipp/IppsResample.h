// Fixed-ratio polyphase resampling of 32-bit floats.
//
// A filter bank holds one Kaiser-windowed low-pass per output phase. The ratio is reduced:
// for inRate/outRate = M/L (lowest terms) there are L phases, and every output sample lies on a
// grid of 1/L input samples.
//
// Filter length: `len` input samples. Every phase row holds n = len rounded up to even taps;
// the prototype low-pass at L times the input rate is the symmetric windowed sinc of L n - 1
// taps that spans those rows, the Kaiser window reaching its ends (1 / I0(alpha)) on the
// outermost taps (for L = 1: an odd len gives exactly len taps, an even one len - 1). The
// output at time t (in input samples, t = i + p/L) is that filter centred on t applied to the
// inputs i - n/2 + 1 ... i + n/2, so the source must hold n/2 samples of history before the
// first output time and n/2 samples after the last one.
//
// Cut-off: `rollf` is the cut-off relative to the Nyquist frequency of the lower of the two
// rates (1.0 = half the lower rate); `alpha` is the Kaiser window's beta. The filter bank is
// scaled to unit gain at 0 Hz; `norm` multiplies every output.
#pragma once

#include "IppTypes.h"

// Opaque: lives in a caller-allocated byte block of the size GetSize reports.
struct IppsResamplingPolyphaseFixed_32f;

// Bytes needed for the filter bank (*pSize), the filter length per phase (*pLen, len rounded
// up to even) and the number of phases (*pHeight). Rates and len must be positive and len at
// least 2 (ippStsSizeErr otherwise); a reduced ratio or table too large for int is refused with
// ippStsSizeErr too.
IppStatus ippsResamplePolyphaseFixedGetSize_32f(int inRate, int outRate, int len, int* pSize,
                                                int* pLen, int* pHeight, IppHintAlgorithm hint);

// Designs the filters into pSpec (a block of the size GetSize gave for the same arguments).
// rollf must lie in (0, 1] and alpha be finite and not negative (ippStsBadArgErr).
IppStatus ippsResamplePolyphaseFixedInit_32f(int inRate, int outRate, int len, Ipp32f rollf,
                                             Ipp32f alpha, IppsResamplingPolyphaseFixed_32f* pSpec,
                                             IppHintAlgorithm hint);

// Copies the designed filter bank: `height` phase rows (at most the number of phases) of the
// filter length per phase, row p at pDst + p * step (step at least that length). Tap j of a row
// multiplies the input j - len/2 + 1 samples from the output's time (see above).
IppStatus ippsResamplePolyphaseGetFixedFilter_32f(Ipp32f* pDst, int step, int height,
                                                  const IppsResamplingPolyphaseFixed_32f* pSpec);

// Resamples pSrc from *pTime on: produces the outputs whose times t satisfy
// floor(*pTime) <= t < floor(*pTime) + len, writes them to pDst, sets *pOutlen to their count
// and *pTime to the time of the next output. The caller provides the history around those
// times (see above): pSrc[floor(t) - len/2 + 1] ... pSrc[floor(t) + len/2] are read.
// len may be 0 or negative (nothing is produced); *pTime must not be negative.
IppStatus ippsResamplePolyphaseFixed_32f(const Ipp32f* pSrc, int len, Ipp32f* pDst, Ipp32f norm,
                                         Ipp64f* pTime, int* pOutlen,
                                         const IppsResamplingPolyphaseFixed_32f* pSpec);
