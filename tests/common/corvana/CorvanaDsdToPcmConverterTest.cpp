#include "CorvanaDsdToPcmConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "InterpolDeltaSigmaModulator64.h"
#include "file/DsfFileWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_corvana_dsd_to_pcm_converter {

namespace {

using Bytes = std::vector<uint8_t>;

struct Stereo {
    std::vector<float> l, r;
};

// Runs the converter over both channels in calls of `block` bits (a multiple of 8).
Stereo Decimate(CorvanaDsdToPcmConverter& c, const Bytes& l, const Bytes& r, size_t blockBits)
{
    Stereo out;
    const size_t bits = l.size() * 8;
    std::vector<float> bl(blockBits / 8 + 16), br(blockBits / 8 + 16);
    for (size_t at = 0; at < bits; at += blockBits) {
        const unsigned n = unsigned(std::min(blockBits, bits - at));
        const uint8_t* const in[2] = {l.data() + at / 8, r.data() + at / 8};
        float* const o[2] = {bl.data(), br.data()};
        const unsigned got = c.Process(in, o, n);
        out.l.insert(out.l.end(), bl.begin(), bl.begin() + got);
        out.r.insert(out.r.end(), br.begin(), br.begin() + got);
    }
    return out;
}

Bytes RandomDsd(size_t bytes, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(bytes);
    for (auto& x : b)
        x = uint8_t(gen());
    return b;
}

// The DXD rate the modulator runs at; it makes DSD64/128/256 with 8, 16 or 32 sub-samples.
constexpr double kDxdRate = 352800.0;

std::pair<Bytes, Bytes> Modulate(unsigned subSamples, const std::vector<double>& l, const std::vector<double>& r)
{
    InterpolDeltaSigmaModulator64 m;
    EXPECT_TRUE(m.SetInterpolationRate(subSamples));
    Bytes ol(l.size() * subSamples / 8), orr(l.size() * subSamples / 8);
    const size_t block = 4096;
    for (size_t at = 0; at < l.size(); at += block) {
        const unsigned n = unsigned(std::min(block, l.size() - at));
        const double* in[2] = {l.data() + at, r.data() + at};
        uint8_t* out[2] = {ol.data() + at * subSamples / 8, orr.data() + at * subSamples / 8};
        m.Process(in, out, n);
    }
    return {ol, orr};
}

std::vector<double> Sine(size_t n, double amplitude, double frequency)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(2.0 * M_PI * frequency * double(i) / kDxdRate);
    return x;
}

// Mono 32-bit float WAV, for the tone measurement shared with the modulator's peer test.
bool WriteFloatWav(const std::string& path, const std::vector<float>& x, uint32_t rate)
{
    Bytes b;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    const uint32_t data = uint32_t(x.size() * 4);
    tag("RIFF"); u32(36 + data); tag("WAVE");
    tag("fmt "); u32(16); u16(3); u16(1); u32(rate); u32(rate * 4); u16(4); u16(32);
    tag("data"); u32(data);
    const size_t at = b.size();
    b.resize(at + data);
    std::memcpy(b.data() + at, x.data(), data);
    return testsupport::writeFile(path, b);
}

bool WriteF32(const std::string& path, const std::vector<float>& x)
{
    Bytes b(x.size() * 4);
    std::memcpy(b.data(), x.data(), b.size());
    return testsupport::writeFile(path, b);
}

struct RatioCase {
    unsigned dsd, pcm;
    unsigned ratio;
    const std::type_info* type;
};

const RatioCase kRatios[] = {
    {2822400, 44100, 64, &typeid(DsdToPcmConverter64fsTo1fs)},
    {5644800, 88200, 64, &typeid(DsdToPcmConverter64fsTo1fs)},
    {11289600, 44100, 256, &typeid(DsdToPcmConverter256fsTo1fs)},
    {3072000, 384000, 8, &typeid(DsdToPcmConverter64fsTo8fs)},
    {2822400, 176400, 16, &typeid(DsdToPcmConverter64fsTo4fs)},
    {3072000, 96000, 32, &typeid(DsdToPcmConverter64fsTo2fs)},
    {6144000, 48000, 128, &typeid(DsdToPcmConverter128fsTo1fs)},
};

}  // namespace

TEST(DsdToPcmConverter, ChoosesTheDecimatorByRatioAndResetsItOnTheSameRatio)
{
    for (const auto& tc : kRatios) {
        SCOPED_TRACE(std::to_string(tc.dsd) + "/" + std::to_string(tc.pcm));
        CorvanaDsdToPcmConverter c;
        EXPECT_EQ(c.GetDecimator(), nullptr);
        ASSERT_TRUE(c.SetSampleRates(tc.dsd, tc.pcm));
        ASSERT_NE(c.GetDecimator(), nullptr);
        EXPECT_EQ(typeid(*c.GetDecimator()), *tc.type);
        EXPECT_EQ(c.GetRatio(), int(tc.ratio));
        EXPECT_EQ(c.GetDecimator()->GetDecimationRate(), tc.ratio);
    }

    // The same ratio again: the same object, its history cleared, so the same input gives the
    // same output as the first time.
    const Bytes l = RandomDsd(4096, 1), r = RandomDsd(4096, 2);
    CorvanaDsdToPcmConverter c;
    ASSERT_TRUE(c.SetSampleRates(2822400, 44100));
    DsdToPcmConverterBase* first = c.GetDecimator();
    const Stereo a = Decimate(c, l, r, 8192);
    const Stereo dirty = Decimate(c, l, r, 8192);
    EXPECT_FALSE(testsupport::sameBits(a.l, dirty.l));  // history carries over between calls
    ASSERT_TRUE(c.SetSampleRates(5644800, 88200));
    EXPECT_EQ(c.GetDecimator(), first);
    const Stereo b = Decimate(c, l, r, 8192);
    EXPECT_TRUE(testsupport::sameBits(a.l, b.l));
    EXPECT_TRUE(testsupport::sameBits(a.r, b.r));
    // A different ratio replaces it.
    ASSERT_TRUE(c.SetSampleRates(2822400, 88200));
    EXPECT_EQ(c.GetRatio(), 32);
    EXPECT_EQ(typeid(*c.GetDecimator()), typeid(DsdToPcmConverter64fsTo2fs));
}

// Rate pairs that cannot be decimated and processing without a decimator give no samples and
// leave the output as it was, without stopping the process.
TEST(DsdToPcmConverter, RefusedRatesAndBitCountsLeaveTheOutputUntouched)
{
    const Bytes l = RandomDsd(512, 3), r = RandomDsd(512, 4);
    const uint8_t* const in[2] = {l.data(), r.data()};
    std::vector<float> fl(600, 7.0f), fr(600, 7.0f);
    std::vector<int32_t> il(600, 7), ir(600, 7);
    float* const fo[2] = {fl.data(), fr.data()};
    int32_t* const io[2] = {il.data(), ir.data()};
    auto untouched = [&] {
        for (size_t i = 0; i < fl.size(); ++i)
            if (fl[i] != 7.0f || fr[i] != 7.0f || il[i] != 7 || ir[i] != 7)
                return false;
        return true;
    };

    CorvanaDsdToPcmConverter c;
    EXPECT_EQ(c.Process(in, fo, 4096), 0u);  // before any rates
    EXPECT_EQ(c.Process(in, io, 4096), 0u);
    EXPECT_TRUE(untouched());

    struct Bad { unsigned dsd, pcm; };
    for (const Bad& bad : {Bad{2822400, 0}, Bad{2822400, 44101}, Bad{176400, 44100}, Bad{2822400, 1},
                           Bad{11289600, 22050}, Bad{2822400 * 3, 44100}, Bad{0, 44100}}) {
        SCOPED_TRACE(std::to_string(bad.dsd) + "/" + std::to_string(bad.pcm));
        ASSERT_TRUE(c.SetSampleRates(2822400, 44100));
        EXPECT_FALSE(c.SetSampleRates(bad.dsd, bad.pcm));
        EXPECT_EQ(c.GetDecimator(), nullptr);
        EXPECT_EQ(c.GetRatio(), 0);
        EXPECT_EQ(c.Process(in, fo, 4096), 0u);
        EXPECT_EQ(c.Process(in, io, 4096), 0u);
        EXPECT_TRUE(untouched());
    }

    // A bit count that is not a multiple of 8, at every ratio, and null channels.
    for (const auto& tc : kRatios) {
        ASSERT_TRUE(c.SetSampleRates(tc.dsd, tc.pcm));
        for (unsigned bits : {1u, 7u, 4097u, 4092u}) {
            EXPECT_EQ(c.Process(in, fo, bits), 0u);
            EXPECT_EQ(c.Process(in, io, bits), 0u);
        }
        const uint8_t* const half[2] = {l.data(), nullptr};
        EXPECT_EQ(c.Process(half, fo, 4096), 0u);
        EXPECT_EQ(c.Process(in, fo, 0), 0u);
        EXPECT_TRUE(untouched());
    }
}

// Every class's stages as designed: rates, cutoffs, attenuation, taps, up:down and gain, and
// the resamplers really set up with them; the stage arrays' lengths.
TEST(DsdToPcmConverter, StagesAreSetUpAsTheirTables)
{
    struct Row {
        unsigned ratio;
        std::vector<DsdDecimatorStage> stages;
        unsigned stage2Length;  // three-stage classes only
    };
    const Row rows[] = {
        {8, {{true, 2822400, 158500, 120, 105, 1, 8, 6}, {false, 352800, 44000, 138, 129, 1, 1, 0}}, 0},
        {16, {{true, 2822400, 158500, 120, 105, 1, 8, 6}, {true, 352800, 44000, 138, 129, 1, 2, 0}}, 0},
        {32, {{true, 2822400, 167000, 120, 81, 1, 8, 6}, {true, 352800, 84000, 120, 33, 1, 2, 0},
              {true, 176400, 44100, 120, 193, 1, 2, 0}}, 512},
        {64, {{true, 2822400, 168000, 120, 73, 1, 8, 6}, {true, 352800, 41000, 120, 57, 1, 4, 0},
              {true, 88200, 22050, 120, 193, 1, 2, 0}}, 256},
        {128, {{true, 5644800, 333000, 120, 65, 1, 8, 6}, {true, 705600, 39625, 120, 105, 1, 8, 0},
               {true, 88200, 22050, 120, 193, 1, 2, 0}}, 128},
        {256, {{true, 11289600, 285000, 120, 137, 1, 16, 6}, {true, 705600, 39625, 120, 105, 1, 8, 0},
               {true, 88200, 22050, 120, 193, 1, 2, 0}}, 128},
    };
    auto sameResampler = [](const PolyphaseResamplingIPP& p, const DsdDecimatorStage& s) {
        EXPECT_TRUE(p.IsDesigned());
        EXPECT_EQ(p.GetUpFactor(), s.up);
        EXPECT_EQ(p.GetDownFactor(), s.down);
        EXPECT_EQ(p.GetFilterLength(), s.taps);
        EXPECT_FLOAT_EQ(p.GetGain(), float(std::pow(10.0, s.gainDb / 20.0)));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ratio);
        CorvanaDsdToPcmConverter c;
        ASSERT_TRUE(c.SetSampleRates(row.ratio * 44100, 44100));
        const DsdToPcmConverterBase& d = *c.GetDecimator();
        EXPECT_TRUE(d.IsReady());
        ASSERT_EQ(d.GetStageCount(), row.stages.size());
        for (unsigned s = 0; s < row.stages.size(); ++s) {
            const DsdDecimatorStage& got = d.GetStageSetup(s);
            const DsdDecimatorStage& want = row.stages[s];
            EXPECT_EQ(got.polyphase, want.polyphase);
            EXPECT_EQ(got.rate, want.rate);
            EXPECT_EQ(got.cutoff, want.cutoff);
            EXPECT_EQ(got.attenuation, want.attenuation);
            EXPECT_EQ(got.taps, want.taps);
            EXPECT_EQ(got.up, want.up);
            EXPECT_EQ(got.down, want.down);
            EXPECT_EQ(got.gainDb, want.gainDb);
        }
        if (auto* three = dynamic_cast<const DsdToPcmConverter3stages*>(&d)) {
            for (unsigned s = 0; s < 3; ++s)
                sameResampler(three->GetStage(s), row.stages[s]);
            EXPECT_EQ(three->GetStage1Length(), 1024u);
            EXPECT_EQ(three->GetStage2Length(), row.stage2Length);
            EXPECT_EQ(three->GetMaxInputLength(), row.ratio == 256 ? 16384u : 8192u);
        } else if (auto* two = dynamic_cast<const DsdToPcmConverter2stagesBase*>(&d)) {
            sameResampler(two->GetStage1(), row.stages[0]);
            EXPECT_EQ(two->GetStage1Length(), 1024u);
            if (auto* lpf = dynamic_cast<const DsdToPcmConverter64fsTo8fs*>(&d)) {
                EXPECT_EQ(lpf->GetStage2().GetNumTaps(), 129u);
            }
            if (auto* poly = dynamic_cast<const DsdToPcmConverter64fsTo4fs*>(&d)) {
                sameResampler(poly->GetStage2(), row.stages[1]);
            }
        } else {
            ADD_FAILURE() << "unknown decimator";
        }
    }
}

TEST(DsdToPcmConverter, UnpacksBitsAndConvertsToIntegers)
{
    const uint8_t bytes[3] = {0xFF, 0x00, 0x96};
    float out[24];
    DsdToPcmConverterBase::UnpackBits(bytes, out, 3);
    const float expect96[8] = {1, -1, -1, 1, -1, 1, 1, -1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 1.0f);
        EXPECT_EQ(out[8 + i], -1.0f);
        EXPECT_EQ(out[16 + i], expect96[i]) << i;
    }

    struct Case { float in; int32_t out; };
    for (const Case& tc : {Case{1.0f, INT32_MAX}, Case{2.0f, INT32_MAX}, Case{1e30f, INT32_MAX},
                           Case{INFINITY, INT32_MAX}, Case{-1.0f, INT32_MIN}, Case{-1.5f, INT32_MIN},
                           Case{-INFINITY, INT32_MIN}, Case{0.5f, 1073741824}, Case{-0.5f, -1073741824},
                           Case{0.0f, 0}, Case{NAN, 0}, Case{std::ldexp(1.75f, -31), 1},
                           Case{-std::ldexp(1.75f, -31), -1}, Case{0.99999994f, 2147483520}})
        EXPECT_EQ(DsdToPcmConverterBase::ToInt32(tc.in), tc.out) << tc.in;
}

// 131072 bits give bits / ratio samples at every ratio; any split into calls of whole bytes
// gives the same samples, and the integer path is the float path converted.
TEST(DsdToPcmConverter, CountsAndSplitsAreExact)
{
    const Bytes l = RandomDsd(16384, 5), r = RandomDsd(16384, 6);
    for (const auto& tc : kRatios) {
        SCOPED_TRACE(tc.ratio);
        CorvanaDsdToPcmConverter whole;
        ASSERT_TRUE(whole.SetSampleRates(tc.dsd, tc.pcm));
        const Stereo expect = Decimate(whole, l, r, 131072);
        EXPECT_EQ(expect.l.size(), 131072u / tc.ratio);

        // Irregular calls of whole bytes, from a fixed seed.
        CorvanaDsdToPcmConverter split;
        ASSERT_TRUE(split.SetSampleRates(tc.dsd, tc.pcm));
        std::mt19937 gen(tc.ratio);
        Stereo got;
        std::vector<float> bl(16384), br(16384);
        for (size_t at = 0; at < l.size();) {
            const size_t n = std::min<size_t>(1 + gen() % 3000, l.size() - at);
            const uint8_t* const in[2] = {l.data() + at, r.data() + at};
            float* const o[2] = {bl.data(), br.data()};
            const unsigned k = split.Process(in, o, unsigned(n * 8));
            got.l.insert(got.l.end(), bl.begin(), bl.begin() + k);
            got.r.insert(got.r.end(), br.begin(), br.begin() + k);
            at += n;
        }
        EXPECT_TRUE(testsupport::sameBits(got.l, expect.l));
        EXPECT_TRUE(testsupport::sameBits(got.r, expect.r));

        CorvanaDsdToPcmConverter integer;
        ASSERT_TRUE(integer.SetSampleRates(tc.dsd, tc.pcm));
        std::vector<int32_t> il(expect.l.size() + 8), ir(expect.l.size() + 8);
        const uint8_t* const in[2] = {l.data(), r.data()};
        int32_t* const io[2] = {il.data(), ir.data()};
        ASSERT_EQ(integer.Process(in, io, 131072), expect.l.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < expect.l.size(); ++i)
            mismatches += il[i] != DsdToPcmConverterBase::ToInt32(expect.l[i]) ||
                          ir[i] != DsdToPcmConverterBase::ToInt32(expect.r[i]);
        EXPECT_EQ(mismatches, 0u);
    }
}

// The packed bits go through a first stage of byte tables, the unpacked samples through the
// first stage's resampler: the same taps and timing, so the two agree to float rounding, count
// for count, from the start-up on.
TEST(DsdToPcmConverter, PackedAndUnpackedPathsAgree)
{
    const Bytes l = RandomDsd(8192, 7), r = RandomDsd(8192, 8);
    std::vector<float> ul(l.size() * 8), ur(r.size() * 8);
    DsdToPcmConverterBase::UnpackBits(l.data(), ul.data(), unsigned(l.size()));
    DsdToPcmConverterBase::UnpackBits(r.data(), ur.data(), unsigned(r.size()));
    for (const auto& tc : kRatios) {
        SCOPED_TRACE(tc.ratio);
        CorvanaDsdToPcmConverter packed, unpacked;
        ASSERT_TRUE(packed.SetSampleRates(tc.dsd, tc.pcm));
        ASSERT_TRUE(unpacked.SetSampleRates(tc.dsd, tc.pcm));
        const Stereo want = Decimate(packed, l, r, 3000 * 8);
        std::vector<float> ol(want.l.size() + 8), orr(want.l.size() + 8);
        const float* const in[2] = {ul.data(), ur.data()};
        float* const out[2] = {ol.data(), orr.data()};
        ASSERT_EQ(unpacked.GetDecimator()->Process(in, out, unsigned(ul.size())), want.l.size());
        float worst = 0.0f;
        for (size_t i = 0; i < want.l.size(); ++i)
            worst = std::max({worst, std::fabs(ol[i] - want.l[i]), std::fabs(orr[i] - want.r[i])});
        EXPECT_LT(worst, 2e-6f);
        EXPECT_GT(std::fabs(want.l.back()), 1e-3f);  // not a silent output agreeing with itself
    }
}

// A constant 0xFF or 0x00 stream is DC at twice DSD's full scale: the integer output saturates
// without wrapping round and the float output stays finite.
TEST(DsdToPcmConverter, FullScaleDcSaturatesWithoutWrapping)
{
    for (const auto& tc : kRatios) {
        for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
            SCOPED_TRACE(std::to_string(tc.ratio) + (fill ? " ones" : " zeros"));
            const Bytes l(32768, fill), r(32768, fill);
            CorvanaDsdToPcmConverter f, i;
            ASSERT_TRUE(f.SetSampleRates(tc.dsd, tc.pcm));
            ASSERT_TRUE(i.SetSampleRates(tc.dsd, tc.pcm));
            const Stereo fo = Decimate(f, l, r, 32768 * 8);
            std::vector<int32_t> il(fo.l.size() + 8), ir(fo.l.size() + 8);
            const uint8_t* const in[2] = {l.data(), r.data()};
            int32_t* const io[2] = {il.data(), ir.data()};
            ASSERT_EQ(i.Process(in, io, 32768 * 8), fo.l.size());
            const float sign = fill ? 1.0f : -1.0f;
            for (size_t k = 0; k < fo.l.size(); ++k) {
                ASSERT_TRUE(std::isfinite(fo.l[k]) && std::isfinite(fo.r[k])) << k;
                // Where the output is beyond full scale (once settled, and in the overshoot
                // of the start), the integer sample sits at the limit of the same sign.
                if (fo.l[k] * sign >= 1.0f) {
                    ASSERT_EQ(il[k], fill ? INT32_MAX : INT32_MIN) << k;
                }
                if (fo.l[k] * sign <= -1.0f) {
                    ASSERT_EQ(il[k], fill ? INT32_MIN : INT32_MAX) << k;
                }
            }
            // Settled: 100 % modulation with the first stage's +6 dB.
            EXPECT_NEAR(fo.l.back(), sign * std::pow(10.0, 6.0 / 20.0), 1e-4);
            EXPECT_EQ(il[fo.l.size() - 1], fill ? INT32_MAX : INT32_MIN);
        }
    }
}

namespace {
struct ToneCase {
    unsigned subSamples;  // of the modulator at DXD: DSD64, 128, 256
};
void PrintTo(const ToneCase& c, std::ostream* os) { *os << "DSD" << c.subSamples * 8; }
}  // namespace

class DsdToPcmConverterPeer : public ::testing::TestWithParam<ToneCase> {};

// A -20 dBFS 1 kHz tone modulated to DSD, written as DSF: our decimation to 44.1 kHz and
// ffmpeg's decode and resampling of the same file agree on the level and the frequency.
//
// The two level conventions: we put 0 dBFS at 50 % modulation (the first stage's +6 dB);
// ffmpeg's DSD decoder puts it at 100 % modulation. The tone is 0.05 at the modulator's half
// scale, i.e. 5 % modulation: -20 dBFS for us, -26.02 dBFS for ffmpeg.
TEST_P(DsdToPcmConverterPeer, ToneAgreesWithFfmpeg)
{
    if (!testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const unsigned sub = GetParam().subSamples;
    const unsigned dsdRate = unsigned(kDxdRate) * sub;
    testsupport::TempDir dir;
    const auto tone = Sine(size_t(kDxdRate * 0.6), 0.5 * 0.1, 1000.0);
    const auto dsd = Modulate(sub, tone, tone);

    CorvanaDsdToPcmConverter c;
    ASSERT_TRUE(c.SetSampleRates(dsdRate, 44100));
    const Stereo ours = Decimate(c, dsd.first, dsd.second, 65536);
    EXPECT_EQ(ours.l.size(), dsd.first.size() * 8 / (dsdRate / 44100));
    const std::string oursWav = dir.file("ours.wav"), dsf = dir.file("tone \xC3\xA9.dsf"), peerWav = dir.file("ffmpeg.wav");
    ASSERT_TRUE(WriteFloatWav(oursWav, ours.l, 44100));

    CDsfFileWrite writer;
    ASSERT_EQ(writer.OpenFile(testsupport::widen(dsf), dsdRate, 1, 2, 0), 0);
    const uint8_t* channels[2] = {dsd.first.data(), dsd.second.data()};
    EXPECT_EQ(writer.WriteAudioData(channels, uint32_t(dsd.first.size() * 8)), dsd.first.size() * 8);
    writer.CloseFile();
    const auto r = testsupport::ffmpeg("-i " + testsupport::shellQuote(dsf) + " -ar 44100 -c:a pcm_f32le " +
                                       testsupport::shellQuote(peerWav));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    double level[2], frequency[2];
    const std::string files[2] = {oursWav, peerWav};
    for (int k = 0; k < 2; ++k) {
        const auto m = testsupport::runPythonScript("tests/common/corvana/tone_measure.py", {files[k], "1000", "0.1"});
        ASSERT_EQ(m.exitCode, 0) << m.output;
        auto kv = testsupport::parseKeyValues(m.output);
        ASSERT_TRUE(kv.count("level_db") && kv.count("frequency_hz") && kv.count("rate")) << m.output;
        EXPECT_EQ(kv["rate"], "44100");
        level[k] = std::stod(kv["level_db"]);
        frequency[k] = std::stod(kv["frequency_hz"]);
    }
    const double convention = 20 * std::log10(2.0);  // 50 % against 100 % modulation
    std::printf("DSD%u: ours %.3f dBFS %.4f Hz, ffmpeg %.3f dBFS %.4f Hz\n", sub * 8, level[0], frequency[0], level[1],
                frequency[1]);
    EXPECT_NEAR(level[0], -20.0, 0.1);
    EXPECT_NEAR(level[0], level[1] + convention, 0.1);
    EXPECT_NEAR(frequency[0], 1000.0, 0.01);
    EXPECT_NEAR(frequency[1], 1000.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rates, DsdToPcmConverterPeer, ::testing::Values(ToneCase{8}, ToneCase{16}, ToneCase{32}),
                         [](const auto& info) { return "DSD" + std::to_string(info.param.subSamples * 8); });

// The 1fs decimators' responses, from the decimated impulse of one unpacked bit (the filter
// chain run on +1.0 among zeros, so that no rounding of a large baseline hides the stop band),
// against a numpy model of the three stages' taps; and the in-band noise of decimated DSD
// silence.
TEST(DsdToPcmConverter, ResponsesAndNoiseFloorAtOneFs)
{
    testsupport::TempDir dir;
    std::string list;
    for (unsigned ratio : {64u, 128u, 256u}) {
        const unsigned outLength = 256;
        const size_t length = size_t(outLength) * ratio;
        CorvanaDsdToPcmConverter c;
        ASSERT_TRUE(c.SetSampleRates(ratio * 44100, 44100));
        DsdToPcmConverterBase& d = *c.GetDecimator();
        // The response at the DSD rate, interleaved from `ratio` runs with the impulse at
        // successive offsets.
        std::vector<float> response(length), in(length), outL(outLength + 8), outR(outLength + 8);
        const size_t at = 512;  // past the start
        for (unsigned k = 0; k < ratio; ++k) {
            std::fill(in.begin(), in.end(), 0.0f);
            in[at + k] = 1.0f;
            d.Reset();
            const float* const i[2] = {in.data(), in.data()};
            float* const o[2] = {outL.data(), outR.data()};
            ASSERT_EQ(d.Process(i, o, unsigned(length)), outLength);
            for (unsigned j = 0; j < outLength; ++j)
                response[size_t(j) * ratio + (ratio - 1 - k)] = outL[j];
        }
        const std::string path = dir.file("ir" + std::to_string(ratio) + ".f32");
        ASSERT_TRUE(WriteF32(path, response));
        list += "response " + path + " " + std::to_string(ratio) + "\n";
    }
    // Silence: the idle pattern itself, and the modulator's own output for digital zero.
    {
        const size_t bytes = 44100 * 64 / 8;  // 1 s at DSD64
        const Bytes pattern(bytes, 0x96);
        const auto idle = Modulate(8, std::vector<double>(size_t(kDxdRate), 0.0), std::vector<double>(size_t(kDxdRate), 0.0));
        for (const auto& [name, l] : {std::pair<std::string, const Bytes&>{"pattern", pattern}, {"modulator", idle.first}}) {
            CorvanaDsdToPcmConverter c;
            ASSERT_TRUE(c.SetSampleRates(2822400, 44100));
            const Stereo out = Decimate(c, l, l, 65536);
            ASSERT_EQ(out.l.size(), 44100u);
            const std::string path = dir.file(name + ".f32");
            ASSERT_TRUE(WriteF32(path, out.l));
            list += "noise " + path + " " + name + "\n";
        }
    }
    ASSERT_TRUE(testsupport::writeFile(dir.file("list.txt"), list));
    const auto r = testsupport::runPythonScript("tests/common/corvana/decimator_response.py", {dir.file("list.txt")});
    std::printf("%s", r.output.c_str());
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

}  // namespace th_test_corvana_dsd_to_pcm_converter
