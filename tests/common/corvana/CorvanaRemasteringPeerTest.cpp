// The remastering chain end to end: its DSD wrapped in DSF by the file layer's writer, decoded
// by ffmpeg and measured with numpy (remastering_measure.py).
#include "CorvanaRemastering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DsfFileWrite.h"
#include "support/TestSupport.h"

namespace {

constexpr unsigned kMax = 262144;
constexpr unsigned kBlock = 4096;

// Feeds `frames` of generate(i) (the same on both channels) through the engine and writes the
// DSD to a DSF file. The writer knows the 44.1 kHz family's DSD rates only; for the 48 kHz
// family the file is written at the matching one and its rate field is set afterwards (the
// bits do not change).
template <class Generate>
bool WriteDsf(CorvanaRemastering& e, const std::string& path, size_t frames, Generate generate)
{
    const unsigned out = e.GetOutputSampleRate();
    const unsigned writerRate = out % 44100 == 0 ? out : out / 48000 * 44100;
    CDsfFileWrite writer;
    if (writer.OpenFile(testsupport::widen(path), writerRate, 1, 2, 0) != 0)
        return false;
    const unsigned bytes = out / e.GetInputSampleRate() * kBlock / 8;
    std::vector<float> l(kBlock), r(kBlock);
    std::vector<uint8_t> dl(bytes), dr(bytes);
    for (size_t at = 0; at < frames; at += kBlock) {
        for (unsigned i = 0; i < kBlock; ++i)
            l[i] = r[i] = at + i < frames ? generate(at + i) : 0.0f;
        const float* in[2] = {l.data(), r.data()};
        uint8_t* o[2] = {dl.data(), dr.data()};
        e.ProcessDsdOutput(in, o);
        const uint8_t* w[2] = {dl.data(), dr.data()};
        if (writer.WriteAudioData(w, bytes * 8) != bytes * 8)
            return false;
    }
    writer.CloseFile();
    if (writerRate != out) {
        auto file = testsupport::readFile(path);
        if (file.size() < 60)
            return false;
        std::memcpy(&file[56], &out, 4);  // the fmt chunk's sampling frequency
        return testsupport::writeFile(path, file);
    }
    return true;
}

std::unique_ptr<CorvanaRemastering> Engine(unsigned in, unsigned out, bool remaster, int preset)
{
    auto e = std::make_unique<CorvanaRemastering>(kMax);
    e->SetPreset(preset);
    e->EnableRemastering(remaster);
    e->EnableInputLevel(remaster);
    e->EnableUserEQ(true);
    EXPECT_TRUE(e->SetSampleRates(in, out));
    EXPECT_TRUE(e->SetInputBufferLength(kBlock));
    return e;
}

}  // namespace

// Bypassed (what the library's bypass parameter sets): a -20 dBFS 1 kHz sine keeps its level
// and frequency at every host rate and every DSD rate. ffmpeg's full scale is 100 % modulation
// and ours 50 %, so the decoded tone lies 6.02 dB lower.
TEST(CorvanaRemasteringPeer, BypassKeepsLevelAndFrequencyAtEveryRate)
{
    testsupport::TempDir dir;
    std::vector<std::string> args{"tone"};
    std::vector<std::string> ids;
    for (unsigned in : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u, 352800u, 384000u}) {
        for (unsigned factor : {8u, 16u, 32u}) {
            const unsigned out = (in % 44100 == 0 ? 352800 : 384000) * factor;
            auto e = Engine(in, out, false, 0);
            const std::string path = dir.file("tone " + std::to_string(in) + "-" + std::to_string(out) + ".dsf");
            const double a = std::pow(10.0, -20.0 / 20.0);
            // About 0.3 s of tone, to the end of the last block: after the 0.1 s skipped, the level
            // and the frequency are read as closely from 0.2 s as from longer tones, and the
            // DSD512 rates cost the modulator and ffmpeg half as much.
            const size_t frames = (size_t(in) * 3 / 10 + kBlock - 1) / kBlock * kBlock;
            ASSERT_TRUE(WriteDsf(*e, path, frames,
                                 [&](size_t i) { return float(a * std::sin(2.0 * M_PI * 1000.0 * double(i) / in)); }));
            args.push_back(path);
            ids.push_back(std::to_string(in) + "->" + std::to_string(out));
        }
    }
    args.push_back("1000");
    args.push_back("0.1");
    const auto r = testsupport::runPythonScript("tests/common/corvana/remastering_measure.py", args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto kv = testsupport::parseKeyValues(r.output);
    double worstLevel = 0.0, worstFrequency = 0.0;
    for (size_t f = 0; f < ids.size(); ++f) {
        for (int ch = 0; ch < 2; ++ch) {
            const std::string suffix = std::to_string(f) + "_" + std::to_string(ch);
            ASSERT_TRUE(kv.count("level_db_" + suffix) && kv.count("freq_" + suffix)) << r.output;
            const double level = std::stod(kv.at("level_db_" + suffix)), frequency = std::stod(kv.at("freq_" + suffix));
            EXPECT_NEAR(level, -20.0 - 6.0206, 0.2) << ids[f];
            EXPECT_NEAR(frequency, 1000.0, 0.001) << ids[f];
            worstLevel = std::max(worstLevel, std::fabs(level + 20.0 + 6.0206));
            worstFrequency = std::max(worstFrequency, std::fabs(frequency - 1000.0));
        }
    }
    std::printf("largest deviations: level %.4f dB, frequency %.6f Hz\n", worstLevel, worstFrequency);
}

// Presets whose limiter is off: a -30 dBFS sweep comes out shaped as the numpy model of the
// preset's master equaliser and shelves with the user equaliser's defaults and the preset's
// input level, within 0.5 dB from 20 Hz to 20 kHz. The reverb is kept out (no response file),
// and the decoder's own response cancels against the same sweep through the bypassed chain.
TEST(CorvanaRemasteringPeer, PresetEqualisersFollowTheModel)
{
    testsupport::TempDir dir;
    CorvanaRemastering::SetImpulseResponseFolderForTesting(dir.path());
    CorvanaRemasteringPreset table;
    std::vector<int> presets;
    for (int i = 0; i < 102 && presets.size() < 3; ++i)
        if (!table.getPresetParameter(i)->enableLimiter && (i == 0 || table.getPresetParameter(i)->enableMasterEQ))
            presets.push_back(i);
    ASSERT_EQ(presets.size(), 3u);
    constexpr unsigned kIn = 44100;
    const size_t frames = kIn * 3;
    auto sweep = [&](size_t i) {
        // 10 Hz to 22 kHz, exponential, -30 dBFS.
        const double T = 3.0, f0 = 10.0, f1 = 22000.0, k = std::log(f1 / f0);
        const double t = double(i) / kIn;
        return float(std::pow(10.0, -1.5) * std::sin(2.0 * M_PI * f0 * T / k * (std::exp(t * k / T) - 1.0)));
    };
    const std::string off = dir.file("off.dsf");
    ASSERT_TRUE(WriteDsf(*Engine(kIn, 2822400, false, 0), off, frames, sweep));
    for (int p : presets) {
        SCOPED_TRACE(p);
        const auto* r = table.getPresetParameter(p);
        auto e = Engine(kIn, 2822400, true, p);
        const std::string on = dir.file("on " + std::to_string(p) + ".dsf");
        ASSERT_TRUE(WriteDsf(*e, on, frames, sweep));
        char line[160];
        std::string bands = "gain " + std::to_string(r->inputLevelGaindB) + "\n";
        auto add = [&](int type, int shelving, double fc, double q, double gain) {
            std::snprintf(line, sizeof line, "%d %d 352800 %.17g %.17g %.17g\n", type, shelving, fc, q, gain);
            bands += line;
        };
        if (r->enableMasterEQ) {
            for (int b = 0; b < 4; ++b)
                if (r->enablePeakingEQBand[b])
                    add(0, 0, r->peakingEQCutoffFreq[b], r->peakingEQQ[b], r->peakingEQGaindB[b]);
            for (int s = 0; s < 2; ++s) {
                if (r->enableLowShelvingEQ[s])
                    add(1, 0, r->lowShelvingEQCutoffFreq[s], 1, r->lowShelvingEQGaindB[s]);
                if (r->enableHighShelvingEQ[s])
                    add(1, 1, r->highShelvingEQCutoffFreq[s], 1, r->highShelvingEQGaindB[s]);
            }
        }
        add(0, 0, 5689, 2.78f, -4.93f);
        add(1, 0, 115, 1, 2.35f);
        add(1, 1, 2561, 1, 2.27f);
        ASSERT_TRUE(testsupport::writeFile(dir.file("bands.txt"), bands));
        const auto m = testsupport::runPythonScript("tests/common/corvana/remastering_measure.py",
                                                    {"response", on, off, "0.05", dir.file("bands.txt")});
        ASSERT_EQ(m.exitCode, 0) << m.output;
        const auto kv = testsupport::parseKeyValues(m.output);
        ASSERT_TRUE(kv.count("max_deviation_db") && kv.count("bands")) << m.output;
        std::printf("preset %d: %s", p, m.output.c_str());
        EXPECT_GE(std::stoi(kv.at("bands")), 100);
        EXPECT_LE(std::stod(kv.at("max_deviation_db")), 0.5);
    }
    CorvanaRemastering::SetImpulseResponseFolderForTesting("");
}

// The reverb preset with the loudest reverb: after a 0.5 s tone stops, energy above -90 dBFS
// lasts at least 0.5 s; the same preset without a response file falls silent at once.
TEST(CorvanaRemasteringPeer, ReverbTailOutlastsTheTone)
{
    testsupport::TempDir dir;
    const auto made = testsupport::run(testsupport::python() + " " +
                                       testsupport::shellQuote(std::string(thSourceDir) + "/scripts/make-impulse-response") +
                                       " " + testsupport::shellQuote(dir.file("libtonecraftG.bin")));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    CorvanaRemasteringPreset table;
    int loudest = -1;
    for (int i = 0; i < 102; ++i) {
        const auto* r = table.getPresetParameter(i);
        if (r->enableReverb && (loudest < 0 || r->reverbGaindB > table.getPresetParameter(loudest)->reverbGaindB))
            loudest = i;
    }
    ASSERT_GE(loudest, 0);
    constexpr unsigned kIn = 48000;
    auto toneThenSilence = [&](size_t i) {
        return i < kIn / 2 ? float(0.1 * std::sin(2.0 * M_PI * 1000.0 * double(i) / kIn)) : 0.0f;
    };
    std::string args;
    for (bool withResponse : {true, false}) {
        CorvanaRemastering::SetImpulseResponseFolderForTesting(withResponse ? dir.path() : dir.path() + "/none");
        auto e = Engine(kIn, 3072000, true, loudest);
        ASSERT_EQ(e->HasImpulseResponse(), withResponse);
        const std::string path = dir.file(withResponse ? "wet.dsf" : "dry.dsf");
        ASSERT_TRUE(WriteDsf(*e, path, kIn * 2, toneThenSilence));
        const auto m = testsupport::runPythonScript("tests/common/corvana/remastering_measure.py", {"tail", path, "0.5"});
        ASSERT_EQ(m.exitCode, 0) << m.output;
        const auto kv = testsupport::parseKeyValues(m.output);
        ASSERT_TRUE(kv.count("tail_s")) << m.output;
        std::printf("%s: %s", withResponse ? "with the response" : "without", m.output.c_str());
        if (withResponse)
            EXPECT_GE(std::stod(kv.at("tail_s")), 0.5);
        else
            EXPECT_LT(std::stod(kv.at("tail_s")), 0.1);
    }
    CorvanaRemastering::SetImpulseResponseFolderForTesting("");
}
