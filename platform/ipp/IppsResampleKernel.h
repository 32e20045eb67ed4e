// The inner loops of the polyphase resampler, in a portable build and an AVX2 build that give
// bit-identical results. Each output has one fixed formula, whichever build or block size
// computes it, so the output does not depend on how the input is chunked.
//
// Dot8Row: up to 8 inner products of one phase row c (n taps) with their own input windows,
// written to out[k * outStride]. Each sums its products in 8 lanes (lane l takes the taps
// j = l (mod 8) in order; a last partial block adds 0 for the missing taps), folds the lanes as
// ((l0+l1)+(l2+l3))+((l4+l5)+(l6+l7)) and is multiplied by norm. The row must be readable up to
// n rounded up to 8, the windows only up to n.
//
// TermSum: `lanes` outputs at once from one term list, lane l reading the block at offset l.
// Each output starts from 0, adds c * (B[a + l] + B[b + l]) for every folded pair, then
// c * B[a + l] for every single tap, in list order, and is multiplied by norm. This is the form
// of the symmetric filters: mirrored taps share one product, and taps that are zero are left out.
#pragma once

#include <cstdint>

namespace platform::ipp {

struct FoldedTap {
    float c;
    std::int32_t a, b;
};
struct SingleTap {
    float c;
    std::int32_t a;
};

struct TermList {
    const FoldedTap* pairs;
    int pairCount;
    const SingleTap* singles;
    int singleCount;
};

using Dot8RowKernel = void (*)(const float* const* x, const float* c, int n, int count, float norm, float* out,
                               long outStride);
// lanes: a multiple of 8.
using TermSumKernel = void (*)(const float* block, const TermList& terms, int lanes, float norm, float* out);

void Dot8RowPortable(const float* const* x, const float* c, int n, int count, float norm, float* out,
                     long outStride);
void Dot8RowAvx2(const float* const* x, const float* c, int n, int count, float norm, float* out, long outStride);
void TermSumPortable(const float* block, const TermList& terms, int lanes, float norm, float* out);
void TermSumAvx2(const float* block, const TermList& terms, int lanes, float norm, float* out);

// The builds for the active kernel path.
Dot8RowKernel ActiveDot8RowKernel();
TermSumKernel ActiveTermSumKernel();

}  // namespace platform::ipp
