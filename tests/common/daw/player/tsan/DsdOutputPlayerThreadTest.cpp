// The DSD-output player under ThreadSanitizer: an IO thread calls Process block after block
// while the control thread plays, pauses, seeks, changes the gain and ejects and reloads the
// song, and the reader thread fills the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "AudioFilePlayerDsdOutputX.h"
#include "DsdPlayerDynamicControl.h"
#include "DsdPlayerTestSupport.h"
#include "../PlayerTestInputs.h"

using namespace dsdplayertest;

TEST(DsdOutputPlayerThreads, TransportGainAndEjectAgainstIoAndReader)
{
    const auto l = DsdTone(kDsd64, 2.0, 1000.0, 0.5), r = DsdTone(kDsd64, 2.0, 1500.0, 0.5);
    DsdSong song(kDsd64, {l, r});
    CAudioFilePlayerDsdOutputX player(2);
    player.SetOutputSampleRate(float(kDsd64));
    ASSERT_TRUE(player.SetPlayerInput(&song));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread io([&] {
        std::vector<uint8_t> a(kBlock / 8), b(kBlock / 8);
        uint8_t* ptrs[2] = {a.data(), b.data()};
        while (!stop.load()) {
            player.Process(nullptr, reinterpret_cast<float* const*>(ptrs), kBlock);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int round = 0; round < 12; ++round) {
        player.Play();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        player.GetDsdDynamicControl()->SetGaindB(round % 2 ? 1.0f : 0.0f);
        player.SetCurTimeSecond(0.1 * round);
        (void)player.GetCurTimeSecond();
        (void)player.GetBufferFilledPercent();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        player.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (round % 4 == 3) {
            ASSERT_TRUE(player.EjectInputFile());
            ASSERT_TRUE(player.SetPlayerInput(&song));
        }
    }
    // However the threads were scheduled, the IO thread has gone on calling Process.
    EXPECT_TRUE(playertest::WaitFor([&] { return blocks.load() > 100; }));
    stop = true;
    io.join();
    EXPECT_TRUE(player.EjectInputFile());
}
