// The switched DSD output's four-lane modulator and one audio callback of the switched output.
//
// Modulator: the vector path beside the plain recursion run lane by lane (identical bits,
// checked before timing) on the same input in the same run; prints ours / reference (below 1 =
// faster) paired run by run as the median of 7 runs with min and max, and the modulator steps
// per lane and second of each.
//
// Callback: the switched output at DSD256 stereo while re-modulating, 65536 samples per channel
// (one 5.8 ms device buffer), beside memcpy of the output bytes in the same run (bench/ratios.py
// prints ours / memcpy with the spread of both); the counter "of_buffer" is the CPU time of one
// callback as a fraction of the buffer's duration (target at most 25 %). The direct case (unity
// gain, no modulator) is printed the same way.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DeltaSigmaModulatorQuad.h"
#include "PeerBench.h"
#include "SwitchedDsdOutputMultiCh.h"

namespace {

constexpr int kSamples = 262144;  // per lane and run of the modulator
constexpr int kBlock = 4096;
constexpr int kCallback = 65536;  // samples per channel of one DSD256 device buffer
constexpr double kDsd256 = 11289600.0;
constexpr int kRuns = 7;

// A tone with a little noise per lane, inside the modulator's stable range.
const std::vector<std::vector<float>>& Input()
{
    static const std::vector<std::vector<float>> input = [] {
        std::vector<std::vector<float>> x(4, std::vector<float>(kSamples));
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1e-3f, 1e-3f);
        for (int c = 0; c < 4; ++c)
            for (int j = 0; j < kSamples; ++j)
                x[c][j] = float(0.25 * std::sin(2 * std::numbers::pi * 1000.0 * j / kDsd256 + c)) + noise(rng);
        return x;
    }();
    return input;
}

std::vector<std::vector<uint8_t>> Modulate(CDeltaSigmaModulatorQuad& m)
{
    std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(kSamples / 8));
    const auto& x = Input();
    for (int b = 0; b < kSamples; b += kBlock) {
        void* in[4];
        void* dst[4];
        for (int c = 0; c < 4; ++c) {
            in[c] = const_cast<float*>(x[c].data() + b);
            dst[c] = out[c].data() + b / 8;
        }
        m.Process(in, dst, kBlock);
    }
    return out;
}

void BM_Modulator(benchmark::State& state, bool vector)
{
    CDeltaSigmaModulatorQuad m;
    m.UseVectorPath(vector);
    for (auto _ : state) {
        auto out = Modulate(m);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["steps_per_lane_s"] =
        benchmark::Counter(double(state.iterations()) * kSamples, benchmark::Counter::kIsRate);
}

void BM_ModulatorVector(benchmark::State& state) { BM_Modulator(state, true); }
void BM_ModulatorPlain(benchmark::State& state) { BM_Modulator(state, false); }

BENCHMARK(BM_ModulatorVector)->Repetitions(kRuns)->MinTime(0.1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModulatorPlain)->Repetitions(kRuns)->MinTime(0.1)->Unit(benchmark::kMillisecond);

// One callback after another of the stereo switched output at DSD256.
void BM_SwitchedOutputCallback(benchmark::State& state, eDsdSignalType type)
{
    const auto& x = Input();
    std::vector<std::vector<float>> in(2, std::vector<float>(kCallback));
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < kCallback; ++j)  // the direct path is fed +-1, as the player does
            in[c][j] = type == kDsdSignalDirect ? (x[c][j] >= 0 ? 1.0f : -1.0f) : x[c][j];
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(kCallback / 8));
    float* ip[2] = {in[0].data(), in[1].data()};
    unsigned char* op[2] = {out[0].data(), out[1].data()};
    CSwitchedDsdOutputMultiCh sw(2);
    for (int c = 0; c < 2; ++c)
        sw.SetDsdSignalType(type, c);
    for (int k = 0; k < 4; ++k)  // past the change of path
        sw.Process(ip, op, kCallback);
    for (auto _ : state) {
        sw.Process(ip, op, kCallback);
        benchmark::DoNotOptimize(out[0].data());
        benchmark::DoNotOptimize(out[1].data());
    }
    benchsupport::SetReference(state, 2 * kCallback / 8);
    state.counters["of_buffer"] = benchmark::Counter(double(kCallback) / kDsd256, benchmark::Counter::kIsIterationInvariantRate |
                                                                                     benchmark::Counter::kInvert);
}

const int kRegistered = [] {
    benchsupport::Repeated(benchmark::RegisterBenchmark("SwitchedOutputDsd256Stereo/remodulating",
                                                        BM_SwitchedOutputCallback, kDsdSignalReModulate));
    benchsupport::Repeated(
        benchmark::RegisterBenchmark("SwitchedOutputDsd256Stereo/direct", BM_SwitchedOutputCallback, kDsdSignalDirect));
    benchsupport::RegisterMemcpyReference(2 * kCallback / 8);
    return 0;
}();

// Keeps the runs of every case; prints the modulator's ratio and the callback's share.
class Reporter : public benchsupport::TimesReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        TimesReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_cpuMedian[run.run_name.function_name] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    void Print() const
    {
        const auto* ours = Times("BM_ModulatorVector");
        const auto* ref = Times("BM_ModulatorPlain");
        if (ours != nullptr && ref != nullptr) {
            const std::vector<double> ratios = benchsupport::PairedRatios(*ours, *ref);
            const double o = benchsupport::Median(*ours), r = benchsupport::Median(*ref);
            std::printf("\nfour-lane modulator: %.1f M steps per lane and second vs plain recursion lane by lane "
                        "%.1f M; ours / reference %.2f (median of %zu, min %.2f, max %.2f), target <= 0.5\n",
                        kSamples / o / 1e6, kSamples / r / 1e6, benchsupport::Median(ratios), ratios.size(),
                        ratios.front(), ratios.back());
        }
        for (const char* name : {"SwitchedOutputDsd256Stereo/remodulating", "SwitchedOutputDsd256Stereo/direct"}) {
            const auto it = m_cpuMedian.find(name);
            if (it != m_cpuMedian.end())
                std::printf("%s: CPU %.3f ms (median) per 5.805 ms callback = %.1f %% of the buffer (target <= 25 %%)\n", name,
                            it->second * 1e3, 100.0 * it->second / (kCallback / kDsd256));
        }
    }

private:
    std::map<std::string, double> m_cpuMedian;  // seconds
};

}  // namespace

int main(int argc, char** argv)
{
    Reporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter,
        [] {
            // Like with like: both paths give the same bits on this input.
            CDeltaSigmaModulatorQuad vector, plain;
            plain.UseVectorPath(false);
            return Modulate(vector) == Modulate(plain);
        },
        "the modulator's paths differ", [&] { reporter.Print(); });
}
