// The PCM-output player under ThreadSanitizer: an IO thread pulls blocks while the reader
// thread converts and the control thread seeks, pauses, skips and changes volume, quality
// and device rate.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "AudioFilePlayerPcmOutputX.h"
#include "../PlayerTestInputs.h"

using playertest::SineInput;
using playertest::WaitFor;

TEST(AudioFilePlayerPcmOutputXThreads, ControlIoAndReaderThreadsShareNoUnguardedState)
{
    SineInput song(96000, 120.0);
    CAudioFilePlayerPcmOutputX player(2);
    player.SetHighQualityMode(true);
    ASSERT_TRUE(player.SetPlayerInput(&song));
    player.Play();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    std::thread io([&] {
        float left[512], right[512];
        float* out[2] = {left, right};
        while (!done.load()) {
            delivered += player.Process(nullptr, out, 512);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread meter([&] {
        float peaks[2];
        while (!done.load()) {
            player.GetPeakLeveldB(peaks);
            (void)player.GetCurTimeSecond();
            (void)player.GetBufferFilledPercent();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    for (int round = 0; round < 2; ++round) {
        player.SetCurTimeSecond(10.0 * (round + 1));
        pause();
        player.Pause();
        pause();
        player.Play();
        player.SetMasterVolume(-12.0f);
        pause();
        player.FastForward();
        pause();
        player.Rewind();
        pause();
        player.Play();
        player.SetOutputSampleRate(round == 0 ? 48000.0f : 44100.0f);
        player.Play();
        pause();
        player.SetHighQualityMode(round == 0 ? false : true);
        player.Play();
        player.SetMasterVolume(0.0f);
        pause();
    }
    ASSERT_TRUE(WaitFor([&] { return delivered.load() > 0; }));
    done = true;
    io.join();
    meter.join();
    EXPECT_TRUE(player.EjectInputFile());
}

// Short previews that end while the control thread seeks: the end of a preview and the seek's
// fresh count meet only inside the block's guarded part.
TEST(AudioFilePlayerPcmOutputXThreads, PreviewEndsWhileSeeking)
{
    SineInput song(96000, 120.0);
    CAudioFilePlayerPcmOutputX player(2);
    ASSERT_TRUE(player.SetPlayerInput(&song));

    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    std::thread io([&] {
        float left[512], right[512];
        float* out[2] = {left, right};
        while (!done.load()) {
            delivered += player.Process(nullptr, out, 512);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 16; ++round) {
        player.Stop();
        player.SetCurTimeSecond(0.02 + 0.002 * round);
        if (round % 2 == 0)
            player.PlayTo();
        else
            player.PlayFrom();
        // Seek while the preview plays or ends, at a varying point of it.
        for (int spin = 0; spin < round * 100; ++spin)
            std::this_thread::yield();
        player.SetCurTimeSecond(30.0 + round);
        const double at = player.GetCurTimeSecond();
        EXPECT_TRUE(at >= 0.0 && at <= 120.0) << at;
    }
    ASSERT_TRUE(WaitFor([&] { return delivered.load() > 0; }));
    done = true;
    io.join();
    EXPECT_TRUE(player.EjectInputFile());
}
