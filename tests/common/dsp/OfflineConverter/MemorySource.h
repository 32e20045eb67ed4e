#pragma once
// A sample source in memory for the offline converter tests: per-channel samples (integers
// left-justified, or floats for a floating-point source), with hooks for what a file reader
// may do to the converter: keep preparing its files, fail in the middle, or report reads.
// A DSD source holds packed bytes (positions and counts in 1-bit samples) and delivers each bit
// as +1.0 / -1.0 to a float read.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "file/AudioPlayerInput.h"

class MemorySource : public CAudioPlayerInput {
public:
    // Integer source of the given bit depth: full scale 2^31 whatever the depth.
    MemorySource(uint32_t rate, uint16_t bits, std::vector<std::vector<int32_t>> ints)
        : m_rate(rate), m_bits(bits), m_ints(std::move(ints)) {}
    // Floating-point source.
    MemorySource(uint32_t rate, std::vector<std::vector<float>> floats)
        : m_rate(rate), m_bits(32), m_isFloat(true), m_floats(std::move(floats)) {}

    // DSD source: eight 1-bit samples per byte, the earliest in the most significant bit.
    MemorySource(uint32_t rate, std::vector<std::vector<uint8_t>> dsd)
        : m_rate(rate), m_bits(1), m_isDsd(true), m_dsd(std::move(dsd)) {}

    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return m_bits; }
    uint16_t GetNumChannels() const override
    {
        return uint16_t(m_isDsd ? m_dsd.size() : m_isFloat ? m_floats.size() : m_ints.size());
    }
    bool IsFloatingPoint() const override { return m_isFloat; }
    bool IsLossless() const override { return m_lossless; }
    int64_t GetNumSamples() const override
    {
        if (m_isDsd)
            return m_dsd.empty() ? 0 : int64_t(m_dsd[0].size()) * 8;
        if (m_isFloat)
            return m_floats.empty() ? 0 : int64_t(m_floats[0].size());
        return m_ints.empty() ? 0 : int64_t(m_ints[0].size());
    }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        m_position = std::clamp<int64_t>(position, 0, GetNumSamples());
        return m_position;
    }
    bool IsProcessingInternally() const override { return m_preparing.load(); }
    bool AudioDataReadErrorOccured() const override { return m_readError; }

    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        return Read(channels, count, offset, [this](size_t c, size_t i) {
            if (m_isDsd)
                return (m_dsd[c][i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
            return m_isFloat ? m_floats[c][i] : float(double(m_ints[c][i]) / 2147483648.0);
        });
    }
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override
    {
        return Read(channels, count, offset, [this](size_t c, size_t i) {
            return m_isFloat ? int32_t(m_floats[c][i] * 2147483647.0f) : m_ints[c][i];
        });
    }

    // count and offset in 1-bit samples, whole bytes.
    uint32_t ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) override
    {
        const uint32_t n = Take(count) / 8 * 8;
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (channels[c] == nullptr)
                continue;
            uint8_t* p = channels[c] + offset / 8;
            std::copy_n(m_dsd[c].begin() + m_position / 8, n / 8, p);
            std::fill(p + n / 8, p + count / 8, uint8_t(0x96));
        }
        return Advance(n, count);
    }

    // Every read's requested and delivered counts, in order.
    std::vector<std::pair<uint32_t, uint32_t>> reads;
    // Called before each read with the position (for tests that act from inside the loop).
    std::function<void(int64_t)> onRead;
    // A read that reaches this position delivers up to it and then fails (the file "ends").
    int64_t failAt = -1;
    std::atomic<bool> m_preparing{false};
    bool m_lossless = true;

private:
    // Delivers what is left up to count (sample(c, i) gives channel c's sample i), silence after.
    template <typename T, typename Sample>
    uint32_t Read(T** channels, uint32_t count, uint32_t offset, Sample sample)
    {
        const uint32_t n = Take(count);
        for (uint16_t c = 0; c < GetNumChannels(); ++c) {
            if (channels[c] == nullptr)
                continue;
            for (uint32_t i = 0; i < n; ++i)
                channels[c][offset + i] = sample(c, size_t(m_position) + i);
            std::fill(channels[c] + offset + n, channels[c] + offset + count, T(0));
        }
        return Advance(n, count);
    }
    uint32_t Take(uint32_t count)
    {
        if (onRead)
            onRead(m_position);
        int64_t end = GetNumSamples();
        if (m_readError)
            end = m_position;
        else if (failAt >= 0 && failAt < end)
            end = failAt;
        return uint32_t(std::clamp<int64_t>(end - m_position, 0, count));
    }
    uint32_t Advance(uint32_t n, uint32_t count)
    {
        if (failAt >= 0 && m_position + n >= failAt && n < count)
            m_readError = true;
        m_position += n;
        reads.emplace_back(count, n);
        return n;
    }

    uint32_t m_rate;
    uint16_t m_bits;
    bool m_isFloat = false;
    bool m_isDsd = false;
    std::vector<std::vector<uint8_t>> m_dsd;
    std::vector<std::vector<int32_t>> m_ints;
    std::vector<std::vector<float>> m_floats;
    int64_t m_position = 0;
    bool m_readError = false;
};
