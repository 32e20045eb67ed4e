// ReplayGain of sox-made songs beside metaflac --add-replay-gain and ffmpeg's replaygain
// filter. At 44.1 and 48 kHz all three use the same loudness filter and must agree; at the
// higher rates the peers filter differently, so the differences are only printed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "HighcrestFileUtil.h"
#include "file/AudioFileReadBase.h"
#include "ReplayGainSupport.h"
#include "Sdm5thCIFB.h"
#include "support/SignalSupport.h"
#include "support/TestSupport.h"

namespace {

using testsupport::run;
using testsupport::shellQuote;

struct Gains {
    std::vector<float> titleGains, titlePeaks;
    float albumGain = 0.0f, albumPeak = 0.0f;
};

// The sox effects of each song (after "synth"). The songs last 30 s at the rates compared, so
// that the 95th percentile rests on enough windows for two-decimal agreement on noise, and
// 8 s at the others.
struct Material {
    std::string name, synth;
    int channels;
};
const Material kMaterial[] = {
    {"pink", "pinknoise vol 0.5", 2},
    {"brown", "brownnoise vol 0.5", 2},
    {"multitone", "sine 200 synth %d sine mix 1000 synth %d sine mix 5000 vol 0.3", 2},
    {"quiet", "pinknoise vol 0.02", 2},
    {"loud", "whitenoise vol 0.9", 2},
    {"pink-mono", "pinknoise vol 0.4", 1},
    {"multitone-mono", "sine 300 synth %d sine mix 3000 vol 0.4", 1},
};

Gains Ours(const std::vector<std::string>& paths)
{
    std::vector<std::unique_ptr<CAudioFileReadBase>> readers;
    std::vector<CAudioPlayerInput*> songs;
    for (const auto& path : paths) {
        readers.emplace_back(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(path), true));
        EXPECT_NE(readers.back(), nullptr) << path;
        songs.push_back(readers.back().get());
    }
    ReplayGainAnalyzer analyzer(0);
    rgtest::RecordingListener listener;
    analyzer.AddListener(&listener);
    rgtest::Analyze(analyzer, songs);
    Gains g;
    for (const auto& t : listener.titles) {
        g.titleGains.push_back(t.gain);
        g.titlePeaks.push_back(t.peak);
    }
    g.albumGain = listener.albumGain;
    g.albumPeak = listener.albumPeak;
    return g;
}

float Tag(const std::string& path, const std::string& name)
{
    const auto r = run("metaflac --show-tag=" + name + " " + shellQuote(path));
    const auto at = r.output.find('=');
    return at == std::string::npos ? NAN : std::stof(r.output.substr(at + 1));
}

Gains Metaflac(const std::vector<std::string>& paths, const std::string& copyFolder)
{
    std::string list;
    std::vector<std::string> copies;
    for (const auto& path : paths) {
        copies.push_back(copyFolder + "/" + path.substr(path.rfind('/') + 1));
        testsupport::runOrFail("cp " + shellQuote(path) + " " + shellQuote(copies.back()));
        list += " " + shellQuote(copies.back());
    }
    const auto r = run("metaflac --add-replay-gain" + list);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Gains g;
    for (const auto& copy : copies) {
        g.titleGains.push_back(Tag(copy, "REPLAYGAIN_TRACK_GAIN"));
        g.titlePeaks.push_back(Tag(copy, "REPLAYGAIN_TRACK_PEAK"));
    }
    g.albumGain = Tag(copies[0], "REPLAYGAIN_ALBUM_GAIN");
    g.albumPeak = Tag(copies[0], "REPLAYGAIN_ALBUM_PEAK");
    return g;
}

// ffmpeg's track gain and peak of the inputs played one after another. The filter takes only
// stereo: a mono input becomes two equal channels (ffmpeg's own upmix would lower it 3 dB).
std::pair<float, float> FfmpegOf(const std::vector<std::string>& paths, int channels)
{
    std::string inputs, upmix, pads;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string n = std::to_string(i);
        inputs += " -i " + shellQuote(paths[i]);
        if (channels == 1) {
            upmix += "[" + n + ":a]pan=stereo|c0=c0|c1=c0[m" + n + "];";
            pads += "[m" + n + "]";
        } else {
            pads += "[" + n + ":a]";
        }
    }
    const std::string filter = upmix + pads + "concat=n=" + std::to_string(paths.size()) + ":v=0:a=1,replaygain";
    const auto r = run("ffmpeg -hide_banner -nostats -nostdin" + inputs + " -filter_complex " + shellQuote(filter) +
                       " -f null - 2>&1");
    // The last report: ffmpeg may set the graph up (and report it empty) before it runs.
    const auto last = [&](const std::regex& pattern) {
        std::string value;
        for (std::sregex_iterator it(r.output.begin(), r.output.end(), pattern), end; it != end; ++it)
            value = (*it)[1].str();
        return value;
    };
    const std::string gain = last(std::regex("track_gain = ([-+0-9.]+) dB"));
    const std::string peak = last(std::regex("track_peak = ([0-9.]+)"));
    EXPECT_FALSE(gain.empty() || peak.empty()) << r.output;
    return gain.empty() || peak.empty() ? std::pair{NAN, NAN} : std::pair{std::stof(gain), std::stof(peak)};
}

Gains Ffmpeg(const std::vector<std::string>& paths, int channels)
{
    Gains g;
    for (const auto& path : paths) {
        const auto [gain, peak] = FfmpegOf({path}, channels);
        g.titleGains.push_back(gain);
        g.titlePeaks.push_back(peak);
    }
    std::tie(g.albumGain, g.albumPeak) = FfmpegOf(paths, channels);
    return g;
}

class ReplayGainPeer : public testing::TestWithParam<unsigned> {};

TEST_P(ReplayGainPeer, AgainstMetaflacAndFfmpeg)
{
    for (const char* program : {"sox", "metaflac", "ffmpeg"})
        if (!testsupport::haveProgram(program))
            GTEST_SKIP() << program << " is missing";
    const unsigned rate = GetParam();
    const bool compared = rate <= 48000;
    testsupport::TempDir dir;
    std::vector<std::string> albums[2];  // mono, stereo: metaflac wants one channel count per album
    for (const auto& m : kMaterial) {
        const int seconds = compared ? 30 : 8;
        char synth[200];
        std::snprintf(synth, sizeof synth, m.synth.c_str(), seconds, seconds);
        const std::string path = dir.file(m.name + ".flac");
        testsupport::runOrFail("sox -R -n -r " + std::to_string(rate) + " -b 24 -c " + std::to_string(m.channels) +
                               " " + shellQuote(path) + " synth " + std::to_string(seconds) + " " + synth);
        albums[m.channels - 1].push_back(path);
    }
    testsupport::runOrFail("mkdir " + shellQuote(dir.file("copies")));
    for (int channels = 1; channels <= 2; ++channels) {
        const auto& album = albums[channels - 1];
        const Gains ours = Ours(album), flac = Metaflac(album, dir.file("copies")), ff = Ffmpeg(album, channels);
        ASSERT_EQ(ours.titleGains.size(), album.size());
        for (size_t i = 0; i <= album.size(); ++i) {
            const bool isAlbum = i == album.size();
            const std::string what = isAlbum ? "album" : album[i].substr(album[i].rfind('/') + 1);
            const float gain = isAlbum ? ours.albumGain : ours.titleGains[i];
            const float peak = isAlbum ? ours.albumPeak : ours.titlePeaks[i];
            const float flacGain = isAlbum ? flac.albumGain : flac.titleGains[i];
            const float flacPeak = isAlbum ? flac.albumPeak : flac.titlePeaks[i];
            const float ffGain = isAlbum ? ff.albumGain : ff.titleGains[i];
            const float ffPeak = isAlbum ? ff.albumPeak : ff.titlePeaks[i];
            std::printf("%6u Hz %-20s ours %+7.3f dB  metaflac %+6.2f (%+.3f)  ffmpeg %+6.2f (%+.3f)  peak %.6f\n",
                        rate, what.c_str(), gain, flacGain, gain - flacGain, ffGain, gain - ffGain, peak);
            EXPECT_NEAR(peak, flacPeak, 1e-4) << what;
            EXPECT_NEAR(peak, ffPeak, 1e-4) << what;
            if (compared) {
                // The peers print two decimals: their rounding adds up to 0.005 dB.
                EXPECT_NEAR(gain, flacGain, 0.03) << what;
                EXPECT_NEAR(gain, ffGain, 0.05) << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReplayGainPeer, testing::Values(44100u, 48000u, 88200u, 96000u, 176400u, 192000u),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace

namespace {

// A channel of floats at a rate, as sox writes it raw.
std::vector<float> RawFloats(const std::string& path)
{
    const auto bytes = testsupport::readFile(path);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// The DSD stream of a signal at the DSD rate: the modulator's bits, one float (+1 or -1) each;
// the modulator's full scale is half the PCM one, which the analysis restores (+6 dB).
std::vector<float> Modulated(const std::vector<float>& pcm)
{
    std::vector<float> half(pcm.size() / 8 * 8);
    for (size_t i = 0; i < half.size(); ++i)
        half[i] = 0.5f * pcm[i];
    CSdm5thCIFB sdm(1);
    sdm.EnableDither(false);
    std::vector<uint8_t> bits(half.size() / 8);
    const float* in[1] = {half.data()};
    uint8_t* out[1] = {bits.data()};
    sdm.Process(in, out, int(half.size()));
    return testsupport::bitsAsFloats(bits);
}

}  // namespace

// One pink-noise piece at 44.1 and 352.8 kHz and modulated to DSD64 and DSD256: every version
// is analysed at a rate with its own loudness-filter row (352.8 kHz and DSD256's 352.8 kHz
// decimation at 176.4 kHz), so all get the gain metaflac gives the 44.1 kHz file.
TEST(ReplayGainPeerRates, OnePieceGetsOneGainAtEveryRateAndAsDsd)
{
    for (const char* program : {"sox", "metaflac"})
        if (!testsupport::haveProgram(program))
            GTEST_SKIP() << program << " is missing";
    testsupport::TempDir dir;
    const std::string high = dir.file("pink 352k.wav"), low = dir.file("pink 44k.flac");
    testsupport::runOrFail("sox -R -n -r 352800 -b 24 -c 1 " + shellQuote(high) +
                           " synth 2 pinknoise vol 0.3 sinc -20k");
    testsupport::runOrFail("sox -R " + shellQuote(high) + " -r 44100 -b 24 " + shellQuote(low) + " rate -v");
    std::vector<std::vector<float>> dsd;
    for (unsigned rate : {2822400u, 11289600u}) {
        const std::string raw = dir.file("pink " + std::to_string(rate) + ".f32");
        testsupport::runOrFail("sox -R " + shellQuote(high) + " -r " + std::to_string(rate) +
                               " -e floating-point -b 32 -t raw " + shellQuote(raw) + " rate -v");
        dsd.push_back(Modulated(RawFloats(raw)));
        ::unlink(raw.c_str());
    }
    std::vector<std::unique_ptr<CAudioFileReadBase>> files;
    for (const auto& path : {low, high})
        files.emplace_back(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(path), true));
    ASSERT_TRUE(files[0] && files[1]);
    rgtest::MemorySong dsd64(2822400, {dsd[0]}, 1), dsd256(11289600, {dsd[1]}, 1);
    ReplayGainAnalyzer analyzer(0);
    rgtest::RecordingListener listener;
    analyzer.AddListener(&listener);
    rgtest::Analyze(analyzer, {files[0].get(), files[1].get(), &dsd64, &dsd256});
    ASSERT_EQ(listener.titles.size(), 4u);
    testsupport::runOrFail("mkdir " + shellQuote(dir.file("copies")));
    const float flac = Metaflac({low}, dir.file("copies")).titleGains[0];
    const char* names[] = {"44.1 kHz", "352.8 kHz", "DSD64", "DSD256"};
    for (size_t i = 0; i < 4; ++i) {
        std::printf("%-9s track gain %+.3f dB (metaflac on 44.1 kHz %+.2f)\n", names[i], listener.titles[i].gain, flac);
        // metaflac prints two decimals.
        EXPECT_NEAR(listener.titles[i].gain, flac, 0.1 + 0.005) << names[i];
        EXPECT_NEAR(listener.titles[i].gain, listener.titles[0].gain, 0.1) << names[i];
    }
}
