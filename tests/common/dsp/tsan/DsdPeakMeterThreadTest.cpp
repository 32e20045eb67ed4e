// The DSD meter read on one thread while the audio thread feeds it: every reading takes a
// peak position together with its own magnitude, and ThreadSanitizer finds no race.
#include "DsdPeakMeter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(DsdPeakMeterThreads, ReadingsNeverSeeATornPeak)
{
    // Every block holds one burst of six full-scale bytes in silence, so the largest running
    // sum always sits on a burst, and the FIR there always gives the same level. A position
    // taken without its magnitude would land in the silence (-200 dB) or beside the burst.
    constexpr unsigned kBlock = 128, kBlocks = 400;  // fewer bytes than the history holds
    CDsdPeakMeter meter(65536);
    meter.EnableMetering(true);
    std::vector<uint8_t> block(kBlock, 0x96);
    std::fill_n(block.begin() + 50, 6, 0xFF);

    CDsdPeakMeter single(65536);
    single.EnableMetering(true);
    single.SetData(block.data(), kBlock * 8);
    const float burst = single.GetPeakLeveldB();
    ASSERT_GT(burst, -30.0f);

    std::atomic<bool> done{false};
    std::atomic<int> readings{0}, wrong{0};
    std::thread reader([&] {
        while (!done.load()) {
            const float level = meter.GetPeakLeveldB();
            if (level != -200.0f && std::fabs(level - burst) > 1e-4f)
                ++wrong;
            ++readings;
        }
    });
    std::thread audio([&] {
        for (unsigned i = 0; i < kBlocks; ++i) {
            meter.SetData(block.data(), kBlock * 8);
            if (i % 8 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    audio.join();
    reader.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << readings.load() << " readings";
    EXPECT_NEAR(meter.GetPeakLeveldB(), burst, 1e-4f);
}

}  // namespace
