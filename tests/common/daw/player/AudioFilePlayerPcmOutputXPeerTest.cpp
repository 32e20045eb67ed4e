// The PCM-output player against the outside peers: tones made by sox (and a DSD64 file of our
// own modulator) played on 44.1 and 48 kHz devices, the device's IO thread simulated by a
// thread of the test calling Process block by block. numpy measures frequency, level and
// THD+N; sox's own rate conversion ("rate -v") is measured alike beside ours.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "AudioFilePlayerPcmOutputX.h"
#include "PlayerTestInputs.h"
#include "Sdm5thCIFB.h"
#include "file/AudioFileReadBase.h"
#include "file/DsfFileWrite.h"
#include "file/HighcrestFileUtil.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"
#include "util/PcmUtil.h"

using namespace testsupport;

namespace {

// Length of the two sox tones and the DSF. The tone test asks for at least 2.5 s of output, so
// half a second may be missing at the song's end.
constexpr double kSongSeconds = 3.0;

// The whole song played on a device at `deviceRate`: channel 0 and 1, interleaved.
std::vector<float> PlayFile(const std::string& path, float deviceRate, bool highQuality)
{
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), true));
    EXPECT_NE(reader, nullptr) << path;
    if (!reader)
        return {};
    // The player works on the reader's bare pointer. Being declared after the reader, it is
    // destroyed before it, also on an early return.
    CAudioFilePlayerPcmOutputX player(2);
    player.SetHighQualityMode(highQuality);
    player.SetOutputSampleRate(deviceRate);
    EXPECT_TRUE(player.SetPlayerInput(reader.get()));
    player.Play();
    // A block asked for while the player still buffers delivers 0 frames, so waiting here spares
    // the IO loop from spinning.
    EXPECT_TRUE(playertest::WaitFor([&] { return !player.IsBuffering(); }));
    // Frames wanted at the device rate: 3 s at 44100 Hz are 132300 frames, or 264600 interleaved
    // floats.
    const auto total = size_t(reader->GetTotalTimeSecond() * deviceRate);
    std::vector<float> out;
    out.reserve(total * 2);
    // Only this thread touches `out` until join returns, so the vector needs no lock.
    std::thread io([&] {
        float left[512], right[512];
        float* block[2] = {left, right};
        while (out.size() < total * 2) {
            const uint32_t n = player.Process(nullptr, block, 512);
            // Zero frames alone may mean the ring is refilling. Only together with state 0 is the
            // song over, and this exit also ends the loop when the song gives fewer frames than
            // `total`.
            if (n == 0 && player.GetState() == 0)
                break;
            for (uint32_t i = 0; i < n; ++i) {
                out.push_back(left[i]);
                out.push_back(right[i]);
            }
        }
    });
    io.join();
    EXPECT_TRUE(player.EjectInputFile());
    return out;
}

std::string KeepFloats(TempDir& dir, const std::string& name, const std::vector<float>& v)
{
    const auto* p = reinterpret_cast<const uint8_t*>(v.data());
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeFile(path, std::vector<uint8_t>(p, p + v.size() * 4)));
    return path;
}

// A field left at NAN fails each EXPECT_NEAR and EXPECT_GE, since comparisons with NaN are false,
// so a missing measurement cannot pass.
struct Measured {
    double frequency = NAN, level = NAN, thdn = NAN;
};

// One numpy run over every recording: ID -> measurement.
std::map<std::string, Measured> Measure(TempDir& dir, const std::string& manifest)
{
    const std::string path = dir.file("manifest");
    EXPECT_TRUE(writeFile(path, manifest));
    const auto r = runPythonScript("tests/common/daw/player/player_peer.py", {path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, Measured> out;
    std::istringstream lines(r.output);
    std::string id;
    Measured m;
    // Rows are four fields split by white space. Reading ends at the first row that does not
    // parse, so stray script output shortens the map, and callers must check an ID before using
    // at().
    while (lines >> id >> m.frequency >> m.level >> m.thdn)
        out[id] = m;
    return out;
}

// A DSD64 stereo DSF of a 1 kHz sine at half the modulator's range.
void MakeDsd64(const std::string& path)
{
    // The modulator packs eight one-bit samples into a byte, so a block of 4096 samples is 512
    // bytes per channel.
    constexpr uint32_t rate = 2822400, block = 4096;
    CSdm5thCIFB sdm(2);
    CDsfFileWrite writer;
    ASSERT_EQ(writer.OpenFile(widen(path), rate, 1, 2, 0), 0);
    std::vector<float> l(block), r(block);
    std::vector<uint8_t> bl(block / 8), br(block / 8);
    const float* in[2] = {l.data(), r.data()};
    uint8_t* out[2] = {bl.data(), br.data()};
    const uint8_t* written[2] = {bl.data(), br.data()};
    const auto total = uint64_t(rate * kSongSeconds);
    // Only whole blocks are written: 8467200 samples need 2068 blocks, which makes the file 3328
    // samples (about 1.2 ms) longer than kSongSeconds. The sine's phase is taken from pos + i, so
    // it runs on across block borders.
    for (uint64_t pos = 0; pos < total; pos += block) {
        for (uint32_t i = 0; i < block; ++i)
            l[i] = r[i] = float(0.5 * std::sin(2.0 * playertest::kPi * 1000.0 * double(pos + i) / rate));
        ASSERT_EQ(sdm.Process(in, out, int(block)), int(block));
        ASSERT_EQ(writer.WriteAudioData(written, block), block);
    }
    writer.CloseFile();
    ASSERT_FALSE(writer.HasWriteError());
}

}  // namespace

TEST(AudioFilePlayerPcmOutputXPeer, TonesKeepFrequencyLevelAndPurity)
{
    TempDir dir;
    const std::string wav44 = dir.file("tone 44k.wav"), wav96 = dir.file("tone 96k.wav"), dsf = dir.file("tone.dsf");
    for (auto [path, rate] : {std::pair{wav44, 44100}, std::pair{wav96, 96000}})
        runOrFail("sox -q -n -r " + std::to_string(rate) + " -b 24 -c 2 " + shellQuote(path) + " synth " +
                  std::to_string(kSongSeconds) + " sine 1000 vol 0.5");
    MakeDsd64(dsf);

    std::ostringstream manifest;
    auto add = [&](const std::string& id, const std::string& raw, double rate, int channels) {
        // Spaces divide the fields. The WAV names contain spaces, but only the .f32 names, which
        // have none, are entered here.
        manifest << id << ' ' << raw << ' ' << rate << ' ' << channels << " 0.5 2.0\n";
    };
    // The sources as ffmpeg decodes them (the DSD at its 352.8 kHz decode rate).
    for (auto [id, path, rate] : {std::tuple{"src44", wav44, 44100}, std::tuple{"src96", wav96, 96000},
                                  std::tuple{"srcdsd", dsf, 352800}}) {
        // ffmpeg turns each DSD byte into one sample, hence 2822400 / 8 = 352800 in the table
        // above.
        const PeerDecode d = ffmpegDecodeRaw(path, "f32le");
        ASSERT_TRUE(d.ok) << d.output;
        const std::string raw = dir.file(std::string(id) + ".f32");
        ASSERT_TRUE(writeFile(raw, d.bytes));
        add(id, raw, rate, 2);
    }

    struct Case {
        std::string id, path, source;
        float device;
        bool hq;
    };
    // The DSD song has no high-quality case, because above 192 kHz the player takes the Rev2
    // converter whatever the mode.
    const std::vector<Case> cases = {
        {"44on48hq", wav44, "src44", 48000, true},  {"44on48rev2", wav44, "src44", 48000, false},
        {"96on44hq", wav96, "src96", 44100, true},  {"96on44rev2", wav96, "src96", 44100, false},
        {"96on48hq", wav96, "src96", 48000, true},  {"96on48rev2", wav96, "src96", 48000, false},
        {"dsdon44", dsf, "srcdsd", 44100, false},   {"dsdon48", dsf, "srcdsd", 48000, false},
    };
    for (const Case& c : cases) {
        const std::vector<float> out = PlayFile(c.path, c.device, c.hq);
        // Guards the measurement against a song cut short: at 44100 Hz at least 220500 of the
        // 264600 floats must have arrived.
        ASSERT_GE(out.size(), size_t(2 * 2.5 * c.device)) << c.id;
        add(c.id, KeepFloats(dir, c.id + ".f32", out), c.device, 2);
        if (c.source != "srcdsd") {
            // sox's very-high-quality conversion of the same song, measured alike.
            const std::string ref = dir.file(c.id + ".sox.f32");
            runOrFail("sox -q " + shellQuote(c.path) + " -t f32 " + shellQuote(ref) + " rate -v " +
                      std::to_string(int(c.device)));
            add(c.id + "-sox", ref, c.device, 2);
        }
    }

    const auto m = Measure(dir, manifest.str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Both IDs must be there before at() is called below, which would throw on a missing one.
        ASSERT_TRUE(m.count(c.id) && m.count(c.source));
        const Measured& ours = m.at(c.id);
        const Measured& source = m.at(c.source);
        // 0.01 Hz is 10 parts per million of the tone, so even a slightly wrong conversion ratio
        // shows as a shift in pitch.
        EXPECT_NEAR(ours.frequency, 1000.0, 0.01);
        EXPECT_NEAR(source.frequency, 1000.0, 0.01);
        if (c.source == "srcdsd") {
            // DSD full scale is twice PCM's: the player is 6.02 dB above ffmpeg's decode.
            EXPECT_NEAR(ours.level - source.level, 6.0206, 0.05);
            EXPECT_GE(ours.thdn, 80.0);
        } else {
            // 0.05 dB allows a gain error of about 0.6 percent.
            EXPECT_NEAR(ours.level, source.level, 0.05);
            EXPECT_GE(ours.thdn, c.hq ? 100.0 : 80.0);
        }
        std::printf("[ peer ] %-11s f=%.5f Hz level=%.4f dB (source %.4f) THD+N=%.1f dB", c.id.c_str(),
                    ours.frequency, ours.level, source.level, ours.thdn);
        // The sox figures are printed for comparison only; no expectation depends on them.
        if (m.count(c.id + "-sox"))
            std::printf("  sox rate -v: THD+N=%.1f dB level=%.4f dB", m.at(c.id + "-sox").thdn, m.at(c.id + "-sox").level);
        std::printf("\n");
    }
}

// 44.1 kHz on a 44.1 kHz device: the samples pass unchanged, as sox writes them out.
TEST(AudioFilePlayerPcmOutputXPeer, EqualRatesAreByteIdenticalToSox)
{
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), ref = dir.file("tone.s32");
    // sox gives the first sine to the left channel and the second to the right, so swapped
    // channels would fail the comparison.
    runOrFail("sox -q -n -r 44100 -b 24 -c 2 " + shellQuote(wav) + " synth 1.5 sine 1000 sine 3000 vol 0.9");
    runOrFail("sox -q " + shellQuote(wav) + " -t s32 " + shellQuote(ref));
    const std::vector<float> out = PlayFile(wav, 44100.0f, true);
    std::vector<int32_t> ours(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // `out` is interleaved, so each sample is converted as a one-channel block of its own,
        // which keeps the order sox writes.
        const float* src[1] = {&out[i]};
        int32_t* dst[1] = {&ours[i]};
        CPcmUtil::FloatToSignedInt(src, dst, 1, 1, 0, 0);
    }
    const std::vector<uint8_t> expected = readFile(ref);
    // The song has 66150 frames, or 529200 bytes. The last block must therefore report its real
    // 102 frames and not 512, or the sizes differ.
    ASSERT_EQ(expected.size(), ours.size() * 4);
    // A float holds a 24-bit sample exactly, so not even the last bit may differ.
    EXPECT_EQ(std::memcmp(expected.data(), ours.data(), expected.size()), 0);
}
