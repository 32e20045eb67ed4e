// The PCM-output player's audio callback in the silence after a loud burst beside its steady
// state in the same run: a float song of 2 s of a loud tone and then 28.5 s of digital silence,
// 44.1 kHz played at 48 kHz with DC cut and the phono equaliser on. After the burst the
// recursive filters decay towards denormal numbers, which can cost many times a normal
// number's time unless the thread flushes them; audio threads do (FTZ and DAZ, as the device's
// IO thread sets them). Each run times every 512-frame block of Process: the steady state is
// the median block time of 0.5-2 s (the tone), the silence after the burst that of 2.1-30 s
// (the double-precision DC cut takes some 14 s to reach the floats' denormal range). Prints
// silence / steady (ours / reference, 1.00 = no slower than the steady state) as the median of
// 5 runs with min and max, and the same without flushing, for comparison.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "AudioFilePlayerPcmOutputX.h"
#include "BenchSupport.h"
#include "RealTime.h"
#include "file/AudioPlayerInput.h"

#include <xmmintrin.h>

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kBurstSeconds = 2.0;
constexpr double kSongSeconds = 30.5;
constexpr float kOutputRate = 48000.0f;
constexpr uint32_t kBlock = 512;
constexpr int kRuns = 5;

// 2 s of a loud 1 kHz tone, then silence.
class BurstInput : public CAudioPlayerInput {
public:
    uint32_t GetSampleRate() const override { return kRate; }
    uint16_t GetBitsPerSample() const override { return 32; }
    uint16_t GetNumChannels() const override { return 2; }
    bool IsFloatingPoint() const override { return true; }
    int64_t GetNumSamples() const override { return int64_t(kSongSeconds * kRate); }
    int64_t GetCurSamplePosition() const override { return m_position; }
    int64_t SetCurSamplePosition(int64_t position) override
    {
        m_position = std::clamp<int64_t>(position, 0, GetNumSamples());
        return m_position;
    }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        const auto n = uint32_t(std::clamp<int64_t>(GetNumSamples() - m_position, 0, count));
        const auto burst = int64_t(kBurstSeconds * kRate);
        for (uint16_t c = 0; c < 2; ++c) {
            if (channels[c] == nullptr)
                continue;
            for (uint32_t i = 0; i < n; ++i) {
                const int64_t k = m_position + i;
                channels[c][offset + i] =
                    k < burst ? float(0.9 * std::sin(2.0 * std::numbers::pi * 1000.0 * double(k) / kRate + c)) : 0.0f;
            }
        }
        m_position += n;
        return n;
    }

private:
    int64_t m_position = 0;
};

struct Figures {
    double steady;   // median seconds per block in the tone
    double silence;  // median seconds per block in the silence after it
};

// One run from the song's start on the calling thread, as the device's IO thread calls it.
Figures PlayOnce(CAudioFilePlayerPcmOutputX& player)
{
    player.Stop();
    player.SetCurTimeSecond(0.0);
    player.Play();
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    const auto blocks = size_t(kSongSeconds * kOutputRate / kBlock) - 8;
    std::vector<double> steady, silence;
    for (size_t b = 0; b < blocks; ++b) {
        // The reader keeps ahead (not timed): a block is timed only when the ring holds it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((player.IsBuffering() || player.GetRingFilledFrames() < kBlock) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        const auto t0 = std::chrono::steady_clock::now();
        player.Process(nullptr, out, kBlock);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double at = double(b * kBlock) / kOutputRate;
        if (at >= 0.5 && at < kBurstSeconds)
            steady.push_back(s);
        else if (at >= kBurstSeconds + 0.1 && at < kSongSeconds - 0.5)
            silence.push_back(s);
    }
    // Medians: a block the scheduler interrupted says nothing about the filters.
    return {benchsupport::Median(steady), benchsupport::Median(silence)};
}

void Report(const char* what, bool flush)
{
    std::vector<double> ratios, steady, silence;
    std::thread audio([&] {
        if (flush)
            platform::FlushDenormalsOnThisThread();
        else
            _mm_setcsr(_mm_getcsr() & ~0x8040u);
        BurstInput song;
        CAudioFilePlayerPcmOutputX player(2);
        player.SetHighQualityMode(true);
        player.SetOutputSampleRate(kOutputRate);
        if (!player.SetPlayerInput(&song))
            return;
        player.GetDynamicControl()->SetDcCutMode(1);
        player.GetDynamicControl()->SetPhonoEQType(2);
        PlayOnce(player);  // warm-up
        for (int run = 0; run < kRuns; ++run) {
            const Figures f = PlayOnce(player);
            steady.push_back(f.steady);
            silence.push_back(f.silence);
            ratios.push_back(f.silence / f.steady);
        }
        player.EjectInputFile();
    });
    audio.join();
    if (ratios.empty()) {
        std::printf("%s: the player refused the song\n", what);
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("player callback, %s: silence after a burst %.2f us/block vs steady state %.2f us/block; "
                "ours / reference %.2f (median of %zu, min %.2f, max %.2f)\n",
                what, benchsupport::Median(silence) * 1e6, benchsupport::Median(steady) * 1e6,
                benchsupport::Median(ratios), ratios.size(), ratios.front(), ratios.back());
}

}  // namespace

int main()
{
    Report("denormals flushed (as audio threads run)", true);
    Report("denormals kept (for comparison)", false);
    return 0;
}
