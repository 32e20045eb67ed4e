// The peak files: header, level bytes, whole points only, channels written, cancel, replacing
// an earlier file, a full disk, and agreement with numpy over ffmpeg's decode of sox tones and
// of a sine made DSD64 by the DSD-output converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "AudioFileConverterDsdOutput.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/AudioPlayerInput.h"
#include "file/HighcrestFileUtil.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"
#include "waveform/WaveformGeneratorDsd.h"
#include "waveform/WaveformGeneratorPcm.h"
#include "Playlist.h"
#include "parameter/module/SongInformationParameter.h"
#include "webserver/WebExFileProc.h"

using namespace Tonehaven;
using testsupport::getLE;
using testsupport::readFile;

namespace {

// Float samples held in memory, one vector per channel.
class MemoryPcmSource : public CAudioPlayerInput {
public:
    // Takes over the channel vectors. They should be of equal length, since the sample count comes
    // from the first one and every read copies that many samples from each.
    MemoryPcmSource(std::vector<std::vector<float>> channels, uint32_t rate) : m_data(std::move(channels)), m_rate(rate) {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetBitsPerSample() const override { return 32; }
    uint16_t GetNumChannels() const override { return uint16_t(m_data.size()); }
    // Zero channels give zero samples, so a generator can be built over an empty source without
    // touching m_data[0].
    int64_t GetNumSamples() const override { return m_data.empty() ? 0 : int64_t(m_data[0].size()); }
    int64_t GetCurSamplePosition() const override { return m_pos; }
    // Stores the position as given; callers keep it between 0 and the sample count, because the
    // next read subtracts it from the count.
    int64_t SetCurSamplePosition(int64_t p) override { return m_pos = p; }
    // Copies at most `count` samples per channel to ch[c] + offset and moves the position on by
    // what was copied. The return value falls below `count` at the end of the data and is 0 once
    // everything has been read.
    uint32_t ReadAudioData(float** ch, uint32_t count, uint32_t offset) override
    {
        // The remainder is taken in 64 bits and limited by `count` first, so the result fits the
        // 32-bit return type even for long sources.
        const auto n = uint32_t(std::min<int64_t>(count, GetNumSamples() - m_pos));
        for (size_t c = 0; c < m_data.size(); ++c)
            if (ch[c])
                std::memcpy(ch[c] + offset, m_data[c].data() + m_pos, n * sizeof(float));
        m_pos += n;
        ++reads;
        return n;
    }
    // Number of ReadAudioData calls, kept so that a test can show that a cancelled generator never
    // asked for audio.
    int reads = 0;

private:
    std::vector<std::vector<float>> m_data;
    uint32_t m_rate;
    int64_t m_pos = 0;
};

// The same DSD byte throughout, for every channel.
class ConstantDsdSource : public CAudioPlayerInput {
public:
    // `bits` is the length of one channel in 1-bit samples, not in bytes and not summed over the
    // channels.
    ConstantDsdSource(uint8_t byte, int64_t bits, uint16_t channels) : m_byte(byte), m_bits(bits), m_channels(channels) {}
    // 64 times 44,100 Hz, the DSD64 rate. At this rate 14,112 samples last 5 ms, which gives 200
    // points a second.
    uint32_t GetSampleRate() const override { return 2822400; }
    uint16_t GetBitsPerSample() const override { return 1; }
    uint16_t GetNumChannels() const override { return m_channels; }
    int64_t GetNumSamples() const override { return m_bits; }
    int64_t GetCurSamplePosition() const override { return m_pos; }
    int64_t SetCurSamplePosition(int64_t p) override { return m_pos = p; }
    // Count, offset and return value are in 1-bit samples while the buffers hold bytes, eight
    // samples to each. A read of 14,112 samples at offset 0 fills 1,764 bytes.
    uint32_t ReadAudioData(uint8_t** ch, uint32_t count, uint32_t offset) override
    {
        // A trailing group of fewer than eight samples still fills a whole byte below, through the
        // rounding up in (n + 7) / 8; the position advances by the exact sample count.
        const auto n = uint32_t(std::min<int64_t>(count, m_bits - m_pos));
        for (uint16_t c = 0; c < m_channels; ++c)
            if (ch[c])
                std::memset(ch[c] + offset / 8, m_byte, (n + 7) / 8);
        m_pos += n;
        return n;
    }

private:
    uint8_t m_byte;
    int64_t m_bits, m_pos = 0;
    uint16_t m_channels;
};

// A peak file taken apart. When the file is too short or lacks the magic, `ok` is false and the
// other fields keep their zeros, so a test comparing counts fails instead of reading stray data.
struct PeakFile {
    bool ok = false;
    int32_t samplesPerPoint = 0, points = 0, one = 0, rate = 0;
    int64_t covered = 0, covered2 = 0;
    std::vector<int8_t> bytes;
};

// Splits a file into its 52-byte little-endian header and the level bytes after it, which come in
// pairs of minimum and maximum, one pair per point.
PeakFile readPeakFile(const std::string& path)
{
    PeakFile f;
    const auto data = readFile(path);
    // The length is tested first, so that the fixed offsets read below lie inside the data.
    if (data.size() < 52 || testsupport::getText(data, 0) != "jatm")
        return f;
    f.ok = true;
    f.samplesPerPoint = int32_t(getLE(data, 4, 4));
    f.covered = int64_t(getLE(data, 8, 8));
    f.covered2 = int64_t(getLE(data, 16, 8));
    f.points = int32_t(getLE(data, 24, 4));
    f.one = int32_t(getLE(data, 28, 4));
    f.rate = int32_t(getLE(data, 32, 4));
    // Bytes 36 to 51 have to be zero. A non-zero one clears `ok` but the fields stay filled, so
    // only a test that looks at `ok` notices it.
    for (size_t i = 36; i < 52; ++i)
        if (data[i] != 0)
            f.ok = false;
    // Everything after the header is taken, without regard to `points`; tests compare the two
    // sizes to find surplus or absent bytes.
    f.bytes.assign(data.begin() + 52, data.end());
    return f;
}

// ffmpeg's decoding of the file as interleaved floats in a file of the folder; empty on failure.
std::string decodedFloats(const testsupport::TempDir& dir, const std::string& file)
{
    // A failed decode is recorded here with the program's output; the empty path returned then
    // makes the caller's assertion stop the test.
    const auto decoded = testsupport::ffmpegDecodeRaw(file, "f32le");
    const std::string raw = dir.file("decoded.f32");
    EXPECT_TRUE(decoded.ok) << decoded.output;
    // The raw file is written only after a successful decode, under a fixed name, so a folder
    // serves one decode at a time.
    return decoded.ok && testsupport::writeFile(raw, decoded.bytes) ? raw : std::string();
}

}  // namespace

// The conversion multiplies by 128, drops the fraction towards zero and limits to -128..127. Thus
// 1.0 gives 128, limited to 127, while -1.0 reaches -128 exactly.
TEST(WaveformGenerator, LevelBytes)
{
    // The small levels tell truncation from rounding: -0.004 × 128 = -0.512 and -0.0078 × 128 =
    // -0.998 both become 0, and 0.0078125 × 128 is exactly 1. NaN has to give 0, and the
    // infinities the two limits.
    const struct {
        float level;
        int8_t byte;
    } cases[] = {{1.0f, 127}, {-1.0f, -128}, {0.5f, 64}, {-0.004f, 0}, {0.0f, 0}, {2.0f, 127},
                 {-3.0f, -128}, {0.0078125f, 1}, {-0.0078f, 0}, {NAN, 0}, {INFINITY, 127}, {-INFINITY, -128}};
    for (const auto& c : cases)
        EXPECT_EQ(WaveformGeneratorBase::LevelToByte(c.level), c.byte) << c.level;
}

TEST(WaveformGenerator, PcmHeaderWholePointsAndLevels)
{
    testsupport::TempDir dir;
    // 1000 samples: 4 whole points, the last 120 samples are not represented.
    std::vector<float> left(1000, 0.25f), right(1000, -0.5f);
    left[0] = 1.0f;      // point 0 max
    // Sample 219 is the last of point 0 (samples 0 to 219), so a block boundary off by one would
    // move this minimum into point 1.
    right[219] = -1.0f;  // point 0 min
    // Falls in point 1 and truncates to 0, so that point's minimum must stay 0; rounding would
    // store -1.
    left[300] = -0.004f;
    // Were the tail given a point of its own, the file would show a fifth pair with a minimum of
    // -128.
    left[999] = -1.0f;  // in the unrepresented tail
    MemoryPcmSource source({left, right}, 48000);
    // The second argument is a base path: the generator appends ".ch1.waveform", ".ch2.waveform"
    // to it.
    WaveformGeneratorPcm generator(&source, juce::String(dir.file("7")));
    ASSERT_EQ(generator.GetOutputFiles().size(), 2);
    EXPECT_FALSE(std::filesystem::exists(dir.file("7.ch1.waveform")));  // construction touches nothing
    EXPECT_TRUE(generator.Process());
    // Progress ends at 1 even though the last 120 samples got no point.
    EXPECT_FLOAT_EQ(generator.GetProgress(), 1.0f);

    const PeakFile l = readPeakFile(dir.file("7.ch1.waveform"));
    ASSERT_TRUE(l.ok);
    // The header plus four points of two bytes each.
    EXPECT_EQ(std::filesystem::file_size(dir.file("7.ch1.waveform")), 52u + 8u);
    EXPECT_EQ(l.samplesPerPoint, 220);
    // 4 × 220: the covered length counts whole points only, not the 1000 samples of the source.
    // The header holds it twice.
    EXPECT_EQ(l.covered, 880);
    EXPECT_EQ(l.covered2, 880);
    EXPECT_EQ(l.points, 4);
    EXPECT_EQ(l.one, 1);
    EXPECT_EQ(l.rate, 48000);
    // Minimum and maximum start at 0 for each point: all-positive points store a minimum of 0.
    EXPECT_EQ(l.bytes, (std::vector<int8_t>{0, 127, 0, 32, 0, 32, 0, 32}));
    const PeakFile r = readPeakFile(dir.file("7.ch2.waveform"));
    // The mirror image of the left channel: -0.5 × 128 = -64 for the minimum, and a maximum that
    // stays at its starting 0 because no sample is positive.
    EXPECT_EQ(r.bytes, (std::vector<int8_t>{-128, 0, -64, 0, -64, 0, -64, 0}));
    EXPECT_FALSE(std::filesystem::exists(dir.file("7.ch3.waveform")));
}

// At most the first two channels get a file. A source without channels is no failure: Process
// succeeds and writes nothing.
TEST(WaveformGenerator, ChannelsWritten)
{
    testsupport::TempDir dir;
    const struct {
        int channels;
        int files;
    } cases[] = {{1, 1}, {2, 2}, {6, 2}, {0, 0}};
    for (const auto& c : cases) {
        const std::string base = dir.file("n" + std::to_string(c.channels));
        MemoryPcmSource source(std::vector<std::vector<float>>(size_t(c.channels), std::vector<float>(5000, 0.1f)), 44100);
        WaveformGeneratorPcm generator(&source, juce::String(base));
        EXPECT_TRUE(generator.Process());
        // Looks for six files in each case, so that a file written for channels 3 to 6 would be
        // noticed as well as an absent one.
        for (int ch = 1; ch <= 6; ++ch)
            EXPECT_EQ(std::filesystem::exists(base + ".ch" + std::to_string(ch) + ".waveform"), ch <= c.files)
                << c.channels << " channels, file " << ch;
        if (c.files > 0) {
            // 5000 / 220 = 22 whole points, with 160 samples left over.
            EXPECT_EQ(readPeakFile(base + ".ch1.waveform").points, 5000 / 220);
        }
    }
}

TEST(WaveformGenerator, OneMinuteGivesTheStatedPointCounts)
{
    testsupport::TempDir dir;
    MemoryPcmSource pcm({std::vector<float>(44100 * 60, 0.0f)}, 44100);
    WaveformGeneratorPcm p(&pcm, juce::String(dir.file("p")));
    EXPECT_TRUE(p.Process());
    // 60 × 44,100 = 2,646,000 samples; divided by 220 that is 12,027 whole points and 60 samples
    // over, hence 24,054 level bytes.
    EXPECT_EQ(readPeakFile(dir.file("p.ch1.waveform")).points, 12027);
    EXPECT_EQ(std::filesystem::file_size(dir.file("p.ch1.waveform")), 52u + 24054u);

    // 0x96 has four ones and four zeros, so its mean level is 0: the usual form of DSD silence.
    ConstantDsdSource dsd(0x96, int64_t(2822400) * 60, 2);
    WaveformGeneratorDsd d(&dsd, juce::String(dir.file("d")));
    EXPECT_TRUE(d.Process());
    const PeakFile f = readPeakFile(dir.file("d.ch2.waveform"));
    // 169,344,000 samples / 14,112 = 12,000 exactly, so here nothing is left over and the covered
    // length equals the source's.
    EXPECT_EQ(f.points, 12000);
    EXPECT_EQ(f.samplesPerPoint, 14112);
    EXPECT_EQ(f.rate, 2822400);
    EXPECT_EQ(f.covered, int64_t(14112) * 12000);
    // DSD silence reads 0 in every point.
    EXPECT_TRUE(std::all_of(f.bytes.begin(), f.bytes.end(), [](int8_t b) { return b == 0; }));
}

// A repeated byte is a constant level, (ones - zeros) / 8. 0xEE has six ones and two zeros, giving
// 4 / 8 = 0.5; doubled by the filter it reaches 1.0, which is stored as 127.
TEST(WaveformGenerator, DsdSteadyModulationReadsItsLevel)
{
    testsupport::TempDir dir;
    // 0xEE: a mean of 0.5, about full scale after the FIR's gain of 2; 0x00: -2, limited.
    const struct {
        uint8_t byte;
        int8_t level;
    } cases[] = {{0xEE, 127}, {0x00, -128}, {0x96, 0}};
    for (const auto& c : cases) {
        // Five points' worth of samples, so that the middle point lies two points away from the
        // filter's start and from the end of the stream.
        ConstantDsdSource dsd(c.byte, 14112 * 5, 1);
        const std::string base = dir.file("b" + std::to_string(c.byte));
        WaveformGeneratorDsd d(&dsd, juce::String(base));
        EXPECT_TRUE(d.Process());
        const PeakFile f = readPeakFile(base + ".ch1.waveform");
        // Asserted rather than expected, because the lines below index into the bytes of the third
        // point.
        ASSERT_EQ(f.points, 5);
        // Inner points (the filter has settled): minimum and maximum both at the level.
        EXPECT_NEAR(f.bytes[4], c.level, 1) << int(c.byte);
        // Bytes 4 and 5 are the minimum and maximum of point 2. One step of tolerance leaves room
        // for the filter's rounding and ripple.
        EXPECT_NEAR(f.bytes[5], c.level, 1) << int(c.byte);
    }
}

TEST(WaveformGenerator, CancelBeforeTheFirstBlockWritesAHeaderOnly)
{
    testsupport::TempDir dir;
    MemoryPcmSource source({std::vector<float>(100000, 0.5f)}, 44100);
    WaveformGeneratorPcm generator(&source, juce::String(dir.file("c")));
    // The cancel is kept until Process runs, which must not clear it on starting.
    generator.Cancel();
    // A cancelled run counts as a success; false is left for files that could not be written.
    EXPECT_TRUE(generator.Process());
    EXPECT_EQ(source.reads, 0);
    EXPECT_EQ(std::filesystem::file_size(dir.file("c.ch1.waveform")), 52u);
    EXPECT_EQ(readPeakFile(dir.file("c.ch1.waveform")).covered, 0);
}

TEST(WaveformGenerator, ReplacesAnEarlierFileAndKeepsItWhenTheDiskIsFull)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("r.ch1.waveform");
    // Far longer than the 72 bytes of the new file, so both appending and overwriting without
    // cutting the rest would show in the size.
    ASSERT_TRUE(testsupport::writeFile(path, std::string(100000, 'x')));
    {
        MemoryPcmSource source({std::vector<float>(2200, 0.5f)}, 44100);
        WaveformGeneratorPcm generator(&source, juce::String(dir.file("r")));
        EXPECT_TRUE(generator.Process());
        EXPECT_EQ(std::filesystem::file_size(path), 52u + 20u);  // replaced, never appended to
    }
    // Taken after the first generation, so the comparison below is with a valid peak file and not
    // with the filler text.
    const auto before = readFile(path);
    {
        // A full disk: the new file cannot be completed; the earlier one stays, no leftovers.
        MemoryPcmSource source({std::vector<float>(220 * 2000, -0.5f)}, 44100);
        WaveformGeneratorPcm generator(&source, juce::String(dir.file("r")));
        // The finished file would need 52 + 2 × 2000 = 4,052 bytes, well above this limit. The
        // limit is set after the generator is built, so that it bears on Process alone.
        testsupport::FileSizeLimit limit(1000);
        EXPECT_FALSE(generator.Process());
    }
    EXPECT_EQ(readFile(path), before);
    // One name in the folder: a temporary file left by the failed run would be a second.
    EXPECT_EQ(testsupport::namesIn(dir.path()).size(), 1u);
}

TEST(WaveformGenerator, CancelFromAnotherThreadEndsEarly)
{
    testsupport::TempDir dir;
    // Past its first minute the source waits (bounded) for the cancel, so the generator cannot
    // finish before the other thread gets to run, however the threads are scheduled.
    std::atomic<bool> cancelled{false};
    // Holds the reads back once the position has passed 2,646,000 samples; up to there it behaves
    // like its base, so progress can leave 0.
    struct WaitingSource : MemoryPcmSource {
        using MemoryPcmSource::MemoryPcmSource;
        uint32_t ReadAudioData(float** ch, uint32_t count, uint32_t offset) override
        {
            // Each read waits for at most 10,000 sleeps of 1 ms, so a cancel that never comes
            // makes the test slow and then failing, not stuck.
            for (int i = 0; i < 10000 && GetCurSamplePosition() > 44100 * 60 && !cancelled->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return MemoryPcmSource::ReadAudioData(ch, count, offset);
        }
        std::atomic<bool>* cancelled = nullptr;
    } source({std::vector<float>(44100 * 600, 0.5f)}, 44100);
    // Has to be set before Process, since the inherited constructor leaves the pointer null and
    // the wait reads through it.
    source.cancelled = &cancelled;
    WaveformGeneratorPcm generator(&source, juce::String(dir.file("t")));
    std::thread canceller([&] {
        // Waits until the generator has reported some progress, so the cancel arrives during the
        // run and not before the first block, which another test covers.
        while (generator.GetProgress() == 0.0f)
            std::this_thread::yield();
        generator.Cancel();
        // Set after Cancel has returned: in the other order the source could let the generator go
        // on before it had been told to stop.
        cancelled = true;
    });
    EXPECT_TRUE(generator.Process());
    canceller.join();
    const PeakFile f = readPeakFile(dir.file("t.ch1.waveform"));
    EXPECT_TRUE(f.ok);
    // The full source would give 26,460,000 / 220 = 120,272 points.
    EXPECT_LT(f.points, 44100 * 600 / 220);
    // The header's count must match the points really written, although the run ended before the
    // length it started with.
    EXPECT_EQ(f.bytes.size(), size_t(f.points) * 2);
}

// sox makes the tones; python3 reads our header with struct and ffmpeg's decode with numpy,
// taking min/max per 220 samples (both starting at 0) and comparing byte for byte.
TEST(WaveformGenerator, PeerToneAgreesWithNumpyOverFfmpeg)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone é.wav");
    // 1.3 s make 57,330 samples: 260 points and a tail of 130. The channels carry different tones,
    // so swapped channels would not pass.
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(wav) +
                           " synth 1.3 sine 440 sine 1000 vol 0.8");
    // The generator works on the raw pointer, so the reader is declared first and outlives it.
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), true));
    ASSERT_NE(reader, nullptr);
    WaveformGeneratorPcm generator(reader.get(), juce::String::fromUTF8(dir.file("peer").c_str()));
    ASSERT_TRUE(generator.Process());
    const std::string raw = decodedFloats(dir, wav);
    ASSERT_FALSE(raw.empty());
    // The format '<4siqqiii' unpacks 36 bytes without padding. The script repeats the steps of
    // LevelToByte: start at 0, scale by 128, truncate, limit.
    const auto result = testsupport::runPython(R"(
import struct, sys, numpy as np
raw, base = sys.argv[1], sys.argv[2]
x = np.fromfile(raw, dtype='<f4').reshape(-1, 2)
for c in range(2):
    data = open(base + '.ch%d.waveform' % (c + 1), 'rb').read()
    magic, spp, cov, cov2, n, one, rate = struct.unpack('<4siqqiii', data[:36])
    assert magic == b'jatm' and spp == 220 and one == 1 and rate == 44100, (magic, spp, one, rate)
    assert n == len(x) // 220 and cov == cov2 == n * 220, (n, cov)
    pts = x[:n * 220, c].reshape(n, 220)
    lo = np.minimum(pts.min(axis=1), 0) * 128
    hi = np.maximum(pts.max(axis=1), 0) * 128
    want = np.empty(2 * n, dtype=np.int8)
    want[0::2] = np.clip(np.trunc(lo), -128, 127)
    want[1::2] = np.clip(np.trunc(hi), -128, 127)
    got = np.frombuffer(data[52:], dtype=np.int8)
    assert (got == want).all(), np.nonzero(got != want)
print('ok')
)",
                                               {raw, dir.file("peer")});
    // A failed assertion in the script ends python3 with a non-zero code, and its message, with
    // the differing values, appears in the output shown here.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A half-scale 1 kHz sine made DSD64 by the DSD-output converter: each inner point lies within
// 0.05 of twice the minimum and maximum of its 1,764 samples of ffmpeg's decoding (352.8 kHz,
// per channel) low-passed at 30 kHz in numpy.
TEST(WaveformGenerator, PeerDsd64SineAgreesWithFfmpegLowPassed)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    testsupport::TempDir dir;
    const std::string wav = dir.file("sine.wav"), dsf = dir.file("sine é.dsf");
    testsupport::runOrFail("sox -n -r 44100 -b 24 -c 2 " + testsupport::shellQuote(wav) +
                           " synth 2 sine 1000 vol 0.5");
    {
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), false));
        std::unique_ptr<CAudioFileWriteBase> writer(
            HighcrestFileUtil::CreateAudioFileWriteObject(testsupport::widen(dsf), "DSF", 2822400, 1, 2, 0));
        ASSERT_TRUE(reader && writer);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(reader.get(), writer.get(), false));
        converter.Process();
        // The file is closed before its result is judged and before it is opened again for
        // reading, so that whatever closing still writes is included in the error check.
        writer->CloseFile();
        // The conversion reports its outcome here, not through the Process call above.
        ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        ASSERT_FALSE(writer->HasWriteError());
    }
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(dsf), true));
    ASSERT_NE(reader, nullptr);
    WaveformGeneratorDsd generator(reader.get(), juce::String::fromUTF8(dir.file("dsd").c_str()));
    ASSERT_TRUE(generator.Process());
    const std::string raw = decodedFloats(dir, dsf);
    ASSERT_FALSE(raw.empty());
    // ffmpeg gives one float per DSD byte, so 14,112 / 8 = 1,764 samples make a point. The tone
    // fills 400 points; two at each end are left out for the filters' settling. The last assertion
    // requires maxima near 0.5, so two silent signals could not agree their way through.
    const auto result = testsupport::runPython(R"(
import struct, sys, numpy as np
raw, base = sys.argv[1], sys.argv[2]
x = np.fromfile(raw, dtype='<f4').reshape(-1, 2)
spec = np.fft.rfft(x, axis=0)
spec[np.fft.rfftfreq(len(x), 1 / 352800.0) > 30000] = 0
x = np.fft.irfft(spec, len(x), axis=0)
tone = 2 * 2822400 // 14112  # points of the 2 s tone; the stream's end ramps to rest after it
worst = 0
for c in range(2):
    data = open(base + '.ch%d.waveform' % (c + 1), 'rb').read()
    magic, spp, cov, cov2, n, one, rate = struct.unpack('<4siqqiii', data[:36])
    assert magic == b'jatm' and spp == 14112 and rate == 2822400 and n >= tone, (magic, spp, rate, n)
    got = np.frombuffer(data[52:], dtype=np.int8).reshape(n, 2) / 128.0
    pts = x[:n * 1764, c].reshape(n, 1764)
    want = np.stack([2 * pts.min(axis=1), 2 * pts.max(axis=1)], axis=1)
    inner = slice(2, tone - 2)
    d = np.abs(got[inner] - want[inner])
    worst = max(worst, d.max())
    assert d.max() <= 0.05, (c, d.max(), np.argmax(d.max(axis=1)), got[inner][:3], want[inner][:3])
    assert abs(want[inner].mean(axis=0)[1] - 0.5) < 0.05, want[inner].mean(axis=0)
print('ok, worst %.4f' % worst)
)",
                                               {raw, dir.file("dsd")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // Shows the largest deviation on a passing run too, so a drift towards the 0.05 limit can be
    // seen.
    std::printf("%s", result.output.c_str());
}

// The song panel's waveform images over the landed generator's peak files of a sox tone: a song
// of the whole file then the piece from sample 22050. python3 parses each image's header with
// struct and compares its pairs with numpy's minima and maxima of ffmpeg's decode.
TEST(WaveformGenerator, PanelImagesAgreeWithNumpy)
{
    if (!testsupport::haveProgram("sox") || !testsupport::haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg missing";
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone ü.wav");
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(wav) +
                           " synth 1.3 sine 440 sine 1000 vol 0.8");
    std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(testsupport::widen(wav), true));
    ASSERT_NE(reader, nullptr);
    WaveformGeneratorPcm generator(reader.get(), juce::String::fromUTF8(dir.file("peer").c_str()));
    ASSERT_TRUE(generator.Process());
    const std::string raw = decodedFloats(dir, wav);
    ASSERT_FALSE(raw.empty());

    CPlaylistSong song;
    CPlaylistTrack* track = song.CreateNewSection()->CreateNewTrack();
    track->CreateNewFile()->SetFile(testsupport::widen(wav), 0, -1, 0);
    track->CreateNewFile()->SetFile(testsupport::widen(wav), 22050, -1, 0);
    // The callback supplies the peak files of a playlist file. Both entries play the same audio,
    // so it ignores its argument and hands out the same pair, channel 1 first.
    SongInformationParameter::WaveformImage image(song, [&](const CPlaylistFile&, std::vector<juce::File>& files) {
        files = {juce::File(juce::String::fromUTF8(dir.file("peer.ch1.waveform").c_str())),
                 juce::File(juce::String::fromUTF8(dir.file("peer.ch2.waveform").c_str()))};
        return true;
    });
    for (int c = 0; c < 2; ++c) {
        const juce::MemoryBlock& block = image.images[c];
        // Served as stored.
        WebExFileProc::getInstance()->setImage("/WaveformCh" + std::to_string(c + 1) + ".data",
                                               static_cast<const uint8_t*>(block.getData()), int(block.getSize()));
        std::vector<uint8_t> served;
        // The script gets the bytes the server hands back rather than the image's own block, so
        // the comparison covers storing and serving as well.
        ASSERT_EQ(WebExFileProc::getInstance()->getImage("/WaveformCh" + std::to_string(c + 1) + ".data", served),
                  WebExFileProc::kPicture);
        ASSERT_TRUE(testsupport::writeFile(dir.file("image" + std::to_string(c + 1)), served));
    }
    // The piece starts at point 22050 // 220 = 100 and takes (57200 - 22050 + 1) // 220 = 159
    // points. With the 260 of the whole file the image holds 419 points, 52 + 838 = 890 bytes. The
    // piece's pairs are copied from the file's 220-sample grid, so its first one begins at sample
    // 22,000.
    const auto result = testsupport::runPython(R"(
import struct, sys, numpy as np
raw, base = sys.argv[1], sys.argv[2]
x = np.fromfile(raw, dtype='<f4').reshape(-1, 2)
def pairs(samples):
    n = len(samples) // 220
    pts = samples[:n * 220].reshape(n, 220)
    want = np.empty(2 * n, dtype=np.int8)
    want[0::2] = np.clip(np.trunc(np.minimum(pts.min(axis=1), 0) * 128), -128, 127)
    want[1::2] = np.clip(np.trunc(np.maximum(pts.max(axis=1), 0) * 128), -128, 127)
    return want
for c in range(2):
    data = open(base + '%d' % (c + 1), 'rb').read()
    magic, spp, cov, cov2, n, one, rate = struct.unpack('<4siqqiii', data[:36])
    assert magic == b'jatm' and spp == 220 and one == 1 and rate == 44100, (magic, spp, one, rate)
    assert data[36:52] == bytes(16)
    whole = len(x) // 220
    all_pairs = pairs(x[:, c])
    first, count = 22050 // 220, (whole * 220 - 22050 + 1) // 220
    want = np.concatenate([all_pairs, all_pairs[2 * first:2 * (first + count)]])
    assert n == len(want) // 2 and cov == cov2 == n * 220, (n, cov, len(want))
    assert len(data) == 52 + 2 * n
    got = np.frombuffer(data[52:], dtype=np.int8)
    assert (got == want).all(), np.nonzero(got != want)
print('ok')
)",
                                               {raw, dir.file("image")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
