#pragma once
#include <cstdint>

// Whether the hand-written SIMD kernels run, and the floating-point control word they
// run under. The portable loops are the reference, so the kernels stay switched off.
class CSystemUtil {
public:
    static bool HasSSE2() { return false; }
    // All exceptions masked, rounding toward zero, flush-to-zero on.
    static uint32_t GetPreferredMxcsr() { return 0xFF80; }
};
