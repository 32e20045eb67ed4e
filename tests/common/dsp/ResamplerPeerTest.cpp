// The resampling stages at the designs the converters use, measured by numpy: the level of a
// 1 kHz tone, every spurious tone (images of it, aliases of an out-of-band tone) and the delay
// found by cross-correlating the output with the ideal band-limited input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ResamplingFilters.h"
#include "support/TestSupport.h"

namespace th_test_dsp_resampler_peer {

using namespace testsupport;

namespace {

// Least-squares fit of the 1 kHz tone gives its level; the residual, Kaiser-windowed (beta 30,
// side lobes far below anything measured), gives the largest spurious tone. The delay is the
// shift of the ideal multi-tone input that correlates best with the output.
const char* kAnalysis = R"PY(
import sys, numpy as np
tone_path, multi_path, fs_out, step, amp = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
skip, n = int(sys.argv[6]), int(sys.argv[7])
freqs = [float(f) / float(sys.argv[11]) for f in sys.argv[8].split(',')]  # cycles per input sample
phases = [float(p) for p in sys.argv[9].split(',')]
y = np.fromfile(tone_path, dtype='<f4').astype(np.float64)[skip:skip + n]
t = np.arange(n)
c, s = np.cos(2 * np.pi * 1000.0 / fs_out * t), np.sin(2 * np.pi * 1000.0 / fs_out * t)
coef, *_ = np.linalg.lstsq(np.stack([c, s], axis=1), y, rcond=None)
a = float(np.hypot(*coef))
print('level_db=%.6f' % (20 * np.log10(a / amp)))
w = np.kaiser(n, 30.0)
spec = np.abs(np.fft.rfft((y - coef[0] * c - coef[1] * s) * w)) / (w.sum() / 2)
k = int(np.argmax(spec))
print('spur_db=%.2f' % (20 * np.log10(max(spec[k], 1e-30) / a)))
print('spur_hz=%.1f' % (k * fs_out / n))
m = np.fromfile(multi_path, dtype='<f4').astype(np.float64)[skip:skip + 8192]
j = np.arange(skip, skip + len(m)) * step  # output times in input samples
def err(d):
    ideal = sum(0.2 * np.sin(2 * np.pi * f * (j - d) + p) for f, p in zip(freqs, phases))
    return float(np.dot(m - ideal, m - ideal))
d = 0.0
for width, res in ((float(sys.argv[10]), 0.25), (0.3, 0.01), (0.012, 0.001)):
    grid = np.arange(max(d - width, 0.0), d + width, res)
    d = grid[int(np.argmin([err(g) for g in grid]))]
print('delay=%.3f' % d)
)PY";

struct Design {
    const char* name;
    std::function<std::unique_ptr<CPolyphaseFilterStage>()> make;
    double inRate, outRate;
    double extraToneHz;  // an out-of-band tone whose alias must vanish (0: none)
    double minRejectionDb;
};

std::vector<float> tones(size_t count, double rate, const std::vector<std::pair<double, double>>& freqPhase,
                         double amp)
{
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) {
        double x = 0.0;
        for (const auto& [f, p] : freqPhase)
            x += amp * std::sin(2.0 * M_PI * f / rate * double(i) + p);
        v[i] = float(x);
    }
    return v;
}

std::vector<float> run(CPolyphaseFilterStage& stage, const std::vector<float>& in)
{
    std::vector<float> out(in.size() * stage.GetOversamplingRate() / stage.GetDecimationRate() + 16);
    float* ip[1] = {const_cast<float*>(in.data())};
    size_t produced = 0;
    for (size_t at = 0; at < in.size(); at += 1000) {
        float* i1[1] = {ip[0] + at};
        float* o1[1] = {out.data() + produced};
        produced += size_t(stage.Process(i1, o1, int(std::min<size_t>(1000, in.size() - at))));
    }
    out.resize(produced);
    return out;
}

template <class T, class... A>
std::function<std::unique_ptr<CPolyphaseFilterStage>()> maker(double att, A... args)
{
    return [=] {
        auto s = std::make_unique<T>(1);
        s->SetSideLobeAttenuation(att);
        s->SetFilterCoeffs(args...);
        return std::unique_ptr<CPolyphaseFilterStage>(std::move(s));
    };
}

}  // namespace

TEST(ResamplerPeer, ToneLevelSpuriousTonesAndDelayAgainstNumpy)
{
    const Design designs[] = {
        {"44.1->48k q0", maker<CFsConverter>(120, 15361, 44100u, 22050u, 160u, 147u, 0.0), 44100, 48000, 0, 115},
        {"44.1->48k q1", maker<CFsConverter>(144, 38401, 44100u, 22050u, 160u, 147u, 0.0), 44100, 48000, 0, 130},
        {"96->44.1k q0", maker<CFsConverter>(120, 56449, 96000u, 22050u, 147u, 320u, 0.0), 96000, 44100, 27500, 115},
        {"96->44.1k q1", maker<CFsConverter>(144, 70561, 96000u, 22050u, 147u, 320u, 0.0), 96000, 44100, 27500, 130},
        {"x2 44.1k q0", maker<COversamplingFilter>(120, 193, 44100u, 22050u, 2u, 0.0), 44100, 88200, 0, 115},
        {"x2 44.1k q1", maker<COversamplingFilter>(144, 481, 44100u, 22050u, 2u, 0.0), 44100, 88200, 0, 130},
        {"/8 2.8224M q0", maker<CDecimationFilter>(120, 73, 2822400u, 168000u, 8u, 0.0), 2822400, 352800, 342800, 115},
        {"/8 2.8224M q1", maker<CDecimationFilter>(144, 81, 2822400u, 150000u, 8u, 0.0), 2822400, 352800, 342800, 130},
    };
    TempDir dir;
    std::string freqs, phases;
    constexpr size_t kAnalysed = 32768;
    for (const auto& d : designs) {
        auto stage = d.make();
        ASSERT_TRUE(stage->IsDesigned()) << d.name;
        const unsigned delay = stage->GetDelayOffsetInputSamples();
        const double step = d.inRate / d.outRate;
        // Skip the start-up (delay plus the filter's reach) at the output rate.
        const size_t skip = size_t((2.0 * delay + 8) / step) + 16;
        const size_t inCount = size_t(double(skip + kAnalysed) * step) + 2 * delay + 64;

        std::vector<std::pair<double, double>> toneSet = {{1000, 0.0}};
        if (d.extraToneHz > 0)
            toneSet.push_back({d.extraToneHz, 0.4});
        const auto tone = run(*stage, tones(inCount, d.inRate, toneSet, 0.5 / toneSet.size() * 1.0));
        stage->Reset();
        // Tones across the pass band, which ends near the lower rate's Nyquist frequency.
        const double band = std::min(d.inRate, d.outRate) / 2;
        const std::vector<std::pair<double, double>> multi = {
            {0.021 * band, 0.3}, {0.17 * band, 1.1}, {0.38 * band, 2.0}, {0.61 * band, 0.7}};
        const auto mixed = run(*stage, tones(inCount, d.inRate, multi, 0.2));
        ASSERT_GE(tone.size(), skip + kAnalysed) << d.name;

        const std::string tonePath = dir.file("tone.f32"), multiPath = dir.file("multi.f32");
        writeFile(tonePath, std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 4));
        writeFile(multiPath, std::string(reinterpret_cast<const char*>(mixed.data()), mixed.size() * 4));
        freqs.clear();
        phases.clear();
        for (const auto& [f, p] : multi) {
            freqs += (freqs.empty() ? "" : ",") + std::to_string(f);
            phases += (phases.empty() ? "" : ",") + std::to_string(p);
        }
        const auto r = runPython(kAnalysis, {tonePath, multiPath, std::to_string(d.outRate), std::to_string(step),
                                             std::to_string(0.5 / toneSet.size()), std::to_string(skip),
                                             std::to_string(kAnalysed), freqs, phases,
                                             std::to_string(2 * delay + 10), std::to_string(d.inRate)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto kv = parseKeyValues(r.output);
        const double level = std::stod(kv.at("level_db")), spur = std::stod(kv.at("spur_db"));
        const double measured = std::stod(kv.at("delay"));
        std::printf("%-14s level %+.5f dB, largest spurious tone %.1f dB at %s Hz, delay %.3f input samples "
                    "(reported %u)\n", d.name, level, spur, kv.at("spur_hz").c_str(), measured, delay);
        EXPECT_LT(std::fabs(level), 0.01) << d.name;
        EXPECT_LE(spur, -d.minRejectionDb) << d.name;
        // The output at time t of the resampler is centred on input t; after the priming the
        // first output lies H input samples before the first input, as reported.
        EXPECT_NEAR(measured, delay, 0.05) << d.name;
    }
}

// The decimator's whole impulse response, gathered from one impulse per input phase, against
// the Kaiser-windowed sinc of the same length, cut-off and attenuation computed by numpy: the
// rejection at the frequencies that fold onto 0 Hz. The stage must use every tap of its
// length with the whole window, not stop short of the window's ends.
TEST(ResamplerPeer, DecimatorImpulseResponseIsTheWholeKaiserWindowedSinc)
{
    const char* kCompare = R"PY(
import sys, numpy as np
h = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
taps, fs, cutoff, att, m = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
beta = 0.1102 * (att - 8.7)
fc = 2.0 * cutoff / fs
d = np.arange(taps) - (taps - 1) / 2.0
ref = fc * np.sinc(fc * d) * np.kaiser(taps, beta)
def db(x, f):
    return 20 * np.log10(abs(np.sum(x * np.exp(-2j * np.pi * f / fs * np.arange(len(x))))) / abs(np.sum(x)))
nz = np.nonzero(np.abs(h) > 0)[0]
print('taps=%d' % (nz[-1] - nz[0] + 1))
for k in range(1, 4):
    f = k * fs / m
    print('ours%d=%.3f' % (k, db(h, f)))
    print('ref%d=%.3f' % (k, db(ref, f)))
)PY";
    struct Case {
        int taps;
        unsigned rate, cutoff, factor;
        double attenuation;
    } cases[] = {{57, 2822400, 182500, 7, 120}, {73, 2822400, 168000, 8, 120}};
    TempDir dir;
    for (const Case& c : cases) {
        CDecimationFilter stage(1);
        stage.SetSideLobeAttenuation(c.attenuation);
        ASSERT_TRUE(stage.SetFilterCoeffs(c.taps, c.rate, c.cutoff, c.factor, 0.0));
        // Output m of a run with the impulse at input q + o holds tap M m + H - q - o.
        const int H = int(stage.GetDelayOffsetInputSamples()), M = int(c.factor);
        constexpr int kBase = 7 * 8 * 20;
        const int span = 4 * c.taps + kBase;
        std::vector<float> response(size_t(span) * 2, 0.0f);
        for (int o = 0; o < M; ++o) {
            stage.Reset();
            std::vector<float> in(size_t(span), 0.0f), out(size_t(span), 0.0f);
            in[size_t(kBase + o)] = 1.0f;
            float* ip[1] = {in.data()};
            float* op[1] = {out.data()};
            const int made = stage.Process(ip, op, span);
            for (int m = 0; m < made; ++m) {
                const int tap = M * m + H - kBase - o + span / 2;
                if (tap >= 0 && tap < int(response.size()) && out[size_t(m)] != 0.0f)
                    response[size_t(tap)] = out[size_t(m)];
            }
        }
        const std::string path = dir.file("h.f32");
        writeFile(path, std::string(reinterpret_cast<const char*>(response.data()), response.size() * 4));
        const auto r = runPython(kCompare, {path, std::to_string(c.taps), std::to_string(c.rate),
                                            std::to_string(c.cutoff), std::to_string(c.attenuation),
                                            std::to_string(c.factor)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const auto kv = parseKeyValues(r.output);
        EXPECT_EQ(std::stoi(kv.at("taps")), c.taps) << "/" << c.factor;
        for (int k = 1; k <= 3; ++k) {
            const double ours = std::stod(kv.at("ours" + std::to_string(k)));
            const double ref = std::stod(kv.at("ref" + std::to_string(k)));
            std::printf("/%u of %d taps at %.1f kHz: %.1f dB (numpy %.1f dB)\n", c.factor, c.taps,
                        k * c.rate / c.factor / 1000.0, ours, ref);
            EXPECT_NEAR(ours, ref, 1.0) << "/" << c.factor << " at " << k << " x the output rate";
        }
    }
}

}  // namespace th_test_dsp_resampler_peer
