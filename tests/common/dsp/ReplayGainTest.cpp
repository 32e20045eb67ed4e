// ReplayGain analysis: the loudness filter's rows, the windows, bins and percentile, mono and
// stereo, many channels, rates without a filter row, DSD, and the analyser's thread with its
// listeners, stops and broken songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "LoudnessFilter.h"
#include "ReplayGainCalculation.h"
#include "ReplayGainSupport.h"
#include "support/SignalSupport.h"

using rgtest::MemorySong;
using rgtest::RecordingListener;
using rgtest::Sine;

namespace {

// The filter's gain in dB for a sine, measured after the filter has settled.
double FilterGaindB(unsigned rate, double frequency)
{
    LoudnessFilter filter;
    EXPECT_TRUE(filter.SetSampleRate(rate));
    const auto in = Sine(frequency, 0.5, rate, rate);  // one second
    std::vector<float> out(in.size());
    filter.Process(in.data(), out.data(), int(in.size()));
    double sumIn = 0.0, sumOut = 0.0;
    for (size_t i = in.size() / 2; i < in.size(); ++i) {
        sumIn += double(in[i]) * in[i];
        sumOut += double(out[i]) * out[i];
    }
    return 10.0 * std::log10(sumOut / sumIn);
}

float TitleGain(unsigned rate, const std::vector<std::vector<float>>& channels)
{
    ReplayGainCalculation calc;
    calc.OpenNewTitle(rate, int(channels.size()));
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    calc.AnalyzeAudioSamples(pointers.data(), int(channels[0].size()));
    calc.CloseCurrentTitle();
    return calc.GetTitleGain(0);
}

TEST(LoudnessFilter, EveryRowIsAnEqualLoudnessCurve)
{
    // The equal-loudness curve: low frequencies and the top octaves cut, about 3.5 kHz lifted.
    // The rows of the high rates approximate it differently above 10 kHz, so they follow the
    // 44.1 kHz row only up to there. A wrong digit bends or destabilises a row's curve.
    const double frequencies[] = {20, 50, 150, 1000, 3500, 10000};
    double reference[6];
    for (int f = 0; f < 6; ++f)
        reference[f] = FilterGaindB(44100, frequencies[f]);
    EXPECT_LT(reference[1], reference[3] - 15.0);
    EXPECT_GT(reference[4], reference[3] + 5.0);
    for (unsigned rate : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u}) {
        for (int f = 0; f < 6; ++f)
            EXPECT_NEAR(FilterGaindB(rate, frequencies[f]), reference[f], rate <= 48000 ? 0.3 : 3.5)
                << rate << " Hz at " << frequencies[f];
        EXPECT_LT(FilterGaindB(rate, 15000.0), -25.0) << rate;
        EXPECT_LT(FilterGaindB(rate, 20000.0), -25.0) << rate;
    }
    // 352800 and 384000 Hz have no row: the 192000 Hz row run there would put its curve an
    // octave off (about 8 dB at 50 Hz).
    for (unsigned rate : {352800u, 384000u}) {
        LoudnessFilter filter;
        EXPECT_FALSE(LoudnessFilter::HasCoefficients(rate)) << rate;
        EXPECT_FALSE(filter.SetSampleRate(rate)) << rate;
    }
}

TEST(LoudnessFilter, RatesAndHistory)
{
    // Constructed at 44100 Hz: the same output as after choosing 44100 Hz.
    const auto in = testsupport::uniformNoise(5000, 1);
    LoudnessFilter fresh, chosen;
    chosen.SetSampleRate(48000);
    chosen.SetSampleRate(44100);
    std::vector<float> a(in.size()), b(in.size());
    fresh.Process(in.data(), a.data(), int(in.size()));
    chosen.Process(in.data(), b.data(), int(in.size()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(fresh.GetSampleRate(), 44100u);

    // A rate without a row changes nothing.
    EXPECT_FALSE(fresh.SetSampleRate(22050));
    EXPECT_EQ(fresh.GetSampleRate(), 44100u);
    EXPECT_FALSE(LoudnessFilter::HasCoefficients(352800));
    EXPECT_FALSE(LoudnessFilter::HasCoefficients(0));

    // The history carries over: two halves give the whole; in place gives the same.
    LoudnessFilter split, inPlace;
    std::vector<float> c(in.size()), d = in;
    split.Process(in.data(), c.data(), 1234);
    split.Process(in.data() + 1234, c.data() + 1234, int(in.size()) - 1234);
    inPlace.Process(d.data(), d.data(), int(d.size()));
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, d);
    split.Process(in.data(), c.data(), 0);  // nothing for count < 1
    split.Reset();
    split.Process(in.data(), c.data(), int(in.size()));
    EXPECT_EQ(a, c);
}

TEST(ReplayGainCalculation, PercentileOfTheHistogram)
{
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        float gain;
    };
    // upper = ceil(total x 0.050000012) in single precision: 20 windows give 2, not 1.
    const Case cases[] = {
        {{}, 0.0f},
        {{{3000, 100}}, 34.82f},
        {{{1000, 19}, {5000, 1}}, 54.82f},
        {{{1000, 18}, {5000, 2}}, 14.82f},
        {{{0, 50}}, 64.82f},
        {{{11999, 7}}, 64.82f - 119.99f},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> histogram(ReplayGainCalculation::kBins);
        for (auto [bin, count] : c.bins)
            histogram[size_t(bin)] = count;
        EXPECT_FLOAT_EQ(ReplayGainCalculation::GainOfHistogram(histogram.data()), c.gain);
    }
}

TEST(ReplayGainCalculation, WindowLevelsAndBins)
{
    // A steady 1 kHz sine: every window holds the same mean square, so the gain is the bin of
    // 1000 log10(ms) + 9030.9 truncated.
    constexpr unsigned kRate = 48000;
    const double amplitude = 0.25;
    const double filtered = amplitude * std::pow(10.0, FilterGaindB(kRate, 1000.0) / 20.0);
    const double v = 1000.0 * std::log10(filtered * filtered / 2.0) + 9030.899869919436;
    const float gain = TitleGain(kRate, {Sine(1000.0, amplitude, kRate, 10 * kRate)});
    EXPECT_NEAR(gain, 64.82f - std::floor(v) / 100.0, 0.011);

    EXPECT_FLOAT_EQ(TitleGain(kRate, {std::vector<float>(kRate, 0.0f), std::vector<float>(kRate, 0.0f)}), 64.82f);
    // Levels far above full scale stay in the last bin.
    EXPECT_FLOAT_EQ(TitleGain(kRate, {Sine(1000.0, 1000.0, kRate, kRate)}), 64.82f - 119.99f);
}

TEST(ReplayGainCalculation, WindowIsOneTwentiethOfTheRate)
{
    for (unsigned rate : {44100u, 48000u, 96000u, 192000u}) {
        const size_t window = rate / 20;
        const auto tone = Sine(440.0, 0.5, rate, window);
        EXPECT_NE(TitleGain(rate, {tone}), 0.0f) << rate;
        // One sample short of a window: no window closes, the gain is 0.
        EXPECT_EQ(TitleGain(rate, {std::vector<float>(tone.begin(), tone.end() - 1)}), 0.0f) << rate;
    }
}

TEST(ReplayGainCalculation, MonoEqualsTwoEqualChannels)
{
    const auto noise = testsupport::uniformNoise(5 * 44100, 9, 0.3f);
    EXPECT_EQ(TitleGain(44100, {noise}), TitleGain(44100, {noise, noise}));
}

TEST(ReplayGainCalculation, EveryChannelOfAManyChannelSong)
{
    // Six channels, only the last carrying sound, equal a stereo song whose second channel
    // carries it (both sum their channels with the factor 0.5).
    constexpr unsigned kRate = 44100;
    const auto noise = testsupport::uniformNoise(3 * kRate, 4, 0.3f);
    const std::vector<float> silence(noise.size(), 0.0f);
    const float six = TitleGain(kRate, {silence, silence, silence, silence, silence, noise});
    EXPECT_NE(six, 64.82f);
    EXPECT_EQ(six, TitleGain(kRate, {silence, noise}));

    ReplayGainCalculation calc;
    calc.OpenNewTitle(kRate, 8);
    std::vector<const float*> eight(8, silence.data());
    eight[7] = noise.data();
    calc.AnalyzeAudioSamples(eight.data(), int(noise.size()));
    float peak = 0.0f;
    for (float x : noise)
        peak = std::max(peak, std::fabs(x));
    EXPECT_EQ(calc.GetTitlePeakLevel(0), peak);
}

TEST(ReplayGainCalculation, RatesWithoutAFilterRow)
{
    struct Case {
        unsigned rate, analysedAt;
    };
    const Case cases[] = {{22050, 44100}, {11025, 44100}, {8000, 48000},   {32000, 48000},
                          {64000, 96000}, {705600, 88200}, {352800, 88200}, {384000, 96000},
                          {44101, 0},     {0, 0}};
    for (const auto& c : cases) {
        ReplayGainCalculation calc;
        calc.OpenNewTitle(c.rate, 2);
        EXPECT_EQ(calc.GetAnalysisSampleRate(), c.analysedAt) << c.rate;
    }
    // A resampled song measures like the same sound at a rate with a row.
    const float at22050 = TitleGain(22050, {Sine(1000.0, 0.3, 22050, 5 * 22050)});
    const float at44100 = TitleGain(44100, {Sine(1000.0, 0.3, 44100, 5 * 44100)});
    EXPECT_NEAR(at22050, at44100, 0.03f);
    // Low tones weigh as at the rates they are taken to (the filter cuts them hard).
    for (double hz : {50.0, 150.0}) {
        const float at88 = TitleGain(88200, {Sine(hz, 0.3, 88200, 3 * 88200)});
        const float at96 = TitleGain(96000, {Sine(hz, 0.3, 96000, 3 * 96000)});
        EXPECT_NEAR(TitleGain(352800, {Sine(hz, 0.3, 352800, 3 * 352800)}), at88, 0.05f) << hz;
        EXPECT_NEAR(TitleGain(384000, {Sine(hz, 0.3, 384000, 3 * 384000)}), at96, 0.05f) << hz;
    }
    // Not measured: gain 0, the true peak, nothing added to the album.
    ReplayGainCalculation calc;
    const auto tone = Sine(1000.0, 0.4, 44101, 44101);
    const float* one = tone.data();
    calc.OpenNewTitle(44101, 1);
    calc.AnalyzeAudioSamples(&one, int(tone.size()));
    calc.CloseCurrentTitle();
    EXPECT_EQ(calc.GetTitleGain(0), 0.0f);
    EXPECT_NEAR(calc.GetTitlePeakLevel(0), 0.4f, 1e-4f);
    EXPECT_EQ(calc.GetAlbumGain(), 0.0f);
}

TEST(ReplayGainCalculation, AlbumAndIndexes)
{
    ReplayGainCalculation calc;
    EXPECT_EQ(calc.GetAlbumGain(), 0.0f);
    EXPECT_EQ(calc.GetAlbumPeakLevel(), 0.0f);
    const auto loud = Sine(1000.0, 0.8, 44100, 44100 * 2);
    const auto quiet = Sine(1000.0, 0.1, 44100, 44100 * 2);
    for (const auto* tone : {&loud, &quiet}) {
        const float* p = tone->data();
        calc.OpenNewTitle(44100, 1);  // opening closes the previous title
        calc.AnalyzeAudioSamples(&p, int(tone->size()));
    }
    const float album = calc.GetAlbumGain();
    EXPECT_EQ(calc.GetNumTitles(), 2);
    EXPECT_LT(calc.GetTitleGain(0), calc.GetTitleGain(1));
    EXPECT_GT(album, calc.GetTitleGain(0) - 0.02f);
    EXPECT_LT(album, calc.GetTitleGain(1));
    EXPECT_NEAR(calc.GetAlbumPeakLevel(), 0.8f, 1e-4f);
    EXPECT_EQ(calc.GetTitleGain(2), 0.0f);
    EXPECT_EQ(calc.GetTitlePeakLevel(-1), 0.0f);
}

// A first-order delta-sigma modulation of the samples, as +1/-1 floats.
std::vector<float> DeltaSigma(const std::vector<float>& pcm)
{
    std::vector<float> bits(pcm.size());
    double integrator = 0.0, last = 0.0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        integrator += pcm[i] - last;
        last = integrator >= 0.0 ? 1.0 : -1.0;
        bits[i] = float(last);
    }
    return bits;
}

TEST(ReplayGainAnalyzer, ListenersInOrderAndTheAlbum)
{
    MemorySong first(44100, {Sine(1000.0, 0.5, 44100, 100000)});
    MemorySong second(44100, {Sine(300.0, 0.2, 44100, 70000), Sine(300.0, 0.1, 44100, 70000)});
    ReplayGainAnalyzer analyzer(0);
    RecordingListener listener;
    analyzer.AddListener(&listener);
    rgtest::Analyze(analyzer, {&first, &second});
    const std::vector<std::string> expected = {"status 0", "frame", "status 0", "frame", "title 0", "status 1",
                                               "frame",    "status 1", "frame", "title 1", "album"};
    EXPECT_EQ(listener.events, expected);
    ASSERT_EQ(listener.titles.size(), 2u);
    EXPECT_NEAR(listener.titles[0].peak, 0.5f, 1e-4f);
    EXPECT_NEAR(listener.titles[1].peak, 0.2f, 1e-4f);
    EXPECT_FLOAT_EQ(listener.albumPeak, listener.titles[0].peak);
    EXPECT_FLOAT_EQ(listener.lastPercent, 100.0f);
    ReplayGainCalculation direct;
    for (auto* song : {&first, &second}) {
        std::vector<float> a(100000), b(100000);
        float* p[] = {a.data(), b.data()};
        song->SetCurSamplePosition(0);
        const uint32_t n = song->ReadAudioData(p, 100000, 0);
        direct.OpenNewTitle(44100, song->GetNumChannels());
        direct.AnalyzeAudioSamples(p, int(n));
    }
    EXPECT_EQ(listener.albumGain, direct.GetAlbumGain());
    EXPECT_EQ(listener.titles[1].gain, direct.GetTitleGain(1));
}

TEST(ReplayGainAnalyzer, BrokenAndShortSongs)
{
    const auto tone = Sine(1000.0, 0.5, 44100, 44100);
    MemorySong silentReads(44100, {tone, tone});
    silentReads.delivered = 0;  // reads return nothing
    MemorySong truncated(44100, {tone, tone});
    truncated.delivered = 30000;  // cut short mid-song
    MemorySong whole(44100, {std::vector<float>(tone.begin(), tone.begin() + 30000),
                             std::vector<float>(tone.begin(), tone.begin() + 30000)});
    MemorySong tiny(44100, {std::vector<float>(2000, 0.25f)});  // under 50 ms
    ReplayGainAnalyzer analyzer(0);
    RecordingListener listener;
    analyzer.AddListener(&listener);
    rgtest::Analyze(analyzer, {&silentReads, &truncated, &whole, &tiny, nullptr});
    ASSERT_EQ(listener.titles.size(), 5u);
    EXPECT_EQ(listener.titles[0].gain, 0.0f);
    EXPECT_EQ(listener.titles[0].peak, 0.0f);
    EXPECT_NE(listener.titles[1].gain, 0.0f);
    EXPECT_EQ(listener.titles[1].gain, listener.titles[2].gain);
    EXPECT_EQ(listener.titles[1].peak, listener.titles[2].peak);
    EXPECT_EQ(listener.titles[3].gain, 0.0f);
    EXPECT_EQ(listener.titles[3].peak, 0.25f);
    EXPECT_EQ(listener.titles[4].gain, 0.0f);
    EXPECT_EQ(listener.events.back(), "album");
}

TEST(ReplayGainAnalyzer, DsdIsDecimatedBy32)
{
    // A 1 kHz tone at 40 % modulation: the decimation's +6 dB makes it a PCM tone of 0.8.
    constexpr uint32_t kDsdRate = 2822400;
    const auto bits = DeltaSigma(Sine(1000.0, 0.4, kDsdRate, kDsdRate * 2));
    MemorySong dsd(kDsdRate, {bits, bits}, 1);
    MemorySong pcm(88200, {Sine(1000.0, 0.8, 88200, 88200 * 2), Sine(1000.0, 0.8, 88200, 88200 * 2)});
    MemorySong mono6(kDsdRate, {bits, bits, bits, bits, bits, bits}, 1);
    ReplayGainAnalyzer analyzer(0);
    RecordingListener listener;
    analyzer.AddListener(&listener);
    rgtest::Analyze(analyzer, {&dsd, &pcm, &mono6});
    ASSERT_EQ(listener.titles.size(), 3u);
    EXPECT_NEAR(listener.titles[0].gain, listener.titles[1].gain, 0.05f);
    EXPECT_NEAR(listener.titles[0].peak, 0.8f, 0.02f);
    // Six channels of the same: three times the stereo sum (factor 0.5), 4.77 dB louder.
    EXPECT_NEAR(listener.titles[2].gain, listener.titles[0].gain - 4.77f, 0.02f);
    EXPECT_EQ(analyzer.GetCalculation().GetAnalysisSampleRate(), 88200u);
}

TEST(ReplayGainAnalyzer, StopEndsWithCanceledAndNothingAfter)
{
    const auto tone = Sine(1000.0, 0.5, 44100, 44100 * 10);
    MemorySong song(44100, {tone, tone});
    MemorySong next(44100, {tone, tone});
    ReplayGainAnalyzer analyzer(0);
    RecordingListener listener;
    std::atomic<bool> inBlock{false};
    // The first block's listener holds the thread until it is asked to stop.
    listener.onFrame = [&] {
        inBlock = true;
        while (!analyzer.ThreadShouldExit())
            CThread::Sleep(1);
    };
    analyzer.AddListener(&listener);
    ASSERT_TRUE(analyzer.StartAnalysis({&song, &next}));
    while (!inBlock)
        CThread::Sleep(1);
    EXPECT_TRUE(analyzer.StopThread(1000));
    const std::vector<std::string> expected = {"status 0", "frame", "canceled"};
    EXPECT_EQ(listener.events, expected);
}

}  // namespace
