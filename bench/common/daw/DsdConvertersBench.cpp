// The DSD-output player's real-time converters, one callback each: 65536 output samples per
// channel in stereo at DSD64, DSD128 and DSD256, made from the song's bits at the rate each
// converter takes. Each case sets cpu_of_buffer, the thread's CPU time per callback as a
// fraction of the buffer's duration, and is printed beside memcpy of the callback's float block (2 x 65536
// floats) measured in the same run (bench/ratios.py: ours / memcpy, median with min-max).
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FsConverterDsdDecimation.h"
#include "FsConverterDsdDirect.h"
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"

namespace {

constexpr uint32_t kBlock = 65536;
constexpr size_t kBlockBytes = size_t(kBlock) * 2 * sizeof(float);

struct Case {
    std::string name;
    double deviceRate;
    std::function<std::unique_ptr<CFsConverterDsdBase>()> make;
};

void BM_Converter(benchmark::State& state, const Case& c)
{
    auto conv = c.make();
    const uint32_t need = conv->GetRequiredInputSamples(kBlock);
    // Several callbacks' worth of song, so that the input streams as it would from the ring.
    constexpr size_t kCallbacks = 8;
    std::vector<std::vector<uint8_t>> bits(2, std::vector<uint8_t>(size_t(need / 8) * kCallbacks));
    std::mt19937 rng(11);
    for (auto& ch : bits)
        for (auto& b : ch)
            b = uint8_t(rng());
    std::vector<float> left(kBlock), right(kBlock);
    float* out[2] = {left.data(), right.data()};
    size_t callback = 0;
    double cpuSeconds = 0.0;
    auto cpuNow = [] {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    for (auto _ : state) {
        const size_t at = (callback++ % kCallbacks) * (need / 8);
        uint8_t* in[2] = {bits[0].data() + at, bits[1].data() + at};
        const double start = cpuNow();
        benchmark::DoNotOptimize(conv->Process(in, out, need));
        benchmark::ClobberMemory();
        cpuSeconds += cpuNow() - start;
    }
    benchsupport::SetReference(state, kBlockBytes);
    const double buffer = double(kBlock) / c.deviceRate;
    state.counters["cpu_of_buffer"] = cpuSeconds / double(state.iterations()) / buffer;
}

template <typename T>
std::function<std::unique_ptr<CFsConverterDsdBase>()> Make(bool hq, std::function<void(T&)> setup = {})
{
    return [hq, setup] {
        auto c = std::make_unique<T>(2, hq);
        if (setup)
            setup(*c);
        return std::unique_ptr<CFsConverterDsdBase>(std::move(c));
    };
}

const int kRegistered = [] {
    const double r64 = 2822400, r128 = 5644800, r256 = 11289600;
    auto filterOn = [](CFsConverterDsdDirect& d) { d.OnGainChanged(1.0f); };
    auto rate4 = [](CFsConverterDsdInterpolationRev2& i) { i.SetInterpolationRate(4); };
    auto quarter = [](CFsConverterDsdDecimation& d) { d.SetDecimationRate(4); };
    std::vector<Case> cases;
    for (auto [label, rate] : {std::pair{"DSD64", r64}, {"DSD128", r128}, {"DSD256", r256}}) {
        const std::string at = std::string("/") + label;
        cases.push_back({"Direct" + at, rate, Make<CFsConverterDsdDirect>(false)});
        cases.push_back({"DirectFiltered" + at, rate, Make<CFsConverterDsdDirect>(false, filterOn)});
        if (rate > r64) {
            cases.push_back({"InterpolationRev2x2" + at, rate, Make<CFsConverterDsdInterpolationRev2>(false)});
            cases.push_back({"InterpolationHQx2" + at, rate, Make<CFsConverterDsdInterpolation>(true)});
        }
        if (rate == r256)
            cases.push_back({"InterpolationRev2x4" + at, rate, Make<CFsConverterDsdInterpolationRev2>(false, rate4)});
        if (rate < r256) {
            cases.push_back({"Decimation/2" + at, rate, Make<CFsConverterDsdDecimation>(false)});
            cases.push_back({"DecimationHQ/2" + at, rate, Make<CFsConverterDsdDecimation>(true)});
        }
        if (rate == r64)
            cases.push_back({"Decimation/4" + at, rate, Make<CFsConverterDsdDecimation>(false, quarter)});
    }
    for (const Case& c : cases)
        benchsupport::Repeated(
            benchmark::RegisterBenchmark(("DsdConverter/" + c.name).c_str(), [c](benchmark::State& s) { BM_Converter(s, c); }));
    benchsupport::RegisterMemcpyReference(kBlockBytes);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
