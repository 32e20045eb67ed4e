#pragma once
// An in-memory song and a listener that records what a ReplayGain analysis reports, for the
// analysis tests.
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ReplayGainAnalyzer.h"
#include "file/AudioPlayerInput.h"

namespace rgtest {

// Float channels of equal length; `delivered` frames are readable (fewer than the length
// stands for a file cut short, 0 for one whose reads return nothing).
class MemorySong : public CAudioPlayerInput {
public:
    MemorySong(uint32_t rate, std::vector<std::vector<float>> channels, uint16_t bits = 24)
        : m_rate(rate), m_bits(bits), m_channels(std::move(channels)),
          delivered(m_channels.empty() ? 0 : int64_t(m_channels[0].size()))
    {
    }
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return m_bits; }
    uint16_t GetNumChannels() const override { return uint16_t(m_channels.size()); }
    int64_t GetNumSamples() const override { return m_channels.empty() ? 0 : int64_t(m_channels[0].size()); }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_position = p; }
    uint32_t ReadAudioData(float** out, uint32_t count, uint32_t offset) override
    {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, delivered - m_position));
        // A mono song fills the second buffer too, as the file readers do.
        const size_t buffers = std::max<size_t>(m_channels.size(), 2);
        for (size_t c = 0; c < buffers; ++c) {
            const auto& source = m_channels[std::min(c, m_channels.size() - 1)];
            for (int64_t i = 0; i < n; ++i)
                out[c][offset + i] = source[size_t(m_position + i)];
        }
        m_position += n;
        return uint32_t(n);
    }

private:
    uint32_t m_rate;
    uint16_t m_bits;
    std::vector<std::vector<float>> m_channels;
    int64_t m_position = 0;

public:
    int64_t delivered;
};

struct TitleResult {
    float gain = 0.0f, peak = 0.0f;
    int index = -1;
};

class RecordingListener : public ReplayGainAnalyzerListener {
public:
    void OnAnalysisStatusUpdated(float percent, int index) override
    {
        events.push_back("status " + std::to_string(index));
        lastPercent = percent;
    }
    void OnAnalysisCanceled() override { events.push_back("canceled"); }
    void OnAnalysisTitleCompleted(float gain, float peak, int index) override
    {
        events.push_back("title " + std::to_string(index));
        titles.push_back({gain, peak, index});
    }
    void OnAnalysisAlbumCompleted(float gain, float peak) override
    {
        events.push_back("album");
        albumGain = gain;
        albumPeak = peak;
    }
    void OnAnalysisPostFrameProcess() override
    {
        events.push_back("frame");
        if (onFrame)
            onFrame();
    }

    std::vector<std::string> events;
    std::vector<TitleResult> titles;
    float albumGain = 0.0f, albumPeak = 0.0f, lastPercent = -1.0f;
    std::function<void()> onFrame;
};

// Runs the analysis of the songs to its end on the analyser's thread.
inline void Analyze(ReplayGainAnalyzer& analyzer, std::vector<CAudioPlayerInput*> songs)
{
    ASSERT_TRUE(analyzer.StartAnalysis(std::move(songs)));
    while (analyzer.IsThreadRunning())
        CThread::Sleep(1);
    ASSERT_TRUE(analyzer.StopThread(-1));  // only joins: the run has ended
}

inline std::vector<float> Sine(double frequency, double amplitude, uint32_t rate, size_t frames)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate));
    return v;
}

}  // namespace rgtest
