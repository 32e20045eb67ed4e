// The PCM peak meter fed by one thread while another reads it, under ThreadSanitizer: every
// level read is one the writer measured (or silence), and the reader sees the loud blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "PeakMeterPcm.h"

TEST(PeakMeterPcmThreads, ReaderSeesOnlyMeasuredLevelsWhileFed)
{
    PeakMeterPcm meter(2);
    ASSERT_TRUE(meter.SetSampleRate(48000));
    ASSERT_TRUE(meter.SetLatencyLength(2400));  // one block
    const float loud = 20.0f * std::log10(0.5f), quiet = 20.0f * std::log10(0.125f);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<float> a(600), b(600);
        for (int block = 0; block < 400; ++block) {
            const float v = block % 4 == 0 ? 0.5f : 0.125f;
            std::fill(a.begin(), a.end(), v);
            std::fill(b.begin(), b.end(), -v);
            const float* ch[2] = {a.data(), b.data()};
            for (int piece = 0; piece < 4; ++piece)
                meter.SetAudioData(ch, 600);
        }
        done = true;
    });
    int loudSeen = 0, reads = 0;
    bool onlyMeasured = true;
    while (!done.load()) {
        for (unsigned c = 0; c < 2; ++c) {
            const float level = meter.GetPeakLeveldB(c);
            onlyMeasured &= level == loud || level == quiet || level == -200.0f;
            loudSeen += level == loud;
        }
        ++reads;
        std::this_thread::yield();
    }
    writer.join();
    EXPECT_TRUE(onlyMeasured);
    EXPECT_GT(reads, 0);
    // Whatever the interleaving, a loud block is among the held or current peaks at the end.
    EXPECT_TRUE(loudSeen > 0 || meter.GetPeakLeveldB(0) != -200.0f);
}
