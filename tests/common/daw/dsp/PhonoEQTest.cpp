// The phono equaliser: curve table, DC cut, type mapping, the published equaliser sets, and
// the measured curves against numpy's evaluation of the same sections, the analog RIAA curve
// and sox's riaa effect.
#include <gtest/gtest.h>

#include "EqualizerCoefficient.h"
#include "PhonoEQControl.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Coeffs = CEqualizerCoefficient::EQCoefficients;

Coeffs coefficients(int bandType, double rate)
{
    CEqualizerCoefficient c;
    c.SetSampleRate(rate);
    c.SetBandType(bandType);
    return c.GetCoefficients();
}

// |H| in dB of a section in the calculator's convention (feedback added).
double sectionGaindB(const Coeffs& c, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    const auto num = c.b0 + c.b1 * z1 + c.b2 * z1 * z1;
    const auto den = 1.0 - c.a1 * z1 - c.a2 * z1 * z1;
    return 20.0 * std::log10(std::abs(num / den));
}

// Impulse response of the control over one channel, long enough for the slowest pole
// (7950 microseconds) to decay by 20 time constants.
std::vector<float> impulseResponse(int type, unsigned rate)
{
    CPhonoEQControl control(1);
    control.SetSampleRate(rate);
    control.SetPhonoEQType(type);
    std::vector<float> h(size_t(20 * 7950e-6 * rate), 0.0f);
    h[0] = 1.0f;
    float* p = h.data();
    control.Process(&p, unsigned(h.size()));
    return h;
}

// |DTFT| in dB of a response at each frequency, the phasor advanced by multiplication and
// renewed every 4096 samples.
std::vector<double> measuredGaindB(const std::vector<float>& h, double rate, const std::vector<double>& freqs)
{
    std::vector<double> out;
    for (double f : freqs) {
        const double w = 2.0 * std::numbers::pi * f / rate;
        const std::complex<double> step = std::polar(1.0, -w);
        std::complex<double> sum = 0.0, phasor = 1.0;
        for (size_t n = 0; n < h.size(); ++n) {
            if (n % 4096 == 0)
                phasor = std::polar(1.0, -w * double(n));
            sum += double(h[n]) * phasor;
            phasor *= step;
        }
        out.push_back(20.0 * std::log10(std::abs(sum)));
    }
    return out;
}

std::vector<double> audioBand()
{
    std::vector<double> f;
    for (double x = 20.0; x <= 20000.0 * 1.0001; x *= std::pow(1000.0, 1.0 / 15.0))
        f.push_back(x);
    f.push_back(1000.0);
    return f;
}

}  // namespace

TEST(EqualizerCoefficient, EachCurveHasItsTableConstantsAndDcGain)
{
    struct Row {
        int bandType;
        double t1, t2, t3, dcGain;
    } rows[] = {
        {4, 3180, 318, 75, 25},  {5, 2242, 318, 100, 24}, {6, 1592, 318, 100, 21}, {7, 1273, 318, 50, 14},
        {8, 5305, 398, 63.6, 26}, {9, 3180, 636, 3, 12},   {10, 3180, 318, 3, 16},  {11, 3180, 318, 25, 16},
    };
    for (const auto& r : rows) {
        const double* t = CEqualizerCoefficient::kPhonoTimeConstants[r.bandType - 4];
        EXPECT_EQ(t[0], r.t1);
        EXPECT_EQ(t[1], r.t2);
        EXPECT_EQ(t[2], r.t3);
        EXPECT_EQ(CEqualizerCoefficient::kPhonoDcGaindB[r.bandType - 4], r.dcGain);
        for (double rate : {44100.0, 96000.0, 2822400.0, 11289600.0}) {
            CEqualizerCoefficient c;
            c.SetSampleRate(rate);
            c.SetBandType(r.bandType);
            EXPECT_FALSE(c.CanBypass());
            const Coeffs k = c.GetCoefficients();
            EXPECT_EQ(k.b2, 0.0);
            const double dc = (k.b0 + k.b1 + k.b2) / (1.0 - k.a1 - k.a2);
            EXPECT_NEAR(20.0 * std::log10(dc), r.dcGain, 1e-6) << r.bandType << " at " << rate;
        }
    }
}

TEST(EqualizerCoefficient, DcCutAndFlatTypes)
{
    for (double rate : {44100.0, 2822400.0}) {
        const Coeffs c = coefficients(CEqualizerCoefficient::kEQBandDcCut, rate);
        EXPECT_EQ(c.b0, 1.0);
        EXPECT_EQ(c.b1, -1.0);
        EXPECT_EQ(c.b2, 0.0);
        EXPECT_EQ(c.a1, 1.0 - 125.78616352201257 / rate);
        EXPECT_EQ(c.a2, 0.0);
    }
    for (int type : {0, 1, 2, 3, 13, -1}) {
        CEqualizerCoefficient c;
        c.SetBandType(type);
        EXPECT_TRUE(c.CanBypass()) << type;
        const Coeffs k = c.GetCoefficients();
        EXPECT_EQ(k.b0, 1.0);
        EXPECT_EQ(k.b1, 0.0);
        EXPECT_EQ(k.a1, 0.0);
    }
    CEqualizerCoefficient c;
    EXPECT_FALSE(c.SetSampleRate(0.0));
    EXPECT_FALSE(c.SetSampleRate(std::nan("")));
    EXPECT_EQ(c.GetSampleRate(), 44100.0);
}

TEST(EqualizerCoefficient, Shellac78CurvesGainAThirdPoleOnlyAtDsdRates)
{
    // Poles of 1 - a1 z^-1 - a2 z^-2 are 1 - A and 1 - e; the third pole's frequency is e fs / 2 pi.
    struct Case {
        double rate, poleHz;
    } cases[] = {{44100, 0}, {96000, 0}, {2000000, 0}, {2822400, 50000}, {5644800, 100000}, {11289600, 200000}};
    for (int bandType : {9, 10}) {
        for (const auto& c : cases) {
            const Coeffs k = coefficients(bandType, c.rate);
            const double A = 1.0 / (3180e-6 * c.rate);
            if (c.poleHz == 0) {
                EXPECT_EQ(k.a2, 0.0);
                EXPECT_DOUBLE_EQ(k.a1, -(A - 1.0));
            } else {
                const double d = -k.a1 - (A - 1.0);  // a1 = -((A - 1) + d)
                EXPECT_NEAR((d + 1.0) * c.rate / (2.0 * std::numbers::pi), c.poleHz, 1e-6 * c.poleHz);
                EXPECT_NEAR(k.a2, -(d * (A - 1.0)), 1e-15);
            }
        }
    }
}

TEST(PhonoEQControl, TypesSelectCurveAndDcCut)
{
    struct Case {
        int type, curve;
        bool dcCut;
    } cases[] = {{0, -1, false}, {1, 4, false}, {2, 4, true}, {3, 5, false}, {4, 6, false}, {5, 7, false},
                 {6, 8, false},  {7, 9, false}, {8, 10, false}, {9, 11, false}, {10, -1, false}, {-3, -1, false}};
    for (const auto& c : cases) {
        CPhonoEQControl control(2);
        control.SetPhonoEQType(c.type);
        EXPECT_EQ(CPhonoEQControl::CurveBandType(c.type), c.curve) << c.type;
        for (uint16_t ch = 0; ch < 2; ++ch) {
            const CPhonoEqualizer* eq = control.GetEqualizer(ch);
            ASSERT_NE(eq, nullptr);
            EXPECT_EQ(eq->GetSectionOfBand(0), c.curve >= 0 ? 0 : -1) << c.type;
            EXPECT_EQ(eq->GetSectionOfBand(1), c.dcCut ? 1 : -1) << c.type;
            EXPECT_EQ(eq->IsEnabled(), c.curve >= 0) << c.type;
            if (c.curve >= 0) {
                EXPECT_EQ(eq->GetBand(0).GetBandType(), c.curve);
            }
            if (c.dcCut) {
                EXPECT_EQ(eq->GetBand(1).GetBandType(), CEqualizerCoefficient::kEQBandDcCut);
            }
        }
    }
    // Type 0 and unknown types pass audio unchanged.
    for (int type : {0, 10}) {
        CPhonoEQControl control(1);
        control.SetPhonoEQType(type);
        std::vector<float> x{0.5f, -0.25f, 1.0f};
        float* p = x.data();
        EXPECT_EQ(control.Process(&p, 3), 3u);
        EXPECT_EQ(x, (std::vector<float>{0.5f, -0.25f, 1.0f}));
    }
}

TEST(PhonoEQControl, RiaaAt44kHzAndTheDcCutCascade)
{
    const std::vector<double> freqs{1e-9, 100.0, 1000.0, 10000.0};
    const auto riaa = measuredGaindB(impulseResponse(1, 44100), 44100, freqs);
    EXPECT_NEAR(riaa[0], 25.0, 0.01);
    EXPECT_NEAR(riaa[1], 18.2, 0.05);
    EXPECT_NEAR(riaa[2], 5.1, 0.05);
    EXPECT_NEAR(riaa[3], -6.8, 0.05);
    // Type 2 is type 1 times the DC cut's own response.
    const std::vector<double> band{20.0, 50.0, 1000.0};
    const auto withCut = measuredGaindB(impulseResponse(2, 44100), 44100, band);
    const auto without = measuredGaindB(impulseResponse(1, 44100), 44100, band);
    for (size_t i = 0; i < band.size(); ++i)
        EXPECT_NEAR(withCut[i] - without[i], sectionGaindB(coefficients(12, 44100), band[i], 44100), 0.001);
    EXPECT_LT(withCut[0] - without[0], -1.0);  // the cut is audible at 20 Hz
}

TEST(PhonoEQControl, SameValueRebuildsNothingAndRateZeroIsRefused)
{
    CPhonoEQControl control(2);
    const unsigned built = control.GetBuildCount();
    control.SetPhonoEQType(0);
    control.SetSampleRate(44100);
    EXPECT_EQ(control.GetBuildCount(), built);
    control.SetPhonoEQType(1);
    control.SetPhonoEQType(1);
    control.SetSampleRate(96000);
    control.SetSampleRate(96000);
    EXPECT_EQ(control.GetBuildCount(), built + 2);
    const CPhonoEqualizer* before = control.GetEqualizer(0);
    EXPECT_FALSE(control.SetSampleRate(0));
    EXPECT_EQ(control.GetSampleRate(), 96000u);
    EXPECT_EQ(control.GetEqualizer(0), before);
    EXPECT_EQ(control.GetBuildCount(), built + 2);
}

TEST(PhonoEQControl, OneEqualizerPerChannelForEveryChannelCount)
{
    for (uint16_t channels : {1, 2, 4, 6}) {
        CPhonoEQControl control(channels);
        control.SetPhonoEQType(2);
        std::vector<std::vector<float>> buf(channels, std::vector<float>(256, 0.0f));
        std::vector<float*> ptr;
        for (auto& b : buf) {
            b[0] = 1.0f;
            ptr.push_back(b.data());
        }
        control.Process(ptr.data(), 256);
        for (uint16_t ch = 0; ch < channels; ++ch) {
            EXPECT_NE(control.GetEqualizer(ch), nullptr);
            EXPECT_EQ(buf[ch], buf[0]) << "channel " << ch << " of " << channels;
        }
        EXPECT_NE(buf[0][1], 0.0f);
    }
    CPhonoEQControl none(0);
    none.SetPhonoEQType(1);
    EXPECT_EQ(none.Process(nullptr, 16), 16u);
}

TEST(PhonoEQControl, NonFiniteSamplesAndResetBuffer)
{
    CPhonoEQControl control(1);
    control.SetPhonoEQType(1);
    std::vector<float> x(64, 0.0f);
    x[2] = std::nanf("");
    x[9] = std::numeric_limits<float>::infinity();
    float* p = x.data();
    control.Process(&p, 64);
    EXPECT_TRUE(std::isnan(x[40]));
    const_cast<CPhonoEqualizer*>(control.GetEqualizer(0))->ResetBuffer();
    std::vector<float> z(64, 0.0f);
    p = z.data();
    control.Process(&p, 64);
    for (float v : z)
        EXPECT_EQ(v, 0.0f);
}

TEST(PhonoEQControl, ChangesWhileTheAudioThreadRuns)
{
    CPhonoEQControl control(2);
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        float* ch[2] = {l.data(), r.data()};
        while (!stop.load()) {
            for (size_t i = 0; i < 512; ++i)
                l[i] = r[i] = float(i % 7) * 0.1f;
            control.Process(ch, 512);
            blocks.fetch_add(1);
        }
    });
    const unsigned rates[] = {44100, 96000, 2822400, 11289600};
    for (int i = 0; i < 400; ++i) {
        control.SetPhonoEQType(i % 10);
        control.SetSampleRate(rates[i % 4]);
    }
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GE(blocks.load(), 10);
}

TEST(PhonoEQControl, CurvesMatchNumpyTheAnalogRiaaAndSox)
{
    const std::vector<double> freqs = audioBand();
    const unsigned rates[] = {44100, 96000, 2822400, 11289600};
    std::ostringstream ours;
    ours.precision(10);
    for (unsigned rate : rates)
        for (int type = 1; type <= 9; ++type) {
            ours << rate << ' ' << type;
            for (double g : measuredGaindB(impulseResponse(type, rate), rate, freqs))
                ours << ' ' << g;
            ours << ';';
        }
    // RIAA at the rates sox knows, relative to 1 kHz, for the comparison with sox.
    for (unsigned rate : {88200u, 96000u}) {
        ours << rate << " sox";
        for (double g : measuredGaindB(impulseResponse(1, rate), rate, freqs))
            ours << ' ' << g;
        ours << ';';
    }
    std::ostringstream f;
    f.precision(17);
    for (double x : freqs)
        f << x << ' ';
    testsupport::TempDir dir;
    const bool haveSox = testsupport::haveProgram("sox");
    const auto r = testsupport::runPython(R"(
import sys, subprocess, numpy as np
freqs = np.array(sys.argv[1].split(), dtype=float)
rows = [s.split() for s in sys.argv[2].split(';') if s.strip()]
tmp, have_sox = sys.argv[3], sys.argv[4] == '1'
T = {4: (3180, 318, 75, 25), 5: (2242, 318, 100, 24), 6: (1592, 318, 100, 21), 7: (1273, 318, 50, 14),
     8: (5305, 398, 63.6, 26), 9: (3180, 636, 3, 12), 10: (3180, 318, 3, 16), 11: (3180, 318, 25, 16)}
def section(bt, fs):
    if bt == 12:
        return [1.0, -1.0, 0.0, 1 - 125.78616352201257 / fs, 0.0]
    t1, t2, t3, g = T[bt]
    A = 1 / (t1 * 1e-6 * fs); B = t2 * 1e-6 * fs
    if bt in (9, 10):
        if fs <= 2e6: e, d = 1.0, 0.0
        else:
            K = 2 * np.pi * (200000 if fs > 1e7 else 100000 if fs > 5e6 else 50000)
            e = K / fs; d = e - 1
    else:
        e = 1 / (t3 * 1e-6 * fs); d = e - 1
    G = 10 ** (0.05 * g)
    return [G * e * A * B, G * A * e * (1 - B), 0.0, -((A - 1) + d), -(d * (A - 1))]
def response(c, fs):
    z1 = np.exp(-2j * np.pi * freqs / fs)
    return (c[0] + c[1] * z1 + c[2] * z1 ** 2) / (1 - c[3] * z1 - c[4] * z1 ** 2)
worst_part = worst_analog = worst_sox = 0.0
measured = {}
for row in rows:
    fs, kind, g = float(row[0]), row[1], np.array(row[2:], dtype=float)
    if kind == 'sox':
        measured[int(fs)] = g
        continue
    typ = int(kind)
    bt = 4 if typ <= 2 else typ + 2
    h = response(section(bt, fs), fs)
    if typ == 2:
        h = h * response(section(12, fs), fs)
    worst_part = max(worst_part, np.abs(g - 20 * np.log10(np.abs(h))).max())
    if typ == 1 and fs >= 2822400:
        s = 2j * np.pi * freqs
        analog = (1 + s * 318e-6) / ((1 + s * 3180e-6) * (1 + s * 75e-6))
        worst_analog = max(worst_analog, np.abs(g - 25 - 20 * np.log10(np.abs(analog))).max())
if have_sox:
    low = freqs <= 1000.0001
    k1 = int(np.argmin(np.abs(freqs - 1000)))
    for fs, g in measured.items():
        n = 1 << 17
        x = np.zeros(n, dtype=np.float32); x[0] = 0.1
        src, dst = tmp + '/imp.f32', tmp + '/out.f32'
        x.tofile(src)
        subprocess.run(['sox', '-t', 'f32', '-r', str(fs), '-c', '1', src, '-t', 'f32', dst, 'riaa'], check=True)
        y = np.fromfile(dst, dtype=np.float32).astype(float)
        nn = np.arange(len(y))
        H = np.array([np.abs(np.sum(y * np.exp(-2j * np.pi * f / fs * nn))) for f in freqs])
        theirs = 20 * np.log10(H / H[k1])
        rel = g - g[k1]
        worst_sox = max(worst_sox, np.abs(rel[low] - theirs[low]).max())
print("part=%.3e" % worst_part)
print("analog=%.5f" % worst_analog)
print("sox=%.5f" % worst_sox)
)",
                                          {f.str(), ours.str(), dir.path(), haveSox ? "1" : "0"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    ASSERT_TRUE(kv.count("part") && kv.count("analog") && kv.count("sox")) << r.output;
    EXPECT_LT(std::stod(kv.at("part")), 0.01) << r.output;
    EXPECT_LT(std::stod(kv.at("analog")), 0.05) << r.output;
    EXPECT_LT(std::stod(kv.at("sox")), 0.1) << r.output;
    std::cout << r.output;
}
