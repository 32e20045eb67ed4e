// The player under a storm of commands: ten thousand random commands from the message thread
// (fixed seed) while a device thread runs the callback, with seeks beyond both ends, gains,
// ranges, fades, new inputs and ejects. Built with ThreadSanitizer and with AddressSanitizer:
// no race, no invalid access, no crash, no deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "PlayerFixtures.h"

namespace {

using namespace playertest;

// The test thread issues the commands while the device thread calls Process on the same player.
// Every ten commands the test waits for a fresh callback, so neither side can run through the
// storm alone.
TEST(VelnaPlayerStress, TenThousandRandomCommandsWhileTheCallbackRuns)
{
    constexpr uint16_t kChannels = 6;  // two output threads
    // 2822400 / 8 / 2 = 176400 bytes a track: 1411200 one-bit samples, half a second at 2822400 a
    // second.
    constexpr size_t kBytes = 2822400 / 8 / 2;
    std::vector<Bytes> tracks;
    for (uint16_t c = 0; c < kChannels; ++c)
        tracks.push_back(randomBytes(kBytes, 40 + c));
    MemoryTake first(tracks, 2822400);
    MemoryTake second(std::vector<Bytes>(tracks.begin(), tracks.end()), 5644800);
    // Two channels against the player's six, so SetPlayerInput has to refuse it, even in
    // mid-storm.
    MemoryTake wrongShape(2, 1000);
    VelnaPlayer player(kChannels);
    EventCounter events;
    player.AddListener(&events);
    ASSERT_TRUE(player.SetPlayerInput(&first, 2));

    std::atomic<bool> running{true};
    std::atomic<uint64_t> callbacks{0};
    std::thread device([&] {
        // One bit a sample: a block of 4096 samples fills 512 bytes, and the float pointers only
        // carry the addresses.
        std::vector<Bytes> buffers(kChannels, Bytes(4096 / 8));
        std::vector<float*> outputs;
        for (auto& b : buffers)
            outputs.push_back(reinterpret_cast<float*>(b.data()));
        while (running.load()) {
            player.Process(nullptr, outputs.data(), 4096);
            callbacks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // The fixed seed repeats the same draws on each run of a build; how they interleave with the
    // callbacks still varies.
    std::mt19937 random(20240601);
    const int64_t total = first.GetNumSamples();
    // From -1411200 to 2822400, so about two draws in three fall outside the take.
    std::uniform_int_distribution<int64_t> anywhere(-total, 2 * total);
    float levels[kChannels];
    for (int i = 0; i < 10000; ++i) {
        if (i % 10 == 0) {
            // The callback runs between every ten commands.
            const uint64_t seen = callbacks.load();
            ASSERT_TRUE(waitFor([&] { return callbacks.load() > seen; }));
        }
        switch (random() % 16) {
        case 0: case 1: player.Play(); break;
        case 2: player.Pause(); break;
        case 3: player.Stop(); break;
        case 4: player.PlayFrom(); break;
        case 5: player.PlayTo(); break;
        // Dividing and multiplying by 8 rounds toward zero to a whole byte: 12345 becomes 12344.
        // The range and fade draws below are left unrounded, and a range may end before it starts.
        case 6: case 7: player.SetCurTime(AudioTime(anywhere(random) / 8 * 8)); break;
        case 8: player.SetGain(random() % 2 ? 1.0f : 0.5f); break;
        case 9: player.LimitPlaybackRange(AudioTime(anywhere(random)), AudioTime(anywhere(random))); break;
        case 10: player.SetFadeLength(AudioTime(anywhere(random) / 4), AudioTime(anywhere(random) / 4)); break;
        case 11: player.RemoveDCFromPeakMeter(random() % 2 == 0); break;
        case 12: player.GetPeakLeveldB(levels); (void)player.GetCurTime(); (void)player.GetBufferFilledPercent(); break;
        // Draws 0 to 7, so no channels at all and indices 6 and 7, past the last channel, come up
        // too.
        case 13: player.LimitOutputChannels(uint16_t(random() % 8)); (void)player.GetCurrentDsdSignalStatus(uint16_t(random() % 8)); break;
        case 14:
            // One command in 16 * 20 = 320, about 31 in the whole run, since changing inputs is
            // far heavier than the other commands.
            if (random() % 20 == 0) {
                const unsigned which = random() % 4;
                if (which == 3)
                    player.EjectInputFile();
                else if (which == 2)
                    EXPECT_FALSE(player.SetPlayerInput(&wrongShape, 0));
                else
                    EXPECT_TRUE(player.SetPlayerInput(which ? &second : &first, uint16_t(random() % 3)));
            }
            break;
        default:
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
            break;
        }
        const int state = player.GetState();
        ASSERT_TRUE(state >= 0 && state <= 6) << state;
    }
    // Still alive: a last input plays to its end.
    ASSERT_TRUE(player.SetPlayerInput(&first, 2));
    player.LimitPlaybackRange(AudioTime(total - 2822400 / 10), AudioTime(total));
    player.SetCurTime(AudioTime(total - 2822400 / 10));
    // Read before Play, so that stops counted during the storm cannot pass for the one at the end
    // of the range.
    const int stopped = events.stopped.load();
    ASSERT_TRUE(waitFor([&] { return !player.IsRefilling(); }));
    player.Play();
    EXPECT_TRUE(waitFor([&] { return events.stopped.load() > stopped; }, 60000));
    // The device thread must run until here, as its callbacks drive the playback; it is joined
    // before the player and takes go out of scope.
    running.store(false);
    device.join();
    // The 1000 waits in the loop each needed a higher count than before.
    EXPECT_GE(callbacks.load(), 1000u);
}

}  // namespace
