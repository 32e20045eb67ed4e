// Every cell of both chain-selection tables at both qualities: 10 s of stereo through the
// chain, fed in the blocks the offline converters use, timed with the chain's construction
// (its filter design). Printed is the real-time factor (time / 10 s, below 1 = faster than real
// time) as the median of 5 runs with min-max. The PCM-to-PCM cells between different rates are
// also timed beside libsoxr at very high quality (its C API, one thread, also created inside
// the timing) on the same pair and the same data in the same run, alternating with ours, and
// printed as ours / soxr (below 1 = faster); the medians of those ratios over all such cells
// close the report. The material loops over one second, so that DSD256 input fits in memory.
//
// Arguments: an optional substring; only cells whose class name or pair contains it run.
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ConverterChainTables.h"
#include "PeerBench.h"
#include "Sdm5thCIFB.h"

using namespace converter_chains;
using benchsupport::Spread;
using benchsupport::SpreadOf;

namespace {

constexpr int kRuns = 5;
constexpr double kSeconds = 10.0;
constexpr unsigned kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
constexpr size_t kMaxBlock = 8192;

bool IsDsd(unsigned rate) { return rate >= 2822400; }

std::string RateText(unsigned rate)
{
    char text[32];
    if (IsDsd(rate))
        std::snprintf(text, sizeof text, "%gM", rate / 1e6);
    else
        std::snprintf(text, sizeof text, "%gk", rate / 1e3);
    return text;
}

// One second of music-like stereo at the rate (a few tones and noise, about -6 dBFS) plus one
// block to run over the end; DSD rates get the modulator's +1/-1 bits of it.
struct Material {
    std::vector<float> ch[2];
    size_t period = 0;
};

Material MakeMaterial(unsigned rate)
{
    Material m;
    m.period = rate;
    std::mt19937 rng(rate);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int c = 0; c < 2; ++c) {
        auto& v = m.ch[c];
        v.resize(m.period + kMaxBlock);
        for (size_t i = 0; i < v.size(); ++i) {
            const double t = double(i % m.period) / rate;
            v[i] = float(0.2 * std::sin(2 * M_PI * 440.0 * t) + 0.1 * std::sin(2 * M_PI * 3100.0 * t + c)) +
                   noise(rng);
        }
    }
    if (IsDsd(rate)) {
        CSdm5thCIFB sdm(2);
        for (auto& v : m.ch)
            for (auto& x : v)
                x *= 0.5f;  // PCM full scale is half the modulator's range
        std::vector<uint8_t> bits[2] = {std::vector<uint8_t>(m.ch[0].size() / 8), std::vector<uint8_t>(m.ch[0].size() / 8)};
        const float* in[2] = {m.ch[0].data(), m.ch[1].data()};
        uint8_t* out[2] = {bits[0].data(), bits[1].data()};
        sdm.Process(in, out, int(m.ch[0].size() / 8 * 8));
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < bits[c].size() * 8; ++i)
                m.ch[c][i] = (bits[c][i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
    }
    return m;
}

double Since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Feeds kSeconds of the looping material in blocks of `block` frames to consume(in, n).
template <class Consume>
void Feed(const Material& m, size_t block, Consume consume)
{
    const size_t total = size_t(kSeconds * double(m.period));
    size_t at = 0;
    for (size_t done = 0; done < total;) {
        const size_t n = std::min(block, total - done);
        float* in[2] = {const_cast<float*>(m.ch[0].data()) + at, const_cast<float*>(m.ch[1].data()) + at};
        consume(in, n);
        done += n;
        at = (at + n) % m.period;
    }
}

double TimePcm(int index, int quality, int type, const Material& m, std::vector<float>* scratch)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto chain = CreatePcmOutputChain(index, 2, quality, type);
    if (!chain)
        return -1;
    const size_t block =
        std::min<size_t>(kMaxBlock, 4096ull * chain->GetDecimationRate() / chain->GetOversamplingRate()) / 4 * 4;
    float* out[2] = {scratch[0].data(), scratch[1].data()};
    Feed(m, block, [&](float* const* in, size_t n) { chain->Process(in, out, unsigned(n)); });
    return Since(t0);
}

double TimeDsd(int index, int quality, const Material& m, std::vector<uint8_t>* scratch)
{
    const auto t0 = std::chrono::steady_clock::now();
    auto chain = CreateDsdOutputChain(index, 2, quality);
    if (!chain)
        return -1;
    const size_t block =
        std::min<size_t>(kMaxBlock, 4096ull * 8 * chain->GetDecimationRate() / chain->GetOversamplingRate()) / 4 * 4;
    uint8_t* out[2] = {scratch[0].data(), scratch[1].data()};
    Feed(m, block, [&](float* const* in, size_t n) { chain->Process(in, out, unsigned(n)); });
    return Since(t0);
}

double TimeSoxr(unsigned src, unsigned dst, const Material& m, std::vector<float>* scratch, size_t block)
{
    const auto t0 = std::chrono::steady_clock::now();
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t soxr = soxr_create(src, dst, 2, &error, &io, &quality, &runtime);
    if (soxr == nullptr || error != nullptr)
        return -1;
    float* out[2] = {scratch[0].data(), scratch[1].data()};
    const size_t room = scratch[0].size();
    Feed(m, block, [&](float* const* in, size_t n) {
        const float* cin[2] = {in[0], in[1]};
        size_t used = 0, made = 0;
        soxr_process(soxr, cin, n, &used, out, room, &made);
    });
    size_t made = 0;
    do  // flush
        soxr_process(soxr, nullptr, 0, nullptr, out, room, &made);
    while (made > 0);
    soxr_delete(soxr);
    return Since(t0);
}

void PrintSpread(const char* what, const Spread& s, const char* unit = "")
{
    std::printf(" %s %.4f%s (%.4f-%.4f)", what, s.median, unit, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    std::map<unsigned, Material> materials;
    auto material = [&](unsigned rate) -> const Material& {
        auto it = materials.find(rate);
        if (it == materials.end())
            it = materials.emplace(rate, MakeMaterial(rate)).first;
        return it->second;
    };
    std::vector<float> pcmScratch[2] = {std::vector<float>(1 << 16), std::vector<float>(1 << 16)};
    std::vector<uint8_t> dsdScratch[2] = {std::vector<uint8_t>(1 << 16), std::vector<uint8_t>(1 << 16)};
    std::vector<double> ratios[2];

    std::printf("== converter chains, %g s of stereo per run, median of %d runs (min-max); rtf = time / %g s; "
                "PCM-to-PCM cells beside libsoxr VHQ (one thread), ours/soxr below 1 = faster\n",
                kSeconds, kRuns, kSeconds);
    for (int index = 0; index < kPcmChainCount; ++index) {
        const unsigned src = kRates[index / 8], dst = kRates[index % 8];
        const bool versus = !IsDsd(src) && src != dst;
        const int types = PcmChainDependsOnFilterType(index) ? 3 : 1;
        for (int type = 0; type < types; ++type) {
            const std::string name = PcmChainClassName(index, type);
            const std::string pair = RateText(src) + "->" + RateText(dst);
            if (!only.empty() && name.find(only) == std::string::npos && pair.find(only) == std::string::npos)
                continue;
            const Material& m = material(src);
            for (int q = 0; q < 2; ++q) {
                std::vector<double> ours, theirs, ratio;
                for (int run = 0; run < kRuns; ++run) {
                    ours.push_back(TimePcm(index, q, type, m, pcmScratch) / kSeconds);
                    if (versus) {
                        const size_t block = std::min<size_t>(kMaxBlock, 4096ull * src / dst) / 4 * 4;
                        theirs.push_back(TimeSoxr(src, dst, m, pcmScratch, block) / kSeconds);
                        ratio.push_back(ours.back() / theirs.back());
                    }
                }
                std::printf("pcm %2d %-13s q%d %-42s", index, pair.c_str(), q, name.c_str());
                PrintSpread("rtf", SpreadOf(ours));
                if (versus) {
                    const Spread a = SpreadOf(ours), b = SpreadOf(theirs);
                    PrintSpread("soxr rtf", b);
                    std::printf(" ours/soxr %.2f (runs %.2f-%.2f)", a.median / b.median, SpreadOf(ratio).min,
                                SpreadOf(ratio).max);
                    ratios[q].push_back(a.median / b.median);
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    for (int index = 0; index < kDsdChainCount; ++index) {
        const unsigned src = kRates[index / 3], dst = kRates[8 + index % 3];
        const std::string name = DsdChainClassName(index);
        const std::string pair = RateText(src) + "->" + RateText(dst);
        if (!only.empty() && name.find(only) == std::string::npos && pair.find(only) == std::string::npos)
            continue;
        const Material& m = material(src);
        for (int q = 0; q < 2; ++q) {
            std::vector<double> ours;
            for (int run = 0; run < kRuns; ++run)
                ours.push_back(TimeDsd(index, q, m, dsdScratch) / kSeconds);
            std::printf("dsd %2d %-13s q%d %-42s", index, pair.c_str(), q, name.c_str());
            PrintSpread("rtf", SpreadOf(ours));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    for (int q = 0; q < 2; ++q)
        if (!ratios[q].empty()) {
            const Spread s = SpreadOf(ratios[q]);
            std::printf("PCM-to-PCM cells at quality %d: median ours/soxr %.2f over %zu cells (cells %.2f-%.2f); "
                        "target <= %.1f\n",
                        q, s.median, ratios[q].size(), s.min, s.max, q == 0 ? 1.0 : 2.0);
        }
    return 0;
}
