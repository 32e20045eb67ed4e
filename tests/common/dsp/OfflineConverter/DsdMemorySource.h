#pragma once
// A DSD song in memory for the normalisation tests: packed bytes per channel, read as bytes or
// as one float per bit (+1.0 / -1.0), with a log of every read (position, float or byte form).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "file/AudioPlayerInput.h"
#include "util/DsdUtil.h"

class DsdMemorySource : public CAudioPlayerInput {
public:
    struct Read {
        int64_t position;
        bool bytes;
    };

    DsdMemorySource(uint32_t rate, std::vector<std::vector<uint8_t>> bytes) : m_rate(rate), m_bytes(std::move(bytes)) {}

    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return uint16_t(m_bytes.size()); }
    int64_t GetNumSamples() const override { return m_bytes.empty() ? 0 : int64_t(m_bytes[0].size()) * 8; }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        m_position = std::clamp<int64_t>(position, 0, GetNumSamples()) / 8 * 8;
        return m_position;
    }
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        reads.push_back({m_position, true});
        if (onRead)
            onRead(m_position);
        const uint32_t n = Take(count);
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (channels[c] == nullptr)
                continue;
            std::copy_n(m_bytes[c].begin() + m_position / 8, n / 8, channels[c] + offset / 8);
            std::fill(channels[c] + (offset + n) / 8, channels[c] + (offset + count) / 8, CDsdUtil::kSilence96);
        }
        m_position += n;
        return n;
    }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        reads.push_back({m_position, false});
        if (onRead)
            onRead(m_position);
        const uint32_t n = Take(count);
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (channels[c] == nullptr)
                continue;
            for (uint32_t i = 0; i < count; ++i) {
                const int64_t k = m_position + i;
                channels[c][offset + i] =
                    i < n ? ((m_bytes[c][size_t(k / 8)] >> (7 - k % 8)) & 1 ? 1.0f : -1.0f) : 0.0f;
            }
        }
        m_position += n;
        return n;
    }

    std::vector<Read> reads;
    // Called at the start of every read with the position it reads from.
    std::function<void(int64_t)> onRead;

private:
    uint32_t Take(uint32_t count) const
    {
        return uint32_t(std::clamp<int64_t>(GetNumSamples() - m_position, 0, count / 8 * 8));
    }

    uint32_t m_rate;
    std::vector<std::vector<uint8_t>> m_bytes;
    int64_t m_position = 0;
};
