// DSD back to PCM on 60 s of stereo: CorvanaDsdToPcmConverter decimating DSD64 and DSD256 to
// 44.1 kHz, against `ffmpeg -i x.dsf -ar 44100 -f null -` on the same file (ffmpeg's DSD decoder
// and its resampler) in the same run. Ours and ffmpeg alternate for 5 runs; ffmpeg's start-up
// is measured on a 0.1 s file of the same rate and its median taken off every run. Printed:
// medians with min-max and ours / ffmpeg (below 1 = faster), target <= 1.0.
//
// Ours runs on the DSD bytes in memory, in calls of 4096 bytes per channel (the size the
// capture direction sees per device buffer); ffmpeg reads the file, which has just been
// written and sits in the page cache.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CorvanaDsdToPcmConverter.h"
#include "InterpolDeltaSigmaModulator64.h"
#include "PeerBench.h"
#include "file/DsfFileWrite.h"

namespace {

constexpr int kRuns = 5;
constexpr double kDxd = 352800.0;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Music-like material at about -6 dBFS (a few tones and noise), modulated to DSD at
// 352.8 kHz x subSamples, written to a DSF file; the bytes are kept for our runs.
bool MakeDsd(const std::string& path, unsigned subSamples, double seconds, Bytes& left, Bytes& right)
{
    const size_t n = size_t(kDxd * seconds);
    InterpolDeltaSigmaModulator64 m;
    if (!m.SetInterpolationRate(subSamples))
        return false;
    left.assign(n * subSamples / 8, 0);
    right.assign(n * subSamples / 8, 0);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.02);
    const size_t block = 4096;
    std::vector<double> l(block), r(block);
    for (size_t at = 0; at < n; at += block) {
        const size_t k = std::min(block, n - at);
        for (size_t i = 0; i < k; ++i) {
            const double t = double(at + i) / kDxd;
            l[i] = 0.5 * (0.2 * std::sin(2 * M_PI * 440.0 * t) + 0.1 * std::sin(2 * M_PI * 3100.0 * t) + noise(rng));
            r[i] = 0.5 * (0.2 * std::sin(2 * M_PI * 660.0 * t) + 0.1 * std::sin(2 * M_PI * 7100.0 * t) + noise(rng));
        }
        const double* in[2] = {l.data(), r.data()};
        uint8_t* out[2] = {left.data() + at * subSamples / 8, right.data() + at * subSamples / 8};
        m.Process(in, out, unsigned(k));
    }
    CDsfFileWrite writer;
    std::wstring wide(path.begin(), path.end());
    if (writer.OpenFile(wide, unsigned(kDxd) * subSamples, 1, 2, 0) != 0)
        return false;
    const uint8_t* channels[2] = {left.data(), right.data()};
    const bool ok = writer.WriteAudioData(channels, uint32_t(left.size() * 8)) == left.size() * 8;
    writer.CloseFile();
    return ok;
}

double RunOurs(unsigned dsdRate, const Bytes& left, const Bytes& right, std::vector<float>& l, std::vector<float>& r,
               size_t& frames)
{
    const auto t0 = Clock::now();
    CorvanaDsdToPcmConverter c;
    if (!c.SetSampleRates(dsdRate, 44100))
        return -1;
    const size_t block = 4096;
    frames = 0;
    for (size_t at = 0; at < left.size(); at += block) {
        const size_t k = std::min(block, left.size() - at);
        const uint8_t* const in[2] = {left.data() + at, right.data() + at};
        float* const out[2] = {l.data() + frames, r.data() + frames};
        frames += c.Process(in, out, unsigned(k * 8));
    }
    return SecondsSince(t0);
}

double RunFfmpeg(const std::string& path)
{
    const auto t0 = Clock::now();
    const std::string cmd = "ffmpeg -nostdin -v error -i '" + path + "' -ar 44100 -f null - >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return SecondsSince(t0);
}

}  // namespace

int main(int, char**)
{
    benchsupport::TempFolder dir;
    if (!dir.ok() || std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "needs a temporary folder and ffmpeg\n");
        return 1;
    }
    std::printf("== DSD to 44.1 kHz PCM on 60 s of stereo, median of %d alternating runs (min-max)\n", kRuns);
    for (unsigned sub : {8u, 32u}) {
        const unsigned dsdRate = unsigned(kDxd) * sub;
        const std::string file = dir.file("dsd" + std::to_string(sub * 8) + ".dsf");
        const std::string tiny = dir.file("tiny" + std::to_string(sub * 8) + ".dsf");
        Bytes left, right, tl, tr;
        if (!MakeDsd(file, sub, 60.0, left, right) || !MakeDsd(tiny, sub, 0.1, tl, tr)) {
            std::fprintf(stderr, "could not make the material\n");
            return 1;
        }
        std::vector<float> l(left.size() * 8 / (dsdRate / 44100) + 16), r(l.size());
        std::vector<double> ours, theirs, startup;
        size_t frames = 0;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(RunOurs(dsdRate, left, right, l, r, frames));
            theirs.push_back(RunFfmpeg(file));
            startup.push_back(RunFfmpeg(tiny));
        }
        if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(theirs.begin(), theirs.end()) < 0 ||
            *std::min_element(startup.begin(), startup.end()) < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        const auto st = benchsupport::SpreadOf(startup);
        std::vector<double> work;
        for (double t : theirs)
            work.push_back(t - st.median);
        const auto o = benchsupport::SpreadOf(ours), t = benchsupport::SpreadOf(theirs), w = benchsupport::SpreadOf(work);
        std::printf("DSD%u (%u Hz) -> 44100 Hz, %zu frames:\n", sub * 8, dsdRate, frames);
        std::printf("  ours: %.0f ms (%.0f-%.0f), %.0fx real time\n", o.median * 1e3, o.min * 1e3, o.max * 1e3,
                    60.0 / o.median);
        std::printf("  ffmpeg: %.0f ms (%.0f-%.0f), start-up %.0f ms (%.0f-%.0f) taken off: %.0f ms (%.0f-%.0f)\n",
                    t.median * 1e3, t.min * 1e3, t.max * 1e3, st.median * 1e3, st.min * 1e3, st.max * 1e3,
                    w.median * 1e3, w.min * 1e3, w.max * 1e3);
        if (w.min <= 0) {
            std::printf("  ffmpeg took no longer than its start-up: no ratio\n");
            continue;
        }
        std::printf("  ours / ffmpeg: %.2f (%.2f-%.2f), target <= 1.0\n", o.median / w.median, o.min / w.max,
                    o.max / w.min);
    }
    return 0;
}
