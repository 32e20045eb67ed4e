#pragma once
// Reading a whole sample source, for the reader tests that compare everything a reader
// delivers with a peer's decode or with the samples a fixture holds.
#include <cstdint>
#include <vector>

#include "file/AudioPlayerInput.h"

namespace filetest {

// Reads the source to its end in requests of `block` frames, as 32-bit integer samples,
// one vector per channel: the source's channels, or as many buffers as given (a song reader
// fills as many buffers as its output channel count).
inline std::vector<std::vector<int32_t>> readAllChannels(CAudioPlayerInput& source, uint32_t block,
                                                         uint16_t bufferCount = 0) {
    const uint16_t channels = bufferCount != 0 ? bufferCount : source.GetNumChannels();
    std::vector<std::vector<int32_t>> out(channels);
    std::vector<std::vector<int32_t>> buffers(channels, std::vector<int32_t>(block));
    std::vector<int32_t*> pointers(channels);
    for (uint16_t c = 0; c < channels; ++c) pointers[c] = buffers[c].data();
    for (;;) {
        const uint32_t n = source.ReadAudioData(pointers.data(), block, 0);
        for (uint16_t c = 0; c < channels; ++c) out[c].insert(out[c].end(), buffers[c].begin(), buffers[c].begin() + n);
        if (n < block) break;
    }
    return out;
}

}  // namespace filetest
