// The PCM-output offline converter on sources and sinks in memory: the chain chosen for each
// rate pair and when it is rebuilt, the order of priming, block loop and flush, joined songs,
// direct copies, peaks, cancel, and the failures a song can meet (channels, rates, filter
// types, read and write errors, damaged samples).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "AudioFileConverterPcmOutput.h"
#include "ConverterPcmOutputSameRate.h"
#include "ConverterRateClasses.h"
#include "MemorySource.h"
#include "common/dsp/RecordingOutput.h"

namespace th_test_dsp_offline_converter_pcm_output_converter {

namespace {

// The destination rates in ascending order. Their position here is the column of the conversion
// table, and kAllRates repeats them in the same order before its three DSD rates.
constexpr uint32_t kPcmRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
constexpr uint32_t kAllRates[] = {44100,  48000,  88200,   96000,   176400, 192000,
                                  352800, 384000, 2822400, 5644800, 11289600};

// A sawtooth of 4096 steps in 32-bit integers. The default step of 256 leaves the low byte zero,
// as a 24-bit sample in the upper bits has it, and peaks at 4095 x 256 = 1048320. The product is
// taken in 64 bits so that a large step does not overflow before the final cast.
std::vector<int32_t> Ramp(size_t n, int32_t step = 1 << 8, int32_t start = 0)
{
    std::vector<int32_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = int32_t(start + int64_t(i % 4096) * step);
    return v;
}

// The sine is computed in double and narrowed at the end, so two calls with the same arguments
// give identical samples. Tests rely on this when they compare output with a freshly made tone.
std::vector<float> Tone(size_t n, double rate, double amplitude = 0.5, double frequency = 1000.0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency / rate * double(i)));
    return v;
}

// A sink that calls a hook before keeping each block.
class HookedOutput : public RecordingOutput {
public:
    using RecordingOutput::RecordingOutput;
    // Runs before the block is stored, on the thread that writes. A hook can therefore cancel or
    // pause the converter while a block is on its way, and that block is still kept.
    std::function<void(uint32_t)> onWrite;
    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override
    {
        if (onWrite)
            onWrite(count);
        return RecordingOutput::WriteAudioData(channels, count);
    }
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count) override
    {
        if (onWrite)
            onWrite(count);
        return RecordingOutput::WriteAudioData(channels, count);
    }
    // Counts frames whichever overload wrote the block: the float data is used if there is any,
    // otherwise the integers, otherwise the block adds nothing. The first channel stands for all
    // of them.
    size_t frames() const
    {
        size_t n = 0;
        for (const auto& b : blocks)
            n += b.f.empty() ? (b.i.empty() ? 0 : b.i[0].size()) : b.f[0].size();
        return n;
    }
};

// What happened, in order: 'r' a read (samples delivered), 'c' input into the chain,
// 'w' a write into the sink.
using Log = std::vector<std::pair<char, uint32_t>>;

// A copying chain that claims a delay, so the priming and flushing can be counted exactly.
class DelayChain : public CConverterPcmOutputSameRate {
public:
    // The log is borrowed and must outlive the chain.
    DelayChain(int channels, unsigned delay, Log* log) : CConverterPcmOutputSameRate(channels), m_delay(delay), m_log(log) {}
    // The chain claims this delay but does not have it: input n comes out at once as output n.
    // Whatever the converter drops to make up for the delay is therefore real signal, which the
    // tests can name by its index.
    unsigned GetDelayOffsetInputSamples() override { return m_delay; }
    unsigned Process(float* const* input, float* const* output, unsigned count) override
    {
        // Priming, song blocks and flush all pass through here, so they look alike in the log. The
        // two counting helpers tell them apart by the reads and writes around them.
        m_log->emplace_back('c', count);
        return CConverterPcmOutputSameRate::Process(input, output, count);
    }

private:
    unsigned m_delay;
    Log* m_log;
};

// Runs the converter's own setup and then swaps in the logging chain, so the surrounding logic
// under test is the real one.
class DelayChainConverter : public CAudioFileConverterPcmOutput {
public:
    DelayChainConverter(int channels, unsigned delay, Log* log)
        : CAudioFileConverterPcmOutput(channels), m_delay(delay), m_log(log) {}

protected:
    // The base setup goes first, because it decides whether the song can be converted and with how
    // many channels.
    bool SetupConverter() override
    {
        if (!CAudioFileConverterPcmOutput::SetupConverter())
            return false;
        // A chain that is already a DelayChain was kept from the song before, as in a join, and
        // must stay. A freshly built one is replaced by a DelayChain of the same channel count, so
        // a mono song gets a mono chain.
        if (dynamic_cast<DelayChain*>(m_converter.get()) == nullptr)
            m_converter = std::make_unique<DelayChain>(m_converter->GetNumChannels(), m_delay, m_log);
        return true;
    }

private:
    unsigned m_delay;
    Log* m_log;
};

// The chain input before the first write, and after the last read (the flush).
uint32_t ChainInputBeforeFirstWrite(const Log& log)
{
    // Sums the chain input up to the first write and takes off the last piece. With inputs of 100
    // and 4096 before the first write, n is 4196, last is 4096 and the result is 100. An empty log
    // gives 0.
    uint32_t n = 0, last = 0;
    for (const auto& [kind, count] : log) {
        if (kind == 'w')
            break;
        if (kind == 'c') {
            n += count;
            last = count;
        }
    }
    return n - last;  // the last one is the first written block's
}

// Starts again from zero at each read, so what remains was fed after the last one. This equals the
// flush if the block loop ends on a read that delivers nothing; after a last read with samples,
// that block would be counted too.
uint32_t ChainInputAfterLastRead(const Log& log)
{
    uint32_t n = 0;
    for (const auto& [kind, count] : log) {
        if (kind == 'r')
            n = 0;
        else if (kind == 'c')
            n += count;
    }
    return n;
}

// A float source that logs every read with the count it delivered.
class LoggedSource : public MemorySource {
public:
    // The same log is handed to the chain and to the sink's hook, so reads, chain input and writes
    // stand in one sequence.
    LoggedSource(uint32_t rate, std::vector<std::vector<float>> ch, Log* log) : MemorySource(rate, std::move(ch)), m_log(log)
    {
        m_lossless = false;
    }
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override
    {
        // Logged after the read, so the entry holds the samples delivered and not those asked for.
        // A read at the end of the song appears as an entry with count 0.
        const uint32_t n = MemorySource::ReadAudioData(channels, count, offset);
        m_log->emplace_back('r', n);
        return n;
    }

private:
    Log* m_log;
};

}  // namespace

TEST(PcmOutputConverter, ConvertModeIndexAndBlockSize)
{
    // 2822401 is one off a DSD rate and 705600 is a multiple of 44100, so the lookup must match
    // rates exactly, not by nearness or family. Both directions are tried with each bad rate.
    for (uint32_t rate : {0u, 22050u, 32000u, 2822401u, 705600u})
        for (uint32_t other : kPcmRates) {
            EXPECT_EQ(CAudioFileConverterPcmOutput::GetConvertModeIndex(rate, other), 0xFFFFFFFFu) << rate;
            EXPECT_EQ(CAudioFileConverterPcmOutput::GetConvertModeIndex(other, rate), 0xFFFFFFFFu) << rate;
        }
    // A DSD rate is no destination.
    EXPECT_EQ(CAudioFileConverterPcmOutput::GetConvertModeIndex(44100, 2822400), 0xFFFFFFFFu);
    // Eleven sources by eight destinations make 88 pairs. 88 different unsigned values with 87 as
    // the largest can only be 0 to 87, so no two pairs share an index and no pair of the table is
    // refused.
    std::set<uint32_t> seen;
    for (size_t s = 0; s < std::size(kAllRates); ++s)
        for (size_t d = 0; d < std::size(kPcmRates); ++d)
            seen.insert(CAudioFileConverterPcmOutput::GetConvertModeIndex(kAllRates[s], kPcmRates[d]));
    EXPECT_EQ(seen.size(), 88u);
    EXPECT_EQ(*seen.rbegin(), 87u);

    // Taken as input samples, these blocks yield at most 4096 outputs: 3760 x 160/147 is about
    // 4092, 468 x 1280/147 about 4075, and 8192 halved is 4096. From 2822400 to 44100 the same
    // 8192 inputs give just 128 outputs.
    struct Case {
        uint32_t from, to, block;
    } cases[] = {{44100, 48000, 3760}, {2822400, 44100, 8192}, {96000, 48000, 8192}, {44100, 44100, 4096},
                 {44100, 384000, 468}};
    for (const Case& c : cases) {
        CAudioFileConverterPcmOutput converter(2);
        MemorySource source(c.from, 24, {Ramp(100), Ramp(100)});
        RecordingOutput sink(c.to, 24, 2);
        ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false)) << c.from << " " << c.to;
        EXPECT_EQ(converter.GetBlockSize(), c.block) << c.from << " " << c.to;
    }

    // 96 to 48 kHz: index 25, the class of 88.2 to 44.1 kHz.
    CAudioFileConverterPcmOutput converter(2);
    MemorySource source(96000, 24, {Ramp(100), Ramp(100)});
    RecordingOutput sink(48000, 24, 2);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    // 25 is 3 x 8 + 1: 96000 is entry 3 of the sources and 48000 entry 1 of the destinations, both
    // counted from 0.
    EXPECT_EQ(converter.GetChainIndex(), 25);
    EXPECT_NE(dynamic_cast<CConverter88_2kHz_To_44_1kHz*>(converter.GetConverterChain()), nullptr);
}

TEST(PcmOutputConverter, ExportDataSize)
{
    // 441000 frames of 2 channels at 2 bytes are 1764000 bytes, plus 2048. With a bit rate of
    // 320000 the ten seconds count as 400000 bytes plus the same 2048. A rate of 0 gives size 0
    // instead of a division by it.
    EXPECT_EQ(CAudioFileConverterBase::GetExportDataSize(441000, 44100, 44100, 16, 2, 0), 1766048);
    EXPECT_EQ(CAudioFileConverterBase::GetExportDataSize(441000, 44100, 44100, 16, 2, 320000), int64_t(320000) * 55125 / 44100 + 2048);
    EXPECT_EQ(CAudioFileConverterBase::GetExportDataSize(441000, 0, 44100, 16, 2, 0), 0);
}

// Which chains a quality change and a filter-type change rebuild, over every cell.
TEST(PcmOutputConverter, QualityAndFilterTypeRebuildOnlyTheirChains)
{
    // Multiples of 9 are the cells with equal source and destination rate, here up to 192 kHz. The
    // same-rate cells 54 and 63, for 352.8 and 384 kHz, are not in the set, so a rebuild is
    // expected there.
    const std::set<int> qualityFree = {0, 9, 18, 27, 36, 45};
    // Cells 68 to 71 are 2822400 into 176.4 kHz and above, 78 and 79 are 5644800 into 352.8 and
    // 384 kHz. In the other cells the filter type has no influence on the chain.
    const std::set<int> typed = {68, 69, 70, 71, 78, 79};
    for (uint32_t from : kAllRates)
        for (uint32_t to : kPcmRates) {
            const int index = int(CAudioFileConverterPcmOutput::GetConvertModeIndex(from, to));
            MemorySource source(from, 24, {Ramp(64), Ramp(64)});
            RecordingOutput sink(to, 24, 2);
            {
                CAudioFileConverterPcmOutput converter(2);
                ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false)) << index;
                // Binding has already built a chain, so rebuilds are counted from here as a
                // difference.
                const uint32_t builds = converter.GetChainBuildCount();
                EXPECT_EQ(converter.SetConverterQuality(1), CConverterDspBase::kConverterQualityV3);
                EXPECT_EQ(converter.GetChainBuildCount() - builds, qualityFree.count(index) ? 0u : 1u) << index;
                EXPECT_EQ(converter.GetChainIndex(), index);
                // A value without a row changes nothing.
                EXPECT_EQ(converter.SetConverterQuality(7), CConverterDspBase::kConverterQualityV3);
            }
            {
                // A fresh converter, so that the quality change above cannot add to the builds
                // counted for the filter type.
                CAudioFileConverterPcmOutput converter(2);
                ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false)) << index;
                const uint32_t builds = converter.GetChainBuildCount();
                converter.SetDsdOutbandFilterType(1);
                EXPECT_EQ(converter.GetChainBuildCount() - builds, typed.count(index) ? 1u : 0u) << index;
                ASSERT_NE(converter.GetConverterChain(), nullptr) << index;
            }
        }

    CAudioFileConverterPcmOutput converter(2);
    MemorySource source(2822400, 1, {Ramp(64), Ramp(64)});
    RecordingOutput sink(192000, 24, 2);
    // Set before any song is bound, the type is used when the chain is first built. The later
    // calls change it on a bound song, and the chain must be exchanged at once.
    converter.SetDsdOutbandFilterType(1);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    EXPECT_NE(dynamic_cast<CConverter2_8MHz_To_192kHz_SlowRolloff*>(converter.GetConverterChain()), nullptr);
    EXPECT_EQ(converter.SetDsdOutbandFilterType(0), 0);
    EXPECT_NE(dynamic_cast<CConverter2_8MHz_To_192kHz_FastRolloff*>(converter.GetConverterChain()), nullptr);
    EXPECT_EQ(converter.SetDsdOutbandFilterType(2), 2);
    // typeid asks for exactly this class; a dynamic_cast would also accept one derived from it.
    EXPECT_EQ(typeid(*converter.GetConverterChain()), typeid(CConverter2_8MHz_To_192kHz));
}

// Songs that the converter cannot convert correctly are refused when bound.
TEST(PcmOutputConverter, RefusesWhatItCannotConvert)
{
    struct Case {
        const char* what;
        uint32_t from, to;
        uint16_t songChannels, sinkChannels;
        int filterType;
        bool ok;
    } cases[] = {
        {"stereo", 44100, 48000, 2, 2, 0, true},
        {"mono into stereo", 44100, 48000, 1, 2, 0, true},
        {"three channels", 44100, 48000, 3, 2, 0, false},
        {"three-channel sink", 44100, 48000, 2, 3, 0, false},
        {"source rate 0", 0, 48000, 2, 2, 0, false},
        {"sink rate 0", 44100, 0, 2, 2, 0, false},
        {"source rate outside the table", 22050, 44100, 2, 2, 0, false},
        {"sink rate outside the table", 44100, 32000, 2, 2, 0, false},
        {"DSD sink rate", 44100, 2822400, 2, 2, 0, false},
        {"filter type 5 where it counts", 2822400, 192000, 2, 2, 5, false},
        {"filter type -1 where it counts", 5644800, 352800, 2, 2, -1, false},
        {"filter type 5 where it does not count", 2822400, 96000, 2, 2, 5, true},
    };
    for (const Case& c : cases) {
        CAudioFileConverterPcmOutput converter(2);
        // The type is stored before the rates are known, so a bad value can only be refused at
        // binding, and only where the rate pair uses it: 5 fails for 192 kHz but passes for 96
        // kHz.
        converter.SetDsdOutbandFilterType(c.filterType);
        MemorySource source(c.from, 24, std::vector<std::vector<int32_t>>(c.songChannels, Ramp(64)));
        RecordingOutput sink(c.to, 24, c.sinkChannels);
        // Bound with more files announced, so that a refusal has a join flag to clear. If it
        // stayed set, the next song could be taken for a continuation.
        EXPECT_EQ(converter.SetAudioFiles(&source, &sink, true), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_FALSE(converter.IsMoreFilesFollow()) << c.what;
            converter.Process();  // nothing bound to convert: writes nothing
            EXPECT_TRUE(sink.blocks.empty()) << c.what;
        }
    }
    EXPECT_FALSE(CAudioFileConverterPcmOutput(2).SetAudioFiles(nullptr, nullptr, false));
}

// Priming reads the chain's delay (for DSD rounded down to whole bytes) before anything is
// written; flushing feeds the delay (for DSD rounded up) after the input ends. Output sample 0
// is input sample 0 whatever the rounding.
TEST(PcmOutputConverter, PrimesAndFlushesTheChainDelay)
{
    // A DSD byte holds 8 samples, so a delay of 100 is primed as 96 and flushed as 104. The delay
    // of 96 is already whole bytes, and PCM needs no rounding.
    struct Case {
        uint32_t rate;
        unsigned delay, primed, flushed;
    } cases[] = {{2822400, 100, 96, 104}, {2822400, 96, 96, 96}, {44100, 100, 100, 100}, {44100, 0, 0, 0}};
    for (const Case& c : cases) {
        Log log;
        DelayChainConverter converter(2, c.delay, &log);
        // The tone is made for 44100 whatever rate the source reports, since the copying chain
        // passes samples one to one and only their positions matter.
        LoggedSource source(c.rate, {Tone(20000, 44100), Tone(20000, 44100)}, &log);
        HookedOutput sink(44100, 24, 2, true);
        sink.onWrite = [&](uint32_t n) { log.emplace_back('w', n); };
        ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
        converter.Process();
        EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
        EXPECT_EQ(ChainInputBeforeFirstWrite(log), c.primed) << c.rate << " " << c.delay;
        EXPECT_EQ(ChainInputAfterLastRead(log), c.flushed) << c.rate << " " << c.delay;
        // A copying chain: the delay's outputs are dropped (whole, also where the priming
        // stops short of it at a byte boundary) and the flush fills the output up to the
        // input's length.
        EXPECT_EQ(sink.frames(), 20000u);
        // The primed samples rise from silence: the first one written is the song's sample
        // at the delay, faded in by nothing more.
        const auto out = sink.joinedFloats();
        if (c.primed > 0) {
            // Input sample 100 comes first in the output even where only 96 were primed, because 4
            // more outputs are dropped from the first block.
            EXPECT_FLOAT_EQ(out[0][0], Tone(20000, 44100)[c.delay]);
        }
    }
}

// A real chain: output sample 0 lines up with input sample 0 and the output holds
// input x L / M samples.
TEST(PcmOutputConverter, OutputAlignsWithInput)
{
    const size_t n = 44100;
    // 997 Hz does not divide either rate, so the samples do not repeat within a few periods and an
    // offset cannot hide behind a repetition.
    std::vector<float> x = Tone(n, 44100, 0.5, 997.0);
    MemorySource source(44100, {x, x});
    RecordingOutput sink(88200, 32, 2, true);
    CAudioFileConverterPcmOutput converter(2);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    converter.Process();
    const auto out = sink.joinedFloats();
    EXPECT_NEAR(double(out[0].size()), double(n * 2), 1.0);
    // The tone at twice the rate, in phase: compare the middle against the exact sine.
    double worst = 0.0;
    // The range stays clear of both ends of the 88200 outputs, where the fades lie. A shift of one
    // output sample would cause an error of up to 0.5 x 2 pi x 997 / 88200, about 0.036, far above
    // the limit of 1e-4.
    for (size_t i = 20000; i < 60000; ++i)
        worst = std::max(worst, std::fabs(double(out[0][i]) - 0.5 * std::sin(2.0 * M_PI * 997.0 / 88200.0 * double(i))));
    EXPECT_LT(worst, 1e-4);
}

TEST(PcmOutputConverter, JoinedSongsAreNeitherFlushedNorPrimed)
{
    Log log;
    DelayChainConverter converter(2, 100, &log);
    LoggedSource first(44100, {Tone(10000, 44100), Tone(10000, 44100)}, &log);
    LoggedSource second(44100, {Tone(7000, 44100), Tone(7000, 44100)}, &log);
    HookedOutput sink(44100, 24, 2, true);
    sink.onWrite = [&](uint32_t n) { log.emplace_back('w', n); };

    ASSERT_TRUE(converter.SetAudioFiles(&first, &sink, true));
    converter.Process();
    EXPECT_EQ(ChainInputAfterLastRead(log), 0u);  // not flushed
    const size_t afterFirst = sink.frames();
    // The 100 outputs dropped for the delay are missing, and without a flush nothing makes up for
    // them yet.
    EXPECT_EQ(afterFirst, 10000u - 100u);

    // Cleared so that the helpers see the second song alone.
    log.clear();
    ASSERT_TRUE(converter.SetAudioFiles(&second, &sink, false));
    EXPECT_TRUE(converter.IsJoinedToPrevious());
    converter.Process();
    EXPECT_EQ(log.front().first, 'r');  // no priming: the first chain input is a block read
    EXPECT_EQ(ChainInputAfterLastRead(log), 100u);
    // 9900 frames from the first song, 7000 from the second and 100 from the flush: the join
    // neither loses nor adds a sample.
    EXPECT_EQ(sink.frames(), 17000u);
}

TEST(PcmOutputConverter, MonoSongAfterJoinedStereoStartsAFreshStream)
{
    Log log;
    DelayChainConverter converter(2, 100, &log);
    LoggedSource stereo(44100, {Tone(10000, 44100), Tone(10000, 44100)}, &log);
    LoggedSource mono(44100, {Tone(9000, 44100)}, &log);
    HookedOutput sink(44100, 24, 2, true);
    sink.onWrite = [&](uint32_t n) { log.emplace_back('w', n); };

    // Each setting gets a value of its own, so that one lost in the change to a mono stream shows
    // up.
    CDynamicControl* old = converter.GetDynamicControlParamsPtr();
    old->SetGaindB(-3.0f);
    old->SetPan(0.25f);
    old->SetDcCutMode(1);
    old->SetInvert(true);
    old->SetPhonoEQType(1);
    old->SetFadeParams(1, 0.5f, 2, 0.75f);
    ASSERT_TRUE(converter.SetAudioFiles(&stereo, &sink, true));
    converter.Process();
    const auto* stereoChain = converter.GetConverterChain();
    const uint32_t builds = converter.GetChainBuildCount();

    log.clear();
    // The first song announced a follower, but a stereo chain's state cannot carry on in one
    // channel. The converter must break the join, build a new chain and take the level settings
    // over.
    ASSERT_TRUE(converter.SetAudioFiles(&mono, &sink, false));
    EXPECT_FALSE(converter.IsJoinedToPrevious());
    EXPECT_EQ(converter.GetChainBuildCount(), builds + 1);
    (void)stereoChain;
    // Fetched again, because the control now has one channel and need not be the object behind the
    // earlier pointer.
    CDynamicControl* now = converter.GetDynamicControlParamsPtr();
    ASSERT_EQ(now->GetNumChannels(), 1);
    EXPECT_FLOAT_EQ(now->GetGaindB(), -3.0f);
    EXPECT_EQ(now->GetDcCutMode(), 1);
    EXPECT_TRUE(now->GetInvert());
    EXPECT_EQ(now->GetPhonoEQType(), 1);
    EXPECT_FLOAT_EQ(now->GetPan(), 0.0f);  // a mono chain has no balance
    int inType, outType;
    float in, out;
    now->GetFadeParams(inType, in, outType, out);
    EXPECT_EQ(inType, 1);
    EXPECT_EQ(outType, 2);
    converter.Process();
    EXPECT_EQ(ChainInputBeforeFirstWrite(log), 100u);  // primed
    EXPECT_EQ(ChainInputAfterLastRead(log), 100u);      // flushed
}

TEST(PcmOutputConverter, DirectModeCopiesIntegersBitForBit)
{
    const size_t n = 50000;
    std::vector<int32_t> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        // The unsigned multiplication wraps and scatters the values over the whole range, both
        // signs included. The low byte is cleared to make them 24-bit samples; the shift by 8 does
        // the same for the right channel.
        left[i] = int32_t((uint32_t(i) * 2654435761u) & 0xFFFFFF00u);
        right[i] = int32_t((uint32_t(i) * 40503u + 7u) << 8);
    }
    // A direct copy must come out unchanged under each of these output process types, as the
    // samples need no new word length.
    for (int dither : {0, 1, 2}) {
        CAudioFileConverterPcmOutput converter(2);
        converter.SetOutputProcessType(dither);
        MemorySource source(44100, 24, {left, right});
        RecordingOutput sink(44100, 24, 2);
        ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
        EXPECT_TRUE(converter.IsDirectProcessMode());
        converter.Process();
        const auto out = sink.joinedInts();
        EXPECT_EQ(out[0], left) << dither;
        EXPECT_EQ(out[1], right) << dither;
        EXPECT_EQ(sink.joinedFloats()[0].size(), 0u);
        float levels[2];
        int status = -1;
        converter.GetPeakLeveldB(levels, status);
        // A direct copy reports 0 dB with status 0, whatever the samples are.
        EXPECT_EQ(levels[0], 0.0f);
        EXPECT_EQ(status, 0);
    }

    // +1 dB: the same-rate chain with the level chain, no direct copy.
    CAudioFileConverterPcmOutput converter(2);
    converter.GetDynamicControlParamsPtr()->SetGaindB(1.0f);
    MemorySource source(44100, 24, {left, right});
    RecordingOutput sink(44100, 24, 2);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    EXPECT_FALSE(converter.IsDirectProcessMode());
    converter.Process();
    const auto out = sink.joinedFloats();
    ASSERT_EQ(out[0].size(), n);
    // Sample 1000 is about 0.068 of full scale, so the gain of 1.122 takes it to about 0.076, well
    // away from clipping.
    EXPECT_NEAR(out[0][1000], float(left[1000] / 2147483648.0 * std::pow(10.0, 1.0 / 20.0)), 1e-6);

    // Phase invert alone stays direct and exact: -x - 1 on every integer.
    CAudioFileConverterPcmOutput inverting(2);
    inverting.GetDynamicControlParamsPtr()->SetInvert(true);
    MemorySource again(44100, 24, {left, right});
    RecordingOutput sink2(44100, 24, 2);
    ASSERT_TRUE(inverting.SetAudioFiles(&again, &sink2, false));
    EXPECT_TRUE(inverting.IsDirectProcessMode());
    inverting.Process();
    const auto inv = sink2.joinedInts();
    ASSERT_EQ(inv[0].size(), n);
    // The complement equals -x - 1 and has no overflow: the most negative integer becomes the most
    // positive one, which a plain negation could not represent. The step of 997 samples the whole
    // length without a check for each of the 50000 values.
    for (size_t i = 0; i < n; i += 997)
        EXPECT_EQ(inv[0][i], ~left[i]);
}

TEST(PcmOutputConverter, MonoIntoStereoGivesDualMono)
{
    for (bool direct : {true, false}) {
        CAudioFileConverterPcmOutput converter(2);
        MemorySource source(44100, 24, {Ramp(30000)});
        // The sink's rate picks the path: equal rates allow the direct copy, 48000 sends the song
        // through a resampling chain.
        RecordingOutput sink(direct ? 44100 : 48000, 24, 2);
        ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
        EXPECT_EQ(converter.IsDirectProcessMode(), direct);
        converter.Process();
        if (direct) {
            const auto out = sink.joinedInts();
            EXPECT_EQ(out[0], Ramp(30000));
            EXPECT_EQ(out[1], out[0]);
        } else {
            const auto out = sink.joinedFloats();
            // 30000 x 160/147 is about 32653 frames, so more than 30000 shows that resampling took
            // place.
            EXPECT_GT(out[0].size(), 30000u);
            EXPECT_EQ(out[1], out[0]);
        }
    }
}

TEST(PcmOutputConverter, PeakLevels)
{
    CAudioFileConverterPcmOutput converter(2);
    float levels[2] = {1, 1};
    int status = -1;
    converter.GetPeakLeveldB(levels, status);
    // Before any song has run, the levels stand at the floor of -200 dB and not at the values
    // passed in.
    EXPECT_EQ(levels[0], -200.0f);
    EXPECT_EQ(levels[1], -200.0f);
    EXPECT_EQ(status, 0);

    for (bool floatSink : {false, true}) {
        CAudioFileConverterPcmOutput loud(2);
        // 6 dB is a factor of about 1.995: the left tone of 0.9 reaches about 1.8, or +5 dB, and
        // the right one of 0.1 stays near -14 dB. One channel goes over full scale and the other
        // does not.
        loud.GetDynamicControlParamsPtr()->SetGaindB(6.0f);
        const auto x = Tone(20000, 44100, 0.9);
        MemorySource source(44100, {x, Tone(20000, 44100, 0.1)});
        RecordingOutput sink(48000, 32, 2, floatSink);
        ASSERT_TRUE(loud.SetAudioFiles(&source, &sink, false));
        loud.Process();
        loud.GetPeakLeveldB(levels, status);
        EXPECT_GT(levels[0], 0.0f);
        EXPECT_LT(levels[1], -10.0f);
        // The same overshoot gives status 2 on the integer sink and 0 on the float sink, whose
        // samples can hold values above 1.
        EXPECT_EQ(status, floatSink ? 0 : 2);
    }
}

TEST(PcmOutputConverter, CancelWhileTheInputPreparesWritesNothing)
{
    CAudioFileConverterPcmOutput converter(2);
    MemorySource source(44100, 24, {Ramp(10000), Ramp(10000)});
    // Nothing in this test clears the flag, so the cancel is what must end the wait inside
    // Process.
    source.m_preparing = true;
    RecordingOutput sink(48000, 24, 2);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    // Process blocks this thread, so the cancel has to come from another one. The delay gives
    // Process time to enter its wait first.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        converter.Cancel();
    });
    converter.Process();
    canceller.join();
    EXPECT_TRUE(sink.blocks.empty());
    EXPECT_TRUE(source.reads.empty());
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessCancelled);
}

TEST(PcmOutputConverter, CancelDuringTheLoopSkipsTheFlush)
{
    CAudioFileConverterPcmOutput converter(2);
    const auto x = Tone(100000, 44100);
    MemorySource source(44100, {x, x});
    HookedOutput sink(48000, 24, 2, true);
    // The cancel comes from inside the write, on the converting thread, so the outcome does not
    // depend on timing: the block in hand is kept and no further block or flush may follow, which
    // makes exactly one.
    sink.onWrite = [&](uint32_t) { converter.Cancel(); };
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, true));  // cancel also drops the join
    converter.Process();
    EXPECT_EQ(sink.blocks.size(), 1u);
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessCancelled);
    EXPECT_FALSE(converter.IsMoreFilesFollow());
}

TEST(PcmOutputConverter, PauseHoldsTheLoopUntilResumed)
{
    CAudioFileConverterPcmOutput converter(2);
    const auto x = Tone(100000, 44100);
    MemorySource source(44100, {x, x});
    HookedOutput sink(48000, 24, 2, true);
    // Atomic because the worker counts while the test's thread reads.
    std::atomic<int> writes{0};
    sink.onWrite = [&](uint32_t) {
        // Pauses at the first write alone; otherwise the loop would stop again after Resume and
        // the join below would never return.
        if (writes++ == 0)
            converter.Pause();
    };
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    std::thread worker([&] { converter.Process(); });
    // Long enough for a loop that ignored the pause to write many more blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(writes.load(), 1);
    const double percent = converter.GetCurPositionPercent();
    EXPECT_GT(percent, 0.0);
    // One block of 3760 out of 100000 samples is just under 4 percent, so the bounds leave room
    // for the priming as well.
    EXPECT_LT(percent, 20.0);
    converter.Resume();
    worker.join();
    // 100000 / 3760 makes about 27 blocks, so more than 10 writes show that the loop went on after
    // the pause.
    EXPECT_GT(writes.load(), 10);
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    EXPECT_DOUBLE_EQ(converter.GetCurPositionPercent(), 100.0);
}

// A source that fails in the middle: what came is converted and flushed, the failure stays.
TEST(PcmOutputConverter, ReadErrorEndsTheSongAndIsReported)
{
    CAudioFileConverterPcmOutput converter(2);
    const auto x = Tone(100000, 44100);
    MemorySource source(44100, {x, x});
    source.failAt = 30000;
    RecordingOutput sink(96000, 24, 2, true);
    ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
    converter.Process();
    EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessReadError);
    const auto out = sink.joinedFloats();
    // 30000 inputs make about 65306 outputs. The full count is reached only if the chain is
    // flushed after the error; without it the end would be short by the delay.
    EXPECT_NEAR(double(out[0].size()), 30000.0 * 96000 / 44100, 2.0);
}

TEST(PcmOutputConverter, ShortOrFailedWriteEndsTheSongAndIsReported)
{
    // 0 stands for a sink that takes nothing, 100 for one that takes part of a block. Both must
    // count as a write error, on the direct path as well as through the chain.
    for (uint32_t limit : {0u, 100u}) {
        for (bool direct : {false, true}) {
            CAudioFileConverterPcmOutput converter(2);
            MemorySource source(44100, 24, {Ramp(100000), Ramp(100000)});
            RecordingOutput sink(direct ? 44100 : 48000, 24, 2);
            sink.acceptLimit = limit;
            ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
            converter.Process();
            EXPECT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessWriteError) << limit;
            // Nothing is written after the first block the sink does not take whole.
            ASSERT_FALSE(sink.blocks.empty());
            for (size_t i = 0; i < sink.blocks.size(); ++i) {
                const auto& blk = sink.blocks[i];
                const size_t taken = blk.f.empty() ? blk.i[0].size() : blk.f[0].size();
                // Checks both directions at once: the last block is the short one, and the blocks
                // before it were taken whole.
                EXPECT_EQ(taken < blk.count, i + 1 == sink.blocks.size()) << limit << " " << direct << " " << i;
            }
        }
    }
}

// NaN and infinite samples are replaced at the input, so the filters' state is never
// poisoned: the output equals that of the same song with the replacements made beforehand.
TEST(PcmOutputConverter, NonFiniteSamplesAreReplacedAtTheInput)
{
    auto damaged = Tone(30000, 44100);
    auto repaired = damaged;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Two neighbouring samples, both infinities and a NaN with its sign bit set, spread over more
    // than one block.
    const std::pair<size_t, float> bad[] = {{5000, nan}, {5001, inf}, {9000, -inf}, {12345, -nan}};
    for (auto [at, value] : bad) {
        damaged[at] = value;
        // NaN is tested first, since it compares false with 0 and would otherwise become -1. The
        // infinities become full scale with their own sign.
        repaired[at] = std::isnan(value) ? 0.0f : (value > 0 ? 1.0f : -1.0f);
    }
    std::vector<std::vector<float>> outputs;
    for (const auto* x : {&damaged, &repaired}) {
        CAudioFileConverterPcmOutput converter(2);
        MemorySource source(44100, {*x, *x});
        RecordingOutput sink(96000, 32, 2, true);
        ASSERT_TRUE(converter.SetAudioFiles(&source, &sink, false));
        converter.Process();
        outputs.push_back(sink.joinedFloats()[1]);
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    // Checked apart from the comparison, since infinities at the same places in both outputs would
    // compare equal.
    for (float v : outputs[0])
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(outputs[0], outputs[1]);
}

}  // namespace th_test_dsp_offline_converter_pcm_output_converter
