#pragma once
// The level reader of a take's mono DSDIFF track file, offered as an audio format so that the
// waveform thumbnail can fill its points in the background from the track itself. It never
// decodes samples: it measures levels through the meters' DSD level detector.
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

#include "DsdLevelMeter.h"

namespace Velna {

// Levels of a DSDIFF file: readMaxLevels gives half the detector's level (the scale the
// waveform caches store), on the first channel only.
class juce_DsdiffAudioFormatReader : public juce::AudioFormatReader {
public:
    static constexpr int kBufferBytes = 4096;
    static constexpr int kWindowBytes = 48;  // the detector's 384-sample filter
    static constexpr int kMaxChannels = 8;

    // Parses the stream (owned from now on); a stream that is no usable DSDIFF file leaves
    // the sample rate 0.
    explicit juce_DsdiffAudioFormatReader(juce::InputStream* stream);
    ~juce_DsdiffAudioFormatReader() override;

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;
    using juce::AudioFormatReader::readMaxLevels;
    void readMaxLevels(juce::int64 startSample, juce::int64 numSamples, juce::Range<float>* results,
                       int numChannelsToRead) override;

    juce::int64 getDataStart() const { return m_dataStart; }
    juce::int64 getDataEnd() const { return m_dataEnd; }
    // How the last readMaxLevels measured: true when it passed the whole span through the
    // detector, false when it sampled the span's two ends.
    bool lastReadMeasuredWholeSpan() const { return m_lastWasInstant; }

private:
    void parse();
    // The chunk's size with the stream at its data, or 0 with the stream back where it was.
    juce::int64 findChunk(const char* id, juce::int64 limit);
    juce::int64 findChunkWithType(const char* id, const char* type, juce::int64 limit);
    // The filtered level of the 384 samples from sample s on (silence outside the data).
    float levelAt(juce::int64 s);
    juce::Range<float> preciseProcess(juce::int64 start, juce::int64 count);
    juce::Range<float> instantProcess(juce::int64 start, juce::int64 count);

    // The stream read through a buffer of 64 KiB: the background fill asks for a point's bytes
    // (1764 at 2822400 Hz) at a time.
    std::unique_ptr<juce::BufferedInputStream> m_stream;
    juce::int64 m_dataStart = 0;
    juce::int64 m_dataEnd = 0;
    std::unique_ptr<DsdPeakLevelDetector> m_detector;
    juce::HeapBlock<unsigned char> m_buffer;
    float m_previousMin = 0.0f;
    float m_previousMax = 0.0f;
    // Stream position where the last whole-span measurement ended (-1: none), so that the
    // next one continues without a seek.
    juce::int64 m_continueAt = -1;
    bool m_lastWasInstant = false;
};

class DsdiffFormatWaveform : public juce::AudioFormat {
public:
    DsdiffFormatWaveform();
    ~DsdiffFormatWaveform() override = default;

    juce::Array<int> getPossibleSampleRates() override { return {2822400, 5644800, 11289600}; }
    juce::Array<int> getPossibleBitDepths() override { return {1}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor(juce::InputStream* sourceStream,
                                             bool deleteStreamIfOpeningFails) override;
    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

}  // namespace Velna
