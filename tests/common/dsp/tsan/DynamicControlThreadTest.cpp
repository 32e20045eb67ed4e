// Settings changed on one thread while another processes: every block sees one whole
// snapshot of the settings, and ThreadSanitizer finds no race.
#include "DynamicControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs `setters` on one thread and `getters` on another while the calling thread processes
// blocks of 0.25 on both channels and hands each processed block to `check`, which returns an
// error text or "". Returns the first error.
template <typename Setters, typename Check>
std::string RunConcurrently(CDynamicControl& chain, Setters setters, Check check)
{
    std::atomic<bool> done{false};
    std::thread writer([&] {
        setters();
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            int a, b;
            float c, d;
            chain.GetFadeParams(a, c, b, d);
            volatile float sink = chain.GetGaindB() + chain.GetPan() + c + float(chain.DirectModeIsSuggested()) +
                                  float(chain.GetPhonoEQType()) + chain.GetPeakLeveldB(0) + chain.GetPeakLeveldB(1);
            (void)sink;
        }
    });
    std::vector<float> left(64), right(64);
    float* data[2] = {left.data(), right.data()};
    std::string error;
    for (int blocks = 0; !done || blocks < 100; ++blocks) {
        chain.SetCurTimeSecond(100.0);  // far from any fade
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), 0.25f);
        chain.Process(data, 64);
        chain.GetCurrentSignalStatus();
        if (error.empty())
            error = check(left, right);
    }
    writer.join();
    reader.join();
    return error;
}

TEST(DynamicControlThreads, SettingsArriveWholeWithoutRaces)
{
    CDynamicControl chain(2);
    chain.SetTotalTimeSecond(1e6);
    // A pan of +0.5 or -0.5 gives the channels gains in one of two ratios; a pan torn between
    // the two would give equal channels.
    const double ratio = std::tan(3 * M_PI / 8);  // right / left at +0.5
    bool panned = false;
    const std::string error = RunConcurrently(
        chain,
        [&] {
            for (int i = 0; i < 4000; ++i) {
                chain.SetPan(i % 2 ? 0.5f : -0.5f);
                chain.SetGaindB(float(i % 7) - 3.0f);
                chain.SetFadeParams(i % 3, 1.0f, 0, 0.0f);
                chain.SetSampleRate(i % 2 ? 44100 : 48000);
                chain.SetInvert(i % 5 == 0);
            }
        },
        [&](const std::vector<float>& l, const std::vector<float>& r) -> std::string {
            for (size_t j = 1; j < l.size(); ++j)
                if (l[j] != l[0] || r[j] != r[0])
                    return "settings changed within a block";
            if (!panned && l[0] == r[0])
                return "";  // before the first pan arrived
            panned = true;
            const double q = double(r[0]) / double(l[0]);
            if (std::fabs(q - ratio) > 1e-4 && std::fabs(q - 1 / ratio) > 1e-4)
                return "torn pan: right / left = " + std::to_string(q);
            return "";
        });
    EXPECT_EQ(error, "");
    EXPECT_TRUE(panned);
}

TEST(DynamicControlThreads, EqualiserAndDcCutChangesWithoutRaces)
{
    CDynamicControl chain(2);
    const std::string error = RunConcurrently(
        chain,
        [&] {
            for (int i = 0; i < 300; ++i) {
                chain.SetPhonoEQType(i % 3);
                chain.SetDcCutMode(i % 2);
                chain.SetSampleRate(i % 4 ? 44100 : 96000);
            }
        },
        [](const std::vector<float>& l, const std::vector<float>& r) -> std::string {
            for (size_t j = 0; j < l.size(); ++j)
                if (!std::isfinite(l[j]) || !std::isfinite(r[j]))
                    return "non-finite output";
            return "";
        });
    EXPECT_EQ(error, "");
}

}  // namespace
