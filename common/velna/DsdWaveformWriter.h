#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DsdLevelMeter.h"
#include "util/CriticalSection.h"

class CAbstractFile;

// The writer of one waveform cache (".wvform"): a 52-byte little-endian header ("zwvf",
// samples per point, total samples, samples finished, points, channels, sample rate, 16 zero
// bytes) followed by one (minimum, maximum) pair of int16 per point, in 1/32767 of half the
// meters' level scale. The header is rewritten after every flush and always counts only the
// points that the file really holds, so a cache read while a take runs, or left by a crash or
// a full disk, opens with the points of the last good flush.
class AudioThumbnailFileWrite {
public:
    static constexpr unsigned kHeaderBytes = 52;

    explicit AudioThumbnailFileWrite(unsigned capacityPoints);
    virtual ~AudioThumbnailFileWrite();
    AudioThumbnailFileWrite(const AudioThumbnailFileWrite&) = delete;
    AudioThumbnailFileWrite& operator=(const AudioThumbnailFileWrite&) = delete;

    // 0, or 2 when the file cannot be created or its header not written.
    int OpenFile(const wchar_t* path, unsigned sampleRate, unsigned pointMs);
    // A file the caller owns and keeps open; 0, or 2 for a null file or a failed header.
    int SetFile(CAbstractFile* file, unsigned sampleRate, unsigned pointMs);
    // Appends a point (dropped without an open file); false when the full buffer's flush failed.
    bool SetPeakValues(float maximum, float minimum);
    // Writes the buffered points after those in the file, then the header. False on a failed
    // or short write: the header then counts only the whole points that reached the file, and
    // the points that did not stay buffered for the next flush.
    bool WriteToFile();
    bool WriteHeader();
    // Flushes, then closes and deletes an owned file; false when the flush failed.
    bool CloseFile();

    bool HasFile() const;
    uint32_t GetBufferedPoints() const { return m_buffered; }
    uint64_t GetPoints() const { return m_points; }
    uint64_t GetWrittenPoints() const { return m_written; }
    uint32_t GetSamplesPerPoint() const { return m_samplesPerPoint; }
    uint32_t GetSampleRate() const { return m_sampleRate; }

    // How a value of the level scale is stored, and an equal pair kept apart.
    static void Quantise(float maximum, float minimum, int16_t* storedMin, int16_t* storedMax);
    // Whether a file of fileSize bytes that begins with `bytes` (headerBytes of them) is a
    // whole cache: null when it is, else why not (shorter than its header, not a cache, or a
    // header promising more points than the file holds).
    static const char* CheckCache(const unsigned char* bytes, int64_t headerBytes, int64_t fileSize);

private:
    int Start(unsigned sampleRate, unsigned pointMs);

    CAbstractFile* m_file = nullptr;
    bool m_ownsFile = false;
    std::unique_ptr<int16_t[]> m_buffer;  // minimum, maximum of each point
    uint32_t m_capacity;
    uint32_t m_buffered = 0;
    uint64_t m_points = 0;
    uint64_t m_written = 0;  // whole points in the file, what the header counts
    uint32_t m_samplesPerPoint = 14112;
    uint32_t m_sampleRate = 2822400;
};

// One waveform cache per track, fed with a take's DSD as it passes; also keeps the level
// meters' peaks and the DC offset measured over the take.
class DsdWaveformWriter {
public:
    static constexpr int kPointMs = 5;
    static constexpr int kWarmUpPoints = 50;

    // Points that can wait in the lock-free hand-over: 41 s, longer than the recorder's ring
    // absorbs at any rate, so the points outlast the samples when the writer stalls.
    static constexpr uint32_t kHandOverPoints = 8192;

    // A flush interval of 0 flushes at every WriteWaveformToFile. With lockFreePoints the
    // points of SetAudioData (the audio thread) cross to the caches without a lock: they wait
    // in a single-producer single-consumer hand-over that WriteWaveformToFile, StopRecording and
    // CloseWaveformFiles empty into the caches; otherwise SetAudioData appends them itself.
    DsdWaveformWriter(int numChannels, int flushIntervalMs, bool lockFreePoints = false);
    virtual ~DsdWaveformWriter();

    void SetSampleRate(unsigned rate);
    bool OpenWaveformFiles(const std::vector<std::wstring>& paths);
    bool SetWaveformFiles(std::vector<CAbstractFile*>& files);
    bool StartRecording();
    // Flushes every cache (they stay open); false when a write failed.
    bool StopRecording();
    // False when a final flush failed.
    bool CloseWaveformFiles();
    // One block of every channel; whole bytes only (numSamples / 8 bytes).
    void SetAudioData(const unsigned char** data, unsigned numSamples);
    // The same for a block that is part of the take only when partOfTake: a block the
    // recorder only monitors (after its take stopped) is metered but never cached.
    void SetAudioData(const unsigned char** data, unsigned numSamples, bool partOfTake);
    // False when a write failed.
    bool WriteWaveformToFile();
    void SetExpectedDcOffsetLevel(float level);
    float GetExpectedDcOffsetLevel() const { return m_numChannels > 0 ? m_peaks[0].expectedDc.load() : 0.0f; }
    void GetDcOffsetLevels(float* out) const;
    void GetPeakLeveldB(float* out);

    // True once any cache write failed since the files were opened (also a flush that a full
    // buffer forced on the audio thread, which cannot report it itself).
    bool HasWriteError() const { return m_writeError; }
    bool IsRecording() const { return m_recording; }
    int GetNumChannels() const { return m_numChannels; }
    // Points that found the hand-over full and were lost (a writer stalled for over 41 s).
    uint64_t GetLostPoints() const { return m_lostPoints.load(); }
    int GetSamplesInPoint() const { return m_samplesInPoint; }
    int GetSamplesPerPoint() const { return m_samplesPerPoint; }
    const AudioThumbnailFileWrite& FileWriter(int channel) const { return *m_fileWriters[channel]; }

private:
    // Kept by the audio thread and read (and restarted) by the meters' reader.
    struct PeakValues {
        std::atomic<bool> updated{false};
        std::atomic<float> maximum{-1.0f};
        std::atomic<float> minimum{1.0f};
        std::atomic<float> expectedDc{0.0f};
    };
    void CompletePoint(bool recording);
    // Under m_lock: moves the points waiting in the hand-over into the cache writers.
    bool TakeHandedOverPoints();

    const int m_numChannels;
    DsdDcOffsetDetector m_dcDetector;
    DsdPeakLevelDetector m_peakDetector;
    std::vector<std::unique_ptr<AudioThumbnailFileWrite>> m_fileWriters;
    std::unique_ptr<PeakValues[]> m_peaks;
    std::vector<float> m_peakDb;
    // The hand-over: (maximum, minimum) of every channel per point; the audio thread writes
    // only m_handOverWrite, the flushing thread only m_handOverRead.
    const bool m_lockFreePoints;
    std::vector<float> m_handOver;
    std::atomic<uint32_t> m_handOverWrite{0};
    std::atomic<uint32_t> m_handOverRead{0};
    std::atomic<uint64_t> m_lostPoints{0};
    CCriticalSection m_lock;
    unsigned m_sampleRate = 2822400;
    int m_samplesInPoint = 0;
    int m_samplesPerPoint = 14112;
    int m_flushIntervalMs;
    // Set and read across the audio, writer and message threads.
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_writeError{false};
    std::atomic<int> m_pointsSinceReset{0};
    // Whether the previous block was part of a take (the audio thread's own).
    bool m_takeUnderWay = false;
};
