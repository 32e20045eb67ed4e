// The DSD input monitor with a gain set at DSD256 stereo: one callback of 65536 samples per
// channel expanded to floats, through the level chain and the fifth-order modulator, into the
// monitor's ring and meters. Beside it, in the same run, the plain CSdm5thCIFB on the same
// float samples (what the modulator alone costs). Prints ns per modulator step (one sample
// period of both channels), the thread's CPU time per callback as a fraction of the buffer's
// duration (budget: 20 ns per step), and ours / reference as the median of 5 runs with min and
// max.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "AudioFileInputMonitorDsdDynamicControl.h"
#include "DsdUtil.h"
#include "Sdm5thCIFB.h"

#include "BenchSupport.h"

namespace {

constexpr uint32_t kSamples = 65536;  // per channel and callback
constexpr uint32_t kRate = 11289600;  // DSD256
constexpr int kRuns = 5;

double CpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Random DSD bits, as a device delivers; their expansion is the reference's input.
const std::vector<std::vector<uint8_t>>& Bits()
{
    static const std::vector<std::vector<uint8_t>> bits = [] {
        std::vector<std::vector<uint8_t>> b(2, std::vector<uint8_t>(kSamples / 8));
        uint32_t x = 12345;
        for (auto& ch : b)
            for (auto& v : ch) {
                x = x * 1664525u + 1013904223u;
                v = uint8_t(x >> 24);
            }
        return b;
    }();
    return bits;
}

void Finish(benchmark::State& state, double cpuSeconds)
{
    const double perCallback = cpuSeconds / double(state.iterations());
    state.counters["ns_per_step"] = perCallback / kSamples * 1e9;
    state.counters["cpu_of_buffer"] = perCallback / (double(kSamples) / kRate);
}

void BM_DsdMonitorWithGain(benchmark::State& state)
{
    CAudioFileInputMonitorDsdDynamicControl monitor(2);
    monitor.SetSampleRate(kRate);
    monitor.GetDynamicControlParamsPtr()->SetGaindB(-3.0f);
    monitor.Play();
    const auto& bits = Bits();
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(kSamples / 8));
    const float* in[2] = {reinterpret_cast<const float*>(bits[0].data()), reinterpret_cast<const float*>(bits[1].data())};
    float* o[2] = {reinterpret_cast<float*>(out[0].data()), reinterpret_cast<float*>(out[1].data())};
    double cpu = 0;
    for (auto _ : state) {
        const double start = CpuNow();
        monitor.Process(in, o, kSamples);
        benchmark::ClobberMemory();
        cpu += CpuNow() - start;
    }
    Finish(state, cpu);
    monitor.Stop();
}

void BM_Sdm5thCIFBAlone(benchmark::State& state)
{
    CSdm5thCIFB modulator(2);
    const auto& bits = Bits();
    std::vector<std::vector<float>> x(2, std::vector<float>(kSamples));
    const uint8_t* b[2] = {bits[0].data(), bits[1].data()};
    float* xp[2] = {x[0].data(), x[1].data()};
    CDsdUtil::ByteToFloatSamples(b, xp, kSamples / 8, 2, 0);
    for (auto& ch : x)
        for (float& v : ch)
            v *= 0.7079f;  // the same -3 dB
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(kSamples / 8));
    const float* in[2] = {x[0].data(), x[1].data()};
    uint8_t* o[2] = {out[0].data(), out[1].data()};
    double cpu = 0;
    for (auto _ : state) {
        const double start = CpuNow();
        modulator.Process(in, o, int(kSamples));
        benchmark::ClobberMemory();
        cpu += CpuNow() - start;
    }
    Finish(state, cpu);
}

BENCHMARK(BM_DsdMonitorWithGain)->Repetitions(kRuns)->MinTime(0.2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sdm5thCIFBAlone)->Repetitions(kRuns)->MinTime(0.2)->Unit(benchmark::kMicrosecond);

class MonitorReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_ns[run.run_name.function_name].push_back(run.counters.at("ns_per_step").value);
                m_cpu[run.run_name.function_name].push_back(run.counters.at("cpu_of_buffer").value);
            }
    }

    void Print() const
    {
        const auto& ours = m_ns.at("BM_DsdMonitorWithGain");
        const auto& ref = m_ns.at("BM_Sdm5thCIFBAlone");
        const auto ratios = benchsupport::PairedRatios(ours, ref);
        std::printf("DSD monitor with gain, DSD256 stereo: %.2f ns per modulator step [%.2f-%.2f] (budget 20), "
                    "CPU %.3f of the buffer; CSdm5thCIFB alone %.2f ns [%.2f-%.2f], CPU %.3f; "
                    "ours / reference %.2f (median of %zu, min %.2f, max %.2f)\n",
                    benchsupport::Median(ours), benchsupport::Minimum(ours), benchsupport::Maximum(ours),
                    benchsupport::Median(m_cpu.at("BM_DsdMonitorWithGain")), benchsupport::Median(ref),
                    benchsupport::Minimum(ref), benchsupport::Maximum(ref),
                    benchsupport::Median(m_cpu.at("BM_Sdm5thCIFBAlone")), benchsupport::Median(ratios), ratios.size(),
                    ratios.front(), ratios.back());
    }

private:
    std::map<std::string, std::vector<double>> m_ns, m_cpu;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MonitorReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Print();
    benchmark::Shutdown();
    return 0;
}
