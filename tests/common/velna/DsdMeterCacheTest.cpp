// The recording application's DSD meters and the waveform caches written while a take passes:
// the detector and its filter (numpy measures the response), the windowed peak meter, the DC
// offset, the cache file as a python struct reader and xxd see it, cut blocks, failed writes,
// and a tone made by the DSD-output converter beside an independent numpy model and ffmpeg.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AbstractFile.h"
#include "AudioFileConverterDsdOutput.h"
#include "DsdLevelMeter.h"
#include "DsdWaveformWriter.h"
#include "RealTimeProbe.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "platform/system/RealTime.h"
#include "support/AudioPeers.h"
#include "support/TestSupport.h"

namespace th_test_velna_dsd_meter_cache {

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr const char* kCheck = "tests/common/velna/waveform_cache_check.py";

std::vector<std::string> Words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Feeds every channel the same bytes through a detector-owning object.
template <typename F>
void FeedChannels(const std::vector<Bytes>& tracks, size_t first, size_t bytes, F&& feed)
{
    std::vector<const unsigned char*> pointers;
    for (const auto& t : tracks)
        pointers.push_back(t.data() + first);
    feed(pointers.data(), unsigned(bytes * 8));
}

Bytes Noise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes out(n);
    for (auto& b : out)
        b = uint8_t(random());
    return out;
}

}  // namespace

// ---- detector

TEST(DsdLevelDetector, SilenceAllOnesAndTheFilter)
{
    DsdPeakLevelDetector detector(1, 8192);
    const Bytes silence(4096, 0x96);
    const unsigned char* p = silence.data();
    detector.SetAudioData(&p, 4096 * 8, 0);
    EXPECT_EQ(detector.Channel(0).GetRunningSum(), 0.0f);
    EXPECT_EQ(detector.GetMaxPeakLevel(0), 0.0f);  // exactly: the pattern mirrors onto its inverse
    EXPECT_EQ(detector.GetMinPeakLevel(0), 0.0f);
    DsdPeakMeter meter(1);
    meter.SetAudioData(&p, 4096 * 8, 1.0f);
    for (int i = 0; i < 30; ++i)
        meter.SetAudioData(&p, 4096 * 8, 1.0f);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);

    // All ones: the step from silence overshoots; the steady stream reads +6.0 dB.
    const Bytes ones(4096, 0xFF);
    p = ones.data();
    detector.SetAudioData(&p, 4096 * 8, 0);
    EXPECT_GT(detector.GetMaxPeakLevel(0), 2.0f);
    detector.SetAudioData(&p, 4096 * 8, 0);
    const float full = detector.GetMaxPeakLevel(0);
    EXPECT_NEAR(full, 1.9945, 2e-4);
    EXPECT_NEAR(20 * std::log10(full), 6.0, 0.01);
    // A second reading without new data repeats the value.
    EXPECT_EQ(detector.GetMaxPeakLevel(0), full);
    EXPECT_EQ(detector.CalcPcmSampleValue(&p, 0), full);
    EXPECT_EQ(DsdPeakLevelDetector::GetFilterLength(), 384u);

    // The half-taps: the values stated for the filter, its sum, and numpy's view of the response.
    const auto& c = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    const struct {
        int index;
        double value;
    } stated[] = {{0, 4.959e-05},     {1, 3.679e-05},     {2, 2.225e-05},     {3, 5.95e-06},     {4, -1.212e-05},
                  {188, 0.04210435}, {189, 0.04230614}, {190, 0.04244102}, {191, 0.04250856}};
    for (const auto& s : stated)
        EXPECT_NEAR(c[s.index], s.value, std::max(2e-4 * std::fabs(s.value), 1e-7)) << s.index;
    double sum = 0;
    for (float v : c)
        sum += v;
    EXPECT_NEAR(sum, 0.99727, 1e-5);

    TempDir dir;
    Bytes raw(c.size() * 4);
    std::memcpy(raw.data(), c.data(), raw.size());
    ASSERT_TRUE(writeFile(dir.file("coeffs.f32"), raw));
    const auto r = runPythonScript(kCheck, {"filter", dir.file("coeffs.f32")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto w = Words(r.output);
    ASSERT_EQ(w.size(), 7u) << r.output;
    EXPECT_EQ(w[0], "192");
    // Passband ripple: within +-0.05 dB about its middle up to 20 kHz.
    EXPECT_LE(std::stod(w[3]) - std::stod(w[2]), 0.1) << r.output;
    EXPECT_NEAR(std::stod(w[4]), 27300, 300) << r.output;   // -3 dB
    EXPECT_NEAR(std::stod(w[5]), -6.0, 0.1) << r.output;     // at 30 kHz
    EXPECT_LE(std::stod(w[6]), -43.0) << r.output;           // from 40 kHz on
}

// Blocks of every size, DSD of a changing density with runs of equal bytes (ties) and full
// scale both ways: after each block the readings are the filter at the first position of the
// highest and of the lowest 8-byte bit sum of that block, and the running sum is the latest.
// Every search width this processor runs gives the same readings (the sizes put blocks ends
// on and beside the ends of 16-, 32- and 64-position steps, and of a 64-position run followed
// by a 32- or 16-position one; a block of 16384 positions spans more than one run of the
// 64-wide search's branch-free steps; the blocks start at every alignment).
class DsdLevelDetectorWidth : public ::testing::TestWithParam<unsigned> {};

TEST_P(DsdLevelDetectorWidth, ReadingsFollowTheFirstExtremeOfEachBlock)
{
    struct Restore {
        unsigned before;
        ~Restore() { DsdPeakLevelDetector::SetSearchLanes(before); }
    } restore{DsdPeakLevelDetector::SetSearchLanes(GetParam())};
    std::mt19937 random(7);
    Bytes stream(48, 0x96);  // the history before the first byte: silence
    const unsigned sizes[] = {1,   7,   27,  28,  29,  43,  44,   45,   60,  61,  512, 100, 4096, 3,   76,
                              91,  92,  93,  59,  4100, 17, 1000, 123,  124, 125, 155, 156, 157,  187, 188,
                              189, 203, 219, 220, 221, 2048, 2075, 2076, 2077, 2092, 16384, 16411};
    size_t total = 0;
    for (int round = 0; round < 6; ++round)
        for (unsigned n : sizes)
            total += n;
    double phase = 0.0;
    while (stream.size() < 48 + total) {
        const unsigned kind = random() % 10;
        const unsigned run = 1 + random() % 300;
        for (unsigned k = 0; k < run; ++k) {
            uint8_t b = 0;
            if (kind == 0) {
                b = 0xFF;
            } else if (kind == 1) {
                b = 0x00;
            } else if (kind == 2) {
                b = 0x69;
            } else {
                for (int bit = 0; bit < 8; ++bit) {
                    phase += 0.003;
                    b = uint8_t(b << 1 | (double(random()) / random.max() < 0.5 + 0.45 * std::sin(phase) ? 1 : 0));
                }
            }
            stream.push_back(b);
        }
    }
    auto bitSum = [&](size_t position) {  // the 8 bytes 27 to 20 bytes before position
        int sum = 0;
        for (size_t j = position + 48 - 27; j <= position + 48 - 20; ++j)
            sum += 2 * __builtin_popcount(stream[j]) - 8;
        return sum;
    };
    DsdPeakLevelDetector detector(1, 8192);
    size_t at = 0;
    size_t highAt = 0, lowAt = 0;  // where the extremes of the latest block lie
    for (int round = 0; round < 6; ++round) {
        for (unsigned n : sizes) {
            const unsigned char* p = stream.data() + 48 + at;
            detector.SetAudioData(&p, n * 8, 0);
            int high = -65, low = 65;  // the first position of a block is always taken
            for (size_t i = at; i < at + n; ++i) {
                const int v = bitSum(i);
                if (v > high) {
                    high = v;
                    highAt = i;
                }
                if (v < low) {
                    low = v;
                    lowAt = i;
                }
            }
            at += n;
            const unsigned char* top = stream.data() + highAt + 1;
            const unsigned char* bottom = stream.data() + lowAt + 1;
            ASSERT_EQ(detector.Channel(0).GetRunningSum(), float(bitSum(at - 1))) << at;
            ASSERT_EQ(detector.GetMaxPeakLevel(0), detector.CalcPcmSampleValue(&top, 0)) << at << " " << n;
            ASSERT_EQ(detector.GetMinPeakLevel(0), detector.CalcPcmSampleValue(&bottom, 0)) << at << " " << n;
        }
    }
}

// Windows filtered side by side (in vector lanes where the processor runs them) give
// FilterBytes' values bit for bit for every count (the last lanes filled up with copies) and
// any placement; readings handed out as windows filter to what the readings are, and a reading
// without new data after them repeats that value, as it repeats a reading.
TEST_P(DsdLevelDetectorWidth, WindowsFilteredTogetherEqualOneByOne)
{
    struct Restore {
        unsigned before;
        ~Restore() { DsdPeakLevelDetector::SetSearchLanes(before); }
    } restore{DsdPeakLevelDetector::SetSearchLanes(GetParam())};
    Bytes pool = Noise(48 * 48, 21);
    for (const uint8_t fill : {0xFF, 0x00, 0x96, 0x69})
        pool.insert(pool.end(), 48, fill);
    std::vector<const unsigned char*> windows;
    for (size_t at = 0; at + 48 <= pool.size(); at += 29)
        windows.push_back(pool.data() + at);
    for (size_t k = 1; k <= 4; ++k)  // full scale both ways and the two silence patterns
        windows.push_back(pool.data() + pool.size() - 48 * k);
    auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
    for (unsigned n : {0u, 1u, 15u, 16u, 17u, 33u, unsigned(windows.size())}) {
        std::vector<float> out(n + 1, -7.0f);
        DsdPeakLevelDetector::FilterWindows(windows.data() + (windows.size() - n), n, out.data());
        for (unsigned i = 0; i < n; ++i)
            ASSERT_EQ(bits(out[i]), bits(DsdPeakLevelDetector::FilterBytes(windows[windows.size() - n + i]))) << n << " " << i;
        EXPECT_EQ(out[n], -7.0f);  // nothing written past the n values
    }

    const Bytes stream = Noise(9000, 5);
    DsdPeakLevelDetector reading(1, 8192), taking(1, 8192);
    unsigned char maxWindow[48], minWindow[48];
    EXPECT_FALSE(taking.TakePendingWindows(0, maxWindow, minWindow));  // nothing fed yet
    for (size_t at = 0, n = 1; at + n <= stream.size(); at += n, n = n * 3 % 1777 + 1) {
        const unsigned char* p = stream.data() + at;
        reading.SetAudioData(&p, unsigned(n * 8), 0);
        taking.SetAudioData(&p, unsigned(n * 8), 0);
        ASSERT_TRUE(taking.TakePendingWindows(0, maxWindow, minWindow));
        EXPECT_FALSE(taking.TakePendingWindows(0, maxWindow, minWindow));
        const unsigned char* both[2] = {maxWindow, minWindow};
        float values[2];
        DsdPeakLevelDetector::FilterWindows(both, 2, values);
        ASSERT_EQ(bits(values[0]), bits(reading.GetMaxPeakLevel(0))) << at;
        ASSERT_EQ(bits(values[1]), bits(reading.GetMinPeakLevel(0))) << at;
        if (at % 3 == 0) {
            ASSERT_EQ(bits(taking.GetMaxPeakLevel(0)), bits(values[0]));
            ASSERT_EQ(bits(taking.GetMinPeakLevel(0)), bits(values[1]));
        }
    }
    // A reading handed out keeps its value across a restart on new history.
    const unsigned char* last = stream.data();
    reading.SetAudioData(&last, 800, 0);
    taking.SetAudioData(&last, 800, 0);
    const float high = reading.GetMaxPeakLevel(0), low = reading.GetMinPeakLevel(0);
    ASSERT_TRUE(taking.TakePendingWindows(0, maxWindow, minWindow));
    const unsigned char* history = stream.data() + 4000;
    reading.ResetWithAudioData(&history);
    taking.ResetWithAudioData(&history);
    EXPECT_EQ(bits(taking.GetMaxPeakLevel(0)), bits(high));
    EXPECT_EQ(bits(taking.GetMinPeakLevel(0)), bits(low));
    EXPECT_EQ(bits(reading.GetMaxPeakLevel(0)), bits(high));
}

// By64Counted: the 64-wide search counting with the processor's byte count instruction, where
// it has one (else the widest search it runs).
INSTANTIATE_TEST_SUITE_P(Lanes, DsdLevelDetectorWidth,
                         ::testing::Values(1u, 16u, 32u, 64u, DsdPeakLevelDetector::kSearchLanesCounted),
                         [](const auto& info) {
                             return info.param == DsdPeakLevelDetector::kSearchLanesCounted
                                        ? std::string("By64Counted")
                                        : "By" + std::to_string(info.param);
                         });

// ---- windowed peak meter and DC offset

TEST(DsdLevelDetector, PeakMeterWindowsLatencyAndSlowReader)
{
    DsdPeakMeter meter(1);
    EXPECT_EQ(meter.GetWindowLength(), 84672u);
    const unsigned window = meter.GetWindowLength();
    // Each window a steady pattern of its own level; the reference reads every window at once.
    const uint8_t patterns[] = {0xFF, 0xB6, 0xF6, 0x96, 0x97, 0x96, 0xB7, 0xD6, 0xF7, 0x96, 0xB6};
    const int windows = int(std::size(patterns));
    DsdPeakMeter reference(1);
    std::vector<float> levels;
    for (int w = 0; w < windows; ++w) {
        const Bytes bytes(window / 8, patterns[w]);
        const unsigned char* p = bytes.data();
        reference.SetAudioData(&p, window, 1.0f);
        levels.push_back(reference.GetPeakLeveldB(0));
    }
    EXPECT_GT(levels[0], 6.0f);

    meter.SetLatencyLength(3 * window);
    int fed = 0;
    auto feed = [&](int count) {
        for (int i = 0; i < count; ++i, ++fed) {
            const Bytes bytes(window / 8, patterns[fed]);
            const unsigned char* p = bytes.data();
            // Fed in uneven blocks: windows close wherever the blocks fall.
            const unsigned cut = 8 * 1001;
            meter.SetAudioData(&p, cut, 1.0f);
            const unsigned char* q = bytes.data() + cut / 8;
            meter.SetAudioData(&q, window - cut, 1.0f);
        }
    };
    // The loud first window is reported only once three further windows are complete.
    feed(3);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);
    feed(1);
    EXPECT_EQ(meter.GetPeakLeveldB(0), levels[0]);
    // A reader polling every seven windows (200 ms of 30 ms windows) gets the largest.
    feed(7);
    float expected = -200.0f;
    for (int w = 1; w <= 7; ++w)
        expected = std::max(expected, levels[w]);
    EXPECT_EQ(meter.GetPeakLeveldB(0), expected);
    EXPECT_GT(expected, levels[7]);
    // No new window: the slot heard now only.
    EXPECT_EQ(meter.GetPeakLeveldB(0), levels[7]);

    // The same rate keeps the history; another rate restarts it.
    meter.SetSampleRate(2822400);
    EXPECT_EQ(meter.GetPeakLeveldB(0), levels[7]);
    meter.SetSampleRate(5644800);
    EXPECT_EQ(meter.GetWindowLength(), 169344u);
    EXPECT_EQ(meter.GetPeakLeveldB(0), -200.0f);

    // A DC offset is taken off before the level.
    DsdPeakMeter dc(1);
    const Bytes ones(window / 8, 0xFF);
    const unsigned char* p = ones.data();
    dc.SetDcOffsetLevel(0.5f, 0);
    dc.SetAudioData(&p, window, 1.0f);
    dc.GetPeakLeveldB(0);  // the step from silence
    dc.SetAudioData(&p, window, 1.0f);
    EXPECT_NEAR(dc.GetPeakLeveldB(0), 20 * std::log10(1.9945 - 0.5), 0.01);
}

TEST(DsdLevelDetector, DcOffset)
{
    DsdDcOffsetDetector detector(2);
    // Nothing fed yet (a take stopped at once): no offset rather than 0/0.
    EXPECT_EQ(detector.GetDcOffsetLevel(0), 0.0);
    const Bytes ones(100, 0xFF), silence(100, 0x96);
    const unsigned char* both[] = {ones.data(), silence.data()};
    detector.SetAudioData(both, 800);
    EXPECT_EQ(detector.GetDcOffsetLevel(0), 2.0);
    EXPECT_EQ(detector.GetDcOffsetLevel(1), 0.0);
    // A partial byte counts whole.
    detector.Reset();
    const Bytes half(1, 0xF0);
    const unsigned char* one[] = {ones.data(), half.data()};
    detector.SetAudioData(one, 4);
    EXPECT_EQ(detector.GetDcOffsetLevel(0), 2.0 * 8 / 4);
    EXPECT_EQ(detector.GetDcOffsetLevel(1), 0.0);
}

TEST(DsdLevelDetector, TransportMeterCopiesItsChannelsAndMeters)
{
    VelnaTransportMeter transport(2);
    const unsigned n = 84672;  // one window
    std::vector<Bytes> in = {Bytes(n / 8, 0xFF), Bytes(n / 8, 0x96), Bytes(n / 8, 0xFF)};
    std::vector<Bytes> out(3, Bytes(n / 8, 0x00));
    float* inputs[] = {reinterpret_cast<float*>(in[0].data()), reinterpret_cast<float*>(in[1].data()),
                       reinterpret_cast<float*>(in[2].data())};
    float* outputs[] = {reinterpret_cast<float*>(out[0].data()), reinterpret_cast<float*>(out[1].data()),
                        reinterpret_cast<float*>(out[2].data())};
    EXPECT_EQ(transport.Process(inputs, outputs, n), n);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
    EXPECT_EQ(out[2], Bytes(n / 8, 0x00));  // beyond its channels: left alone
    EXPECT_TRUE(transport.IsStopped());
    EXPECT_TRUE(transport.IsRemovingDC());
    float levels[2];
    transport.GetPeakLeveldB(levels);
    EXPECT_GT(levels[0], 6.0f);  // the step from silence
    EXPECT_EQ(levels[1], -200.0f);
    // The expected DC comes off while DC removal is on, and not once it is off.
    transport.SetExpectedDcOffsetLevel(0.5f);
    transport.Process(inputs, outputs, n);
    transport.GetPeakLeveldB(levels);
    EXPECT_NEAR(levels[0], 20 * std::log10(1.9945 - 0.5), 0.01);
    EXPECT_NEAR(levels[1], 20 * std::log10(0.5), 0.01);
    transport.RemoveDCFromPeakMeter(false);
    transport.Process(inputs, outputs, n);
    transport.GetPeakLeveldB(levels);
    EXPECT_NEAR(levels[0], 20 * std::log10(1.9945), 0.01);
    EXPECT_EQ(levels[1], -200.0f);
}

// ---- cache files

TEST(WaveformCache, QuantisingAndEqualPairs)
{
    const struct {
        float maximum, minimum;
        int16_t storedMin, storedMax;
    } cases[] = {
        {0.5f, -0.5f, -16383, 16384},      // 1.0 and -1.0 of the detector, written halved
        {0.25f, 0.25f, 8191, 8192},        // equal: (v - 1, v)
        {0.0f, 0.0f, -1, 0},
        {-1.0f, -1.0f, -32767, -32766},
        {-3.0f, -3.0f, -32768, -32767},    // all-negative full scale
        {2.0f, -2.0f, -32768, 32767},      // limited
        {1.0f, 1.0f, 32766, 32767},
    };
    for (const auto& c : cases) {
        int16_t lo = 0, hi = 0;
        AudioThumbnailFileWrite::Quantise(c.maximum, c.minimum, &lo, &hi);
        EXPECT_EQ(lo, c.storedMin) << c.maximum << " " << c.minimum;
        EXPECT_EQ(hi, c.storedMax) << c.maximum << " " << c.minimum;
    }
}

TEST(WaveformCache, HeaderAsOtherToolsReadIt)
{
    TempDir dir;
    const struct {
        unsigned rate, samplesPerPoint;
    } rates[] = {{2822400, 14112}, {5644800, 28224}, {11289600, 56448}};
    for (const auto& r : rates) {
        // Relative to nothing in particular: a non-ASCII name; an existing file is overwritten.
        const std::string path = dir.file("Spur ü " + std::to_string(r.rate) + ".wvform");
        ASSERT_TRUE(writeFile(path, std::string(1000, 'x')));
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(r.rate);
        ASSERT_TRUE(writer.OpenWaveformFiles({widen(path)}));
        ASSERT_TRUE(writer.CloseWaveformFiles());
        const auto h = runPythonScript(kCheck, {"header", path});
        ASSERT_EQ(h.exitCode, 0) << h.output;
        EXPECT_EQ(Words(h.output), Words("zwvf " + std::to_string(r.samplesPerPoint) + " 0 0 0 1 " +
                                         std::to_string(r.rate) + " 1 52"));
    }

    // One block of 4096 bytes: two points, 4544 samples pending; points as xxd shows them.
    const std::string path = dir.file("take.wvform");
    DsdWaveformWriter writer(1, 0);
    writer.SetSampleRate(2822400);
    ASSERT_TRUE(writer.OpenWaveformFiles({widen(path)}));
    ASSERT_TRUE(writer.StartRecording());
    const Bytes ones(4096, 0xFF);
    const unsigned char* p = ones.data();
    writer.SetAudioData(&p, 4096 * 8);
    EXPECT_EQ(writer.GetSamplesInPoint(), 4544);
    ASSERT_TRUE(writer.WriteWaveformToFile());
    // Read mid-take: the header counts exactly the points the file holds.
    const auto h = runPythonScript(kCheck, {"header", path});
    ASSERT_EQ(h.exitCode, 0) << h.output;
    const auto w = Words(h.output);
    ASSERT_GE(w.size(), 9u) << h.output;
    EXPECT_EQ(w[2], std::to_string(2 * 14112));
    EXPECT_EQ(w[4], "2");
    EXPECT_EQ(w[8], "60");
    if (haveProgram("xxd")) {
        const auto x = run("xxd -s 0 -l 8 -p " + shellQuote(path));
        EXPECT_EQ(x.output, "7a77766620370000\n");  // "zwvf", 14112
    }
    // The second point is all ones: the detector's +1.9945, written halved.
    const auto bytes = readFile(path);
    const int16_t lo = int16_t(getLE(bytes, 56, 2)), hi = int16_t(getLE(bytes, 58, 2));
    EXPECT_LT(lo, hi);
    EXPECT_NEAR(hi, 0.5 * 1.9945 * 32767, 5);
    ASSERT_TRUE(writer.StopRecording());
    ASSERT_TRUE(writer.CloseWaveformFiles());
}

TEST(WaveformCache, OpeningFailsCleanly)
{
    TempDir dir;
    DsdWaveformWriter writer(2, 0);
    writer.SetSampleRate(2822400);
    EXPECT_FALSE(writer.OpenWaveformFiles({dir.wfile("a.wvform"), dir.wfile("missing/b.wvform")}));
    EXPECT_FALSE(writer.FileWriter(0).HasFile());
    EXPECT_FALSE(writer.StartRecording());
    std::vector<CAbstractFile*> none = {nullptr, nullptr};
    EXPECT_FALSE(writer.SetWaveformFiles(none));
    DsdWaveformWriter empty(0, 0);
    EXPECT_TRUE(empty.OpenWaveformFiles({}));
    // Without files the writer still meters.
    const Bytes ones(8192, 0xFF);
    const unsigned char* p[] = {ones.data(), ones.data()};
    for (int i = 0; i < 30; ++i)
        writer.SetAudioData(p, 8192 * 8);
    float db[2];
    writer.GetPeakLeveldB(db);  // the step from silence overshoots
    EXPECT_GT(db[0], 6.1f);
    writer.SetAudioData(p, 8192 * 8);
    writer.GetPeakLeveldB(db);
    EXPECT_NEAR(db[0], 6.0, 0.01);
}

namespace {

// An in-memory cache file whose writes stop after a given number of bytes, as a full disk.
class LimitedFile : public CAbstractFile {
public:
    explicit LimitedFile(size_t limit) : CAbstractFile(true), m_limit(limit) {}
    bool IsFileOpen() const override { return true; }
    int64_t GetFileSize() const override { return int64_t(m_bytes.size()); }
    int Close() override { return 0; }
    uint32_t Read(void*, uint32_t) override { return 0; }
    uint32_t Write(const void* data, uint32_t count) override
    {
        const size_t room = m_position >= m_limit ? 0 : m_limit - m_position;
        const uint32_t n = uint32_t(std::min<size_t>(room, count));
        if (m_bytes.size() < m_position + n)
            m_bytes.resize(m_position + n);
        std::memcpy(m_bytes.data() + m_position, data, n);
        m_position += n;
        NoteWrite(count, n);
        return n;
    }
    int64_t Seek(int64_t offset, int origin) override
    {
        m_position = size_t(origin == 0 ? offset : origin == 2 ? int64_t(m_bytes.size()) + offset : int64_t(m_position) + offset);
        return int64_t(m_position);
    }
    int64_t Tell() const override { return int64_t(m_position); }
    int64_t MoveToEnd() override { return Seek(0, 2); }
    int64_t Jump(int64_t delta) override { return Seek(delta, 1); }
    bool GetFileTimeStamp(char*, char*) const override { return false; }
    int64_t stopPosForFindChunk(int64_t, int64_t) const override { return 0; }
    int Open(const wchar_t*) override { return 0; }

    Bytes m_bytes;
    size_t m_limit;
    size_t m_position = 0;
};

}  // namespace

TEST(WaveformCache, FailedWritesAreReportedAndTheHeaderNeverPromisesMore)
{
    const Bytes noise = Noise(40 * 1764, 7);
    // Limits inside the header's first write, inside a point, and after some points.
    for (size_t limit : {size_t(51), size_t(52 + 4 * 3 + 2), size_t(52 + 4 * 17)}) {
        LimitedFile file(limit);
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(2822400);
        std::vector<CAbstractFile*> files = {&file};
        if (limit < 52) {
            EXPECT_FALSE(writer.SetWaveformFiles(files));
            continue;
        }
        ASSERT_TRUE(writer.SetWaveformFiles(files));
        ASSERT_TRUE(writer.StartRecording());
        bool allOk = true;
        for (size_t at = 0; at < noise.size(); at += 1764) {
            const unsigned char* p = noise.data() + at;
            writer.SetAudioData(&p, 1764 * 8);
            allOk = writer.WriteWaveformToFile() && allOk;
            const uint32_t points = uint32_t(getLE(file.m_bytes, 24, 4));
            ASSERT_LE(52 + 4 * size_t(points), file.m_bytes.size());
            EXPECT_EQ(getLE(file.m_bytes, 8, 8), uint64_t(points) * 14112);
        }
        EXPECT_FALSE(allOk);
        EXPECT_TRUE(writer.HasWriteError());
        EXPECT_FALSE(writer.StopRecording());
        EXPECT_EQ(getLE(file.m_bytes, 24, 4), (limit - 52) / 4);
    }

    // A real file under a file-size limit (a full disk) ends consistent too.
    TempDir dir;
    const std::string path = dir.file("full.wvform");
    {
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(2822400);
        FileSizeLimit limit(52 + 4 * 10 + 1);
        ASSERT_TRUE(writer.OpenWaveformFiles({widen(path)}));
        ASSERT_TRUE(writer.StartRecording());
        bool allOk = true;
        for (size_t at = 0; at < noise.size(); at += 1764) {
            const unsigned char* p = noise.data() + at;
            writer.SetAudioData(&p, 1764 * 8);
            allOk = writer.WriteWaveformToFile() && allOk;
        }
        EXPECT_FALSE(allOk);
        EXPECT_FALSE(writer.CloseWaveformFiles());
    }
    const auto bytes = readFile(path);
    ASSERT_GE(bytes.size(), 52u);
    EXPECT_EQ(getLE(bytes, 24, 4), 10u);
}

TEST(WaveformCache, BlockCutsGiveTheSameFileAndNoAllocation)
{
    TempDir dir;
    const Bytes noise = Noise(3 * 4096 + 777, 11);
    auto make = [&](const std::string& name, const std::vector<size_t>& cuts) {
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(2822400);
        EXPECT_TRUE(writer.OpenWaveformFiles({widen(dir.file(name))}));
        EXPECT_TRUE(writer.StartRecording());
        size_t at = 0, i = 0;
        rtprobe::reset();
        while (at < noise.size()) {
            const size_t n = std::min(cuts[i++ % cuts.size()], noise.size() - at);
            const unsigned char* p = noise.data() + at;
            {
                platform::RealTimeSection section;
                writer.SetAudioData(&p, unsigned(n * 8));
            }
            at += n;
            EXPECT_EQ(rtprobe::counts().allocations, 0u) << name;
            EXPECT_TRUE(writer.WriteWaveformToFile());
        }
        EXPECT_TRUE(writer.CloseWaveformFiles());
        return readFile(dir.file(name));
    };
    const Bytes whole = make("whole.wvform", {noise.size()});
    EXPECT_EQ(whole.size(), 52u + 4 * (noise.size() / 1764));
    EXPECT_EQ(make("cut.wvform", {0, 4095, 1, 3, 0, 1763, 2048}), whole);
    EXPECT_EQ(make("bytes.wvform", {1}), whole);

    // A count of samples that is not whole bytes counts whole bytes only.
    DsdWaveformWriter writer(1, 0);
    writer.SetSampleRate(2822400);
    const unsigned char* p = noise.data();
    writer.SetAudioData(&p, 8 * 10 + 5);
    EXPECT_EQ(writer.GetSamplesInPoint(), 80);
}

TEST(WaveformCache, MetersAndDcOfOneToEightTracks)
{
    // Track t carries a steady pattern of its own level; every track is metered and measured.
    const uint8_t patterns[] = {0xFF, 0xB6, 0x96, 0xF7, 0x00, 0xFE, 0x97, 0xD6};
    for (int tracks = 1; tracks <= 8; ++tracks) {
        // The caller's files outlive the writer that writes them.
        std::vector<std::unique_ptr<LimitedFile>> files;
        DsdWaveformWriter writer(tracks, 0);
        writer.SetSampleRate(2822400);
        std::vector<Bytes> data;
        for (int t = 0; t < tracks; ++t)
            data.emplace_back(1764, patterns[t]);
        std::vector<CAbstractFile*> pointers;
        for (int t = 0; t < tracks; ++t) {
            files.push_back(std::make_unique<LimitedFile>(size_t(1) << 30));
            pointers.push_back(files.back().get());
        }
        ASSERT_TRUE(writer.SetWaveformFiles(pointers));
        ASSERT_TRUE(writer.StartRecording());
        std::vector<float> db(tracks);
        for (int point = 0; point < 60; ++point) {
            FeedChannels(data, 0, 1764, [&](const unsigned char** p, unsigned n) { writer.SetAudioData(p, n); });
            writer.GetPeakLeveldB(db.data());
            if (point < 49) {  // 50 points warm up, whatever the level
                for (float v : db)
                    ASSERT_EQ(v, -200.0f) << point;
            }
        }
        ASSERT_TRUE(writer.StopRecording());
        std::vector<float> dc(tracks);
        writer.GetDcOffsetLevels(dc.data());
        for (int t = 0; t < tracks; ++t) {
            int bits = 0;
            for (int b = 0; b < 8; ++b)
                bits += (patterns[t] >> b) & 1;
            const double level = (2 * bits - 8) / 8.0 * 2.0;
            EXPECT_EQ(dc[t], float(level)) << tracks << " " << t;
            const double steady = std::fabs(level) * 0.99727;
            EXPECT_NEAR(db[t], steady > 0 ? 20 * std::log10(steady) : -200.0, steady > 0 ? 0.3 : 0.0) << t;
            EXPECT_EQ(getLE(files[t]->m_bytes, 24, 4), 60u);
        }
        // The expected DC comes off the meters, not the caches.
        writer.SetExpectedDcOffsetLevel(2.0f);
        FeedChannels(data, 0, 1764, [&](const unsigned char** p, unsigned n) { writer.SetAudioData(p, n); });
        writer.GetPeakLeveldB(db.data());
        EXPECT_LT(db[0], -20.0f);
    }
}

// ---- a tone from the DSD-output converter, beside numpy and ffmpeg

TEST(WaveformCachePeer, ConverterToneMatchesModelAndFfmpeg)
{
    if (!haveProgram("sox") || !haveProgram("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    TempDir dir;
    const std::string wav = dir.file("tone.wav"), dff = dir.file("tone.dff");
    runOrFail("sox -n -r 88200 -b 24 -c 1 " + shellQuote(wav) + " synth 2 sine 1000 gain -6.0206");
    {
        std::unique_ptr<CAudioFileReadBase> reader(HighcrestFileUtil::CreateAudioFileReadObject(widen(wav), false));
        ASSERT_NE(reader, nullptr);
        std::unique_ptr<CAudioFileWriteBase> out(
            HighcrestFileUtil::CreateAudioFileWriteObject(widen(dff), "dff", 2822400, 1, 1, 0));
        ASSERT_NE(out, nullptr);
        CAudioFileConverterDsdOutput converter(2);
        ASSERT_TRUE(converter.SetAudioFiles(reader.get(), out.get(), false));
        converter.Process();
        out->CloseFile();
        ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    }
    // The DSDIFF's sound data through the recorder's path: blocks of 4096 bytes.
    const auto r0 = runPython(
        "import sys, struct\n"
        "b = open(sys.argv[1], 'rb').read(); at = 16\n"
        "while at + 12 <= len(b):\n"
        "    size = struct.unpack_from('>Q', b, at + 4)[0]\n"
        "    if b[at:at + 4] == b'DSD ':\n"
        "        open(sys.argv[2], 'wb').write(b[at + 12:at + 12 + size]); break\n"
        "    at += 12 + size + (size & 1)\n",
        {dff, dir.file("tone.raw")});
    ASSERT_EQ(r0.exitCode, 0) << r0.output;
    const Bytes sound = readFile(dir.file("tone.raw"));
    ASSERT_GT(sound.size(), 600000u);
    const std::string cache = dir.file("tone.wvform");
    {
        DsdWaveformWriter writer(1, 0);
        writer.SetSampleRate(2822400);
        ASSERT_TRUE(writer.OpenWaveformFiles({widen(cache)}));
        ASSERT_TRUE(writer.StartRecording());
        for (size_t at = 0; at < sound.size(); at += 4096) {
            const unsigned char* p = sound.data() + at;
            writer.SetAudioData(&p, unsigned(std::min<size_t>(4096, sound.size() - at) * 8));
            ASSERT_TRUE(writer.WriteWaveformToFile());
        }
        ASSERT_TRUE(writer.CloseWaveformFiles());
    }
    const auto& c = DsdPeakLevelDetector::DsdPeakLevelDetectorMono::m_dsdFilterCoeffs;
    Bytes raw(c.size() * 4);
    std::memcpy(raw.data(), c.data(), raw.size());
    ASSERT_TRUE(writeFile(dir.file("coeffs.f32"), raw));
    const auto m = runPythonScript(kCheck, {"model", dff, cache, dir.file("coeffs.f32")});
    ASSERT_EQ(m.exitCode, 0) << m.output;
    const auto w = Words(m.output);
    ASSERT_EQ(w.size(), 4u) << m.output;
    EXPECT_EQ(w[0], std::to_string(sound.size() / 1764));
    EXPECT_EQ(w[0], w[1]);
    EXPECT_EQ(w[2], "0") << "points that differ from the model";
    const double cachePeak = std::stod(w[3]);

    const PeerDecode d = ffmpegDecodeRaw(dff, "f32le");
    ASSERT_TRUE(d.ok) << d.output;
    ASSERT_TRUE(writeFile(dir.file("tone.f32"), d.bytes));
    const auto f = runPythonScript(kCheck, {"peak", dir.file("tone.f32"), "352800"});
    ASSERT_EQ(f.exitCode, 0) << f.output;
    const double ffmpegPeak = std::stod(f.output);
    std::printf("steady peak: cache %.3f dB, ffmpeg (below 30 kHz) %.3f dB\n", cachePeak, ffmpegPeak);
    EXPECT_NEAR(cachePeak, ffmpegPeak, 0.5) << "cache " << cachePeak << " dB, ffmpeg " << ffmpegPeak << " dB";
}

}  // namespace th_test_velna_dsd_meter_cache
