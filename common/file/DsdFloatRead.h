#pragma once
#include <cstdint>

#include "util/DsdUtil.h"

// The float form shared by the DSD file readers: the bytes of each channel are read by the
// reader's byte form into the channel's float array itself, at the place of float number
// `offset`, and then expanded in place to one float per sample (+1.0 for a 1 bit, -1.0 for
// a 0 bit). The silence that the byte form puts after the end of the data is expanded too.
namespace dsd_float_read {

// Channel counts above this are refused when a DSD file opens, so that per-call pointer
// arrays can live on the stack.
constexpr uint16_t kMaxChannels = 64;

// readBytes(uint8_t** arrays, uint32_t count, uint32_t offset) is the reader's byte form.
template <class ReadBytes>
uint32_t ReadFloats(float** channels, uint32_t count, uint32_t offset, uint16_t numChannels, ReadBytes&& readBytes) {
    if (channels == nullptr || numChannels == 0 || numChannels > kMaxChannels) return 0;
    uint8_t* bytes[kMaxChannels];
    for (uint16_t c = 0; c < numChannels; ++c)
        bytes[c] = channels[c] != nullptr ? reinterpret_cast<uint8_t*>(channels[c] + offset) : nullptr;
    const uint32_t delivered = readBytes(bytes, count, 0u);
    CDsdUtil::ByteToFloatSamples(bytes, channels, count / 8, numChannels, offset);
    return delivered;
}

}  // namespace dsd_float_read
