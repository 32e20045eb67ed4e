// Which code path the hot kernels of the vector library take: the portable loops (x86-64
// baseline) or their AVX2 builds. Chosen once from the processor; both give bit-identical
// results, which the tests check by forcing each path in turn.
#pragma once

namespace platform::ipp {

enum class KernelPath { Portable, Avx2 };

KernelPath ActiveKernelPath();
// Forces a path (tests and benchmarks). Asking for AVX2 on a processor without it is refused
// (false) and leaves the path unchanged.
bool ForceKernelPath(KernelPath path);
bool CpuHasAvx2();

}  // namespace platform::ipp
