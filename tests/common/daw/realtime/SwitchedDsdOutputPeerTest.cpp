// The switched output on a real song beside the outside peers: the DSD-output converter makes a
// DSD64 DSF of a 1 kHz tone at -6 dBFS (sox's), the output is written as DSF, ffmpeg decodes
// both and numpy (switched_output_check.py) compares them stretch by stretch.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFileConverterDsdOutput.h"
#include "SwitchedDsdOutputMultiCh.h"
#include "common/dsp/OfflineConverter/ConverterPeerSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_daw_realtime_switched_dsd_output_peer {

using namespace testsupport;

namespace {

// DSD64 is 64 times 44100, so one second is 2822400 one-bit samples, or 352800 bytes, per channel.
// Counts in this test are samples unless they index a byte vector.
constexpr uint32_t kRate = 2822400;
// In samples, so a block is 512 output bytes. It has to stay a multiple of 8, and since type and
// gain are chosen once per block it also sets the time grid of about 1.45 ms.
constexpr int kBlock = 4096;
constexpr double kSeconds = 6.0;  // 2 s direct, 1 s at 0 dB, 1 s at -3 dB, 2 s direct
constexpr double kFade = 0.05;    // the fade-out before the mute, as the level chain makes it

// The song's DSD bytes per channel, read through the reader factory.
std::vector<std::vector<uint8_t>> ReadDsd(const std::string& path)
{
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
    EXPECT_NE(reader, nullptr);
    // EXPECT_NE does not leave the function, so the null reader is handled here. The empty result
    // then fails the caller's check for two channels.
    if (reader == nullptr)
        return {};
    // The reader counts one-bit samples, eight to a byte. A last byte that is only partly filled
    // is dropped.
    const uint32_t bytes = uint32_t(reader->GetNumSamples() / 8);
    std::vector<std::vector<uint8_t>> data(reader->GetNumChannels(), std::vector<uint8_t>(bytes));
    std::vector<uint8_t*> p;
    for (auto& d : data)
        p.push_back(d.data());
    EXPECT_EQ(reader->ReadAudioData(p.data(), bytes * 8, 0), bytes * 8);
    return data;
}

}  // namespace

// Plays the part of the player: it makes the song, runs it through the switch block by block with
// a type and gain that follow the time, checks the raw bytes, then writes a DSF and has the
// decoded sound judged. The byte checks come first, so a failure there stops the test before the
// outside tools run.
TEST(SwitchedDsdOutputPeer, DirectAndReModulatedStretchesOfADsfSong)
{
    TempDir dir;
    const std::string wav = dir.file("töne.wav"), song = dir.file("song.dsf"), outPath = dir.file("ausgabe.dsf");
    // The tone lasts 6.55 s while the loop below needs 6.3 s, which leaves 0.25 s to spare for the
    // conversion.
    converter_peer::MakeTone(dir, wav, kSeconds + kFade + 0.5, 1000.0);
    {
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(wav), false));
        ASSERT_NE(reader, nullptr);
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(song), "DSF", kRate, 1, 2, 0));
        ASSERT_NE(writer, nullptr);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
        converter.Process();
        // The file must be closed before ReadDsd opens it again below.
        writer->CloseFile();
        ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    }
    const auto bits = ReadDsd(song);
    ASSERT_EQ(bits.size(), 2u);
    // 16934400 samples of song, 141120 of fade and 705600 (0.25 s) of mute make 17781120. The last
    // part gives the switch time to reach the muted state and fill the final bytes with the
    // pattern.
    const size_t total = size_t(kSeconds * kRate) + size_t(kFade * kRate) + kRate / 4;
    ASSERT_GE(bits[0].size() * 8, total);

    // The player's part: per block, the signal type and the level chain's floats.
    CSwitchedDsdOutputMultiCh sw(2);
    std::vector<std::vector<uint8_t>> out(2);
    std::vector<std::vector<float>> block(2, std::vector<float>(kBlock));
    std::vector<std::vector<uint8_t>> made(2, std::vector<uint8_t>(kBlock / 8));
    const double gain3 = std::pow(10.0, -3.0 / 20.0);
    long backToDirect = -1, muted = -1;  // output samples at which the path changed
    // Whole blocks only: 4341 of them fit, and the remaining 384 samples are not fed.
    for (size_t at = 0; at + kBlock <= total; at += kBlock) {
        const double t = double(at) / kRate;
        eDsdSignalType type;
        double gain = 1.0;
        // The time is that of the block's first sample, so a change falls on the first block
        // starting at or after it. The one at 2 s comes with block 1379, at about 2.0013 s.
        if (t < 2.0 || (t >= 4.0 && t < kSeconds)) {
            type = kDsdSignalDirect;
        } else if (t < 4.0) {
            type = kDsdSignalReModulate;
            // A linear ramp over 10 ms, held constant within a block, so it descends in about
            // seven steps. At t = 3.005 the gain is 1 + (0.708 - 1) * 0.5, about 0.854.
            gain = t < 3.0 ? 1.0 : t < 3.01 ? 1.0 + (gain3 - 1.0) * (t - 3.0) / 0.01 : gain3;
        } else if (t < kSeconds + kFade) {
            type = kDsdSignalReModulate;
            // Falls from 1 towards 0 block by block, for example to 0.5 at t = 6.025, so the mute
            // request meets a signal that is already almost silent.
            gain = 1.0 - (t - kSeconds) / kFade;
        } else {
            type = kDsdSignalMute;
            gain = 0.0;
        }
        float* ip[2];
        unsigned char* op[2];
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kBlock; ++i) {
                const size_t bit = at + size_t(i);
                // The first sample in time is the highest bit of a byte: sample 10 is in byte 1,
                // shifted down by 5. With gain 1 the floats are exactly +1 or -1, which the bit
                // for bit comparison relies on.
                const float sign = (bits[c][bit / 8] >> (7 - bit % 8)) & 1 ? 1.0f : -1.0f;
                block[c][size_t(i)] = float(sign * gain);
            }
            ip[c] = block[c].data();
            op[c] = made[c].data();
            // The type is set before Process so that it applies to the block about to be fed.
            sw.SetDsdSignalType(type, unsigned(c));
        }
        ASSERT_EQ(sw.Process(ip, op, kBlock), kBlock);
        for (int c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), made[c].begin(), made[c].end());
        // The state is read after Process, so the change happened somewhere in this block, and the
        // first sample after the block is recorded as the time of the change.
        if (t >= 4.0 && backToDirect < 0 && sw.IsDirectDsd(0) && sw.IsDirectDsd(1))
            backToDirect = long(at + kBlock);
        if (muted < 0 && sw.IsMuted(0) && sw.IsMuted(1) && t > kSeconds)
            muted = long(at + kBlock);
    }
    ASSERT_GT(backToDirect, 0) << "never back on the direct path";
    ASSERT_GT(muted, 0) << "never muted";
    EXPECT_FALSE(sw.IsClipped(0));
    // Bit for bit on the direct stretches, 8208 samples (1026 bytes) late; the pattern at the end.
    const size_t lag = size_t(sw.GetDelayInputSamples() / 8);
    for (int c = 0; c < 2; ++c) {
        // Starts at the delay, because earlier output bytes have no song byte to compare with. It
        // ends at byte 705600, before re-modulation is first requested.
        for (size_t o = lag; o < size_t(2.0 * kRate / 8); ++o)
            ASSERT_EQ(out[c][o], bits[c][o - lag]) << "channel " << c << ", byte " << o;
        // The 1024 bytes of margin skip re-modulated bytes that are still buffered when the switch
        // already reports the direct path.
        for (size_t o = size_t(backToDirect / 8) + 1024; o < size_t(kSeconds * kRate / 8); ++o)
            ASSERT_EQ(out[c][o], bits[c][o - lag]) << "channel " << c << ", byte " << o;
        for (size_t o = out[c].size() - 4096; o < out[c].size(); ++o)
            ASSERT_EQ(out[c][o], 0x96) << c;
    }
    {
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(outPath), "DSF", kRate, 1, 2, 0));
        ASSERT_NE(writer, nullptr);
        const uint8_t* channels[2] = {out[0].data(), out[1].data()};
        ASSERT_EQ(writer->WriteAudioData(channels, uint32_t(out[0].size() * 8)), uint32_t(out[0].size() * 8));
        writer->CloseFile();
        ASSERT_FALSE(writer->HasWriteError());
    }

    // ffmpeg decodes DSD64 at an eighth of its rate; numpy compares the stretches.
    const double rate = kRate / 8.0, delay = double(lag) / rate;
    // One decoded sample stands for eight DSD samples, that is one byte per channel. The byte lag
    // of 1026 is therefore also the lag in decoded samples, about 2.9 ms.
    const PeerDecode a = ffmpegDecodeRaw(song, "f32le"), b = ffmpegDecodeRaw(outPath, "f32le");
    ASSERT_TRUE(a.ok && b.ok) << a.output << b.output;
    const std::string songRaw = dir.file("song.f32"), outRaw = dir.file("out.f32"), jobs = dir.file("jobs");
    ASSERT_TRUE(writeFile(songRaw, a.bytes));
    ASSERT_TRUE(writeFile(outRaw, b.bytes));
    const double back = double(backToDirect) / kRate, mute = double(muted) / kRate;
    std::ostringstream j;
    // Each job is a kind, a result name, and a start and end in seconds. Stretches near a measured
    // change stop or start 10 ms away from it, so that the transition does not enter the
    // comparison; the step jobs do the opposite and enclose it.
    j << "same same_direct1 0.1 " << 2.0 + delay - 0.01 << "\n"
      << "same same_direct2 " << back + 0.01 << " " << kSeconds + delay - 0.01 << "\n"
      << "level direct1 0.1 1.9\nlevel remod0 2.1 2.9\nlevel remod3 3.1 3.9\n"
      << "level direct2 " << back + 0.01 << " 5.9\n"
      // The changes of path (and the ramp to -3 dB), each in a window around it.
      << "step to_remod " << 2.0 - 0.01 << " " << 2.0 + 0.02 << "\n"
      << "step ramp 2.99 3.03\n"
      << "step to_direct " << back - 0.01 << " " << back + 0.01 << "\n"
      << "step to_mute " << mute - 0.01 << " " << mute + 0.005 << "\n";
    ASSERT_TRUE(writeFile(jobs, j.str()));
    const auto r = runPythonScript("tests/common/daw/realtime/switched_output_check.py",
                                   {songRaw, outRaw, std::to_string(rate), std::to_string(lag), "1000", jobs});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::printf("%s", r.output.c_str());
    // Each output line is a name followed by numbers, and reading stops at the first word that is
    // not a number.
    std::map<std::string, std::vector<double>> v;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string name;
        double x;
        f >> name;
        while (f >> x)
            v[name].push_back(x);
    }
    // The direct stretches decode to the song's samples exactly.
    for (const char* name : {"same_direct1", "same_direct2"}) {
        // Indexing the map with an absent name creates an empty entry, so the size check also
        // catches a result the script did not print.
        ASSERT_EQ(v[name].size(), 1u) << name;
        EXPECT_EQ(v[name][0], 0.0) << name;
    }
    for (const char* name : {"direct1", "remod0", "remod3", "direct2"}) {
        ASSERT_EQ(v[name].size(), 2u) << name;
        // The levels are relative to the song, not to full scale: the tone is at -6 dBFS, yet 0 dB
        // is expected wherever the gain is 1.
        for (double level : v[name])
            EXPECT_NEAR(level, std::string(name) == "remod3" ? -3.0 : 0.0, 0.1) << name;
    }
    for (const char* name : {"to_remod", "ramp", "to_direct", "to_mute"}) {
        EXPECT_EQ(v[name].size(), 2u) << name;
        for (double step : v[name])
            EXPECT_LE(step, 1.0) << name;
    }
}

}  // namespace th_test_daw_realtime_switched_dsd_output_peer
