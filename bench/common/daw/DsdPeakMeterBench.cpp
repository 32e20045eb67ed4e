// The DSD meters' SetData on stereo DSD in blocks of 4096 bytes per channel, as the DSD-output
// player feeds them, beside memcpy of the same bytes in the same run (bench/ratios.py prints
// ours / memcpy). The counter x_realtime_DSD256 is how many times faster than a stereo DSD256
// stream (2 x 1411200 bytes per second) the meters take their data.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "BenchSupport.h"
#include "DsdPeakMeter.h"
#include "MultiTrackPeakMeter.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr double kDsd256BytesPerSecond = 11289600.0 / 8.0 * 2.0;

void BM_DsdPeakMeterSetData(benchmark::State& state)
{
    const size_t perChannel = benchsupport::kStreamBytes;
    std::vector<uint8_t> left(perChannel), right(perChannel);
    std::mt19937 rng(5);
    for (size_t i = 0; i < perChannel; ++i) {
        left[i] = uint8_t(rng());
        right[i] = uint8_t(rng());
    }
    CMultiTrackPeakMeter meters;
    for (int c = 0; c < 2; ++c) {
        auto* meter = new CDsdPeakMeter(65536);
        meter->EnableMetering(true);
        meters.AddNewTrack(meter);
    }
    float level = 0.0f;
    for (auto _ : state) {
        for (size_t at = 0; at < perChannel; at += kBlock) {
            const void* data[] = {left.data() + at, right.data() + at};
            meters.SetData(data, unsigned(kBlock * 8));
        }
        level += meters.GetPeakMeter(0)->GetPeakLeveldB();
        benchmark::DoNotOptimize(level);
    }
    benchsupport::SetReference(state, 2 * perChannel);
    state.counters["x_realtime_DSD256"] =
        benchmark::Counter(double(2 * perChannel) / kDsd256BytesPerSecond, benchmark::Counter::kIsIterationInvariantRate);
}

const int kRegistered = [] {
    benchsupport::Repeated(benchmark::RegisterBenchmark("DsdPeakMeterSetData", BM_DsdPeakMeterSetData));
    benchsupport::RegisterMemcpyReference(2 * benchsupport::kStreamBytes);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
