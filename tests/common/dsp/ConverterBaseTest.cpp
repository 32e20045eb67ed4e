// The parts of the converter chains that own no filter stage: the same-rate PCM chain, the
// modulator operations of the DSD base, and the choice of quality.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ConverterDsdOutputDspBase.h"
#include "ConverterDsdOutputSameRate.h"
#include "DsdFilteredSdm.h"
#include "ConverterPcmOutputSameRate.h"

namespace {

// A DSD chain without stages, so that the base's own operations can be reached.
class BareDsdChain : public CConverterDsdOutputDspBase {
public:
    using CConverterDsdOutputDspBase::CConverterDsdOutputDspBase;
    unsigned GetDecimationRate() override { return 1; }
    unsigned GetOversamplingRate() override { return 1; }
    unsigned GetDelayOffsetInputSamples() override { return 0; }
    void Reset() override {}
    unsigned Process(float* const*, uint8_t* const*, unsigned) override { return 0; }
    using CConverterDsdOutputDspBase::SetModulator;
};

TEST(ConverterBase, SameRatePcmChainCopiesWithoutDelay) {
    CConverterPcmOutputSameRate chain(3);
    EXPECT_EQ(chain.GetNumChannels(), 3);
    EXPECT_EQ(chain.GetDecimationRate(), 1u);
    EXPECT_EQ(chain.GetOversamplingRate(), 1u);
    EXPECT_EQ(chain.GetDelayOffsetInputSamples(), 0u);
    chain.Reset();

    std::vector<float> a = {1, 2, 3, 4}, c = {-1, -2, -3, -4};
    std::vector<float> outA(4, 9.0f), outB(4, 9.0f), outC(4, 9.0f);
    float* in[3] = {a.data(), nullptr, c.data()};
    float* out[3] = {outA.data(), outB.data(), outC.data()};
    EXPECT_EQ(chain.Process(in, out, 4), 4u);
    EXPECT_EQ(outA, a);
    EXPECT_EQ(outB, std::vector<float>(4, 9.0f)) << "a null input channel is skipped";
    EXPECT_EQ(outC, c);
    EXPECT_EQ(chain.Process(in, out, 0), 0u);
    EXPECT_EQ(chain.Process(nullptr, out, 4), 0u);
}

TEST(ConverterBase, DsdBaseWithoutModulatorAnswersNeutrally) {
    BareDsdChain chain(2);
    EXPECT_EQ(chain.GetPeakLeveldB(0), -200.0f);
    EXPECT_FALSE(chain.IsClipped());
    EXPECT_EQ(chain.GetSdmDelayValue(0, 0), 0.0f);
    chain.ResetSdm();
    chain.EnableSdmDither(false);

    std::vector<float> l(64, 0.25f), r(64, -0.25f);
    const float* in[2] = {l.data(), r.data()};
    std::vector<uint8_t> outL(10, 0), outR(10, 0);
    uint8_t* out[2] = {outL.data(), outR.data()};
    EXPECT_EQ(chain.ProcessSdm(in, out, 64), 0u);
    EXPECT_EQ(std::vector<uint8_t>(outL.begin(), outL.begin() + 8), std::vector<uint8_t>(8, 0x96));
    EXPECT_EQ(outL[8], 0) << "only count / 8 bytes are filled";
    EXPECT_EQ(std::vector<uint8_t>(outR.begin(), outR.begin() + 8), std::vector<uint8_t>(8, 0x96));
    uint8_t* halfNull[2] = {nullptr, outR.data()};
    EXPECT_EQ(chain.ProcessSdm(in, halfNull, 64), 0u);
    EXPECT_EQ(chain.ProcessSdm(in, nullptr, 64), 0u);
}

TEST(ConverterBase, DsdBaseForwardsToItsModulator) {
    BareDsdChain chain(2);
    chain.SetModulator(std::make_unique<CSdm5thCIFB>(2));
    CSdm5thCIFB alone(2);
    chain.EnableSdmDither(false);
    alone.EnableDither(false);

    std::vector<float> l(4096), r(4096);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.45f * float(i % 100) / 100.0f;
        r[i] = -l[i];
    }
    const float* in[2] = {l.data(), r.data()};
    std::vector<uint8_t> a0(512), a1(512), b0(512), b1(512);
    uint8_t* outA[2] = {a0.data(), a1.data()};
    uint8_t* outB[2] = {b0.data(), b1.data()};
    EXPECT_EQ(chain.ProcessSdm(in, outA, 4096), 4096u);
    EXPECT_EQ(alone.Process(in, outB, 4096), 4096);
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
    EXPECT_GT(chain.GetPeakLeveldB(0), -200.0f);
    for (int stage = 0; stage < 5; ++stage)
        EXPECT_EQ(chain.GetSdmDelayValue(stage, 1), alone.GetDelayValue(stage, 1)) << stage;
    chain.ResetSdm();
    EXPECT_EQ(chain.GetSdmDelayValue(0, 0), 0.0f);
}

TEST(ConverterBase, SameRateDsdChainIsTheFilteredModulator) {
    CConverterDsdOutputSameRate chain(2);
    CDsdFilteredSdm alone(2);
    ASSERT_NE(dynamic_cast<CDsdFilteredSdm*>(chain.GetModulator()), nullptr);
    EXPECT_EQ(chain.GetDecimationRate(), 1u);
    EXPECT_EQ(chain.GetOversamplingRate(), 1u);
    EXPECT_EQ(chain.GetDelayOffsetInputSamples(), unsigned(alone.GetDelayOffsetInputSamples()));
    EXPECT_EQ(chain.GetDelayOffsetInputSamples(), 36u + 16u);  // its low-pass as constructed

    // A DSD signal as floats of +-1 (a square wave well inside the low-pass's band).
    constexpr unsigned kSamples = 6000;  // more than the modulator's work block
    std::vector<float> l(kSamples), r(kSamples);
    for (unsigned i = 0; i < kSamples; ++i) {
        l[i] = (i / 700) % 2 ? 0.5f : -0.5f;
        r[i] = -l[i];
    }
    float* in[2] = {l.data(), r.data()};
    const float* constIn[2] = {l.data(), r.data()};
    std::vector<uint8_t> a0(kSamples / 8), a1(kSamples / 8), b0(kSamples / 8), b1(kSamples / 8);
    uint8_t* outA[2] = {a0.data(), a1.data()};
    uint8_t* outB[2] = {b0.data(), b1.data()};
    EXPECT_EQ(chain.Process(in, outA, 0), 0u);
    EXPECT_EQ(chain.Process(in, outA, kSamples), kSamples);
    EXPECT_EQ(alone.Process(constIn, outB, int(kSamples)), int(kSamples));
    EXPECT_EQ(a0, b0);
    EXPECT_EQ(a1, b1);
    EXPECT_GT(chain.GetPeakLeveldB(1), -200.0f);

    // Reset starts the stream anew.
    chain.Reset();
    std::vector<uint8_t> c0(kSamples / 8), c1(kSamples / 8);
    uint8_t* outC[2] = {c0.data(), c1.data()};
    EXPECT_EQ(chain.Process(in, outC, kSamples), kSamples);
    EXPECT_EQ(c0, a0);
}

TEST(ConverterBase, OnlyQualitiesWithATableRowAreTaken) {
    using Q = CConverterDspBase;
    EXPECT_TRUE(Q::IsValidQuality(0));
    EXPECT_TRUE(Q::IsValidQuality(1));
    for (const int bad : {-1, 2, 3, 1000})
        EXPECT_FALSE(Q::IsValidQuality(bad)) << bad;
    EXPECT_EQ(Q::SelectQuality(1, Q::kConverterQualityNormal), Q::kConverterQualityV3);
    EXPECT_EQ(Q::SelectQuality(0, Q::kConverterQualityV3), Q::kConverterQualityNormal);
    EXPECT_EQ(Q::SelectQuality(2, Q::kConverterQualityV3), Q::kConverterQualityV3);
    EXPECT_EQ(Q::SelectQuality(-7, Q::kConverterQualityNormal), Q::kConverterQualityNormal);
}

}  // namespace
