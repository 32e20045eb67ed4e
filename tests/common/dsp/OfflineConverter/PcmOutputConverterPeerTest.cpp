// The PCM-output converter on real files beside the outside peers: sox makes the PCM sources
// and the reference resampling, the modulator makes a DSF whose decoding by ffmpeg is the DSD
// reference, flac checks the FLAC outputs, and numpy (converter_output_check.py) measures the
// tone's level, the in-band SNR, clicks at block borders and joins, and the alignment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AudioFileConverterPcmOutput.h"
#include "MemorySource.h"
#include "Sdm5thCIFB.h"
#include "common/dsp/RecordingOutput.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "ConverterPeerSupport.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

using namespace testsupport;
using namespace converter_peer;

namespace {

struct Conversion {
    CAudioFileConverterBase::ProcessResult result = CAudioFileConverterBase::kProcessNotRun;
    bool closed = false;
    long inputFrames = 0;
    unsigned delayOut = 0;  // the chain's delay in output samples: the length of each fade
};

// Converts a file into a new file through the factories, as an export does.
Conversion ConvertFile(const std::string& in, const std::string& out, const char* format, uint32_t rate,
                       uint16_t bits, int quality, int filterType = 0)
{
    Conversion c;
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(in), false));
    EXPECT_NE(reader, nullptr) << in;
    if (reader == nullptr)
        return c;
    std::unique_ptr<CAudioFileWriteBase> writer(
        HighcrestFileUtil::CreateAudioFileWriteObject(widen(out), format, rate, bits, reader->GetNumChannels(), 0));
    EXPECT_NE(writer, nullptr) << out;
    if (writer == nullptr)
        return c;
    CAudioFileConverterPcmOutput converter(2);
    converter.SetConverterQuality(quality);
    converter.SetDsdOutbandFilterType(filterType);
    EXPECT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
    c.inputFrames = long(reader->GetNumSamples());
    auto* chain = converter.GetConverterChain();
    unsigned delay = chain->GetDelayOffsetInputSamples();
    if (reader->GetSampleRate() >= 2822400)
        delay = (delay + 7) / 8 * 8;
    c.delayOut = unsigned(uint64_t(delay) * chain->GetOversamplingRate() / chain->GetDecimationRate());
    converter.Process();
    c.result = converter.GetProcessResult();
    writer->CloseFile();
    c.closed = !writer->HasWriteError();
    return c;
}

}  // namespace

// WAV 44.1 kHz / 16 -> WAV 96 kHz / 24 at both qualities: level and SNR as the source's,
// aligned with sox's very-high-quality resampling, no clicks, the right length. The output
// path already holds a file, which the new one replaces.
TEST(PcmOutputConverterPeer, WavToWav96kAgainstSox)
{
    TempDir dir;
    const std::string source = dir.file("töne 44k.wav");
    MakeTone(dir, source, 3.0);
    const std::string reference = dir.file("sox 96k.wav");
    Sox(shellQuote(source) + " -r 96000 -b 24 " + shellQuote(reference) + " rate -v");

    Measurement m(dir);
    m.Add("source", m.Decode(source), 44100, 2, 0, 0);
    m.Add("sox", m.Decode(reference), 96000, 2, 0, 0);
    const std::string ref = m.Decode(reference);
    std::map<int, Conversion> conversions;
    for (int quality : {0, 1}) {
        const std::string out = dir.file("ausgabe q" + std::to_string(quality) + ".wav");
        ASSERT_TRUE(writeFile(out, std::string("not a wave file")));
        conversions[quality] = ConvertFile(source, out, "WAV", 96000, 24, quality);
        EXPECT_EQ(conversions[quality].result, CAudioFileConverterBase::kProcessComplete);
        EXPECT_TRUE(conversions[quality].closed);
        EXPECT_NEAR(double(ProbedSamples(out)), 3.0 * 96000, 1.0) << quality;
        const long fade = conversions[quality].delayOut;
        m.Add("q" + std::to_string(quality), m.Decode(out), 96000, 2, fade, fade, ref);
    }
    auto r = m.Run();
    ASSERT_EQ(r.size(), 4u);
    for (int quality : {0, 1}) {
        const Measured& q = r["q" + std::to_string(quality)];
        SCOPED_TRACE("quality " + std::to_string(quality));
        std::printf("q%d: level %.4f dB (source %.4f), SNR %.2f dB (source %.2f), click %.2f x rms, lag %ld\n",
                    quality, q.level, r["source"].level, q.snr, r["source"].snr, q.click, q.lag);
        EXPECT_NEAR(q.level, r["source"].level, 0.02);
        EXPECT_NEAR(q.snr, r["source"].snr, 1.0);
        EXPECT_LE(q.click, 8.0);
        EXPECT_EQ(q.lag, 0);
    }
}

// A DSF made by the modulator -> WAV and FLAC 24-bit at 88.2, 176.4 and 352.8 kHz with every
// filter type that applies: 6.02 dB above ffmpeg's decoding of the DSF (DSD full scale is PCM
// at -6.02 dB), an SNR no worse than ffmpeg's, FLAC files that flac accepts and that hold the
// WAV's samples.
TEST(PcmOutputConverterPeer, DsfToWavAndFlacAgainstFfmpeg)
{
    TempDir dir;
    const std::string dsf = dir.file("tone.dsf");
    // Half a second: the level, the SNR and the clicks read as well from it as from longer
    // files, and each of the fourteen conversions and decodings costs a third.
    constexpr uint32_t kDsdRate = 2822400, kFrames = kDsdRate / 2, kLeadIn = kDsdRate / 10;
    {
        // The file starts and ends inside the stream, as a DSD recording does: the modulator's
        // start-up and the tone's onset lie in a tenth of a second cut off at either end.
        std::vector<float> x(kFrames + 2 * kLeadIn);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.25 * std::sin(2.0 * M_PI * 1000.0 / kDsdRate * double(i)));
        CSdm5thCIFB sdm(2);
        sdm.EnableDither(false);
        std::vector<uint8_t> left(x.size() / 8), right(x.size() / 8);
        const float* in[2] = {x.data(), x.data()};
        uint8_t* bits[2] = {left.data(), right.data()};
        sdm.Process(in, bits, int(x.size()));
        left.erase(left.begin(), left.begin() + kLeadIn / 8);
        right.erase(right.begin(), right.begin() + kLeadIn / 8);
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(dsf), "DSF", kDsdRate, 1, 2, 0));
        ASSERT_NE(writer, nullptr);
        const uint8_t* out[2] = {left.data(), right.data()};
        EXPECT_EQ(writer->WriteAudioData(out, kFrames), kFrames);
        writer->CloseFile();
        ASSERT_FALSE(writer->HasWriteError());
    }

    Measurement m(dir);
    struct Case {
        uint32_t rate;
        int type;
    } cases[] = {{88200, 0}, {176400, 0}, {176400, 1}, {176400, 2}, {352800, 0}, {352800, 1}, {352800, 2}};
    struct Output {
        std::string id;
        uint32_t rate;
        long fade;
    };
    std::vector<Output> outputs;
    std::vector<std::string> decodes{dsf};
    for (const Case& c : cases) {
        for (const char* format : {"WAV", "FLAC"}) {
            const std::string id = std::string(format) + std::to_string(c.rate) + "t" + std::to_string(c.type);
            const std::string out = dir.file(id + (std::string(format) == "WAV" ? ".wav" : ".flac"));
            const Conversion conv = ConvertFile(dsf, out, format, c.rate, 24, 0, c.type);
            EXPECT_EQ(conv.result, CAudioFileConverterBase::kProcessComplete) << id;
            EXPECT_TRUE(conv.closed) << id;
            EXPECT_NEAR(double(ProbedSamples(out)), double(kFrames) * c.rate / kDsdRate, 1.0) << id;
            if (std::string(format) == "FLAC") {
                const auto t = run("flac -t -s " + shellQuote(out));
                EXPECT_EQ(t.exitCode, 0) << id << "\n" << t.output;
            }
            outputs.push_back({id, c.rate, long(conv.delayOut)});
            decodes.push_back(out);
        }
    }
    // The DSF and every output decoded by one run of ffmpeg, as floats.
    const std::vector<std::string> raws = m.DecodeAll(decodes);
    ASSERT_EQ(raws.size(), decodes.size());
    // ffmpeg decodes DSD to 352.8 kHz floats; its start-up is left out.
    m.Add("ffmpeg", raws[0], 352800, 2, 20000, 20000);
    // 24-bit samples are exact as floats, so a FLAC's decoding equals its WAV's exactly when the
    // two files hold the same samples.
    std::map<std::string, std::string> wavs;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const std::string& raw = raws[i + 1];
        m.Add(o.id, raw, o.rate, 2, o.fade, o.fade);
        if (o.id.rfind("WAV", 0) == 0) {
            wavs[o.id.substr(3)] = raw;
        } else {
            const auto flacSamples = readFile(raw), wavSamples = readFile(wavs[o.id.substr(4)]);
            EXPECT_FALSE(flacSamples.empty()) << o.id;
            EXPECT_TRUE(flacSamples == wavSamples) << o.id;
        }
    }
    auto r = m.Run();
    const Measured& peer = r["ffmpeg"];
    std::printf("ffmpeg: level %.4f dB, SNR %.2f dB\n", peer.level, peer.snr);
    for (const auto& [id, q] : r) {
        if (id == "ffmpeg")
            continue;
        std::printf("%s: level %+.4f dB over ffmpeg, SNR %.2f dB, click %.2f x rms\n", id.c_str(), q.level - peer.level,
                    q.snr, q.click);
        EXPECT_NEAR(q.level - peer.level, 6.0206, 0.05) << id;
        EXPECT_GE(q.snr, peer.snr - 1.0) << id;
        EXPECT_LE(q.click, 8.0) << id;
    }
}

// Two songs converted as one joined stream equal the file sox concatenates from them,
// converted alone; the join leaves no click.
TEST(PcmOutputConverterPeer, JoinedSongsEqualTheConcatenatedFile)
{
    TempDir dir;
    const std::string whole = dir.file("whole.wav"), a = dir.file("a.wav"), b = dir.file("b.wav"),
                      ab = dir.file("ab.wav");
    // One tone divided at 1.3 s into two songs, which sox then concatenates again.
    MakeTone(dir, whole, 2.2);
    Sox(shellQuote(whole) + " " + shellQuote(a) + " trim 0 57330s");
    Sox(shellQuote(whole) + " " + shellQuote(b) + " trim 57330s");
    Sox(shellQuote(a) + " " + shellQuote(b) + " " + shellQuote(ab));

    auto open = [](const std::string& path) {
        return std::unique_ptr<CAudioFileReadBase>(HighcrestFileUtil::CreateAudioFileReadObject(widen(path), false));
    };
    RecordingOutput joined(96000, 32, 2, true), alone(96000, 32, 2, true);
    CAudioFileConverterPcmOutput converter(2);
    auto first = open(a), second = open(b), concatenated = open(ab);
    ASSERT_TRUE(first && second && concatenated);
    ASSERT_TRUE(converter.SetAudioFiles(first.get(), &joined, true));
    converter.Process();
    ASSERT_TRUE(converter.SetAudioFiles(second.get(), &joined, false));
    converter.Process();
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);

    CAudioFileConverterPcmOutput single(2);
    ASSERT_TRUE(single.SetAudioFiles(concatenated.get(), &alone, false));
    single.Process();
    const unsigned fade = single.GetConverterChain()->GetDelayOffsetInputSamples() * 320 / 147;

    const auto x = joined.joinedFloats(), y = alone.joinedFloats();
    ASSERT_EQ(x[0].size(), y[0].size());
    EXPECT_NEAR(double(x[0].size()), 2.2 * 96000, 1.0);
    double worst = 0.0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < x[c].size(); ++i)
            worst = std::max(worst, double(std::fabs(x[c][i] - y[c][i])));
    EXPECT_LE(worst, 1e-6);

    TempDir work;
    Measurement m(work);
    m.Add("joined", m.Keep(x), 96000, 2, fade, fade);
    const auto r = m.Run();
    ASSERT_EQ(r.count("joined"), 1u);
    std::printf("joined: click %.2f x rms, largest difference to the whole file %.3g\n", r.at("joined").click, worst);
    EXPECT_LE(r.at("joined").click, 8.0);
}

// Files that go wrong: a source cut short while it is read, a damaged float file, a rate
// outside the table, a disk that fills up.
TEST(PcmOutputConverterPeer, DamagedSourcesAndFullDisk)
{
    TempDir dir;
    const std::string source = dir.file("source.wav");
    MakeTone(dir, source, 2.0);

    const std::string whole = dir.file("whole.wav");
    MakeTone(dir, whole, 2.0);
    {  // The file is cut to about half once the reader has opened it.
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(source), false));
        ASSERT_NE(reader, nullptr);
        const std::string out = dir.file("cut.wav");
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(out), "WAV", 48000, 24, 2, 0));
        ASSERT_EQ(::truncate(source.c_str(), 44 + 44100 * 4), 0);
        CAudioFileConverterPcmOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessReadError);
        writer->CloseFile();
        auto probe = probeAudioStream(out);
        EXPECT_EQ(probe["sample_rate"], "48000");
        EXPECT_NEAR(double(ProbedSamples(out)), 48000.0, 2.0);
        EXPECT_EQ(ffmpegDecodeS32(out).size(), size_t(ProbedSamples(out)) * 2);
    }

    {  // A float file with NaN and infinite samples in its first half.
        const std::string damaged = dir.file("damaged.wav"), out = dir.file("repaired.wav");
        Sox(shellQuote(whole) + " -e floating-point -b 32 " + shellQuote(damaged));
        const auto r = runPython(
            "import struct,sys\n"
            "b=bytearray(open(sys.argv[1],'rb').read())\n"
            "d=b.find(b'data')+8\n"
            "for i,v in [(1000,'nan'),(1001,'inf'),(30001,'-inf'),(40000,'nan')]:\n"
            "    struct.pack_into('<f',b,d+8*i,float(v))\n"
            "open(sys.argv[1],'wb').write(b)\n",
            {damaged});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Conversion conv = ConvertFile(damaged, out, "WAV", 96000, 24, 0);
        EXPECT_EQ(conv.result, CAudioFileConverterBase::kProcessComplete);
        Measurement m(dir);
        // From well after the last damaged sample (40000 at 44.1 kHz) to the fade-out.
        m.Add("after", m.Decode(out), 96000, 2, 100000, conv.delayOut);
        const auto measured = m.Run();
        ASSERT_EQ(measured.count("after"), 1u);
        EXPECT_LE(measured.at("after").click, 8.0);
        EXPECT_NEAR(measured.at("after").level, 20 * std::log10(0.5), 0.05);
    }

    {  // 22.05 kHz is no rate of the table.
        const std::string low = dir.file("low.wav");
        Sox("-n -r 22050 -b 16 -c 2 " + shellQuote(low) + " synth 0.2 sine 1000");
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(low), false));
        ASSERT_NE(reader, nullptr);
        RecordingOutput sink(44100, 24, 2);
        CAudioFileConverterPcmOutput converter(2);
        EXPECT_FALSE(converter.SetAudioFiles(reader.get(), &sink, false));
    }

    {  // The disk fills up in the middle: the write error ends the song and is reported.
        const std::string out = dir.file("full.wav");
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(whole), false));
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(out), "WAV", 96000, 24, 2, 0));
        ASSERT_TRUE(reader && writer);
        CAudioFileConverterPcmOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
        {
            FileSizeLimit limit(200000);
            converter.Process();
        }
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessWriteError);
        EXPECT_LT(converter.GetCurPositionPercent(), 50.0);
        writer->CloseFile();
        EXPECT_TRUE(writer->HasWriteError());
        EXPECT_EQ(::access(out.c_str(), F_OK), -1);  // no half file under the export's name
    }
}

// Every PCM-to-PCM cell against sox's very-high-quality resampling of the same band-limited
// noise: the converter drops its chain's exact delay, rounded to the nearest output sample,
// so the two line up within half an output sample (numpy: the cross-correlation's peak,
// refined by a parabola through its neighbours).
TEST(PcmOutputConverterPeer, EveryCellLinesUpWithSox)
{
    const unsigned rates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
    TempDir dir;
    std::ostringstream pairs;
    for (unsigned from : rates) {
        const std::string source = dir.file("noise " + std::to_string(from) + ".f32");
        Sox("-n -r " + std::to_string(from) + " -c 1 -e floating-point -b 32 -t raw " + shellQuote(source) +
            " synth 0.4 whitenoise vol 0.5 sinc -" + std::to_string(unsigned(0.2 * 44100)));
        const auto bytes = readFile(source);
        std::vector<float> samples(bytes.size() / 4);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
        for (unsigned to : rates) {
            if (to == from)
                continue;
            const std::string name = std::to_string(from) + "-" + std::to_string(to);
            const std::string reference = dir.file("sox_" + name + ".f32");
            Sox("-r " + std::to_string(from) + " -c 1 -e floating-point -b 32 -t raw " + shellQuote(source) +
                " -r " + std::to_string(to) + " -e floating-point -b 32 -t raw " + shellQuote(reference) + " rate -v");
            MemorySource input(from, {samples});
            RecordingOutput sink(to, 32, 1, true);
            CAudioFileConverterPcmOutput converter(1);
            converter.SetConverterQuality(0);
            ASSERT_TRUE(converter.SetAudioFiles(&input, &sink, false)) << name;
            converter.Process();
            ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete) << name;
            const std::string ours = dir.file("ours_" + name + ".f32");
            const auto out = sink.joinedFloats()[0];
            ASSERT_TRUE(writeFile(ours, std::string(reinterpret_cast<const char*>(out.data()), out.size() * 4)));
            pairs << name << ' ' << ours << ' ' << reference << ' ' << to << '\n';
        }
    }
    const std::string list = dir.file("pairs");
    ASSERT_TRUE(writeFile(list, pairs.str()));
    const auto r = runPython(R"PY(
import sys, numpy as np
for line in open(sys.argv[1]):
    name, ours, ref, rate = line.split()
    a = np.fromfile(ours, dtype='<f4').astype(np.float64)
    b = np.fromfile(ref, dtype='<f4').astype(np.float64)
    n = min(len(a), len(b))
    # The middle, away from the faded ends.
    lo, hi = n // 4, 3 * n // 4
    x, y = a[lo:hi], b[lo:hi]
    m = 1 << int(np.ceil(np.log2(2 * len(x))))
    c = np.fft.irfft(np.fft.rfft(x, m) * np.conj(np.fft.rfft(y, m)), m)
    k = int(np.argmax(c))
    l, r = c[k - 1], c[(k + 1) % m]
    frac = 0.5 * (l - r) / (l - 2 * c[k] + r)
    lag = (k if k < m // 2 else k - m) + frac
    print(name, '%.3f' % lag, len(a), len(b))
)PY", {list});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::istringstream lines(r.output);
    std::string line;
    int cells = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        double lag = NAN;
        long ours = 0, reference = 0;
        if (!(fields >> name >> lag >> ours >> reference))
            continue;
        ++cells;
        std::printf("%s: lag %+.3f output samples, %ld frames (sox %ld)\n", name.c_str(), lag, ours, reference);
        // A halving whose delay is an odd number of input samples puts no output on input
        // sample 0: its outputs lie half a sample either side (the estimate's margin: 0.01).
        EXPECT_LE(std::fabs(lag), 0.51) << name;
        EXPECT_LE(std::labs(ours - reference), 1) << name;
    }
    EXPECT_EQ(cells, 56);
}
