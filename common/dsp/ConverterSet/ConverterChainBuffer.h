#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "SampleBuffer.h"

// What the multi-stage chain bases share: the intermediate buffer of kFrames frames per
// channel and the per-channel cursor arrays, all made at construction, and the loop that cuts
// a call into blocks and points the cursors at each block's place in the caller's buffers.
// Out is float (PCM output) or uint8_t (packed DSD, whose cursors move by samples / 8 bytes).
template <typename Out>
class CConverterChainBuffer {
public:
    static constexpr unsigned kFrames = 1024;
    static constexpr unsigned kSamplesPerOutputElement = sizeof(Out) == 1 ? 8 : 1;

    explicit CConverterChainBuffer(int channels)
        : m_buffer(kFrames, static_cast<uint16_t>(channels), false), m_input(channels, nullptr),
          m_output(channels, nullptr)
    {
    }

    float* const* Buffer() const { return m_buffer.GetBufferPointer(); }

    // Runs count input frames in blocks of at most chunk: block(input cursors, output cursors,
    // n) processes one block and returns the output samples it made. Returns their sum; 0 for
    // a count or chunk of 0.
    template <typename Block>
    unsigned Run(float* const* input, Out* const* output, unsigned count, unsigned chunk, Block block)
    {
        if (chunk == 0)
            return 0;
        unsigned done = 0, made = 0;
        while (done < count) {
            Point(input, done, m_input);
            Point(output, made / kSamplesPerOutputElement, m_output);
            const unsigned n = std::min(count - done, chunk);
            made += block(m_input.data(), m_output.data(), n);
            done += n;
        }
        return made;
    }

private:
    template <typename T>
    static void Point(T* const* base, unsigned offset, std::vector<T*>& cursors)
    {
        for (size_t c = 0; c < cursors.size(); ++c)
            cursors[c] = base[c] != nullptr ? base[c] + offset : nullptr;
    }

    CSimpleBufferPcm m_buffer;
    std::vector<float*> m_input;
    std::vector<Out*> m_output;
};
