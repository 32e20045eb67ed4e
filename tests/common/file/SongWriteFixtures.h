#pragma once
// A PCM test signal for the song writer tests: every sample tells its frame and channel, so
// that pieces written through several files can be checked sample by sample.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "file/AudioRecorderOutput.h"

namespace songwritefix {

// Frame i of channel c: distinct per channel and frame, left-justified 16-bit.
inline int32_t sampleAt(uint64_t frame, int channel) {
    return static_cast<int32_t>(((frame * 7 + static_cast<uint64_t>(channel) * 1000) % 30000) << 16);
}

// Writes `frames` frames of the signal from frame `start` on, in blocks of `block` frames;
// returns the frames the sink took (it stops at the first short write).
inline uint64_t writeSignal(CAudioRecorderOutput& out, int channels, uint64_t start, uint64_t frames,
                            uint32_t block = 4096) {
    std::vector<std::vector<int32_t>> buffers(static_cast<size_t>(channels), std::vector<int32_t>(block));
    std::vector<const int32_t*> pointers;
    for (auto& b : buffers) pointers.push_back(b.data());
    uint64_t written = 0;
    while (written < frames) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(block, frames - written));
        for (int c = 0; c < channels; ++c)
            for (uint32_t i = 0; i < n; ++i) buffers[c][i] = sampleAt(start + written + i, c);
        const uint32_t took = out.WriteAudioData(pointers.data(), n);
        written += took;
        if (took < n) break;
    }
    return written;
}

}  // namespace songwritefix
