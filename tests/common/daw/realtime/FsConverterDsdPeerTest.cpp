// The real-time DSD converters on real DSF files beside the outside peers: sox makes a 1 kHz
// tone at -6.02 dBFS, the DSD-output converter writes it as DSF at DSD64 and DSD128, ffmpeg
// decodes the same files, and numpy measures the tone in both (converter_output_check.py);
// numpy also measures the direct converter's low-pass on random bits (dsd_filter_response.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AudioFileConverterDsdOutput.h"
#include "FsConverterDsdDecimation.h"
#include "FsConverterDsdDirect.h"
#include "FsConverterDsdInterpolation.h"
#include "FsConverterDsdInterpolationRev2.h"
#include "common/dsp/OfflineConverter/ConverterPeerSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"

using namespace testsupport;
using namespace converter_peer;

namespace {

using Bits = std::vector<std::vector<uint8_t>>;
using Floats = std::vector<std::vector<float>>;

constexpr double kSeconds = 0.4;

// The tone written as DSF at the rate by the DSD-output converter.
void WriteDsf(const std::string& wav, const std::string& dsf, uint32_t rate)
{
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(wav), false));
    ASSERT_NE(reader, nullptr);
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(dsf), "DSF", rate, 1, reader->GetNumChannels(), 0));
    ASSERT_NE(writer, nullptr);
    CAudioFileConverterDsdOutput converter(2);
    ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
    converter.Process();
    writer->CloseFile();
    ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
}

// The DSF's packed bits per channel, first sample in the most significant bit.
Bits ReadDsf(const std::string& path)
{
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
    EXPECT_NE(reader, nullptr);
    Bits bits(2);
    if (reader == nullptr)
        return bits;
    std::vector<uint8_t> a(4096), b(4096);
    uint8_t* ch[2] = {a.data(), b.data()};
    for (;;) {
        const uint32_t got = reader->ReadAudioData(ch, 4096 * 8, 0) / 8;
        if (got == 0)
            break;
        bits[0].insert(bits[0].end(), a.begin(), a.begin() + got);
        bits[1].insert(bits[1].end(), b.begin(), b.begin() + got);
    }
    return bits;
}

// Runs the converter over the bits in the player's block size (4096 output samples).
Floats Convert(CFsConverterDsdBase& conv, Bits bits)
{
    Floats out(2);
    std::vector<float> a(4096), b(4096);
    float* op[2] = {a.data(), b.data()};
    size_t at = 0;
    while (at < bits[0].size()) {
        const size_t bytes = std::min<size_t>(conv.GetRequiredInputSamples(4096) / 8, bits[0].size() - at);
        uint8_t* ip[2] = {bits[0].data() + at, bits[1].data() + at};
        const uint32_t made = conv.Process(ip, op, uint32_t(bytes * 8));
        out[0].insert(out[0].end(), a.begin(), a.begin() + made);
        out[1].insert(out[1].end(), b.begin(), b.begin() + made);
        at += bytes;
    }
    return out;
}

struct Path {
    std::string name;
    uint32_t songRate;
    double factor;  // device rate / song rate
    std::function<std::unique_ptr<CFsConverterDsdBase>()> make;
};

}  // namespace

TEST(FsConverterDsdPeer, ToneLevelMatchesFfmpegDecodeOfTheSameFile)
{
    TempDir dir;
    const std::string wav = dir.file("töne.wav");
    MakeTone(dir, wav, kSeconds);
    const std::vector<Path> paths = {
        {"direct", 2822400, 1.0,
         [] {
             auto c = std::make_unique<CFsConverterDsdDirect>(2, false);
             c->OnGainChanged(0.5f);
             return c;
         }},
        {"x2", 2822400, 2.0, [] { return std::make_unique<CFsConverterDsdInterpolationRev2>(2, false); }},
        {"x2hq", 2822400, 2.0, [] { return std::make_unique<CFsConverterDsdInterpolation>(2, true); }},
        {"x4", 2822400, 4.0,
         [] {
             auto c = std::make_unique<CFsConverterDsdInterpolationRev2>(2, false);
             c->SetInterpolationRate(4);
             return c;
         }},
        {"direct", 5644800, 1.0,
         [] {
             auto c = std::make_unique<CFsConverterDsdDirect>(2, true);
             c->OnGainChanged(0.5f);
             return c;
         }},
        {"x2", 5644800, 2.0, [] { return std::make_unique<CFsConverterDsdInterpolationRev2>(2, false); }},
        {"half", 5644800, 0.5, [] { return std::make_unique<CFsConverterDsdDecimation>(2, false); }},
        {"halfhq", 5644800, 0.5, [] { return std::make_unique<CFsConverterDsdDecimation>(2, true); }},
    };
    Measurement m(dir, 1000.0);
    // The tone from 0.1 s to 0.3 s: clear of the converters' fade-in and of the stream's end.
    auto add = [&](const std::string& id, const std::string& raw, double rate) {
        const long frames = long(readFile(raw).size() / 8);
        m.Add(id, raw, rate, 2, long(rate * 0.1), frames - long(rate * 0.3));
    };
    for (uint32_t rate : {2822400u, 5644800u}) {
        const std::string dsf = dir.file("töne " + std::to_string(rate) + ".dsf");
        WriteDsf(wav, dsf, rate);
        add("ffmpeg" + std::to_string(rate), m.Decode(dsf), rate / 8.0);  // ffmpeg decodes at an eighth
        const Bits bits = ReadDsf(dsf);
        ASSERT_GE(bits[0].size(), size_t(rate * kSeconds / 8));
        for (const Path& p : paths)
            if (p.songRate == rate) {
                auto conv = p.make();
                add(p.name + std::to_string(rate), m.Keep(Convert(*conv, bits)), rate * p.factor);
            }
    }
    auto results = m.Run();
    for (const Path& p : paths) {
        const std::string id = p.name + std::to_string(p.songRate);
        const double ours = results[id].level, peer = results["ffmpeg" + std::to_string(p.songRate)].level;
        std::printf("%-14s tone %.3f dB, ffmpeg %.3f dB\n", id.c_str(), ours, peer);
        EXPECT_NEAR(ours, peer, 0.1) << id;
        EXPECT_NEAR(peer, -12.04, 0.2);  // -6.02 dBFS, and the 6.02 dB from PCM to DSD
    }
}

// Random bits through the direct converter's low-pass: 6 dB down at its design cut-off scaled by
// the rate it runs at.
TEST(FsConverterDsdPeer, DirectLowPassIsSixDbDownAtItsScaledCutOff)
{
    TempDir dir;
    for (bool hq : {false, true}) {
        const int cutoff = hq ? 68000 : 68900;
        for (uint32_t rate : {2822400u, 5644800u}) {
            CFsConverterDsdDirect conv(1, hq);
            conv.OnGainChanged(1.0f);
            std::mt19937 rng(rate + hq);
            Bits bits(1, std::vector<uint8_t>(1 << 17));
            for (auto& b : bits[0])
                b = uint8_t(rng());
            std::vector<float> in(bits[0].size() * 8);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = (bits[0][i / 8] >> (7 - i % 8)) & 1 ? 1.0f : -1.0f;
            std::vector<float> out = Convert(conv, {bits[0], bits[0]})[0];
            ASSERT_EQ(out.size(), in.size());
            const std::string x = dir.file("in.f32"), y = dir.file("out.f32");
            ASSERT_TRUE(writeFile(x, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(in.data()),
                                                          reinterpret_cast<uint8_t*>(in.data() + in.size()))));
            ASSERT_TRUE(writeFile(y, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(out.data()),
                                                          reinterpret_cast<uint8_t*>(out.data() + out.size()))));
            const auto r = runPythonScript("tests/common/daw/realtime/dsd_filter_response.py",
                                           {x, y, std::to_string(rate)});
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const double minus6 = std::strtod(r.output.c_str(), nullptr);
            const double expected = cutoff * double(rate) / 2822400.0;
            std::printf("%s at %u Hz: -6 dB at %.0f Hz (design %.0f Hz)\n", hq ? "high quality" : "normal", rate,
                        minus6, expected);
            EXPECT_NEAR(minus6, expected, expected * 0.05);
        }
    }
}
