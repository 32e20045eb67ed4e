// The inner product of the polyphase resampler, in a portable build and an AVX2 build that
// give bit-identical results: both sum the products in the same 32 lanes (blocks of 32, then
// blocks of 8 into the first 8 lanes), fold the lanes in the same tree and add the last
// (fewer than 8) products one by one.
#pragma once

namespace platform::ipp {

using DotKernel = float (*)(const float* x, const float* c, int n);

float DotPortable(const float* x, const float* c, int n);
float DotAvx2(const float* x, const float* c, int n);  // only on a processor with AVX2

// The build for the active kernel path.
DotKernel ActiveDotKernel();

}  // namespace platform::ipp
