// The host timer's meter work: updateLevelMeter for both channels and updateClipLevel over
// 10^6 ticks of a level sequence shaped like a meter's (peaks with a 1.5 dB-per-tick fall,
// quiet passages, clips; fixed seed), beside the same work written as a plain loop over plain
// variables (segment search, the skip of an unchanged level or segment, the peak and clip
// holds), with the same clock in the same run. Prints the median of 5 runs with min and max of
// each and ours / reference (below 1 = faster; target <= 2).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "THParameterManager.h"
#include "module/ParameterModules.h"

namespace {

using LM = LevelMeterParameter;
constexpr int kTicks = 1000000;
constexpr int kRuns = 5;

int64_t g_now = 0;
int64_t BenchClock() { return g_now; }

struct Tick {
    float left, right;
    int clip;
};

std::vector<Tick> Sequence()
{
    std::mt19937 random(20261215);
    std::normal_distribution<float> peak(-12.0f, 6.0f);
    std::uniform_real_distribution<float> chance(0.0f, 1.0f);
    std::vector<Tick> ticks(kTicks);
    float left = -200.0f, right = -200.0f;
    for (Tick& t : ticks) {
        const bool quiet = chance(random) < 0.1f;
        const float p = quiet ? -200.0f : std::min(peak(random), 3.0f);
        left = std::max(p, left - 1.5f);
        right = std::max(p - 1.0f, right - 1.5f);
        t = {left, right, left >= 3.0f ? 2 : left > 0.0f ? 1 : 0};
    }
    return ticks;
}

// The reference: the same rules over plain variables.
struct PlainMeter {
    float lastMeter[2] = {-200.0f, -200.0f}, lastPeak[2] = {-200.0f, -200.0f};
    int meter[2] = {21, 21}, peakIndex[2] = {21, 21}, clip = 0;
    int64_t peakTime[2] = {0, 0}, clipTime = 0;
    int hold = 2000, clipHold = 2000;
    static int Segment(float dB)
    {
        for (int i = 0; i < LM::kNumSegments; ++i)
            if (dB > LM::kMeterGain[i])
                return i;
        return LM::kNumSegments;
    }
    static float dBOf(int i) { return i < 0 ? 2.0f : i < LM::kNumSegments ? LM::kMeterGain[i] : -200.0f; }
    void level(int c, float dB)
    {
        if (dB != lastMeter[c]) {
            const int i = Segment(dB);
            if (i != meter[c]) {
                meter[c] = i;
                lastMeter[c] = dBOf(i);
            }
        }
        const int64_t now = BenchClock();
        if (dB >= lastPeak[c])
            peakTime[c] = now;
        bool publish = dB > lastPeak[c];
        if (!publish && hold >= 0 && dB != lastPeak[c])
            publish = now - peakTime[c] >= hold;
        if (publish) {
            const int i = Segment(dB);
            if (i != peakIndex[c]) {
                peakIndex[c] = i;
                lastPeak[c] = dBOf(i);
            }
        }
    }
    void clipLevel(int c)
    {
        const int64_t now = BenchClock();
        if (c > 0)
            clipTime = now;
        if (clip < c || (clipHold >= 0 && c != clip && now - clipTime >= clipHold))
            clip = c;
    }
};

template <class F>
double TimeMs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    const std::vector<Tick> ticks = Sequence();
    LM::setClock(&BenchClock);
    LM::setup();
    std::vector<double> ours, reference, ratios;
    long checksum = 0;
    for (int run = 0; run < kRuns; ++run) {
        g_now = 0;
        ours.push_back(TimeMs([&] {
            for (const Tick& t : ticks) {
                LM::updateLevelMeter(0, t.left);
                LM::updateLevelMeter(1, t.right);
                LM::updateClipLevel(t.clip);
                g_now += 50;
            }
        }));
        g_now = 0;
        PlainMeter plain;
        reference.push_back(TimeMs([&] {
            for (const Tick& t : ticks) {
                plain.level(0, t.left);
                plain.level(1, t.right);
                plain.clipLevel(t.clip);
                g_now += 50;
            }
        }));
        checksum += plain.meter[0] + plain.peakIndex[1] + plain.clip;
        ratios.push_back(ours.back() / reference.back());
    }
    std::printf("LevelMeter %d ticks (both channels + clip), median of %d runs (min-max):\n", kTicks, kRuns);
    std::printf("  ours       %8.2f ms (%.2f-%.2f)\n", Median(ours), *std::min_element(ours.begin(), ours.end()),
                *std::max_element(ours.begin(), ours.end()));
    std::printf("  reference  %8.2f ms (%.2f-%.2f)\n", Median(reference),
                *std::min_element(reference.begin(), reference.end()),
                *std::max_element(reference.begin(), reference.end()));
    std::printf("  ours / reference %.2f (%.2f-%.2f), target <= 2 [checksum %ld]\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                checksum);
    THParameterManager::deleteInstance();
    return 0;
}
