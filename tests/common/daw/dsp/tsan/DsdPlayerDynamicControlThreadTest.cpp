// The DSD level chain with a control thread (gain, master volume, fades, listeners, mutes) and
// the audio side (Process, its own mute requests) at once, under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "DsdPlayerDynamicControl.h"

namespace {

struct Counting : CDynamicControlListener {
    void OnGainChanged(float total) override
    {
        calls.fetch_add(1, std::memory_order_relaxed);
        last.store(total, std::memory_order_relaxed);
    }
    std::atomic<int> calls{0};
    std::atomic<float> last{0.0f};
};

TEST(DsdPlayerDynamicControlThreads, ControlThreadAndAudioSideNeverRace)
{
    CDsdPlayerDynamicControl chain(2);
    Counting a, b;
    chain.AddListener(&a);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; i < 3000; ++i) {
            chain.SetGaindB(float(i % 7) - 3.0f);
            chain.SetMasterVolume(float(i % 5) - 2.0f);
            chain.SetFadeParams(1, 0.01f, i % 2, 0.02f * float(i % 4));
            if (i % 100 == 0)
                chain.AddListener(&b);
            if (i % 100 == 50)
                chain.RemoveListener(&b);
            if (i % 10 == 0)
                chain.ForceMute(i % 20 == 0);
        }
        chain.SetGaindB(1.5f);
        done.store(true);
    });
    std::vector<float> l(1024), r(1024);
    float* block[2] = {l.data(), r.data()};
    CDsdPlayerDynamicControl::SignalStatus status;
    int blocks = 0;
    while (!done.load()) {
        std::fill(l.begin(), l.end(), 0.25f);
        std::fill(r.begin(), r.end(), -0.25f);
        chain.Mute(blocks % 3 == 0);
        chain.Process(block, &status, 1024);
        for (float v : l)
            ASSERT_TRUE(std::isfinite(v));
        ASSERT_TRUE(status >= 0 && status <= 2);
        ++blocks;
    }
    control.join();
    EXPECT_GT(a.calls.load(), 0);
    EXPECT_EQ(a.last.load(), 1.5f + 2.0f - 0.0f);  // gain 1.5 + master (2999 % 5 - 2 = 2)
}

}  // namespace
