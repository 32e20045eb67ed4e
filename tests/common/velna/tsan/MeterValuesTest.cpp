// The meters' values crossing from the audio thread to the message thread: peaks stored and
// the longest callback raised on one thread while another reads and takes them, under
// ThreadSanitizer; the largest load is never lost and a take starts again from 0.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "MeterValues.h"

TEST(MeterValues, AudioThreadWritesWhileTheTimerReads)
{
    MeterValues values;
    std::atomic<bool> stop{false};
    constexpr int kRounds = 20000;
    std::thread audio([&] {
        float levels[8];
        for (int r = 0; r < kRounds; ++r) {
            for (int c = 0; c < 8; ++c)
                levels[c] = -float((r + c) % 90);
            values.storePeaks(levels, 8);
            values.raiseCallbackLoad(float(r % 100));
        }
        values.raiseCallbackLoad(150.0f);
        stop = true;
    });
    float seenMax = 0.0f;
    float out[10];
    while (!stop.load()) {
        const int n = values.loadPeaks(out, 10);
        EXPECT_TRUE(n == 0 || n == 8);
        for (int c = 0; c < 8; ++c)
            EXPECT_TRUE(out[c] <= 0.0f && out[c] >= -200.0f);
        EXPECT_EQ(out[8], -200.0f);
        seenMax = std::max(seenMax, values.takeCallbackLoad());
    }
    audio.join();
    seenMax = std::max(seenMax, values.takeCallbackLoad());
    EXPECT_EQ(seenMax, 150.0f);
    EXPECT_EQ(values.takeCallbackLoad(), 0.0f);
    const float many[40] = {};
    values.storePeaks(many, 40);  // more channels than kept
    EXPECT_EQ(values.loadPeaks(out, 10), MeterValues::kMaxChannels);
}
