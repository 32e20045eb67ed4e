#pragma once
// The DAC's frames as they travel, with F0 and F7, for comparing what was sent.
#include <cstdint>
#include <vector>

namespace conv7test {

using Bytes = std::vector<uint8_t>;

inline Bytes Frame(std::initializer_list<uint8_t> functionAndData) {
    Bytes f = {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51};
    for (uint8_t b : functionAndData)
        f.push_back(b);
    f.push_back(0xF7);
    return f;
}
inline Bytes Search() { return Frame({0x50, 0x00, 0x55}); }
inline Bytes DumpRequest() { return Frame({0x0E, 0x00}); }
inline Bytes InputSelect(uint8_t n) { return Frame({0x41, 0x00, 0x00, n}); }
inline Bytes Gain(uint8_t h, uint8_t l) { return Frame({0x41, 0x01, h, l}); }
inline Bytes RecordingStatus(uint8_t s) { return Frame({0x41, 0x02, 0x00, s}); }

}  // namespace conv7test
