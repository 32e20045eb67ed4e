#pragma once
#include <cstdint>

// The record the direct DSD generator hands to its sign-packing routine.
struct DirectDsdGeneratorSignToDsdArgs {
    uint32_t count;       // floats to pack; every started group of 8 is packed whole
    const float* input;   // 16-byte aligned
    uint8_t* output;      // count / 8 bytes (rounded up)
};

// Packs each group of 8 floats into one byte, the first float in bit 7: a bit is 1 when the
// float's sign bit is clear (so +0.0 gives 1 and -0.0 gives 0).
void DirectDsdGeneratorProcessMultibitSignToDsdRunSSECodes(const DirectDsdGeneratorSignToDsdArgs* args);
