#pragma once
// A sample sink for the output-process tests: it reports the format it is given and keeps a
// copy of every block written to it, per channel, so a test can see exactly what a process
// handed on (and whether a channel came as a null pointer).
#include <cstdint>
#include <vector>

#include "file/AudioRecorderOutput.h"

class RecordingOutput : public CAudioRecorderOutput {
public:
    enum class Kind { Float, Int, Byte };
    struct Block {
        Kind kind;
        uint32_t count;
        const void* const* pointers;          // the pointer array as received
        std::vector<bool> nullChannel;        // per channel
        std::vector<std::vector<float>> f;    // float blocks
        std::vector<std::vector<int32_t>> i;  // integer blocks
        std::vector<std::vector<uint8_t>> b;  // DSD blocks (count / 8 bytes)
    };

    RecordingOutput(uint32_t rate, uint16_t bits, uint16_t channels, bool isFloat = false)
        : m_rate(rate), m_bits(bits), m_channels(channels), m_float(isFloat) {}

    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return m_channels; }
    uint16_t GetBitsPerSample() const override { return m_bits; }
    bool IsFloatingPoint() const override { return m_float; }

    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override {
        return keep(Kind::Float, reinterpret_cast<const void* const*>(channels), count);
    }
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override {
        return keep(Kind::Int, reinterpret_cast<const void* const*>(channels), count);
    }
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override {
        return keep(Kind::Byte, reinterpret_cast<const void* const*>(channels), count);
    }

    // Every channel's samples of the given kind, joined over all blocks.
    std::vector<std::vector<int32_t>> joinedInts() const {
        std::vector<std::vector<int32_t>> out(m_channels);
        for (const auto& blk : blocks)
            if (blk.kind == Kind::Int)
                for (uint16_t c = 0; c < m_channels; ++c)
                    out[c].insert(out[c].end(), blk.i[c].begin(), blk.i[c].end());
        return out;
    }
    std::vector<std::vector<float>> joinedFloats() const {
        std::vector<std::vector<float>> out(m_channels);
        for (const auto& blk : blocks)
            if (blk.kind == Kind::Float)
                for (uint16_t c = 0; c < m_channels; ++c)
                    out[c].insert(out[c].end(), blk.f[c].begin(), blk.f[c].end());
        return out;
    }

    std::vector<Block> blocks;
    // When set, each write takes at most this many frames.
    uint32_t acceptLimit = UINT32_MAX;
    uint32_t m_rate;
    uint16_t m_bits;
    uint16_t m_channels;
    bool m_float;

private:
    uint32_t keep(Kind kind, const void* const* channels, uint32_t count) {
        const uint32_t taken = count < acceptLimit ? count : acceptLimit;
        Block blk{kind, count, channels, {}, {}, {}, {}};
        for (uint16_t c = 0; c < m_channels; ++c) {
            const void* p = channels != nullptr ? channels[c] : nullptr;
            blk.nullChannel.push_back(p == nullptr);
            if (kind == Kind::Float) {
                const auto* s = static_cast<const float*>(p);
                blk.f.emplace_back(s ? std::vector<float>(s, s + taken) : std::vector<float>(taken, 0.0f));
            } else if (kind == Kind::Int) {
                const auto* s = static_cast<const int32_t*>(p);
                blk.i.emplace_back(s ? std::vector<int32_t>(s, s + taken) : std::vector<int32_t>(taken, 0));
            } else {
                const auto* s = static_cast<const uint8_t*>(p);
                blk.b.emplace_back(s ? std::vector<uint8_t>(s, s + taken / 8) : std::vector<uint8_t>(taken / 8, 0));
            }
        }
        blocks.push_back(std::move(blk));
        return taken;
    }
};
