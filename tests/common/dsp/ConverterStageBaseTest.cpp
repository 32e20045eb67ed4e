// The stage bases of the converter chains, run with stub stages and a stub modulator that
// record every call: ratios, delays, block cutting, cursor positions, the split buffer of the
// three-stage DSD chain, reset order, and chains that are missing a stage or have an
// impossible ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ConverterDsdOutput2xStageDspBase.h"
#include "ConverterDsdOutput3xStageDspBase.h"
#include "ConverterPcmOutput1xStageDspBase.h"
#include "ConverterPcmOutput2xStageDspBase.h"
#include "ConverterPcmOutput3xStageDspBase.h"
#include "OversamplingSdm.h"
#include "ResamplingFilters.h"

namespace {

struct Call {
    std::string who;
    unsigned count = 0;
    unsigned made = 0;
    const void* in0 = nullptr;   // channel 0's input pointer
    const void* out0 = nullptr;  // channel 0's output pointer
    bool nullIn1 = false;        // channel 1's input pointer was null
};
using Log = std::vector<Call>;

// A resampling stage by o/d without filtering: output sample g (counted over the whole
// stream) is input sample floor(g x d / o). It keeps the stream it was given, so in-place use
// works.
class StubStage : public SignalProcessor {
public:
    StubStage(std::string name, int channels, unsigned o, unsigned d, unsigned delay, Log& log)
        : m_name(std::move(name)), m_o(o), m_d(d), m_delay(delay), m_log(log), m_stream(channels) {}
    void SetSideLobeAttenuation(double) override {}
    unsigned GetDelayOffsetInputSamples() override { return m_delay; }
    unsigned GetOversamplingRate() override { return m_o; }
    unsigned GetDecimationRate() override { return m_d; }
    void Reset() override { m_log.push_back({m_name + ".Reset"}); }
    int Process(float* const* input, float* const* output, int samples) override {
        const uint64_t before = m_taken * m_o / m_d;
        for (size_t c = 0; c < m_stream.size(); ++c)
            for (int i = 0; i < samples; ++i) m_stream[c].push_back(input[c] != nullptr ? input[c][i] : 0.0f);
        m_taken += samples;
        const uint64_t after = m_taken * m_o / m_d;
        for (size_t c = 0; c < m_stream.size(); ++c)
            if (output[c] != nullptr)
                for (uint64_t g = before; g < after; ++g) output[c][g - before] = m_stream[c][g * m_d / m_o];
        m_log.push_back({m_name, unsigned(samples), unsigned(after - before), input[0], output[0],
                         m_stream.size() > 1 && input[1] == nullptr});
        return int(after - before);
    }

private:
    std::string m_name;
    unsigned m_o, m_d, m_delay;
    Log& m_log;
    std::vector<std::vector<float>> m_stream;
    uint64_t m_taken = 0;
};

// A modulator that writes, for every 8 samples, the first of them modulo 251 as one byte.
class StubModulator : public CSdm5thCIFB {
public:
    StubModulator(int channels, Log& log) : CSdm5thCIFB(channels), m_channels(channels), m_log(log) {}
    int Process(const float* const* input, uint8_t* const* output, int count) override {
        for (int c = 0; c < m_channels; ++c)
            for (int b = 0; b < count / 8; ++b)
                output[c][b] = uint8_t(int64_t(input[c][8 * b]) % 251);
        m_log.push_back({"sdm", unsigned(count), unsigned(count / 8 * 8), input[0], output[0]});
        return count / 8 * 8;
    }
    void Reset() override { m_log.push_back({"sdm.Reset"}); }

private:
    int m_channels;
    Log& m_log;
};

std::unique_ptr<StubStage> stub(const char* name, int ch, unsigned o, unsigned d, unsigned delay, Log& log) {
    return std::make_unique<StubStage>(name, ch, o, d, delay, log);
}

struct Pcm1 : CConverterPcmOutput1xStageDspBase {
    Pcm1(int ch, std::unique_ptr<SignalProcessor> a) : CConverterPcmOutput1xStageDspBase(ch) { SetStages(std::move(a)); }
};
struct Pcm2 : CConverterPcmOutput2xStageDspBase {
    Pcm2(int ch, std::unique_ptr<SignalProcessor> a, std::unique_ptr<SignalProcessor> b)
        : CConverterPcmOutput2xStageDspBase(ch) {
        SetStages(std::move(a), std::move(b));
    }
};
struct Pcm3 : CConverterPcmOutput3xStageDspBase {
    Pcm3(int ch, std::unique_ptr<SignalProcessor> a, std::unique_ptr<SignalProcessor> b,
         std::unique_ptr<SignalProcessor> c)
        : CConverterPcmOutput3xStageDspBase(ch) {
        SetStages(std::move(a), std::move(b), std::move(c));
    }
};
struct Dsd2 : CConverterDsdOutput2xStageDspBase {
    Dsd2(int ch, std::unique_ptr<SignalProcessor> a, std::unique_ptr<CSdm5thCIFB> m)
        : CConverterDsdOutput2xStageDspBase(ch) {
        SetStages(std::move(a));
        SetModulator(std::move(m));
    }
};
struct Dsd3 : CConverterDsdOutput3xStageDspBase {
    Dsd3(int ch, std::unique_ptr<SignalProcessor> a, std::unique_ptr<SignalProcessor> b, std::unique_ptr<CSdm5thCIFB> m)
        : CConverterDsdOutput3xStageDspBase(ch) {
        SetStages(std::move(a), std::move(b));
        SetModulator(std::move(m));
    }
};

std::unique_ptr<CSdm5thCIFB> oversamplingSdm(int ch, int factor) {
    auto sdm = std::make_unique<COversamplingSdm>(ch);
    sdm->SetOversamplingRate(factor);
    return sdm;
}

// Channel c holds c x 100000 + i at frame i.
std::vector<std::vector<float>> ramps(int channels, unsigned frames) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (int c = 0; c < channels; ++c)
        for (unsigned i = 0; i < frames; ++i) out[c][i] = float(c * 100000 + i);
    return out;
}

std::vector<float*> pointers(std::vector<std::vector<float>>& v) {
    std::vector<float*> p;
    for (auto& c : v) p.push_back(c.data());
    return p;
}

std::vector<unsigned> counts(const Log& log, const std::string& who) {
    std::vector<unsigned> out;
    for (const auto& c : log)
        if (c.who == who) out.push_back(c.count);
    return out;
}

TEST(ConverterStageBase, RatesAreProductsAndDelaysAreScaledBackTermByTerm) {
    Log log;
    struct Case {
        const char* name;
        std::unique_ptr<CConverterDspBase> chain;
        unsigned decimation, oversampling, delay;
    };
    std::vector<Case> cases;
    cases.push_back({"pcm 1 stage 3/2", std::make_unique<Pcm1>(2, stub("s1", 2, 3, 2, 7, log)), 2, 3, 7});
    // A x2 stage followed by a delay of 10 adds 10 x 1 / 2 = 5.
    cases.push_back({"pcm x2 then delay 10", std::make_unique<Pcm2>(2, stub("s1", 2, 2, 1, 3, log), stub("s2", 2, 4, 1, 10, log)),
                     1, 8, 3 + 5});
    cases.push_back({"pcm x3 then delay 10", std::make_unique<Pcm2>(2, stub("s1", 2, 3, 1, 0, log), stub("s2", 2, 1, 1, 10, log)),
                     1, 3, 3});
    cases.push_back({"pcm /4 /2 147/80", std::make_unique<Pcm3>(2, stub("s1", 2, 1, 4, 5, log), stub("s2", 2, 1, 2, 7, log),
                                                                stub("s3", 2, 147, 80, 11, log)),
                     640, 147, 5 + 28 + 88});
    // 4 x 2 / 3 and 4 x 2 x 1 / 3 are each 2.67: truncated per term 2 + 2, not 5 in all.
    cases.push_back({"pcm truncation per term", std::make_unique<Pcm3>(2, stub("s1", 2, 3, 2, 0, log), stub("s2", 2, 1, 1, 4, log),
                                                                       stub("s3", 2, 1, 1, 4, log)),
                     2, 3, 4});
    cases.push_back({"dsd x2 then the modulator", std::make_unique<Dsd2>(2, stub("s1", 2, 2, 1, 3, log), std::make_unique<CSdm5thCIFB>(2)),
                     1, 2, 3 + 16 / 2});
    cases.push_back({"dsd x4 then x8 modulator", std::make_unique<Dsd2>(2, stub("s1", 2, 4, 1, 9, log), oversamplingSdm(2, 8)),
                     1, 32, 9 + 2 / 4});
    cases.push_back({"dsd x2 x4 modulator", std::make_unique<Dsd3>(2, stub("s1", 2, 2, 1, 3, log), stub("s2", 2, 4, 1, 10, log),
                                                                   std::make_unique<CSdm5thCIFB>(2)),
                     1, 8, 3 + 5 + 2});
    cases.push_back({"dsd /7 20/21 x8", std::make_unique<Dsd3>(2, stub("s1", 2, 1, 7, 38, log), stub("s2", 2, 20, 21, 410, log),
                                                                oversamplingSdm(2, 8)),
                     147, 160, 38 + 2870 + 2 * 147 / 20});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.chain->GetDecimationRate(), c.decimation);
        EXPECT_EQ(c.chain->GetOversamplingRate(), c.oversampling);
        EXPECT_EQ(c.chain->GetDelayOffsetInputSamples(), c.delay);
        EXPECT_EQ(c.chain->GetNumChannels(), 2);
    }
}

TEST(ConverterStageBase, ACountOfZeroCallsNoStage) {
    Log log;
    Pcm1 p1(1, stub("s1", 1, 2, 1, 0, log));
    Pcm2 p2(1, stub("s1", 1, 2, 1, 0, log), stub("s2", 1, 2, 1, 0, log));
    Pcm3 p3(1, stub("s1", 1, 2, 1, 0, log), stub("s2", 1, 1, 2, 0, log), stub("s3", 1, 2, 1, 0, log));
    Dsd2 d2(1, stub("s1", 1, 2, 1, 0, log), std::make_unique<StubModulator>(1, log));
    Dsd3 d3(1, stub("s1", 1, 2, 1, 0, log), stub("s2", 1, 4, 1, 0, log), std::make_unique<StubModulator>(1, log));
    std::vector<float> in(16), out(16);
    std::vector<uint8_t> bytes(16);
    float* i[1] = {in.data()};
    float* o[1] = {out.data()};
    uint8_t* b[1] = {bytes.data()};
    EXPECT_EQ(p1.Process(i, o, 0), 0u);
    EXPECT_EQ(p2.Process(i, o, 0), 0u);
    EXPECT_EQ(p3.Process(i, o, 0), 0u);
    EXPECT_EQ(d2.Process(i, b, 0), 0u);
    EXPECT_EQ(d3.Process(i, b, 0), 0u);
    EXPECT_TRUE(log.empty());
}

TEST(ConverterStageBase, PcmBlocksAreCutToTheBufferAndCursorsAdvance) {
    struct Case { unsigned o1, d1, o2, d2, count; std::vector<unsigned> blocks; };
    for (const Case& c : {Case{2, 1, 4, 1, 2000, {512, 512, 512, 464}},      // x2 then x4: 1024 x 1 / 2
                          Case{1, 4, 1, 2, 10000, {4096, 4096, 1808}},       // /4 then /2: 1024 x 4 / 1
                          Case{3, 2, 2, 1, 1500, {682, 682, 136}},           // 3/2: 1024 x 2 / 3
                          Case{1, 1, 1, 1, 1024, {1024}}}) {
        SCOPED_TRACE(std::to_string(c.o1) + "/" + std::to_string(c.d1));
        Log log;
        Pcm2 chain(2, stub("s1", 2, c.o1, c.d1, 0, log), stub("s2", 2, c.o2, c.d2, 0, log));
        auto in = ramps(2, c.count);
        const uint64_t total = uint64_t(c.count) * c.o1 * c.o2 / (c.d1 * c.d2) + 16;
        std::vector<std::vector<float>> out(2, std::vector<float>(total, -1.0f));
        const unsigned made = chain.Process(pointers(in).data(), pointers(out).data(), c.count);
        EXPECT_EQ(counts(log, "s1"), c.blocks);
        unsigned sum = 0;
        for (const auto& call : log)
            if (call.who == "s2") sum += call.made;
        EXPECT_EQ(made, sum) << "the result is the sum of the blocks";
        // Each block's stage 1 output went through stage 2 whole.
        std::vector<unsigned> s1made, s2counts = counts(log, "s2");
        for (const auto& call : log)
            if (call.who == "s1") s1made.push_back(call.made);
        EXPECT_EQ(s2counts, s1made);
        // Output g is input floor(floor(g d2 / o2) d1 / o1), written contiguously.
        for (int ch = 0; ch < 2; ++ch)
            for (unsigned g = 0; g < made; ++g) {
                const uint64_t mid = uint64_t(g) * c.d2 / c.o2, src = mid * c.d1 / c.o1;
                ASSERT_EQ(out[ch][g], in[ch][src]) << "channel " << ch << ", frame " << g;
            }
        EXPECT_EQ(out[0][made], -1.0f) << "nothing written past the result";
    }
}

TEST(ConverterStageBase, ThreeStagePcmFiltersTheMiddleStageInPlace) {
    Log log;
    Pcm3 chain(2, stub("s1", 2, 2, 1, 0, log), stub("s2", 2, 1, 2, 0, log), stub("s3", 2, 4, 1, 0, log));
    auto in = ramps(2, 1300);
    std::vector<std::vector<float>> out(2, std::vector<float>(1300 * 4 + 8, -1.0f));
    const unsigned made = chain.Process(pointers(in).data(), pointers(out).data(), 1300);
    EXPECT_EQ(made, 5200u);
    EXPECT_EQ(counts(log, "s1"), (std::vector<unsigned>{512, 512, 276}));
    for (const auto& call : log) {
        if (call.who != "s2") continue;
        EXPECT_EQ(call.in0, call.out0) << "stage 2 works in place";
    }
    for (unsigned g = 0; g < made; ++g) ASSERT_EQ(out[1][g], in[1][g / 4]) << g;
}

TEST(ConverterStageBase, DsdOutputCursorsAdvanceByWholeBytes) {
    Log log;
    Dsd2 chain(2, stub("s1", 2, 2, 1, 0, log), std::make_unique<StubModulator>(2, log));
    auto in = ramps(2, 1100);
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(400, 0xEE));
    std::vector<uint8_t*> o = {out[0].data(), out[1].data()};
    const unsigned made = chain.Process(pointers(in).data(), o.data(), 1100);
    EXPECT_EQ(made, 2200u);
    EXPECT_EQ(counts(log, "s1"), (std::vector<unsigned>{512, 512, 76}));
    EXPECT_EQ(counts(log, "sdm"), (std::vector<unsigned>{1024, 1024, 152}));
    std::vector<const void*> starts;
    for (const auto& call : log)
        if (call.who == "sdm") starts.push_back(call.out0);
    EXPECT_EQ(starts, (std::vector<const void*>{o[0], o[0] + 128, o[0] + 256}));
    // Byte B holds modulator input 8B, which is chain input 4B.
    for (int ch = 0; ch < 2; ++ch)
        for (unsigned b = 0; b < made / 8; ++b)
            ASSERT_EQ(out[ch][b], uint8_t(int64_t(in[ch][4 * b]) % 251)) << ch << " " << b;
    EXPECT_EQ(out[0][made / 8], 0xEE);
}

TEST(ConverterStageBase, ThreeStageDsdSplitsTheBufferByTheSecondStagesRatio) {
    Log log;
    Dsd3 chain(2, stub("s1", 2, 2, 1, 0, log), stub("s2", 2, 4, 1, 0, log), std::make_unique<StubModulator>(2, log));
    // L1 = 1024 x 1 / (1 + 4) = 204; blocks of 204 x 1 / 2 = 102 input frames.
    EXPECT_EQ(chain.GetFirstRegionFrames(), 204u);
    auto in = ramps(2, 250);
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(260, 0xEE));
    std::vector<uint8_t*> o = {out[0].data(), out[1].data()};
    const unsigned made = chain.Process(pointers(in).data(), o.data(), 250);
    EXPECT_EQ(made, 2000u);
    EXPECT_EQ(counts(log, "s1"), (std::vector<unsigned>{102, 102, 46}));
    EXPECT_EQ(counts(log, "s2"), (std::vector<unsigned>{204, 204, 92}));
    EXPECT_EQ(counts(log, "sdm"), (std::vector<unsigned>{816, 816, 368}));
    // Stage 2 reads the first region and writes region 2, 204 frames further on; the
    // modulator reads region 2.
    for (size_t i = 0; i + 2 < log.size(); i += 3) {
        ASSERT_EQ(log[i].who, "s1");
        const float* region1 = static_cast<const float*>(log[i].out0);
        EXPECT_EQ(log[i + 1].in0, region1);
        EXPECT_EQ(log[i + 1].out0, region1 + 204);
        EXPECT_EQ(log[i + 2].in0, region1 + 204);
    }
    for (unsigned b = 0; b < made / 8; ++b) ASSERT_EQ(out[1][b], uint8_t(int64_t(in[1][b]) % 251)) << b;
    EXPECT_EQ(out[0][made / 8], 0xEE);
}

TEST(ConverterStageBase, ResetRunsTheStagesInOrderThenTheModulator) {
    Log log;
    Dsd3 d3(1, stub("s1", 1, 2, 1, 0, log), stub("s2", 1, 4, 1, 0, log), std::make_unique<StubModulator>(1, log));
    d3.Reset();
    Pcm3 p3(1, stub("s1", 1, 2, 1, 0, log), stub("s2", 1, 1, 2, 0, log), stub("s3", 1, 2, 1, 0, log));
    p3.Reset();
    Dsd2 d2(1, stub("s1", 1, 2, 1, 0, log), std::make_unique<StubModulator>(1, log));
    d2.Reset();
    std::vector<std::string> order;
    for (const auto& c : log) order.push_back(c.who);
    EXPECT_EQ(order, (std::vector<std::string>{"s1.Reset", "s2.Reset", "sdm.Reset", "s1.Reset", "s2.Reset", "s3.Reset",
                                               "s1.Reset", "sdm.Reset"}));
}

TEST(ConverterStageBase, NullChannelsAndBrokenChainsNeverCrashOrHang) {
    Log log;
    // A null input channel reaches the stage as null; the other channel is processed.
    Pcm2 chain(2, stub("s1", 2, 2, 1, 0, log), stub("s2", 2, 1, 1, 0, log));
    auto in = ramps(2, 600);
    std::vector<std::vector<float>> out(2, std::vector<float>(1200, -1.0f));
    float* halfIn[2] = {in[0].data(), nullptr};
    float* halfOut[2] = {out[0].data(), nullptr};
    EXPECT_EQ(chain.Process(halfIn, halfOut, 600), 1200u);
    EXPECT_TRUE(log[0].nullIn1);
    EXPECT_EQ(out[0][1199], in[0][599]);
    EXPECT_EQ(chain.Process(nullptr, halfOut, 600), 0u);

    // Chains whose concrete class stored no stage or modulator.
    Pcm1 noStage(2, nullptr);
    Dsd2 noModulator(2, stub("s1", 2, 2, 1, 0, log), nullptr);
    std::vector<uint8_t> bytes(200);
    uint8_t* b[2] = {bytes.data(), bytes.data()};
    EXPECT_EQ(noStage.Process(pointers(in).data(), pointers(out).data(), 600), 0u);
    EXPECT_EQ(noStage.GetDelayOffsetInputSamples(), 0u);
    noStage.Reset();
    log.clear();
    EXPECT_EQ(noModulator.Process(pointers(in).data(), b, 600), 0u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(noModulator.GetPeakLeveldB(0), -200.0f);

    // A first stage whose block would be 0 frames (no ratio, or one too large for the buffer)
    // is refused rather than looped on; a zero ratio scales no delay by division.
    for (const unsigned o1 : {0u, 2048u}) {
        Pcm2 broken(2, stub("s1", 2, o1, 1, 0, log), stub("s2", 2, 1, 1, 5, log));
        EXPECT_EQ(broken.Process(pointers(in).data(), pointers(out).data(), 600), 0u) << o1;
        EXPECT_EQ(broken.GetDelayOffsetInputSamples(), o1 == 0 ? 0u : 5u * 1 / o1) << o1;
        Dsd3 brokenDsd(2, stub("s1", 2, o1, 1, 0, log), stub("s2", 2, 0, 0, 0, log), std::make_unique<StubModulator>(2, log));
        EXPECT_EQ(brokenDsd.Process(pointers(in).data(), b, 600), 0u) << o1;
    }
}

TEST(ConverterStageBase, RealStagesGiveWhatTheyGiveUncut) {
    // 44.1 -> 384 kHz as 320/147 then x4: the chain's blocks of 470 frames must give exactly
    // what the two stages give on the whole signal at once.
    auto design = [](int ch) {
        auto s1 = std::make_unique<CFsConverter>(ch);
        auto s2 = std::make_unique<COversamplingFilter>(ch);
        EXPECT_TRUE(s1->SetFilterCoeffs(30721, 44100, 22050, 320, 147, 0.0));
        EXPECT_TRUE(s2->SetFilterCoeffs(57, 96000, 45000, 4, 0.0));
        return std::make_pair(std::move(s1), std::move(s2));
    };
    constexpr unsigned kFrames = 3000;
    std::vector<std::vector<float>> in(2, std::vector<float>(kFrames));
    for (unsigned i = 0; i < kFrames; ++i) {
        in[0][i] = float(0.5 * std::sin(0.05 * i));
        in[1][i] = float(0.25 * std::cos(0.011 * i));
    }
    auto [a, b] = design(2);
    std::vector<std::vector<float>> mid(2, std::vector<float>(kFrames * 3)), direct(2, std::vector<float>(kFrames * 9));
    const int k = a->Process(pointers(in).data(), pointers(mid).data(), kFrames);
    const int j = b->Process(pointers(mid).data(), pointers(direct).data(), k);

    auto [c, d] = design(2);
    Pcm2 chain(2, std::move(c), std::move(d));
    EXPECT_EQ(chain.GetOversamplingRate(), 1280u);
    EXPECT_EQ(chain.GetDecimationRate(), 147u);
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames * 9));
    unsigned done = 0, made = 0;
    for (const unsigned n : {1u, 469u, 471u, 2059u}) {
        std::vector<float*> i = {in[0].data() + done, in[1].data() + done};
        std::vector<float*> o = {out[0].data() + made, out[1].data() + made};
        made += chain.Process(i.data(), o.data(), n);
        done += n;
    }
    ASSERT_EQ(done, kFrames);
    ASSERT_EQ(made, unsigned(j));
    for (int ch = 0; ch < 2; ++ch)
        for (unsigned g = 0; g < made; ++g) ASSERT_EQ(out[ch][g], direct[ch][g]) << ch << " " << g;
}

}  // namespace
