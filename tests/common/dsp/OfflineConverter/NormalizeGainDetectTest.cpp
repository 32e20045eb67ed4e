// The normalisation gain detection: the choice of strategy, the peak-detection chains by rate
// pair, the gains it derives, the windows it converts, cancelling and hostile songs.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <typeinfo>
#include <vector>

#include "ConverterPeakDetectionClasses.h"
#include "DsdMemorySource.h"
#include "MemorySource.h"
#include "NormalizeGainDetect.h"
#include "NormalizeGainDetectDsdToPcm.h"
#include "NormalizeGainDetectPcm.h"
#include "NormalizeGainDetectPcmFsConversion.h"
#include "Sdm5thCIFB.h"
#include "support/SignalSupport.h"

namespace th_test_dsp_offline_converter_normalize_gain_detect {

namespace {

constexpr uint32_t kDsd64 = 2822400;

class VbrSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    bool IsVBR() const override { return true; }
};

// A sine of the given amplitude and period (in samples), starting at phase 0, as floats.
std::vector<float> Sine(size_t n, double amplitude, double period, size_t from = 0, size_t to = SIZE_MAX)
{
    std::vector<float> x(n, 0.0f);
    for (size_t i = from; i < std::min(n, to); ++i)
        x[i] = float(amplitude * std::sin(2.0 * M_PI * double(i) / period));
    return x;
}

// The signal modulated to DSD by the suite's modulator (PCM full scale is DSD's half).
std::vector<uint8_t> Modulate(const std::vector<float>& x)
{
    CSdm5thCIFB sdm(1);
    sdm.EnableDither(false);
    std::vector<float> half(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        half[i] = 0.5f * x[i];
    std::vector<uint8_t> bytes(x.size() / 8);
    const float* in[1] = {half.data()};
    uint8_t* out[1] = {bytes.data()};
    sdm.Process(in, out, int(x.size()));
    return bytes;
}

float Detect(CAudioPlayerInput& song, uint32_t rate, float gaindB = 0.0f, int dcCut = 0,
             CNormalizeGainDetect* detect = nullptr)
{
    CNormalizeGainDetect own;
    CNormalizeGainDetect& d = detect != nullptr ? *detect : own;
    if (!d.SetInputFile(&song, rate))
        return d.StartDetection();
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetGaindB(gaindB);
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(dcCut);
    return d.StartDetection();
}

}  // namespace

TEST(NormalizeGainDetect, StrategyByRates)
{
    struct Case {
        uint32_t songRate, target;
        bool vbr;
        const std::type_info& type;
        uint32_t sinkRate;
    } cases[] = {
        {kDsd64, kDsd64, false, typeid(CNormalizeGainDetectDsdToPcm), 88200},
        {kDsd64, 2 * kDsd64, false, typeid(CNormalizeGainDetectDsdToPcm), 176400},
        {kDsd64, 44100, false, typeid(CNormalizeGainDetectDsdToPcm), 44100},
        {44100, 44100, false, typeid(CNormalizeGainDetectPcm), 44100},
        {96000, 96000, true, typeid(CNormalizeGainDetectPcm), 96000},
        {44100, kDsd64, false, typeid(CNormalizeGainDetectPcm), 44100},
        {96000, 44100, false, typeid(CNormalizeGainDetectPcmFsConversion), 44100},
        {96000, 44100, true, typeid(CNormalizeGainDetectPcm), 44100},
        {44100, 352800, false, typeid(CNormalizeGainDetectPcmFsConversion), 352800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.songRate) + " -> " + std::to_string(c.target));
        std::vector<std::vector<int32_t>> ints(2, std::vector<int32_t>(64, 0));
        VbrSource vbr(c.songRate, 24, ints);
        MemorySource cbr(c.songRate, 24, ints);
        CAudioPlayerInput& song = c.vbr ? static_cast<CAudioPlayerInput&>(vbr) : cbr;
        CNormalizeGainDetect d;
        EXPECT_TRUE(d.SetInputFile(&song, c.target));
        ASSERT_NE(d.GetProcess(), nullptr);
        EXPECT_TRUE(typeid(*d.GetProcess()) == c.type) << typeid(*d.GetProcess()).name();
        auto* pcm = dynamic_cast<CNormalizeGainDetectPcm*>(d.GetProcess());
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(pcm->GetPeakFile()->GetSampleRate(), c.sinkRate);
        EXPECT_NE(d.GetConverterPtr(), nullptr);
    }
    CNormalizeGainDetect d;
    EXPECT_FALSE(d.SetInputFile(nullptr, 44100));
    EXPECT_EQ(d.GetConverterPtr(), nullptr);
    EXPECT_EQ(d.StartDetection(), 0.0f);
    EXPECT_EQ(d.GetProgressPercent(), 0.0f);
    d.Cancel();
}

TEST(NormalizeGainDetect, PeakDetectionChainByRatePair)
{
    using F = CNormalizeGainDetectPcmFsConversion;
    struct Case {
        const std::type_info& type;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
    } cases[] = {
        {typeid(CConverter44_1kHz_To_48kHz_Peak_Detection), {{44100, 48000}, {88200, 96000}, {176400, 192000}}},
        {typeid(CConverter44_1kHz_To_88_2kHz_Peak_Detection),
         {{44100, 88200}, {48000, 96000}, {88200, 176400}, {96000, 192000}}},
        {typeid(CConverter44_1kHz_To_96kHz_Peak_Detection), {{44100, 96000}, {88200, 192000}}},
        {typeid(CConverter44_1kHz_To_176_4kHz_Peak_Detection), {{44100, 176400}, {48000, 192000}}},
        {typeid(CConverter44_1kHz_To_192kHz_Peak_Detection), {{44100, 192000}}},
        {typeid(CConverter44_1kHz_To_352_8kHz_Peak_Detection), {{44100, 352800}, {48000, 384000}}},
        {typeid(CConverter44_1kHz_To_384kHz_Peak_Detection), {{44100, 384000}}},
        {typeid(CConverter48kHz_To_44_1kHz_Peak_Detection), {{48000, 44100}, {96000, 88200}, {192000, 176400}}},
        {typeid(CConverter48kHz_To_88_2kHz_Peak_Detection), {{48000, 88200}, {96000, 176400}}},
        {typeid(CConverter48kHz_To_176_4kHz_Peak_Detection), {{48000, 176400}}},
        {typeid(CConverter48kHz_To_352_8kHz_Peak_Detection), {{48000, 352800}}},
        {typeid(CConverter88_2kHz_To_44_1kHz_Peak_Detection),
         {{88200, 44100}, {96000, 48000}, {176400, 88200}, {192000, 96000}}},
        {typeid(CConverter88_2kHz_To_48kHz_Peak_Detection), {{88200, 48000}, {176400, 96000}}},
        {typeid(CConverter96kHz_To_44_1kHz_Peak_Detection), {{96000, 44100}, {192000, 88200}}},
        {typeid(CConverter176_4kHz_To_44_1kHz_Peak_Detection), {{176400, 44100}, {192000, 48000}}},
        {typeid(CConverter176_4kHz_To_48kHz_Peak_Detection), {{176400, 48000}}},
        {typeid(CConverter192kHz_To_44_1kHz_Peak_Detection), {{192000, 44100}}},
        {typeid(CConverter352_8kHz_To_44_1kHz_Peak_Detection), {{352800, 44100}, {384000, 48000}}},
        {typeid(CConverter352_8kHz_To_48kHz_Peak_Detection), {{352800, 48000}}},
        {typeid(CConverter384kHz_To_44_1kHz_Peak_Detection), {{384000, 44100}}},
    };
    const uint32_t rates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, kDsd64, 22050};
    int found = 0;
    for (uint32_t in : rates)
        for (uint32_t out : rates) {
            const std::type_info* expected = nullptr;
            for (const Case& c : cases)
                for (const auto& p : c.pairs)
                    if (p.first == in && p.second == out)
                        expected = &c.type;
            const auto chain = F::CreateConvertPeakDetector(in, out, 2);
            SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
            if (expected == nullptr) {
                EXPECT_EQ(chain, nullptr);
                continue;
            }
            ASSERT_NE(chain, nullptr);
            EXPECT_TRUE(typeid(*chain) == *expected);
            EXPECT_EQ(chain->GetNumChannels(), 2);
            // The chain serves the pair's ratio.
            EXPECT_EQ(uint64_t(in) * chain->GetOversamplingRate(), uint64_t(out) * chain->GetDecimationRate());
            ++found;
        }
    EXPECT_EQ(found, 38);
    EXPECT_EQ(F::CreateConvertPeakDetector(44100, 48000, 0), nullptr);

    // A pair without a chain measures nothing and reads nothing.
    MemorySource song(352800, 24, std::vector<std::vector<int32_t>>(2, std::vector<int32_t>(1000, 1 << 30)));
    CNormalizeGainDetect d;
    ASSERT_TRUE(d.SetInputFile(&song, 88200));
    ASSERT_TRUE(typeid(*d.GetProcess()) == typeid(F));
    song.reads.clear();
    EXPECT_EQ(d.StartDetection(), 0.0f);
    EXPECT_TRUE(song.reads.empty());
}

TEST(NormalizeGainDetect, GainFromPeak)
{
    using B = CNormalizeGainDetectProcessBase;
    EXPECT_EQ(B::AbsPeakValueToNormalizeGaindB(0.0f), 0.0f);
    EXPECT_EQ(B::AbsPeakValueToNormalizeGaindB(-1.0f), 0.0f);
    EXPECT_EQ(B::AbsPeakValueToNormalizeGaindB(NAN), 0.0f);
    EXPECT_EQ(B::AbsPeakValueToNormalizeGaindB(INFINITY), 0.0f);
    EXPECT_FLOAT_EQ(B::AbsPeakValueToNormalizeGaindB(1.0f), -0.25f);
    EXPECT_NEAR(B::AbsPeakValueToNormalizeGaindB(0.5f), 6.0206 - 0.25, 1e-4);
    EXPECT_EQ(B::GetNormalizePeakLeveldB(), -0.25f);
}

// At the song's rate: 0.98 lies in the band left alone unless the DC cut is on; full scale,
// silence; the song's own gain does not count.
TEST(NormalizeGainDetect, SameRateResults)
{
    const size_t n = 44100;
    MemorySource tone(44100, {Sine(n, 0.98, 40.0), Sine(n, 0.5, 40.0)});
    EXPECT_EQ(Detect(tone, 44100, 6.0f), 0.0f);
    EXPECT_NEAR(Detect(tone, 44100, 0.0f, 1), 20.0 * std::log10(1.0 / 0.98) - 0.25, 0.01);
    // Measured for a DSD export at the song's rate: the same.
    EXPECT_EQ(Detect(tone, kDsd64), 0.0f);

    std::vector<std::vector<int32_t>> full(2, std::vector<int32_t>(4410, 0));
    full[1][1234] = INT32_MIN;
    MemorySource fullScale(44100, 24, full);
    EXPECT_FLOAT_EQ(Detect(fullScale, 44100, -3.0f), -0.25f);

    MemorySource silence(44100, 16, std::vector<std::vector<int32_t>>(2, std::vector<int32_t>(4410, 0)));
    EXPECT_EQ(Detect(silence, 44100), 0.0f);
}

// A four-channel song whose loudest sample lies in its last channel.
TEST(NormalizeGainDetect, EveryChannelCounts)
{
    std::vector<std::vector<float>> x(4, Sine(8820, 0.25, 40.0));
    x[3] = Sine(8820, 0.5, 40.0);
    MemorySource song(44100, x);
    EXPECT_NEAR(Detect(song, 44100), 6.0206 - 0.25, 0.001);
    // More channels than a level chain holds: nothing can be measured, the song keeps its level.
    MemorySource six(44100, std::vector<std::vector<float>>(6, Sine(882, 0.5, 40.0)));
    CNormalizeGainDetect d;
    EXPECT_FALSE(d.SetInputFile(&six, 44100));
    EXPECT_EQ(d.StartDetection(), 0.0f);
}

// Cancelling returns the song's own gain and leaves it at sample 0; progress stops short of 100.
TEST(NormalizeGainDetect, CancelKeepsTheSongsGain)
{
    MemorySource pcm(96000, {Sine(96000 * 2, 0.5, 48.0), Sine(96000 * 2, 0.5, 48.0)});
    DsdMemorySource dsd(kDsd64, {Modulate(Sine(kDsd64, 0.5, kDsd64 / 1000.0))});
    for (uint32_t target : {96000u, 44100u}) {
        CNormalizeGainDetect d;
        int reads = 0;
        pcm.onRead = [&](int64_t) {
            if (++reads == 5)
                d.Cancel();
        };
        EXPECT_EQ(Detect(pcm, target, 4.5f, 0, &d), 4.5f) << target;
        EXPECT_EQ(pcm.GetCurSamplePosition(), 0);
        EXPECT_LT(d.GetProgressPercent(), 100.0f);
        pcm.onRead = nullptr;
    }
    CNormalizeGainDetect d;
    ASSERT_TRUE(d.SetInputFile(&dsd, 88200));
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetGaindB(-2.0f);
    // Cancelled from inside a read, so the measure cannot finish first on a slow machine.
    int dsdReads = 0;
    dsd.onRead = [&](int64_t) {
        if (++dsdReads == 2)
            d.Cancel();
    };
    EXPECT_EQ(d.StartDetection(), -2.0f);
    EXPECT_GE(dsdReads, 2);
    EXPECT_EQ(dsd.GetCurSamplePosition(), 0);
}

// Rate conversion: the quick pass finds the burst, the exact pass covers it with two chain
// delays on either side, and the gain is that of a whole conversion.
TEST(NormalizeGainDetect, RateConversionWindow)
{
    const size_t n = 96000 * 2;
    auto make = [&](size_t burst, size_t length) {
        std::vector<float> x = Sine(n, 0.2, 96000.0 / 997.0);
        const std::vector<float> loud = Sine(n, 0.8, 96000.0 / 997.0);
        for (size_t i = burst; i < std::min(n, burst + length); ++i)
            x[i] = loud[i];
        return std::vector<std::vector<float>>{x, x};
    };
    struct Case {
        const char* name;
        size_t burst, length;
        bool lossless;
        int dcCut;
    } cases[] = {
        {"middle", n / 2, 480, true, 0},  {"start", 10, 48, true, 0},       {"end", n - 48, 48, true, 0},
        {"dc cut", n / 2, 480, true, 1},  {"lossy", n / 2, 480, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource song(96000, make(c.burst, c.length));
        song.m_lossless = c.lossless;
        CNormalizeGainDetect d;
        ASSERT_TRUE(d.SetInputFile(&song, 44100));
        d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(c.dcCut);
        const float gain = d.StartDetection();
        auto* fs = dynamic_cast<CNormalizeGainDetectPcmFsConversion*>(d.GetProcess());
        ASSERT_NE(fs, nullptr);
        const int64_t D = d.GetConverterPtr()->GetConverterChain()->GetDelayOffsetInputSamples();
        const int64_t R = d.GetConverterPtr()->GetConverterChain()->GetDecimationRate();
        const int64_t start = fs->GetWindowStart(), end = fs->GetWindowEnd();
        // Two chain delays either side of the peak, at least 20 ms.
        const int64_t W = std::max<int64_t>(2 * D, 96000 / 50);
        EXPECT_EQ(start % R, 0);
        EXPECT_LE(start, int64_t(c.burst));
        EXPECT_GE(end, std::min<int64_t>(int64_t(c.burst) + W, int64_t(n)));
        if (c.burst < size_t(W)) {
            EXPECT_EQ(start, 0);
        }
        if (c.burst + c.length + W > n) {
            EXPECT_EQ(end, int64_t(n));
        }
        if (std::string(c.name) == "middle") {
            EXPECT_LE(end - start, 2 * W + R + 480);
        }
        if (c.dcCut) {
            EXPECT_LE(start, int64_t(c.burst) - W - 96000 / 4 + 480);
        }
        if (!c.lossless) {
            EXPECT_GE(end - start, 2 * 96000);
        }
        EXPECT_EQ(song.GetCurSamplePosition(), 0);
        EXPECT_EQ(d.GetProgressPercent(), 100.0f);

        // The same song converted whole.
        CNormalizeGainDetectPcm whole;
        ASSERT_TRUE(whole.SetInputFile(&song, 44100));
        whole.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(c.dcCut);
        EXPECT_NEAR(gain, whole.Process(), 0.005);
        // (The export fades the song in and out over the chain's delay as it primes and flushes
        // the chain, so bursts at the very ends count for less there as well.)
        if (c.length == 480) {
            EXPECT_NEAR(gain, 20.0 * std::log10(1.0 / 0.8) - 0.25, 0.05);
        }
    }
}

TEST(NormalizeGainDetect, SectionMerging)
{
    using S = CNormalizeGainDetectDsdToPcm::SampleSection;
    const auto m = CNormalizeGainDetectDsdToPcm::MergeSectionList({{500, 600}, {0, 100}, {150, 200}, {90, 120}}, 10, 20);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].first, 0);
    EXPECT_EQ(m[0].last, 200);  // 120 + 20 reaches 150 - 10
    EXPECT_EQ(m[1].first, 500);
    EXPECT_EQ(m[1].last, 600);
    EXPECT_TRUE(CNormalizeGainDetectDsdToPcm::MergeSectionList(std::vector<S>{}, 0, 0).empty());
}

// The DSD strategy: a fade-in is converted in full, the scan converts only around the loud
// places and agrees with a whole conversion; with many loud places it converts them in batches.
TEST(NormalizeGainDetect, DsdScan)
{
    const size_t n = kDsd64 * 4;
    const double period = kDsd64 / 1000.0;
    std::vector<float> x = Sine(n, 0.3, period);
    const std::vector<float> loud = Sine(n, 0.7, period);
    for (size_t i = 5 * kDsd64 / 2; i < 5 * kDsd64 / 2 + kDsd64 / 50; ++i)
        x[i] = loud[i];
    DsdMemorySource song(kDsd64, {Modulate(x)});

    CNormalizeGainDetect d;
    ASSERT_TRUE(d.SetInputFile(&song, 88200));
    auto* dsd = dynamic_cast<CNormalizeGainDetectDsdToPcm*>(d.GetProcess());
    ASSERT_NE(dsd, nullptr);
    const float quick = d.StartDetection();
    EXPECT_LT(dsd->GetConvertedSamples(), int64_t(n / 4));
    CNormalizeGainDetectPcm whole;
    ASSERT_TRUE(whole.SetInputFile(&song, 88200));
    const float exact = whole.Process();
    EXPECT_NEAR(quick, exact, 0.05);
    EXPECT_NEAR(quick, 20.0 * std::log10(1.0 / 0.7) - 0.25, 0.2);

    // A 3 s fade-in: the first 3 s are converted in full (float reads cover them).
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetFadeParams(1, 3.0f, 0, 0.0f);
    song.reads.clear();
    d.StartDetection();
    int64_t covered = 0;
    for (const auto& r : song.reads)
        if (!r.bytes && r.position <= covered + 8192)
            covered = std::max(covered, r.position);
    EXPECT_GE(covered, int64_t(3 * kDsd64) - 8192);
    EXPECT_GE(dsd->GetConvertedSamples(), int64_t(3 * kDsd64));

    // With the DC cut on, the raw stream no longer marks the loud places: the song is converted
    // whole.
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetFadeParams(0, 0.0f, 0, 0.0f);
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetDcCutMode(1);
    d.StartDetection();
    EXPECT_GE(dsd->GetConvertedSamples(), int64_t(n));
}

TEST(NormalizeGainDetect, DsdScanConvertsInBatches)
{
    // Loud blocks (+-2.0 on the estimate) with quiet stretches between them (+-1.0).
    DsdMemorySource probe(kDsd64, {std::vector<uint8_t>(64, 0x96)});
    CNormalizeGainDetect d;
    ASSERT_TRUE(d.SetInputFile(&probe, 88200));
    const uint32_t D = d.GetConverterPtr()->GetConverterChain()->GetDelayOffsetInputSamples();
    const size_t block = std::max<size_t>(D / 2, 512);
    const size_t loudBlocks = 700;
    std::vector<uint8_t> bytes;
    for (size_t b = 0; b < loudBlocks; ++b) {
        for (size_t i = 0; i < block; ++i)
            bytes.push_back(i / 6 % 2 ? 0x00 : 0xFF);
        for (size_t i = 0; i < 3 * block; ++i)
            bytes.push_back(i / 6 % 2 ? 0x11 : 0xEE);
    }
    DsdMemorySource song(kDsd64, {bytes, bytes});
    ASSERT_TRUE(d.SetInputFile(&song, 88200));
    d.StartDetection();
    // Conversions (float reads) begin before the scan (byte reads) has reached the end.
    const int64_t total = song.GetNumSamples();
    bool convertedMidway = false;
    int64_t lastScan = 0;
    for (const auto& r : song.reads) {
        if (r.bytes)
            lastScan = r.position;
        else if (lastScan > 0 && lastScan < total / 2)
            convertedMidway = true;
    }
    EXPECT_TRUE(convertedMidway);
    auto* dsd = dynamic_cast<CNormalizeGainDetectDsdToPcm*>(d.GetProcess());
    EXPECT_GE(dsd->GetConvertedSectionCount(), loudBlocks);
}

// Songs that give nothing to measure, or little: a finite gain and a clean return.
TEST(NormalizeGainDetect, HostileSongs)
{
    // Shorter than the chain's delay.
    MemorySource tiny(96000, {std::vector<float>{0.5f, -0.5f, 0.25f}});
    EXPECT_TRUE(std::isfinite(Detect(tiny, 44100)));
    DsdMemorySource tinyDsd(kDsd64, {std::vector<uint8_t>{0xFF, 0x00}});
    EXPECT_TRUE(std::isfinite(Detect(tinyDsd, 88200)));
    DsdMemorySource emptyDsd(kDsd64, {std::vector<uint8_t>{}});
    EXPECT_EQ(Detect(emptyDsd, 88200), 0.0f);

    // Fades longer than the song.
    DsdMemorySource shortDsd(kDsd64, {Modulate(Sine(kDsd64 / 4, 0.5, kDsd64 / 1000.0))});
    CNormalizeGainDetect d;
    ASSERT_TRUE(d.SetInputFile(&shortDsd, 44100));
    d.GetConverterPtr()->GetDynamicControlParamsPtr()->SetFadeParams(1, 100.0f, 2, 50.0f);
    EXPECT_TRUE(std::isfinite(d.StartDetection()));

    // Unreadable: the first read fails.
    for (uint32_t target : {44100u, 96000u}) {
        MemorySource broken(96000, 24, std::vector<std::vector<int32_t>>(2, std::vector<int32_t>(96000, 1 << 29)));
        broken.failAt = 0;
        EXPECT_EQ(Detect(broken, target), 0.0f) << target;
    }
    // Not a number and infinity in the song: replaced before the filters, the gain is finite.
    std::vector<float> bad = Sine(9600, 0.5, 48.0);
    bad[100] = NAN;
    bad[200] = INFINITY;
    MemorySource poisoned(96000, {bad, bad});
    for (uint32_t target : {96000u, 44100u})
        EXPECT_TRUE(std::isfinite(Detect(poisoned, target))) << target;
}

}  // namespace th_test_dsp_offline_converter_normalize_gain_detect
