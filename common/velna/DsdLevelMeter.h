#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioTransport.h"
#include "DsdToPeakValueBase.h"

// Metering of 1-bit DSD for the recording application, without turning the stream into PCM.
// Level scale: 1.0 is a DSD signal at 50 % modulation (0 dB); all 1 bits read about 1.9945.
// Channel data crosses as one byte array per channel, most significant bit first.

// Per channel, a running bit sum over 8 bytes finds where the signal is highest and lowest;
// a reading evaluates the 384-tap low-pass filter only at those two positions.
class DsdPeakLevelDetector {
public:
    class DsdPeakLevelDetectorMono : public CDsdToPeakValueBase {
    public:
        // The first half of the symmetric 384-tap low-pass (outer end first, index 191 the
        // centre): flat within 0.05 dB to 20 kHz at 2822400 Hz, -3 dB near 27.3 kHz, -6 dB at
        // 30 kHz, 43 dB down from 40 kHz. A Kaiser-windowed sinc, 30 kHz cut-off, beta 4.34,
        // the window spanning 385 samples; DC gain of the whole filter 1.99454.
        static const std::array<float, kFilterHalfLength> m_dsdFilterCoeffs;
        // The running sum ends this many bytes before the newest byte and spans 8 bytes, so that
        // it is centred in the 48-byte filter window that ends at the position it was taken at.
        static constexpr int kSumDelay = 20;

        explicit DsdPeakLevelDetectorMono(unsigned length);
        void Reset() override;
        // Whole bytes only: samples / 8 bytes.
        void SetData(const unsigned char* bytes, unsigned samples) override;
        float GetMaxPeakLevel();
        float GetMinPeakLevel();
        // Ends both pending readings as GetMaxPeakLevel and GetMinPeakLevel would, but hands out
        // the 48 bytes each would filter instead of filtering them, so that the readings of many
        // blocks can be filtered together (FilterWindows gives the same values). False, with
        // nothing handed out, when a reading is not pending: then the two calls give it.
        bool TakePendingWindows(unsigned char* maxWindow, unsigned char* minWindow);
        // The first 48 bytes of data become the newest bytes kept.
        void ResetWithAudioData(const unsigned char* data);
        unsigned GetCount() const { return m_count; }
        float GetRunningSum() const { return m_runningSum; }

    private:
        void StartSearch();
        // The 48 bytes ending at position, from the block that starts at start where they lie
        // in it, else from the newest bytes kept.
        void Snapshot(std::array<uint8_t, kFilterBytes>& to, unsigned position, const unsigned char* block,
                      unsigned start) const;
        // Only the newest bytes of each block are kept: enough for the running sum and for a
        // filter window that reaches back into an earlier block. The bytes around each extreme
        // are kept apart when it is found, so a reading never needs older bytes. They live in
        // one cache line of the detector (indexed by position, wrapping with the counter) rather
        // than in the base's long ring: a store into that ring, 2 KiB further on at every
        // block, landed on a cold line each time, and nothing reads it for this detector.
        static constexpr unsigned kKeptBytes = 64;
        static_assert((kKeptBytes & (kKeptBytes - 1)) == 0, "positions wrap with the counter");
        uint8_t RecentAt(unsigned position) const { return m_recent[position & (kKeptBytes - 1)]; }
        // The newest min(count, kKeptBytes) of the count bytes that start at position start.
        void KeepNewest(const unsigned char* bytes, unsigned count, unsigned start);
        alignas(64) std::array<uint8_t, kKeptBytes> m_recent{};
        std::array<uint8_t, kFilterBytes> m_maxBytes{};
        std::array<uint8_t, kFilterBytes> m_minBytes{};
        unsigned m_count = 0;
        unsigned m_maxPos = 0;
        unsigned m_minPos = 0;
        float m_maxSum = -64.0f;
        float m_minSum = 64.0f;
        float m_runningSum = 0.0f;
        float m_maxValue = 0.0f;
        float m_minValue = 0.0f;
        bool m_maxSearching = false;
        bool m_minSearching = false;
        // The readings' windows were handed out unfiltered: a later reading without new data
        // filters them then.
        bool m_maxTaken = false;
        bool m_minTaken = false;
    };

    DsdPeakLevelDetector(int channels, unsigned length);
    virtual ~DsdPeakLevelDetector() = default;

    void Reset();
    // n samples of every channel whose pointer is not null, starting at sample offset (both
    // taken in whole bytes).
    void SetAudioData(const unsigned char* const* data, unsigned n, unsigned offset);
    // The filtered value where the running sum peaked since the previous reading; a reading
    // without new data repeats the value without filtering again.
    float GetMaxPeakLevel(unsigned short channel);
    float GetMinPeakLevel(unsigned short channel);
    void ResetWithAudioData(const unsigned char* const* data);
    // The channel's two pending readings handed out as the windows to filter (see
    // DsdPeakLevelDetectorMono::TakePendingWindows).
    bool TakePendingWindows(unsigned short channel, unsigned char* maxWindow, unsigned char* minWindow)
    {
        return m_channels[channel]->TakePendingWindows(maxWindow, minWindow);
    }
    static unsigned GetFilterLength() { return 2 * CDsdToPeakValueBase::kFilterHalfLength; }
    // The filter applied to the first 48 bytes of the channel's data.
    float CalcPcmSampleValue(const unsigned char* const* data, unsigned short channel) const;
    // The same for 48 bytes, oldest first.
    static float FilterBytes(const unsigned char* bytes);
    // FilterBytes of n windows of 48 bytes, side by side where the processor runs wide vectors:
    // every value is the one FilterBytes gives (the same sums in the same order, in lanes).
    static void FilterWindows(const unsigned char* const* windows, unsigned n, float* out);
    int GetNumChannels() const { return int(m_channels.size()); }
    // Tests and benchmarks: the search checks 64, 32, 16 or 1 position at a time (0 or more
    // than the processor runs: the widest it runs; 64 needs AVX-512BW, 32 AVX2); at 32 and
    // more, FilterWindows filters 16 windows at a time, else one after the other. Returns the
    // width before. kSearchLanesCounted is the 64-wide search counting bits with the
    // processor's byte count instruction (AVX512-BITALG), the widest where it has it.
    static constexpr unsigned kSearchLanesCounted = 65;
    static unsigned SetSearchLanes(unsigned lanes);
    const DsdPeakLevelDetectorMono& Channel(int channel) const { return *m_channels[channel]; }

private:
    std::vector<std::unique_ptr<DsdPeakLevelDetectorMono>> m_channels;
};

// One peak value per 30 ms window, delayed by the output latency so that the meter shows what
// is heard, less a DC offset, read in dB (-200 for nothing). A reader that polls more slowly
// than one window sees the largest of the windows it skipped.
class DsdPeakMeter {
public:
    explicit DsdPeakMeter(int channels);
    virtual ~DsdPeakMeter() = default;

    // Unchanged: nothing. Else the history restarts.
    void SetSampleRate(unsigned rate);
    void SetLatencyLength(unsigned samples);
    void SetDcOffsetLevel(float level, unsigned short channel);
    void SetAudioData(const unsigned char* const* data, unsigned n, float gain);
    float GetPeakLeveldB(unsigned short channel);

    unsigned GetWindowLength() const { return m_windowLength; }

private:
    static constexpr int kHistory = 128;
    struct History {
        std::array<float, kHistory> values{};
        int readIndex = 0;
    };
    void Restart();

    DsdPeakLevelDetector m_detector;
    // Set from the interface while the audio thread reads them.
    std::vector<std::atomic<float>> m_dcOffsets;
    std::vector<History> m_history;
    unsigned m_sampleRate = 2822400;
    unsigned m_windowLength = 84672;
    unsigned m_latency = 0;
    int m_delayWindows = 0;
    int m_writeIndex = 1;
    unsigned m_windowFill = 0;
    // Each window's readings as the bytes to filter (two per channel), sized once: the audio
    // thread allocates nothing.
    std::vector<unsigned char> m_windows;
    std::vector<const unsigned char*> m_windowSources;
    std::vector<float> m_filtered;
};

// The DC offset of each channel over everything fed (a whole recording).
class DsdDcOffsetDetector {
public:
    explicit DsdDcOffsetDetector(int channels);
    virtual ~DsdDcOffsetDetector() = default;

    void Reset();
    // The bytes holding the n samples of each channel, a final partial byte counted whole.
    void SetAudioData(const unsigned char* const* data, unsigned n);
    // 2 x bit sum / samples: all ones 2.0, 50 % modulation 1.0; 0 before any sample.
    double GetDcOffsetLevel(unsigned short channel) const;

private:
    std::vector<double> m_sums;
    int64_t m_total = 0;
};

// The transport run while a settings dialog is open: it passes the input to the outputs and
// meters it. Only its own channels are copied; further outputs are the transport manager's.
class VelnaTransportMeter : public AudioTransport, public IVelnaLevelMeterTransport {
public:
    explicit VelnaTransportMeter(int channels);
    ~VelnaTransportMeter() override = default;

    unsigned Process(float** inputs, float** outputs, unsigned n) override;
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    bool IsStopped() override { return true; }
    AudioTime GetCurTime() override { return AudioTime(0); }
    AudioTime GetTotalTime() override { return AudioTime(0); }
    void RemoveDCFromPeakMeter(bool on) override;
    void GetPeakLeveldB(float* levels) override;
    double GetBufferFilledPercent() override { return 0.0; }
    void SetMeterSampleRate(unsigned rate) override { m_meter.SetSampleRate(rate); }
    void SetExpectedDcOffsetLevel(float level) override;

private:
    void ApplyDcOffset(float level);

    uint16_t m_channels;
    DsdPeakMeter m_meter;
    float m_expectedDcOffset = 0.0f;
    std::vector<const uint8_t*> m_sources;  // sized once: the audio thread allocates nothing
    std::vector<uint8_t*> m_destinations;
};
