#pragma once
// Shared by the benchmark files: the memcpy reference that each case is compared with, and the
// repeated runs whose median, minimum and maximum bench/ratios.py prints.
//
// A case that moves B bytes sets the counter "ref_bytes" to B and registers the reference with
// RegisterMemcpyReference(B); bench/ratios.py then prints the case's median time divided by the
// median time of memcpy of B bytes measured in the same run (below 1 = faster than memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace benchsupport {

// Each case runs kRuns times for at least kMinTime seconds each.
constexpr double kMinTime = 0.05;
constexpr int kRuns = 7;
// Larger than the second-level cache of the processors this runs on, so that the kernels and
// the reference both stream from and to memory.
constexpr size_t kStreamBytes = size_t{4} << 20;

inline double Minimum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
inline double Maximum(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// Repeated runs reported as median, minimum and maximum only.
inline benchmark::internal::Benchmark* Repeated(benchmark::internal::Benchmark* b)
{
    return b->MinTime(kMinTime)
        ->Repetitions(kRuns)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", Minimum)
        ->ComputeStatistics("max", Maximum);
}

inline void MemcpyReference(benchmark::State& state)
{
    const size_t bytes = size_t(state.range(0));
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["ref_bytes"] = double(bytes);
}

inline void RegisterMemcpyReference(size_t bytes)
{
    static std::set<size_t> registered;
    if (!registered.insert(bytes).second)
        return;
    Repeated(benchmark::RegisterBenchmark("memcpy", MemcpyReference)->Arg(int64_t(bytes)));
}

// Marks a case's reference size and throughput.
inline void SetReference(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["ref_bytes"] = double(bytes);
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The value at fraction p (0..1) of the sorted values, the nearest rank; 0 for none.
inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Run i of ours over run i of the reference, sorted (front: min, back: max).
inline std::vector<double> PairedRatios(const std::vector<double>& ours, const std::vector<double>& reference)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(ours.size(), reference.size()); ++i)
        ratios.push_back(ours[i] / reference[i]);
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

// Peak memory: the kernel's high-water mark of the process, reset before each run.
inline void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// "VmHWM" (peak) or "VmRSS" (now) in MB.
inline double MemoryMB(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

}  // namespace benchsupport
