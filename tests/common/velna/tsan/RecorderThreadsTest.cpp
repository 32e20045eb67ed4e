// The multitrack recorder under ThreadSanitizer: an audio thread feeding blocks of changing
// sizes, the writer thread draining the ring into a track writer and the caches, a view thread
// reading the caches while they grow, and the control thread metering, pausing, resuming and
// stopping. Every byte taken reaches the output; the sanitizer reports no race.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "AudioRecorderOutput.h"
#include "MemoryFile.h"
#include "VelnaRecorder.h"

namespace {

// Stands in for the output file, keeping one byte vector per channel in memory. The recorder's
// writing side appends while the test reads, so both go through m_mutex. The channel count is
// fixed at construction and is the size of m_tracks.
class CaptureOutput : public CAudioRecorderOutput {
public:
    explicit CaptureOutput(uint16_t channels) : m_tracks(channels) {}
    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return 2822400; }
    uint16_t GetNumChannels() const override { return uint16_t(m_tracks.size()); }
    uint16_t GetBitsPerSample() const override { return 1; }
    using CAudioRecorderOutput::WriteAudioData;
    // The count is in one-bit samples, so each channel supplies count / 8 bytes: 65536 samples
    // append 8192 bytes per channel. Returning count reports the whole block as accepted, so this
    // output never causes a short write.
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t c = 0; c < m_tracks.size(); ++c)
            m_tracks[c].insert(m_tracks[c].end(), channels[c], channels[c] + count / 8);
        return count;
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::vector<uint8_t>> Tracks()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tracks;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_tracks;
};

struct Listener : AudioTransportListener {
    void OnAudioTransportRecordingDropped(AudioTransport*) override { dropped.fetch_add(1); }
    // Atomic, so the count stays correct whichever thread delivers the callback.
    std::atomic<int> dropped{0};
};

}  // namespace

TEST(VelnaRecorderThreads, AudioWriterViewAndControlThreadsShareTheRecorderWithoutRaces)
{
    constexpr int kChannels = 4;
    for (int round = 0; round < 3; ++round) {
        VelnaRecorder recorder(kChannels, 1u << 16);  // small, so that the ring wraps often
        CaptureOutput output(kChannels);
        Listener listener;
        recorder.AddListener(&listener);
        // The unique_ptrs own the caches, and files holds borrowed pointers to the same objects.
        // Neither vector changes once the threads start, so the view thread can walk caches
        // without a lock.
        std::vector<std::unique_ptr<CMemoryFile>> caches;
        std::vector<CAbstractFile*> files;
        for (int c = 0; c < kChannels; ++c) {
            caches.push_back(std::make_unique<CMemoryFile>(true, 4096));
            caches.back()->Open(int64_t(-1));
            files.push_back(caches.back().get());
        }
        recorder.SetMeterSampleRate(2822400);
        recorder.SetRecorderOutput(&output);
        ASSERT_TRUE(recorder.SetWaveformFiles(files));

        // What the audio thread offered while the recorder took it, per channel.
        std::vector<std::vector<uint8_t>> taken(kChannels);
        std::atomic<bool> audioRuns{true};
        std::thread audio([&] {
            // Seeding with the round number makes block sizes and contents repeat from run to run.
            // Only the thread timing varies.
            std::mt19937 random{unsigned(round)};
            std::vector<std::vector<uint8_t>> in(kChannels, std::vector<uint8_t>(8192));
            std::vector<std::vector<uint8_t>> out(kChannels + 1, std::vector<uint8_t>(8192));
            std::vector<float*> inPointers, outPointers;
            // Process takes float pointers, but these buffers hold packed bits, eight samples to a
            // byte.
            for (auto& b : in)
                inPointers.push_back(reinterpret_cast<float*>(b.data()));
            for (auto& b : out)
                outPointers.push_back(reinterpret_cast<float*>(b.data()));
            while (audioRuns.load()) {
                // The modulus 8193 gives 0 to 8192 bytes, so empty blocks occur and the largest
                // one exactly fills the buffers. In samples that is 0 to 65536.
                const unsigned bytes = unsigned(random() % 8193);
                for (auto& b : in)
                    for (unsigned k = 0; k < bytes; ++k)
                        b[k] = uint8_t(random());
                // The recorder may take fewer samples than it is offered. Only the first written /
                // 8 bytes join the expected data, so a refused block adds nothing.
                const unsigned written = recorder.Process(inPointers.data(), outPointers.data(), bytes * 8);
                for (int c = 0; c < kChannels; ++c)
                    taken[c].insert(taken[c].end(), in[c].begin(), in[c].begin() + written / 8);
                std::this_thread::yield();
            }
        });
        std::atomic<bool> viewRuns{true};
        // The bytes read are not checked here. The thread exists to overlap its reads of the first
        // 52 bytes with the growth of the caches.
        std::thread view([&] {
            std::vector<uint8_t> header(52);
            while (viewRuns.load())
                for (auto& cache : caches)
                    cache->copyTo(header.data(), 0, 52);
        });

        float levels[kChannels];
        recorder.Play();
        // Recording pauses at step 80 and resumes at step 120, while the meter and position calls
        // go on through all 200 steps.
        for (int i = 0; i < 200; ++i) {
            recorder.GetPeakLeveldB(levels);
            recorder.GetBufferFilledPercent();
            recorder.GetCurTime();
            if (i == 80)
                recorder.Pause();
            if (i == 120)
                recorder.Play();
            std::this_thread::yield();
        }
        // Stop comes while the audio and view threads still run, so stopping is itself exercised
        // against live callers.
        recorder.Stop();
        audioRuns.store(false);
        // After this join the test thread may read taken without a lock, since its only writer has
        // ended.
        audio.join();
        viewRuns.store(false);
        view.join();
        float dc[kChannels];
        recorder.GetActualDcOffsetLevels(dc);
        recorder.EjectOutputFile();

        EXPECT_EQ(output.Tracks(), taken) << "round " << round;
        EXPECT_EQ(recorder.GetSamplesInOutput(), int64_t(taken[0].size()) * 8);
        // Whether the small ring overflows depends on timing, so both outcomes pass. The listener
        // and the counter only have to agree on whether anything was dropped.
        EXPECT_EQ(listener.dropped.load() > 0, recorder.GetSamplesDropped() > 0);
    }
}
