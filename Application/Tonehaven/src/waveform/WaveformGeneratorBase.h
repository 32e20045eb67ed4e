#pragma once
// Reduces each channel of an audio source to points (the minimum and the maximum level of a
// fixed number of samples) and writes one peak file per channel, for the first two channels.
//
// Peak file, little-endian: "jatm"; samples per point (int32); samples covered = samples per
// point x points (int64, twice); points (int32); 1 (int32); the source's sample rate (int32);
// 16 zero bytes; then per point the minimum and the maximum level as signed bytes (level x 128,
// truncated toward zero, limited to -128 ... 127). Only whole points are written.
//
// Each file is written under a temporary name beside its final name and renamed over it only
// when complete, so an earlier file is never lost to a failed run. Cancel and the progress
// may be used from another thread while Process runs.
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CAudioPlayerInput;

namespace Tonehaven {

class WaveformGeneratorBase {
public:
    static constexpr unsigned kMaxChannels = 2;
    static constexpr unsigned kChunkBytes = 512;
    static constexpr unsigned kHeaderBytes = 52;

    virtual ~WaveformGeneratorBase();
    WaveformGeneratorBase(const WaveformGeneratorBase&) = delete;
    WaveformGeneratorBase& operator=(const WaveformGeneratorBase&) = delete;

    // Reads the whole source and writes the channel files (also after a cancel, with the
    // points gathered so far). False when a file could not be written completely or the
    // source reported a read error; every file that was written is complete.
    virtual bool Process() = 0;
    void Cancel() { m_cancel.store(true, std::memory_order_relaxed); }
    bool IsCancelled() const { return m_cancel.load(std::memory_order_relaxed); }
    // Fraction of the source's samples consumed so far, 0 to 1.
    float GetProgress() const { return m_progress.load(std::memory_order_relaxed); }

    // base + ".ch" + (channel + 1) + ".waveform".
    static juce::String GetWaveformFile(const juce::String& pathBase, int channel);
    // The stored byte of a level: level x 128 truncated toward zero, limited to -128 ... 127
    // (NaN gives 0).
    static int8_t LevelToByte(float level);

    const juce::StringArray& GetOutputFiles() const { return m_outputFiles; }
    // Writes one channel's file from what was collected; false when it could not be written
    // completely (an earlier file then stays as it was).
    bool SaveToFile(int channel);

protected:
    WaveformGeneratorBase(CAudioPlayerInput* source, const juce::String& pathBase, uint32_t samplesPerPoint);

    // The shared loop: read(block) answers the samples read (0 at the end); feed(channel,
    // samples) turns one channel's samples of the block into points and answers how many it
    // consumed. The player is given precedence between blocks and channels.
    bool Run(const std::function<uint32_t()>& read, const std::function<uint32_t(unsigned, uint32_t)>& feed);
    // Appends one point (minimum, then maximum) to a channel.
    void AppendPoint(unsigned channel, float minimum, float maximum);

    struct Channel {
        std::vector<uint8_t> points;  // moved here from the chunk 512 bytes at a time
        std::array<uint8_t, kChunkBytes> chunk{};
        uint32_t chunkFill = 0;
        int64_t bytesCollected = 0;
        uint32_t samplesInPoint = 0;
    };

    CAudioPlayerInput* m_source;
    uint32_t m_sampleRate = 0;
    const uint32_t m_samplesPerPoint;
    std::atomic<float> m_progress{0.0f};
    std::atomic<bool> m_cancel{false};
    std::array<Channel, kMaxChannels> m_channels;
    juce::StringArray m_outputFiles;
};

}  // namespace Tonehaven
