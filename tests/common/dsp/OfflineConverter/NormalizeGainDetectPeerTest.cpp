// The normalisation gain detection on real files: tones made by sox (and DSD modulated from
// them) are measured, exported through the PCM-output converter with the detected gain, and
// sox's `stats` and ffmpeg's `astats` read the export's peak; pink noise from sox, modulated
// to DSD, checks the DSD scan against a whole conversion; damaged files end cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileConverterPcmOutput.h"
#include "NormalizeGainDetect.h"
#include "NormalizeGainDetectDsdToPcm.h"
#include "NormalizeGainDetectPcm.h"
#include "Sdm5thCIFB.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_dsp_offline_converter_normalize_gain_detect_peer {

using namespace testsupport;

namespace {

constexpr uint32_t kDsd64 = 2822400;

std::unique_ptr<CAudioFileReadBase> Open(const std::string& path)
{
    return std::unique_ptr<CAudioFileReadBase>(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
}

// A PCM file resampled by sox to DSD64 floats and modulated by the suite into a DSF (PCM full
// scale is half of DSD's).
void MakeDsf(TempDir& dir, const std::string& source, const std::string& dsf)
{
    const std::string raw = dir.file("dsd.f32");
    runOrFail("sox -q " + shellQuote(source) + " -t raw -e float -b 32 -r 2822400 " + shellQuote(raw) + " rate");
    const std::vector<float> x = valuesLE<float>(readFile(raw));
    ASSERT_FALSE(x.empty());
    const size_t frames = x.size() / 2 / 8 * 8;
    std::vector<float> l(frames), r(frames);
    for (size_t i = 0; i < frames; ++i) {
        l[i] = 0.5f * x[2 * i];
        r[i] = 0.5f * x[2 * i + 1];
    }
    CSdm5thCIFB sdm(2);
    sdm.EnableDither(false);
    std::vector<uint8_t> lb(frames / 8), rb(frames / 8);
    const float* in[2] = {l.data(), r.data()};
    uint8_t* bits[2] = {lb.data(), rb.data()};
    sdm.Process(in, bits, int(frames));
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(dsf), "DSF", kDsd64, 1, 2, 0));
    ASSERT_NE(writer, nullptr);
    const uint8_t* out[2] = {lb.data(), rb.data()};
    EXPECT_EQ(writer->WriteAudioData(out, uint32_t(frames)), uint32_t(frames));
    writer->CloseFile();
    ASSERT_FALSE(writer->HasWriteError());
}

// The detected gain for the song at the export rate.
float Detect(const std::string& song, uint32_t rate)
{
    auto reader = Open(song);
    EXPECT_NE(reader, nullptr) << song;
    if (reader == nullptr)
        return NAN;
    CNormalizeGainDetect detect;
    EXPECT_TRUE(detect.SetInputFile(reader.get(), rate));
    return detect.StartDetection();
}

// The song exported as WAV 24-bit at the rate with the gain, as an export session does.
void Export(const std::string& song, const std::string& out, uint32_t rate, float gaindB)
{
    auto reader = Open(song);
    ASSERT_NE(reader, nullptr);
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(out), "WAV", rate, 24, reader->GetNumChannels(), 0));
    ASSERT_NE(writer, nullptr);
    CAudioFileConverterPcmOutput converter(2);
    converter.GetDynamicControlParamsPtr()->SetGaindB(gaindB);
    ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
    converter.Process();
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    writer->CloseFile();
    ASSERT_FALSE(writer->HasWriteError());
}

// The number after `key` on the first line that holds it, NaN when none.
double NumberAfter(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return NAN;
    return std::strtod(text.c_str() + at + key.size() + text.substr(at + key.size()).find_first_of("-0123456789"),
                       nullptr);
}

double SoxPeakdB(const std::string& path)
{
    const auto r = run("sox " + shellQuote(path) + " -n stats 2>&1");
    return NumberAfter(r.output, "Pk lev dB");
}

double FfmpegPeakdB(const std::string& path)
{
    const auto r = run("ffmpeg -hide_banner -nostdin -i " + shellQuote(path) +
                       " -af astats=measure_perchannel=none -f null - 2>&1");
    return NumberAfter(r.output, "Peak level dB:");
}

}  // namespace

// Tones at 44.1 and 96 kHz, 16 and 24 bits, peaking near -6 dBFS, and DSD64 songs modulated
// from them, exported at 44.1, 48 and 88.2 kHz with the detected gain: both peers read the
// export's peak at -0.25 dBFS.
TEST(NormalizeGainDetectPeer, ExportsPeakAtMinusQuarterDecibel)
{
    TempDir dir;
    struct Song {
        std::string name;
        uint32_t rate;
        int bits;
        bool dsd;
    } songs[] = {{"tön 44k16", 44100, 16, false}, {"tön 96k24", 96000, 24, false}, {"tön 44k16 dsd", 44100, 16, true}};
    for (const Song& s : songs) {
        const std::string pcm = dir.file(s.name + ".wav");
        runOrFail("sox -q -n -r " + std::to_string(s.rate) + " -b " + std::to_string(s.bits) + " -c 2 " +
                  shellQuote(pcm) + " synth 1.5 sine 997 vol 0.5");
        std::string song = pcm;
        if (s.dsd) {
            song = dir.file(s.name + ".dsf");
            MakeDsf(dir, pcm, song);
        }
        for (uint32_t rate : {44100u, 48000u, 88200u}) {
            SCOPED_TRACE(s.name + " at " + std::to_string(rate));
            const float gain = Detect(song, rate);
            ASSERT_TRUE(std::isfinite(gain));
            EXPECT_NEAR(gain, 6.02 - 0.25, 0.3);
            const std::string out = dir.file(s.name + " " + std::to_string(rate) + ".wav");
            Export(song, out, rate, gain);
            const double sox = SoxPeakdB(out), ffmpeg = FfmpegPeakdB(out);
            std::printf("%s -> %u Hz: gain %.4f dB, sox peak %.2f dBFS, ffmpeg peak %.4f dBFS\n", s.name.c_str(),
                        rate, gain, sox, ffmpeg);
            const double tolerance = s.dsd ? 0.05 : 0.01;
            // sox prints two decimals: its reading may lie half a step further off.
            EXPECT_NEAR(sox, -0.25, tolerance + 0.005);
            EXPECT_NEAR(ffmpeg, -0.25, tolerance);
        }
    }
}

// Pink noise by sox (repeatable), modulated to DSD64: the scan's gain is that of a whole exact
// conversion.
TEST(NormalizeGainDetectPeer, DsdScanAgreesWithWholeConversionOnPinkNoise)
{
    TempDir dir;
    const std::string pink = dir.file("pink.wav"), dsf = dir.file("pink.dsf");
    runOrFail("sox -q -R -n -r 88200 -b 32 -e float -c 2 " + shellQuote(pink) + " synth 2 pinknoise vol 0.4");
    MakeDsf(dir, pink, dsf);
    for (int dcCut : {0, 1}) {
        auto a = Open(dsf), b = Open(dsf);
        ASSERT_TRUE(a && b);
        CNormalizeGainDetectDsdToPcm scan;
        CNormalizeGainDetectPcm whole;
        ASSERT_TRUE(scan.SetInputFile(a.get(), 88200));
        ASSERT_TRUE(whole.SetInputFile(b.get(), 88200));
        scan.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(dcCut);
        whole.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(dcCut);
        const float quick = scan.Process(), exact = whole.Process();
        std::printf("pink noise, DC cut %d: scan %.4f dB (%lld of %lld samples converted), whole %.4f dB\n", dcCut,
                    quick, (long long)scan.GetConvertedSamples(), (long long)a->GetNumSamples(), exact);
        EXPECT_NEAR(quick, exact, 0.05);
        // Without a reshaping filter the scan converts a small part of the song; with the DC cut
        // it converts the whole.
        if (dcCut == 0) {
            EXPECT_LT(scan.GetConvertedSamples(), a->GetNumSamples() / 10);
        } else {
            EXPECT_EQ(scan.GetConvertedSamples(), a->GetNumSamples());
        }
    }
}

// Truncated and unreadable files: a finite gain and a clean return.
TEST(NormalizeGainDetectPeer, DamagedFilesEndCleanly)
{
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), dsf = dir.file("tone.dsf");
    runOrFail("sox -q -n -r 96000 -b 24 -c 2 " + shellQuote(wav) + " synth 0.5 sine 997 vol 0.5");
    MakeDsf(dir, wav, dsf);
    for (const std::string& path : {wav, dsf}) {
        std::vector<uint8_t> bytes = readFile(path);
        for (size_t keep : {bytes.size() / 2, size_t(200)}) {
            const std::string cut = dir.file("cut " + std::to_string(keep) + path.substr(path.size() - 4));
            ASSERT_TRUE(writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep))));
            auto reader = Open(cut);
            if (reader == nullptr)
                continue;  // refused at opening: nothing to measure
            for (uint32_t rate : {44100u, 96000u}) {
                CNormalizeGainDetect detect;
                detect.SetInputFile(reader.get(), rate);
                const float gain = detect.StartDetection();
                EXPECT_TRUE(std::isfinite(gain)) << cut << " " << rate;
            }
        }
    }
}

}  // namespace th_test_dsp_offline_converter_normalize_gain_detect_peer
