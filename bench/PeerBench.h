#pragma once
// Shared by the benchmark programs that time an outside program beside ours and print their
// own comparisons after Google Benchmark's console report: a temporary folder for the material,
// running a command, a reporter that keeps every run's time, the median with min and max of a
// set of runs, and the main loop around them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

// A fresh folder under /tmp, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        char pattern[] = "/tmp/tonehaven-bench-XXXXXX";
        if (::mkdtemp(pattern) != nullptr)
            m_path = pattern;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    bool ok() const { return !m_path.empty(); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command line; true when it exited with 0.
inline bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Spread {
    double median = 0, min = 0, max = 0;
};

inline Spread SpreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
    return s;
}

// The console report, keeping the real time per iteration (seconds) of every run (each
// repetition) that did not fail, by case: the function name, with "/" and the arguments when
// the case has any.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            m_seconds[name].push_back(run.GetAdjustedRealTime() / 1e3);  // ms -> s
        }
    }
    // The times of a case; null when it did not run.
    const std::vector<double>* Times(const std::string& name) const
    {
        const auto it = m_seconds.find(name);
        return it != m_seconds.end() && !it->second.empty() ? &it->second : nullptr;
    }
    // The median time of a case; 0 when it did not run.
    double Median(const std::string& name) const
    {
        const auto* t = Times(name);
        return t != nullptr ? SpreadOf(*t).median : 0.0;
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
};

// Runs the benchmark program: parses the arguments, lets `ready` make the material before any
// timing (false ends the program with `notReady`), runs the cases through the reporter and
// then `print` with it.
template <typename Ready, typename Print>
int RunBenchmarks(int argc, char** argv, TimesReporter& reporter, Ready ready, const char* notReady, Print print)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!ready()) {
        std::fprintf(stderr, "%s\n", notReady);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print();
    benchmark::Shutdown();
    return 0;
}

// Prints ours at qualities 0 and 1 (the cases `ours`/0 and `ours`/1) against an outside
// program (`peer`), whose start-up (`startup`, the same command on a tiny file) is shown and
// taken off every run: medians with min-max and ours / reference (below 1 = faster) beside the
// target of each quality.
inline void PrintAgainstPeer(const TimesReporter& reporter, const char* title, int runs, const char* ours,
                             const char* peer, const char* startup, const char* peerName, const double targets[2])
{
    std::printf("\n%s, %d runs each:\n", title, runs);
    const auto* p = reporter.Times(peer);
    const auto* st = reporter.Times(startup);
    if (p == nullptr || st == nullptr) {
        std::printf("  reference not measured\n");
        return;
    }
    const Spread ps = SpreadOf(*p), sts = SpreadOf(*st);
    std::vector<double> reference;
    for (double t : *p)
        reference.push_back(t - sts.median);
    const Spread r = SpreadOf(reference);
    std::printf("  %s: median %.1f ms (%.1f-%.1f), start-up %.1f ms (%.1f-%.1f) taken off: %.1f ms (%.1f-%.1f)\n",
                peerName, ps.median * 1e3, ps.min * 1e3, ps.max * 1e3, sts.median * 1e3, sts.min * 1e3, sts.max * 1e3,
                r.median * 1e3, r.min * 1e3, r.max * 1e3);
    if (r.min <= 0) {
        std::printf("  the reference took no longer than its start-up: no ratio\n");
        return;
    }
    for (int quality = 0; quality < 2; ++quality) {
        const auto* o = reporter.Times(std::string(ours) + "/" + std::to_string(quality));
        if (o == nullptr) {
            std::printf("  ours at quality %d: not measured\n", quality);
            continue;
        }
        const Spread os = SpreadOf(*o);
        // The ratio of the medians; its range pairs our fastest run with the reference's
        // slowest and our slowest with its fastest.
        std::printf("  ours, quality %d: median %.1f ms (%.1f-%.1f); ours / %s %.2f (%.2f-%.2f), target <= %.1f\n",
                    quality, os.median * 1e3, os.min * 1e3, os.max * 1e3, peerName, os.median / r.median,
                    os.min / r.max, os.max / r.min, targets[quality]);
    }
}

}  // namespace benchsupport
