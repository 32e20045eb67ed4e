// The output processes writing real WAV files, decoded by ffmpeg and measured with numpy: the
// error they add to a quiet float sine must have the spectrum of their dither (flat for TPDF,
// the shaping filter's response for noise-shaped dither) within 1 dB per third-octave band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AudioRecorderOutputProcessNoiseShapedDither.h"
#include "AudioRecorderOutputProcessNone.h"
#include "AudioRecorderOutputProcessTpdfDither.h"
#include "file/WavFileWrite.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace {

constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrames = 1u << 18;
constexpr uint32_t kBlock = 4096;

// -40 dBFS sines, a different tone per channel: far enough above zero to exercise the
// quantiser, quiet enough that float rounding stays far below a 24-bit step.
std::vector<std::vector<float>> quietSines(uint32_t rate) {
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(kFrames));
    const double freq[kChannels] = {997.0, 1499.0};
    for (uint16_t c = 0; c < kChannels; ++c)
        for (uint32_t i = 0; i < kFrames; ++i)
            out[c][i] = static_cast<float>(0.01 * std::sin(2.0 * M_PI * freq[c] * i / rate));
    return out;
}

// Writes the channels to a WAV file of the given depth through the process (or through the
// writer alone when process is null), in blocks as the converter hands them on.
void writeWav(const std::string& path, uint32_t rate, uint16_t bits, const std::vector<std::vector<float>>& in,
              CAudioRecorderOutputProcessBase* process) {
    CWavFileWrite writer;
    ASSERT_EQ(writer.OpenFile(testsupport::widen(path), rate, bits, kChannels, 0), 0);
    if (process != nullptr) process->SetAudioRecorderOutput(&writer);
    for (uint32_t done = 0; done < kFrames; done += kBlock) {
        const float* p[kChannels] = {in[0].data() + done, in[1].data() + done};
        const uint32_t n = process != nullptr ? process->WriteAudioData(p, kBlock) : writer.WriteAudioData(p, kBlock);
        ASSERT_EQ(n, kBlock);
    }
    writer.CloseFile();
    ASSERT_FALSE(writer.HasWriteError());
}

std::vector<uint8_t> interleavedBytes(const std::vector<std::vector<float>>& in) {
    std::vector<uint8_t> out;
    out.reserve(size_t(kFrames) * kChannels * 4);
    for (uint32_t i = 0; i < kFrames; ++i)
        for (uint16_t c = 0; c < kChannels; ++c) {
            uint32_t bits;
            std::memcpy(&bits, &in[c][i], 4);
            testsupport::putLE(out, bits, 4);
        }
    return out;
}

struct SpectrumCase {
    const char* name;
    uint32_t rate;
    uint16_t bits;
    bool shaped;
};

void PrintTo(const SpectrumCase& c, std::ostream* os) { *os << c.name; }

class OutputDitherSpectrum : public ::testing::TestWithParam<SpectrumCase> {};

TEST_P(OutputDitherSpectrum, ErrorSpectrumIsTheDithersWithinOneDecibelPerBand) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    const SpectrumCase c = GetParam();
    testsupport::TempDir dir;
    const auto input = quietSines(c.rate);
    std::unique_ptr<CAudioRecorderOutputProcessTpdfDither> process(
        c.shaped ? new CAudioRecorderOutputProcessNoiseShapedDither : new CAudioRecorderOutputProcessTpdfDither);
    const std::string wav = dir.file("dithered é.wav");
    writeWav(wav, c.rate, c.bits, input, process.get());

    const std::string inRaw = dir.file("in.f32"), outRaw = dir.file("out.s32");
    ASSERT_TRUE(testsupport::writeFile(inRaw, interleavedBytes(input)));
    const std::vector<int32_t> decoded = testsupport::ffmpegDecodeS32(wav);
    ASSERT_EQ(decoded.size(), size_t(kFrames) * kChannels);
    std::vector<uint8_t> decodedBytes;
    for (int32_t v : decoded) testsupport::putLE(decodedBytes, static_cast<uint32_t>(v), 4);
    ASSERT_TRUE(testsupport::writeFile(outRaw, decodedBytes));

    std::string coeffs;
    if (c.shaped) {
        auto* shaped = static_cast<CAudioRecorderOutputProcessNoiseShapedDither*>(process.get());
        ASSERT_GT(shaped->GetFilterOrder(), 0);
        std::ostringstream s;
        s.precision(9);
        for (int k = 0; k < shaped->GetFilterOrder(); ++k) s << (k ? "," : "") << shaped->GetCoefficients()[k];
        coeffs = s.str();
    }
    const std::string script = std::string(TONEHAVEN_SOURCE_DIR) + "/tests/common/dsp/dither_spectrum.py";
    const auto r = testsupport::run(testsupport::shellQuote(testsupport::python()) + " " +
                                    testsupport::shellQuote(script) + " " + testsupport::shellQuote(inRaw) + " " +
                                    testsupport::shellQuote(outRaw) + " 2 " + std::to_string(c.rate) + " " +
                                    std::to_string(c.bits) + " " + testsupport::shellQuote(coeffs));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto values = testsupport::parseKeyValues(r.output);
    int bands = 0;
    double worst = 0.0;
    for (const auto& [key, value] : values) {
        if (key.rfind("band_", 0) != 0) continue;
        ++bands;
        worst = std::max(worst, std::fabs(std::stod(value)));
        EXPECT_LE(std::fabs(std::stod(value)), 1.0) << key << " = " << value << " dB";
    }
    std::printf("%s: largest band deviation %.2f dB over %d bands\n", c.name, worst, bands);
    // 14 bands per channel, the last one cut at half the rate.
    EXPECT_EQ(bands, 2 * 14) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, OutputDitherSpectrum,
    ::testing::Values(SpectrumCase{"Tpdf44k16", 44100, 16, false}, SpectrumCase{"Tpdf44k24", 44100, 24, false},
                      SpectrumCase{"Tpdf96k16", 96000, 16, false}, SpectrumCase{"Shaped44k16", 44100, 16, true},
                      SpectrumCase{"Shaped44k24", 44100, 24, true}, SpectrumCase{"Shaped48k16", 48000, 16, true},
                      SpectrumCase{"Shaped48k24", 48000, 24, true}, SpectrumCase{"Shaped88k16", 88200, 16, true},
                      SpectrumCase{"Shaped88k24", 88200, 24, true}, SpectrumCase{"Shaped96k16", 96000, 16, true},
                      SpectrumCase{"Shaped96k24", 96000, 24, true}),
    [](const ::testing::TestParamInfo<SpectrumCase>& info) { return std::string(info.param.name); });

TEST(OutputDitherPeer, PassThroughWritesWhatTheWriterAloneMakes) {
    if (!testsupport::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    testsupport::TempDir dir;
    const auto input = quietSines(44100);
    for (const uint16_t bits : {uint16_t(16), uint16_t(24)}) {
        SCOPED_TRACE(bits);
        CAudioRecorderOutputProcessNone none;
        const std::string through = dir.file("none.wav"), alone = dir.file("alone.wav");
        writeWav(through, 44100, bits, input, &none);
        writeWav(alone, 44100, bits, input, nullptr);
        const auto a = testsupport::ffmpegDecodeS32(through), b = testsupport::ffmpegDecodeS32(alone);
        ASSERT_EQ(a.size(), size_t(kFrames) * kChannels);
        EXPECT_EQ(a, b);
    }
}

}  // namespace
