#pragma once
// The waveform of one track: points read from the track's waveform cache ("zwvf", 52-byte
// little-endian header, then a 16-bit minimum and maximum per channel and point), loaded again
// and again while a take grows (then only the new points are read), and filled in the
// background from the track's DSDIFF file. Drawing keeps one minimum/maximum per pixel column
// and, while recording, recomputes only the columns from where the data ended last time.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gui/controls/DsdiffFormatWaveform.h"
#include "gui/controls/JuceThumbnailParts.h"

namespace Velna {

// One point of one channel, in 1/32767 of full scale.
struct MinMaxValue {
    int16_t minValue = 0;
    int16_t maxValue = 0;
    bool operator==(const MinMaxValue& o) const { return minValue == o.minValue && maxValue == o.maxValue; }
};

class VelnaThumbnail : public juce::AudioThumbnailBase {
public:
    static constexpr int kHeaderBytes = 52;
    static constexpr int kMaxChannels = 8;

    VelnaThumbnail(int samplesPerThumbSample, juce::AudioFormatManager& formatManager,
                   juce::AudioThumbnailCache& cache);
    ~VelnaThumbnail() override;

    void clear() override;
    void reset(int numChannels, double sampleRate, juce::int64 totalSamplesInSource = 0) override;
    bool setSource(juce::InputSource* newSource) override;
    void setReader(juce::AudioFormatReader* newReader, juce::int64 hashCode) override;
    // A cache whose header does not fit the stream (channels 1 ... 8, samples per point above
    // 0, no negative lengths, every point it counts inside the stream) is refused with false
    // and a log line before anything is allocated; the thumbnail keeps what it had.
    bool loadFrom(juce::InputStream& input) override;
    void saveTo(juce::OutputStream& output) const override;

    int getNumChannels() const noexcept override;
    double getTotalLength() const noexcept override;
    void drawChannel(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                     int channel, float verticalZoom) override;
    void drawChannels(juce::Graphics& g, const juce::Rectangle<int>& area, double startTime, double endTime,
                      float verticalZoom) override;
    bool isFullyLoaded() const noexcept override;
    juce::int64 getNumSamplesFinished() const noexcept override;
    float getApproximatePeak() const override;
    void getApproximateMinMax(double startTime, double endTime, int channel, float& minValue,
                              float& maxValue) const noexcept override;
    juce::int64 getHashCode() const override;
    void addBlock(juce::int64 startSample, const juce::AudioBuffer<float>& data, int startOffset,
                  int numSamples) override;

    void setLevels(const MinMaxValue* const* values, int startIndex, int numChans, int numValues);
    void setVerticalOffset(double offset);
    void resetDrawing(double time);
    void setRecMode(bool on);
    void setTransportRunning(bool running);
    int getUpdateLeftPos() const;

    int getSamplesPerThumbSample() const;
    double getSampleRate() const;
    int getNumPoints(int channel) const;
    MinMaxValue getPoint(int channel, int index) const;
    // Points read by the last successful loadFrom (per channel).
    int getPointsReadByLastLoad() const;

    // A level range (the scale the caches store) as a stored pair: each end times 32767,
    // rounded, limited to int16; an equal pair is kept apart by one.
    static MinMaxValue floatToPair(float minimum, float maximum);

private:
    class LevelDataSource;
    class CachedWindow;
    struct ThumbData {
        std::vector<MinMaxValue> points;
        mutable int peak = -1;
    };

    bool setDataSource(LevelDataSource* source);
    void clearLocked();
    void createChannels(int count, int points);

    juce::AudioFormatManager& m_formatManager;
    juce::AudioThumbnailCache& m_cache;
    std::unique_ptr<LevelDataSource> m_source;
    std::unique_ptr<CachedWindow> m_window;
    std::vector<ThumbData> m_channels;
    // Read by the background reader without the lock.
    std::atomic<int> m_samplesPerThumbSample;
    juce::int64 m_totalSamples = 0;
    juce::int64 m_numSamplesFinished = 0;
    int m_numPoints = 0;
    int m_numChannels = 0;
    double m_sampleRate = 0.0;
    int m_pointsReadByLastLoad = 0;
    juce::CriticalSection m_lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VelnaThumbnail)
};

// The format manager (DSDIFF level reader only) and the thumbnail cache of 64 entries with its
// background thread, shared by every waveform pane; deleted at shutdown.
class DsdWaveformManager : public juce::DeletedAtShutdown {
public:
    static DsdWaveformManager* getInstance();
    ~DsdWaveformManager() override;

    juce::AudioFormatManager& getFormatManager() { return m_formatManager; }
    juce::AudioThumbnailCache& getCache() { return m_cache; }

private:
    DsdWaveformManager();
    static DsdWaveformManager* s_instance;

    juce::AudioFormatManager m_formatManager;
    juce::AudioThumbnailCache m_cache{64};
};

}  // namespace Velna

namespace juce {
using VelnaThumbnail = Velna::VelnaThumbnail;
}
