#pragma once
// The level reader of a take's mono DSDIFF track file, offered as an audio format so that the
// waveform thumbnail can fill its points in the background from the track itself. It never
// decodes samples: it measures levels through the meters' DSD level detector.
#include <juce_audio_formats/juce_audio_formats.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "DsdLevelMeter.h"

namespace Velna {

// Levels of a DSDIFF file: readMaxLevels gives half the detector's level (the scale the
// waveform caches store), on the first channel only.
class juce_DsdiffAudioFormatReader : public juce::AudioFormatReader {
public:
    // The detector takes a span's bytes in blocks of at most this many (its readings per block).
    static constexpr int kBufferBytes = 4096;
    // Sound bytes are read from the stream this many at a time, straight into one buffer,
    // which the detector then reads in place.
    static constexpr int kReadBytes = 131072;
    // While the background fill runs through the file, the next this many bytes are read on a
    // thread of the reader's own while the detector works on the ones before.
    static constexpr int kAheadBytes = 524288;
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

    // The first channel's levels of numPoints spans of samplesPerPoint samples from startSample
    // on: results[i] is what readMaxLevels (startSample + i x samplesPerPoint, samplesPerPoint)
    // gives when called for one span after the other, but the detector's readings of all spans
    // are filtered together at the end (the background fill's long run of points).
    void readLevelsInSequence(juce::int64 startSample, juce::int64 samplesPerPoint, int numPoints,
                              juce::Range<float>* results);

    // Benchmarks: reading ahead on (the default) or off, for readers made afterwards. Returns
    // the setting before.
    static bool setReadAhead(bool on);
    // Tests and benchmarks: runs of long spans measured by the reader's own search of each
    // block's extremes (the default where the processor runs AVX-512BW) or block by block
    // through the shared detector; the levels are the same. Returns the setting before.
    static bool setDirectSearch(bool on);
    // Whether runs take the direct search on this processor with the setting above.
    static bool directSearchUsed();
    // Tests and benchmarks: the direct search counts the one bits of bytes with the processor's
    // own instruction where it has one (AVX-512 BITALG; the default) or by table lookups; the
    // levels are the same. Returns the setting before.
    static bool setCountInstruction(bool on);
    // Whether the direct search counts by the instruction on this processor.
    static bool countInstructionUsed();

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
    // Bytes [position, position + n) of the stream (n at most kBufferBytes) in the read
    // buffer, which is refilled from position with up to `ahead` bytes (never past the sound
    // data) when they are not all there, or, in a sequential run, continued with the bytes read
    // ahead; the result is how many of the n bytes the stream holds.
    int bytesAt(juce::int64 position, int n, int ahead, const unsigned char*& bytes);
    // Forgets the buffer and any bytes read ahead: the next bytes come from the file afresh.
    void dropBuffer();
    // The read-ahead thread: reads [position, position + n) into the spare buffer.
    void startReadAhead(juce::int64 position);
    // Waits for the read in flight; the bytes it got (0 without one).
    int finishReadAhead();
    // Waits for a read in flight and forgets it; afterwards the stream is this thread's.
    void cancelReadAhead();
    void readAheadLoop();
    juce::Range<float> preciseProcess(juce::int64 start, juce::int64 count);
    juce::Range<float> instantProcess(juce::int64 start, juce::int64 count);

    // One pass of the detector over a span, its readings kept for later: the windows to filter
    // (or the values, where the detector had no reading pending), one pair per block fed.
    struct Reading {
        float maxValue = 0.0f;
        float minValue = 0.0f;
        bool filtered = false;
        unsigned char maxWindow[kWindowBytes];
        unsigned char minWindow[kWindowBytes];
    };
    struct Measured {
        size_t firstReading = 0;
        size_t numReadings = 0;
        bool continuing = false;
    };
    Measured measureSpan(juce::int64 start, juce::int64 count);
    // measureSpan for the run's spans, all long: each block's extremes are searched for in the
    // run buffer, which holds the detector's history in front of the bytes, and their windows
    // taken from there; the detector is primed with the history at the end.
    void measureRunDirectly(juce::int64 startSample, juce::int64 samplesPerPoint, int numPoints);
    // Bytes [position, position + n) in the run buffer, with the detector's history (m_tail)
    // before them when they continue it; refilled from position up to runEnd (at least n,
    // never past the sound data). How many of the n bytes the stream holds.
    int runBytesAt(juce::int64 position, int n, juce::int64 runEnd, const unsigned char*& bytes);
    // The detector's newest 48 bytes after count bytes more were fed.
    void keepTail(const unsigned char* bytes, int count);
    // The span's range from its readings (their values known), joined to the previous span's.
    juce::Range<float> finishSpan(const Measured& span);
    // byMasks: where the processor runs AVX-512VL, 32 windows at a time by lane masks (the
    // same values as the shared detector's filter).
    void filterReadings(bool byMasks = false);

    // The header is parsed through a buffer of its own; afterwards the stream is read only
    // through the read buffer below.
    std::unique_ptr<juce::BufferedInputStream> m_stream;
    juce::int64 m_dataStart = 0;
    juce::int64 m_dataEnd = 0;
    std::unique_ptr<DsdPeakLevelDetector> m_detector;
    // Two buffers: the one the detector reads and the one the read-ahead fills, each grown to
    // what is read into it (never more than the sound data). Each keeps room before its bytes
    // for the end of the other, so that a block that runs over from one into the next is read
    // in one piece.
    static constexpr int kSlackBytes = kBufferBytes;
    // Slot index with room for `bytes` after its slack; only a slot not in use is grown.
    unsigned char* slot(int index, int bytes);
    juce::HeapBlock<unsigned char> m_slots[2];
    int m_slotBytes[2] = {0, 0};
    int m_current = 0;                      // the slot the buffer lies in
    const unsigned char* m_bufferData = nullptr;
    juce::int64 m_bufferStart = 0;          // stream position of m_bufferData[0]
    int m_bufferLength = 0;                 // bytes of the stream held from there
    bool m_sequentialRun = false;           // within readLevelsInSequence: reads ahead
    const bool m_readAhead;
    // The read-ahead: one read at a time into the slot that is not current. While it is
    // queued or running, only that thread touches the stream.
    enum class Ahead { idle, queued, reading, done };
    std::mutex m_aheadLock;
    std::condition_variable m_aheadChanged;
    Ahead m_ahead = Ahead::idle;
    unsigned char* m_aheadTo = nullptr;
    juce::int64 m_aheadPosition = 0;
    int m_aheadWant = 0;
    int m_aheadGot = 0;
    bool m_aheadQuit = false;
    std::thread m_aheadThread;
    float m_previousMin = 0.0f;
    float m_previousMax = 0.0f;
    // Stream position where the last whole-span measurement ended (-1: none), so that the
    // next one continues from there without priming the detector again.
    juce::int64 m_continueAt = -1;
    bool m_lastWasInstant = false;
    // The newest kWindowBytes the detector was fed (or primed with), oldest first.
    unsigned char m_tail[kWindowBytes] = {};
    // The run buffer: kWindowBytes of history, up to 63 bytes before the position read from
    // (to its cache line's start), up to kRunBytes of the file, then room the search reads
    // past a block's end (its results never depend on those bytes).
    static constexpr int kRunBytes = 524288;
    static constexpr int kRunPadding = 128;
    juce::HeapBlock<unsigned char> m_run;
    int m_runCapacity = 0;                // bytes m_runData holds, before the padding
    unsigned char* m_runData = nullptr;   // in m_run on a cache line, after at least kWindowBytes
    unsigned char* m_runBytes = nullptr;  // the byte at m_runStart: m_runData + its line offset
    juce::int64 m_runStart = 0;
    int m_runLength = 0;
    // The search's counts of one block.
    juce::HeapBlock<unsigned char> m_counts;
    // Kept between calls so that a run of spans allocates nothing once they have grown.
    std::vector<Reading> m_readings;
    std::vector<const unsigned char*> m_windows;
    std::vector<float> m_values;
    std::vector<Measured> m_spans;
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
