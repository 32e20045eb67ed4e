#pragma once
// The maker's devices carry an 8-bit value in two 7-bit data bytes of a system-exclusive
// message: the first holds bit 7 of the value in its bit 0, the second bits 0-6.
#include <cstdint>

namespace SysExBytePair {

// The value of a pair, kept to 8 bits.
inline constexpr int Decode(uint8_t first, uint8_t second) { return ((int(first) << 7) | int(second)) & 0xFF; }

inline constexpr uint8_t High(int value) { return uint8_t((value >> 7) & 0x01); }
inline constexpr uint8_t Low(int value) { return uint8_t(value & 0x7F); }

}  // namespace SysExBytePair
