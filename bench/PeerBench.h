#pragma once
// Shared by the benchmark programs that time an outside program beside ours and print their
// own comparisons after Google Benchmark's console report: a temporary folder for the material,
// running a command, wall-clock timing, the impulse response the remastering chain needs, a
// reporter that keeps every run's time, the median with min and max of a
// set of runs, and the main loop around them.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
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

// Wall-clock timing of one job.
using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Makes the remastering chain's impulse response at path with the source tree's
// scripts/make-impulse-response (found in the first folder above the program that holds it),
// as the build does; false when the script is missing or failed.
inline bool MakeImpulseResponse(const std::string& path)
{
    std::error_code ec;
    for (auto at = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(); !at.empty() && at != at.root_path();
         at = at.parent_path()) {
        const auto script = at / "scripts/make-impulse-response";
        if (std::filesystem::exists(script))
            return Shell("/usr/bin/python3 '" + script.string() + "' '" + path + "'");
    }
    return false;
}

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

// Times a shell command line once per iteration as the case's manual time; a command that
// fails marks the case as failed.
inline void TimeCommand(benchmark::State& state, const std::string& command)
{
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = Shell(command + " >/dev/null 2>&1");
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the reference failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Prints our cases `ours`/0 and `ours`/1 (the two qualities) against an outside program's case
// `peer`, whose start-up (the case `startup`, a tiny input) is taken off every run: the medians
// with min-max and ours / reference, whose range pairs our fastest run with the reference's
// slowest and our slowest with its fastest.
inline void PrintQualitiesAgainstReference(const TimesReporter& reporter, int runs, const char* title,
                                           const char* ours, const char* peer, const char* startup,
                                           const char* peerName, const double targets[2])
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
        std::printf("  ours, quality %d: median %.1f ms (%.1f-%.1f); ours / %s %.2f (%.2f-%.2f), target <= %.1f\n",
                    quality, os.median * 1e3, os.min * 1e3, os.max * 1e3, peerName, os.median / r.median,
                    os.min / r.max, os.max / r.min, targets[quality]);
    }
}

// Prints our runs beside an outside program's, the program's start-up (measured on a tiny
// input) taken off its times, and the ratio ours / reference of the medians with its range.
inline void PrintPeerRatio(const benchsupport::TimesReporter& reporter, const char* what, const char* oursName,
                const char* refName, const char* startupName)
{
    const auto* ours = reporter.Times(oursName);
    const auto* ref = reporter.Times(refName);
    const auto* startup = reporter.Times(startupName);
    std::printf("%s:\n", what);
    if (ours == nullptr || ref == nullptr || startup == nullptr) {
        std::printf("  not measured\n");
        return;
    }
    const Spread o = SpreadOf(*ours), r = SpreadOf(*ref), st = SpreadOf(*startup);
    std::vector<double> work;
    for (double t : *ref)
        work.push_back(t - st.median);
    const Spread w = SpreadOf(work);
    std::printf("  ours: median %.0f ms (%.0f-%.0f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
    std::printf("  reference: median %.0f ms (%.0f-%.0f), start-up %.0f ms (%.0f-%.0f) taken off: %.0f ms (%.0f-%.0f)\n",
                r.median * 1e3, r.min * 1e3, r.max * 1e3, st.median * 1e3, st.min * 1e3, st.max * 1e3,
                w.median * 1e3, w.min * 1e3, w.max * 1e3);
    if (w.min <= 0) {
        std::printf("  the reference took no longer than its start-up: no ratio\n");
        return;
    }
    // The ratio of the medians; its range pairs our fastest run with the reference's slowest
    // and our slowest with its fastest.
    std::printf("  ratio ours / reference: %.2f (%.2f-%.2f)\n", o.median / w.median, o.min / w.max, o.max / w.min);
}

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

}  // namespace benchsupport
