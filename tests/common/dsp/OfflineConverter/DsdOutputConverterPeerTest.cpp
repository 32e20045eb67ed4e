// The DSD-output converter on real files beside the outside peers: sox makes the PCM tones,
// ffprobe reads the DSF files' rate, channels and length, ffmpeg decodes them, and numpy
// (converter_output_check.py) measures the tone's level, the in-band SNR, clicks at block
// borders and the alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileConverterDsdOutput.h"
#include "AudioFileConverterPcmOutput.h"
#include "ConverterPeerSupport.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace testsupport;
using namespace converter_peer;

namespace {

constexpr double kTone = 997.0, kSeconds = 3.0;
// The end of a converted song that its fade-out, the ramp to rest and the switch into the
// silence pattern take (at most about 70 ms): left out where the tone is measured.
constexpr double kEndSeconds = 0.1;
constexpr uint32_t kDsdRates[] = {2822400, 5644800, 11289600};

// Converts a file into a new file through the factories, as an export does; the converter is
// the DSD-output one for a DSD rate, else the PCM-output one. True when the whole song was
// written and the file closed.
bool Convert(const std::string& in, const std::string& out, const char* format, uint32_t rate, uint16_t bits,
             int quality)
{
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(in), false));
    EXPECT_NE(reader, nullptr) << in;
    if (reader == nullptr)
        return false;
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(out), format, rate, bits, reader->GetNumChannels(), 0));
    EXPECT_NE(writer, nullptr) << out;
    if (writer == nullptr)
        return false;
    std::unique_ptr<CAudioFileConverterBase> converter;
    if (rate >= 2822400)
        converter = std::make_unique<CAudioFileConverterDsdOutput>(2);
    else
        converter = std::make_unique<CAudioFileConverterPcmOutput>(2);
    converter->SetConverterQuality(quality);
    EXPECT_TRUE(converter->SetAudioFiles(reader.get(), writer.get(), false));
    converter->Process();
    writer->CloseFile();
    return converter->GetProcessResult() == CAudioFileConverterBase::kProcessComplete && !writer->HasWriteError();
}

// The last bytes of each DSF's sample data of every channel, as stored (least significant bit
// first), read in one run of python for all the files.
std::vector<std::vector<uint8_t>> LastBytes(const std::vector<std::string>& paths, int count)
{
    std::vector<std::string> args{std::to_string(count)};
    args.insert(args.end(), paths.begin(), paths.end());
    const auto r = runPython(
        "import struct, sys\n"
        "k = int(sys.argv[1])\n"
        "for path in sys.argv[2:]:\n"
        "    b = open(path, 'rb').read()\n"
        "    f = b.find(b'fmt ')\n"
        "    ch = struct.unpack_from('<I', b, f + 24)[0]\n"
        "    n = struct.unpack_from('<Q', b, f + 36)[0]\n"
        "    blk = struct.unpack_from('<I', b, f + 44)[0]\n"
        "    d = b.find(b'data') + 12\n"
        "    last = n // 8 - 1\n"
        "    out = []\n"
        "    for c in range(ch):\n"
        "        for i in range(last - k + 1, last + 1):\n"
        "            out.append(b[d + (i // blk) * blk * ch + c * blk + i % blk])\n"
        "    print(' '.join(str(x) for x in out))\n",
        args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::vector<uint8_t>> files;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<uint8_t> bytes;
        std::istringstream in(line);
        int v;
        while (in >> v)
            bytes.push_back(uint8_t(v));
        files.push_back(std::move(bytes));
    }
    return files;
}

// The decoded rate, the channels and the duration of a file's first audio stream, in one call
// of ffprobe.
std::map<std::string, std::string> ProbeRateChannelsDuration(const std::string& path)
{
    return parseKeyValues(run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,duration "
                              "-of default=nw=1 " + shellQuote(path)).output);
}

}  // namespace

// WAV 44.1 kHz / 16 and 44.1 kHz float -> DSF DSD64, DSD128 and DSD256 at both qualities: the
// files ffprobe and ffmpeg read, the tone 6.02 dB below the WAV's, the in-band SNR of the
// source (and the modulator's floors from the float tone), no clicks, the silence pattern at
// the end.
TEST(DsdOutputConverterPeer, WavToDsfAtEveryRate)
{
    // One second of tone: the level, the SNR and the clicks at block borders are measured as
    // well on it as on longer ones, and DSD256 costs the modulator and numpy little then.
    constexpr double kToneSeconds = 1.0;
    TempDir dir;
    const std::string wav = dir.file("töne 16.wav"), floatWav = dir.file("töne float.wav");
    MakeTone(dir, wav, kToneSeconds, kTone);
    MakeTone(dir, floatWav, kToneSeconds, kTone, true);

    Measurement m(dir, kTone);
    std::map<std::string, double> restPeak;
    std::vector<std::string> ids, outs;
    std::vector<double> decodedRates;
    const double floors[] = {105.0, 114.0, 117.0};
    for (int r = 0; r < 3; ++r) {
        const uint32_t rate = kDsdRates[r];
        const double decoded = rate / 8.0;  // ffmpeg decodes DSD at an eighth of its rate
        for (int quality : {0, 1}) {
            for (bool floating : {false, true}) {
                if (floating && quality == 1)
                    continue;
                const std::string id = std::to_string(rate) + (floating ? "f" : "q" + std::to_string(quality));
                const std::string out = dir.file("ausgabe " + id + ".dsf");
                ASSERT_TRUE(Convert(floating ? floatWav : wav, out, "DSF", rate, 1, quality)) << id;
                auto probe = ProbeRateChannelsDuration(out);
                EXPECT_EQ(probe["sample_rate"], std::to_string(rate / 8)) << id;  // ffmpeg's decoded rate
                EXPECT_EQ(probe["channels"], "2") << id;
                const double duration = std::strtod(probe["duration"].c_str(), nullptr);
                std::printf("%s: %.4f s\n", id.c_str(), duration);
                // The song's own length: its fade, the ramp and the switch lie inside it; ffprobe
                // counts whole blocks of 4096 bytes.
                EXPECT_GE(duration, kToneSeconds - 8.0 / rate) << id;
                EXPECT_LE(duration, kToneSeconds + 32768.0 / rate + 1e-6) << id;
                ids.push_back(id);
                outs.push_back(out);
                decodedRates.push_back(decoded);
            }
        }
    }
    // The WAV and every DSF decoded by one run of ffmpeg.
    std::vector<std::string> decodes{wav};
    decodes.insert(decodes.end(), outs.begin(), outs.end());
    const std::vector<std::string> raws = m.DecodeAll(decodes);
    ASSERT_EQ(raws.size(), decodes.size());
    m.Add("wav", raws[0], 44100, 2, 441, 441);
    for (size_t f = 0; f < outs.size(); ++f) {
        const double decoded = decodedRates[f];
        const long head = long(decoded * 0.01), toneEnd = long(decoded * kToneSeconds);
        const auto samples = readFile(raws[f + 1]);
        ASSERT_GE(samples.size(), 64u * 2 * 4) << ids[f];
        const long frames = long(samples.size() / 8);
        m.Add(ids[f], raws[f + 1], decoded, 2, head, frames - toneEnd + head + long(decoded * kEndSeconds));
        // What ffmpeg decodes of the silence pattern at the end (64 frames, 512 DSD samples,
        // beyond the reach of its filter).
        const auto x = valuesLE<float>(samples);
        float peak = 0.0f;
        for (size_t i = x.size() - 64 * 2; i < x.size(); ++i)
            peak = std::max(peak, std::fabs(x[i]));
        restPeak[ids[f]] = 20.0 * std::log10(std::max(double(peak), 1e-12));
    }
    // Every stream ends in the silence pattern 0x96, stored as 0x69.
    const auto lastBytes = LastBytes(outs, 8);
    ASSERT_EQ(lastBytes.size(), outs.size());
    for (size_t f = 0; f < outs.size(); ++f) {
        EXPECT_EQ(lastBytes[f].size(), 16u) << ids[f];
        for (uint8_t b : lastBytes[f])
            EXPECT_EQ(b, 0x69) << ids[f];
    }
    auto results = m.Run();
    const Measured& source = results["wav"];
    std::printf("wav: level %.4f dB, SNR %.2f dB\n", source.level, source.snr);
    for (int r = 0; r < 3; ++r) {
        for (const char* kind : {"q0", "q1", "f"}) {
            const std::string id = std::to_string(kDsdRates[r]) + kind;
            ASSERT_EQ(results.count(id), 1u) << id;
            const Measured& q = results[id];
            std::printf("%s: level %+.4f dB against the WAV, SNR %.2f dB, click %.2f x rms, end %.1f dB\n",
                        id.c_str(), q.level - source.level, q.snr, q.click, restPeak[id]);
            EXPECT_NEAR(q.level - source.level, -6.0206, 0.05) << id;
            if (std::string(kind) == "f")
                EXPECT_GE(q.snr, floors[r]) << id;
            else
                EXPECT_NEAR(q.snr, source.snr, 1.0) << id;
            EXPECT_LE(q.click, 8.0) << id;
            EXPECT_LT(restPeak[id], -200.0) << id;
        }
    }
}

// WAV -> DSF DSD64 -> WAV 44.1 kHz / 24 through both converters returns the tone at its level
// and in its place; DSF DSD128 -> DSF DSD64 keeps the modulator's floor.
TEST(DsdOutputConverterPeer, RoundTripsThroughDsd)
{
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), floatWav = dir.file("tone float.wav");
    MakeTone(dir, wav, kSeconds, kTone);
    MakeTone(dir, floatWav, kSeconds, kTone, true);
    const std::string dsf = dir.file("tone.dsf"), back = dir.file("back.wav");
    ASSERT_TRUE(Convert(wav, dsf, "DSF", 2822400, 1, 0));
    ASSERT_TRUE(Convert(dsf, back, "WAV", 44100, 24, 0));
    const std::string dsd128 = dir.file("tone128.dsf"), dsd64 = dir.file("tone64.dsf");
    ASSERT_TRUE(Convert(floatWav, dsd128, "DSF", 5644800, 1, 0));
    ASSERT_TRUE(Convert(dsd128, dsd64, "DSF", 2822400, 1, 0));
    EXPECT_EQ(probeAudioStream(dsd64)["sample_rate"], "352800");

    Measurement m(dir, kTone);
    const std::string source = m.Decode(wav);
    m.Add("wav", source, 44100, 2, 441, 441);
    const std::string returned = m.Decode(back);
    const long frames = long(readFile(returned).size() / 8);
    m.Add("back", returned, 44100, 2, 441, frames - long(44100 * kSeconds) + 441 + long(44100 * kEndSeconds), source);
    const std::string down = m.Decode(dsd64);
    m.Add("128to64", down, 352800, 2, 3528, long(readFile(down).size() / 8) - long(352800 * (kSeconds - kEndSeconds)));
    auto r = m.Run();
    std::printf("round trip: level %+.4f dB, lag %ld, SNR %.2f dB (source %.2f); DSD128 -> DSD64: SNR %.2f dB\n",
                r["back"].level - r["wav"].level, r["back"].lag, r["back"].snr, r["wav"].snr, r["128to64"].snr);
    EXPECT_NEAR(r["back"].level, r["wav"].level, 0.05);
    EXPECT_LE(std::abs(r["back"].lag), 1);
    EXPECT_GE(r["128to64"].snr, 105.0);
    EXPECT_NEAR(r["128to64"].level, r["wav"].level - 6.0206, 0.05);
}

// A tone made by sox at every PCM rate -> DSD64, DSD128 and DSD256 at quality 0 (DSF), and
// DSD128 at quality 1 (DSDIFF): decoded by ffmpeg, with the delay of ffmpeg's own decoder
// measured on reference files of known alignment and taken off (dsd_alignment.py), the tone
// lies where the source has it, within a quarter of a source sample. One source starts with
// digital silence, which the modulator turns into the silence pattern before the tone begins.
// Two of the DSD files are converted on to the other of DSD64 and DSD128 and line up likewise
// with them (a quarter of one of ffmpeg's decoded samples: two bits of the source).
TEST(DsdOutputConverterPeer, LinesUpWithItsSourceAtEveryRate)
{
    TempDir dir;
    constexpr uint32_t kPcmRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    struct Source {
        std::string id, path;
        uint32_t rate;
    };
    std::vector<Source> sources;
    for (uint32_t rate : kPcmRates) {
        const std::string id = std::to_string(rate);
        sources.push_back({id, dir.file("tön_" + id + ".wav"), rate});
        Sox("-n -r " + id + " -b 24 -c 1 " + shellQuote(sources.back().path) + " synth 0.15 sine 997 vol 0.5");
    }
    sources.push_back({"48000silence", dir.file("stille_48000.wav"), 48000});
    Sox("-D -n -r 48000 -b 24 -c 1 " + shellQuote(sources.back().path) + " synth 0.12 sine 997 vol 0.5 pad 0.03");

    std::ostringstream manifest;
    std::vector<std::string> ids;
    for (const Source& s : sources)
        for (uint32_t rate : kDsdRates)
            for (int quality : {0, 1}) {
                const bool dff = quality == 1;
                if (dff && (rate != 5644800 || s.id == "48000silence"))
                    continue;
                const std::string id = s.id + ">" + std::to_string(rate) + "q" + std::to_string(quality);
                const std::string out = dir.file(s.id + "_" + std::to_string(rate) + "_q" + std::to_string(quality) +
                                                 (dff ? ".dff" : ".dsf"));
                ASSERT_TRUE(Convert(s.path, out, dff ? "DSDIFF" : "DSF", rate, 1, quality)) << id;
                manifest << id << ' ' << s.path << ' ' << s.rate << ' ' << out << ' ' << rate << " 0.04 0.12 997\n";
                ids.push_back(id);
            }
    // DSD to another DSD rate: DSD64 -> DSD128 and DSD128 -> DSD64, against the DSD source.
    for (uint32_t from : {2822400u, 5644800u}) {
        const uint32_t to = from == 2822400 ? 5644800 : 2822400;
        const std::string id = std::to_string(from) + ">" + std::to_string(to) + "q0";
        const std::string source = dir.file("44100_" + std::to_string(from) + "_q0.dsf");
        const std::string out = dir.file("dsd_" + std::to_string(from) + "_" + std::to_string(to) + ".dsf");
        ASSERT_TRUE(Convert(source, out, "DSF", to, 1, 0)) << id;
        manifest << id << ' ' << source << ' ' << from << ' ' << out << ' ' << to << " 0.04 0.12 997\n";
        ids.push_back(id);
    }
    ASSERT_TRUE(writeFile(dir.file("manifest"), manifest.str()));
    const auto r = runPythonScript("tests/common/dsp/OfflineConverter/dsd_alignment.py",
                                   {dir.file("manifest"), dir.path()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::printf("%s", r.output.c_str());
    std::map<std::string, double> lags, decoder;
    std::istringstream lines(r.output);
    std::string first, second;
    while (lines >> first >> second) {
        if (first == "decoder") {
            std::string delay;
            lines >> delay;
            decoder[second] = std::strtod(delay.c_str(), nullptr);
        } else {
            lags[first] = std::strtod(second.c_str(), nullptr);
        }
    }
    // ffmpeg's decoder is one filter over the bits at every rate.
    ASSERT_EQ(decoder.size(), 3u);
    for (const auto& [rate, delay] : decoder)
        EXPECT_NEAR(delay, decoder.begin()->second, 0.05) << rate;
    for (const std::string& id : ids) {
        ASSERT_EQ(lags.count(id), 1u) << id;
        EXPECT_LE(std::fabs(lags[id]), 0.25) << id;
    }
}
