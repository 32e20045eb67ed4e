// The remastering chain's equalisers on 60 s of stereo DXD (352.8 kHz): the master equaliser
// (four peaking bands), the two master shelving pairs and the user's three-band control, eight
// biquads in double precision, beside sox applying the same four peaking bands and two
// shelves (`equalizer` x4, `bass`, `treble`: six biquads) to the same file. sox reads and
// writes the file itself (32-bit float WAV, computing in its own 32-bit integer samples), so
// ours does the same job from file to file: read the float WAV, convert to double, filter in
// calls of 4096 samples, convert back and write. sox's start-up, measured on a 10 ms file
// with the same effects, is taken off. The two alternate for 5 runs; printed are the medians
// with min-max and ours / sox (below 1 = faster), and our filtering alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MasterEQ_4PEQ.h"
#include "MasterEQ_LowHighShelving.h"
#include "PeerBench.h"
#include "UserLowMidHighEQ.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSeconds = 60;
constexpr unsigned kRate = 352800;
constexpr unsigned kCall = 4096;

// The "201. Narrative Voice"-like master settings and the user equaliser's defaults.
constexpr unsigned kPeakFreq[4] = {20, 4387, 9202, 5689};
constexpr float kPeakQ[4] = {0.5f, 1.71f, 1.66f, 2.27f};
constexpr float kPeakGain[4] = {0.53f, -4.44f, -3.06f, 4.93f};

void putLE(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> wavHeader(uint32_t frames)
{
    std::vector<uint8_t> h;
    const uint32_t data = frames * 8;
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    putLE(h, 36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLE(h, 16, 4);
    putLE(h, 3, 2);  // IEEE float
    putLE(h, 2, 2);
    putLE(h, kRate, 4);
    putLE(h, kRate * 8, 4);
    putLE(h, 8, 2);
    putLE(h, 32, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    putLE(h, data, 4);
    return h;
}

bool writeWav(const std::string& path, const std::vector<float>& interleaved)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const auto h = wavHeader(uint32_t(interleaved.size() / 2));
    bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size() &&
              std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), f) == interleaved.size();
    return std::fclose(f) == 0 && ok;
}

struct Equalisers {
    MasterEQ_4PEQ peq{2};
    MasterEQ_LowHighShelving shelving0{2}, shelving1{2};
    UserLowMidHighEQ user{2};
    Equalisers()
    {
        for (unsigned b = 0; b < 4; ++b) {
            peq.SetCutoffFrequency(kPeakFreq[b], b);
            peq.SetQ(kPeakQ[b], b);
            peq.SetGain(kPeakGain[b], b);
        }
        shelving0.SetLowShelvingEQCutoffFreq(115);
        shelving0.SetLowShelvingEQGain(-3.49f);
        shelving0.SetHighShelvingEQCutoffFreq(2561);
        shelving0.SetHighShelvingEQGain(-2.27f);
        shelving1.SetLowShelvingEQCutoffFreq(92);
        shelving1.SetLowShelvingEQGain(-6.37f);
        shelving1.SetHighShelvingEQCutoffFreq(306);
        shelving1.SetHighShelvingEQGain(8.34f);
        user.SetMidEQCutoffFreq(5689);
        user.SetMidEQQ(2.78f);
        user.SetMidEQGain(-4.93);
        user.SetLowShelvingEQCutoffFreq(115);
        user.SetLowShelvingEQGain(2.35f);
        user.SetHighShelvingEQCutoffFreq(2561);
        user.SetHighShelvingEQGain(2.27f);
        user.UpdateCoeffs(true);
    }
    void Process(double* const* ch, unsigned n)
    {
        peq.Process(ch, n);
        shelving0.Process(ch, n);
        shelving1.Process(ch, n);
        user.Process(ch, n);
    }
};

// Ours from file to file; returns the seconds of filtering alone through `filtering`.
bool oursFileToFile(const std::string& in, const std::string& out, double& filtering)
{
    FILE* f = std::fopen(in.c_str(), "rb");
    if (f == nullptr)
        return false;
    uint8_t header[44];
    if (std::fread(header, 1, 44, f) != 44) {
        std::fclose(f);
        return false;
    }
    uint32_t bytes = 0;
    std::memcpy(&bytes, header + 40, 4);
    std::vector<float> io(bytes / 4);
    const bool read = std::fread(io.data(), 1, bytes, f) == bytes;
    std::fclose(f);
    if (!read)
        return false;
    const size_t frames = io.size() / 2;
    std::vector<double> l(frames), r(frames);
    for (size_t i = 0; i < frames; ++i) {
        l[i] = io[2 * i];
        r[i] = io[2 * i + 1];
    }
    const auto t0 = std::chrono::steady_clock::now();
    Equalisers eq;
    for (size_t at = 0; at < frames; at += kCall) {
        double* ch[2] = {l.data() + at, r.data() + at};
        eq.Process(ch, unsigned(std::min<size_t>(kCall, frames - at)));
    }
    filtering = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (size_t i = 0; i < frames; ++i) {
        io[2 * i] = float(l[i]);
        io[2 * i + 1] = float(r[i]);
    }
    return writeWav(out, io);
}

std::string soxCommand(const std::string& in, const std::string& out)
{
    std::string c = "sox -V1 -D " + in + " -e floating-point -b 32 " + out;
    char band[128];
    for (int b = 0; b < 4; ++b) {
        std::snprintf(band, sizeof band, " equalizer %u %.2fq %.2f", kPeakFreq[b], kPeakQ[b], kPeakGain[b]);
        c += band;
    }
    return c + " bass -3.49 115 treble -2.27 2561 >/dev/null 2>&1";
}

double timed(const std::string& command)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0)
        return -1.0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // accepts the common arguments of scripts/bench
    benchsupport::TempFolder dir;
    if (!dir.ok())
        return 1;
    const size_t frames = size_t(kRate) * kSeconds;
    std::vector<float> material(2 * frames), tiny(2 * kRate / 100);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (size_t i = 0; i < material.size(); ++i)
        material[i] = float(0.2 * std::sin(0.0013 * double(i)) + 0.1 * std::sin(0.029 * double(i)) + noise(rng));
    std::copy(material.begin(), material.begin() + long(tiny.size()), tiny.begin());
    const std::string in = dir.file("dxd.wav"), small = dir.file("tiny.wav");
    if (!writeWav(in, material) || !writeWav(small, tiny)) {
        std::fprintf(stderr, "cannot write the material\n");
        return 1;
    }
    std::vector<double> ours, filtering, sox, startup;
    for (int run = 0; run < kRuns; ++run) {
        double f = 0;
        const auto t0 = std::chrono::steady_clock::now();
        if (!oursFileToFile(in, dir.file("ours.wav"), f)) {
            std::fprintf(stderr, "ours failed\n");
            return 1;
        }
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        filtering.push_back(f);
        const double s = timed(soxCommand(in, dir.file("sox.wav")));
        const double st = timed(soxCommand(small, dir.file("sox-tiny.wav")));
        if (s < 0 || st < 0) {
            std::fprintf(stderr, "sox failed\n");
            return 1;
        }
        sox.push_back(s);
        startup.push_back(st);
    }
    const auto o = benchsupport::SpreadOf(ours), fl = benchsupport::SpreadOf(filtering), st = benchsupport::SpreadOf(startup);
    std::vector<double> work;
    for (double s : sox)
        work.push_back(s - st.median);
    const auto w = benchsupport::SpreadOf(work), raw = benchsupport::SpreadOf(sox);
    std::printf("Equalisers on 60 s of stereo DXD (352.8 kHz), file to file, %d runs each:\n", kRuns);
    std::printf("  ours (8 biquads, double): median %.0f ms (%.0f-%.0f), of which filtering %.0f ms (%.0f-%.0f, %.0fx real time)\n",
                o.median * 1e3, o.min * 1e3, o.max * 1e3, fl.median * 1e3, fl.min * 1e3, fl.max * 1e3,
                kSeconds / fl.median);
    std::printf("  sox (6 biquads): median %.0f ms (%.0f-%.0f), start-up %.0f ms (%.0f-%.0f) taken off: %.0f ms (%.0f-%.0f)\n",
                raw.median * 1e3, raw.min * 1e3, raw.max * 1e3, st.median * 1e3, st.min * 1e3, st.max * 1e3,
                w.median * 1e3, w.min * 1e3, w.max * 1e3);
    if (w.min > 0)
        std::printf("  ours / sox %.2f (%.2f-%.2f), target <= 1.0\n", o.median / w.median, o.min / w.max, o.max / w.min);
    return 0;
}
