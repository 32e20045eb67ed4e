#include "OversamplingSdm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "file/DsfFileWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace {

constexpr double kPcmRate = 352800.0;
constexpr double kToneHz = 1000.0;

std::vector<float> Tone(double seconds, double amplitude, double startSeconds = 0.0)
{
    std::vector<float> x(size_t(seconds * kPcmRate));
    for (size_t j = 0; j < x.size(); ++j)
        x[j] = float(amplitude * std::sin(2 * std::numbers::pi * kToneHz * (startSeconds + double(j) / kPcmRate)));
    return x;
}

// Modulates the signal in blocks of 1000 samples (a chunk size the converters do not use, so
// samples wait in the modulator between calls); returns the packed bits.
std::vector<uint8_t> Modulate(COversamplingSdm& sdm, const std::vector<float>& x, bool* clipped = nullptr)
{
    const int factor = sdm.GetOversamplingRate();
    std::vector<uint8_t> out(x.size() * size_t(factor) / 8 + 8);
    size_t bits = 0;
    bool anyClip = false;
    for (size_t at = 0; at < x.size(); at += 1000) {
        const int n = int(std::min<size_t>(1000, x.size() - at));
        const float* in[1] = {x.data() + at};
        uint8_t* dst[1] = {out.data() + bits / 8};
        bits += size_t(sdm.Process(in, dst, n));
        anyClip = sdm.IsClipped() || anyClip;
    }
    if (clipped != nullptr)
        *clipped = anyClip;
    out.resize(bits / 8);
    return out;
}

TEST(OversamplingSdm, FactorDelayAndBitCount)
{
    COversamplingSdm sdm(2);
    EXPECT_EQ(sdm.GetOversamplingRate(), 1);
    EXPECT_EQ(sdm.GetDelayOffsetInputSamples(), 16);
    EXPECT_EQ(sdm.GetDecimationRate(), 1);
    for (int factor : {8, 16, 32, 3}) {
        sdm.SetOversamplingRate(factor);
        EXPECT_EQ(sdm.GetOversamplingRate(), factor);
        EXPECT_EQ(sdm.GetDelayOffsetInputSamples(), 16 / factor);
    }
    sdm.SetOversamplingRate(0);  // refused
    EXPECT_EQ(sdm.GetOversamplingRate(), 3);
    sdm.SetOversamplingRate(64);
    EXPECT_EQ(sdm.GetOversamplingRate(), 32);

    // 4096 / 32 = 128 input samples per pass: a longer block runs in several passes.
    std::vector<float> a(1001, 0.1f), b(1001, -0.1f);
    std::vector<uint8_t> oa(1001 * 4), ob(1001 * 4);
    const float* in[2] = {a.data(), b.data()};
    uint8_t* out[2] = {oa.data(), ob.data()};
    EXPECT_EQ(sdm.Process(in, out, 1001), 1001 * 32);
    EXPECT_EQ(sdm.Process(in, out, 0), 0);
}

struct PeerCase {
    int factor;
    double minSnr;
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << "factor " << c.factor; }

// Decodes a DSF file of the modulated signal with ffmpeg (DSD full scale at 0 dBFS) and
// measures the 1 kHz tone's level and in-band SNR in its last `seconds`.
std::map<std::string, std::string> MeasureThroughFfmpeg(const testsupport::TempDir& dir, const std::string& name,
                                                        const std::vector<uint8_t>& bits, int factor, double skip)
{
    const std::string path = dir.file(name);
    CDsfFileWrite writer;
    EXPECT_EQ(writer.OpenFile(testsupport::widen(path), uint32_t(kPcmRate) * uint32_t(factor), 1, 1, 0), 0);
    const uint8_t* channels[1] = {bits.data()};
    EXPECT_EQ(writer.WriteAudioData(channels, uint32_t(bits.size() * 8)), bits.size() * 8);
    writer.CloseFile();
    const testsupport::PeerDecode decoded = testsupport::ffmpegDecodeRaw(path, "f32le");
    EXPECT_TRUE(decoded.ok) << decoded.output;
    const std::string raw = dir.file(name + ".raw");
    EXPECT_TRUE(testsupport::writeFile(raw, decoded.bytes));
    const std::string script = std::string(TONEHAVEN_SOURCE_DIR) + "/tests/common/dsp/tone_snr.py";
    const double decodedRate = kPcmRate * factor / 8;
    const auto r = testsupport::run(testsupport::shellQuote(testsupport::python()) + " " +
                                    testsupport::shellQuote(script) + " " + testsupport::shellQuote(raw) + " " +
                                    std::to_string(decodedRate) + " " + std::to_string(kToneHz) + " " +
                                    std::to_string(skip));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return testsupport::parseKeyValues(r.output);
}

class OversamplingSdmPeer : public ::testing::TestWithParam<PeerCase> {};

// A -6 dBFS PCM tone, halved as every PCM-to-DSD path does, modulated at DSD64, DSD128 and
// DSD256 and decoded by ffmpeg.
TEST_P(OversamplingSdmPeer, ToneKeepsItsLevelAndInBandSnr)
{
    if (!testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const PeerCase tc = GetParam();
    testsupport::TempDir dir;

    COversamplingSdm sdm(1);
    sdm.SetOversamplingRate(tc.factor);
    bool clipped = true;
    const auto bits = Modulate(sdm, Tone(0.45, 0.25), &clipped);
    EXPECT_FALSE(clipped);
    auto m = MeasureThroughFfmpeg(dir, "tone \xC3\xA9t\xC3\xA9.dsf", bits, tc.factor, 0.05);
    ASSERT_TRUE(m.count("level_db") && m.count("snr_db"));
    const double level = std::stod(m["level_db"]), snr = std::stod(m["snr_db"]);
    std::printf("DSD%d: level %.3f dBFS, SNR %.1f dB\n", 64 * tc.factor / 8, level, snr);
    EXPECT_NEAR(level, -12.04, 0.05);
    EXPECT_GE(snr, tc.minSnr);

    // An overload of 0.2 s at PCM full scale x 2 clips; the tone after it is as clean.
    COversamplingSdm overloaded(1);
    overloaded.SetOversamplingRate(tc.factor);
    std::vector<float> signal = Tone(0.2, 1.0);
    const std::vector<float> after = Tone(0.45, 0.25, 0.2);
    signal.insert(signal.end(), after.begin(), after.end());
    const auto bits2 = Modulate(overloaded, signal, &clipped);
    EXPECT_TRUE(clipped);
    std::vector<uint8_t> tail(bits2.begin() + long(0.2 * kPcmRate * tc.factor / 8), bits2.end());
    m = MeasureThroughFfmpeg(dir, "recovered.dsf", tail, tc.factor, 0.05);
    ASSERT_TRUE(m.count("level_db") && m.count("snr_db"));
    std::printf("DSD%d after overload: level %s dBFS, SNR %s dB\n", 64 * tc.factor / 8, m["level_db"].c_str(),
                m["snr_db"].c_str());
    EXPECT_NEAR(std::stod(m["level_db"]), -12.04, 0.05);
    EXPECT_GE(std::stod(m["snr_db"]), tc.minSnr);
}

INSTANTIATE_TEST_SUITE_P(Rates, OversamplingSdmPeer,
                         ::testing::Values(PeerCase{8, 105.0}, PeerCase{16, 114.0}, PeerCase{32, 117.0}),
                         [](const auto& info) { return "DSD" + std::to_string(64 * info.param.factor / 8); });

TEST(OversamplingSdm, FullScalePcmModulatesWithoutClipAboveItClips)
{
    for (int factor : {8, 32}) {
        COversamplingSdm full(1), over(1);
        full.SetOversamplingRate(factor);
        over.SetOversamplingRate(factor);
        bool clipped = true;
        Modulate(full, Tone(0.1, 0.5), &clipped);
        EXPECT_FALSE(clipped) << factor;
        Modulate(over, Tone(0.1, 0.6), &clipped);
        EXPECT_TRUE(clipped) << factor;
    }
}

}  // namespace
