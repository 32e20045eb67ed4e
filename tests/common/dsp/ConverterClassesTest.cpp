// The rate-pair converter classes and the chain-selection tables: the recipe table against the
// design rules, every cell's exact ratio, the delays the offline converters rely on, the
// filterless 352.8 kHz to DSD chain, and requests that must build no chain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Converter352_8kHz_To_2_8MHz.h"
#include "ConverterChainTables.h"
#include "ConverterDsdOutputSameRate.h"
#include "ConverterPeakDetectionClasses.h"
#include "ConverterRateClasses.h"
#include "ResamplingFilters.h"

using namespace converter_recipe;
using namespace converter_chains;

namespace {

constexpr unsigned kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
constexpr auto kQ0 = CConverterDspBase::kConverterQualityNormal;
constexpr auto kQ1 = CConverterDspBase::kConverterQualityV3;

bool IsDsdRate(uint32_t rate) { return rate >= 2822400; }

struct EntryInfo {
    StageKind kind;
    uint32_t inRate, outRate;
};

// The filter entries of a recipe: its stages, then the filtered modulator's low-pass.
std::vector<EntryInfo> Entries(const Recipe& r)
{
    std::vector<EntryInfo> e;
    for (int i = 0; i < r.stageCount; ++i) {
        const Stage& s = r.stages[size_t(i)];
        e.push_back({s.kind, s.rate, s.rate * s.up / s.down});
    }
    if (r.modulator == ModulatorKind::Filtered)
        e.push_back({StageKind::LowPass, 2822400, 2822400});
    return e;
}

bool IsRolloffEntry(const Recipe& r, size_t entry)
{
    return entry == 1 && std::strstr(r.name, "Rolloff") != nullptr;
}

// The recipe of a class name; roll-off variants of 176.4 and 192 kHz use their plain recipe.
const Recipe* RecipeNamed(std::string name)
{
    for (const char* suffix : {"_FastRolloff", "_SlowRolloff"})
        if ((name.find("176_4kHz") != std::string::npos || name.find("192kHz") != std::string::npos) &&
            name.size() > std::strlen(suffix) && name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
            name.resize(name.size() - std::strlen(suffix));
    for (const Recipe& r : kRecipes)
        if (name == r.name)
            return &r;
    return nullptr;
}

}  // namespace

TEST(ConverterRecipes, FollowTheDesignRules)
{
    for (const Recipe& r : kRecipes) {
        SCOPED_TRACE(r.name);
        const bool dsdIn = IsDsdRate(r.inRate), dsdOut = r.IsDsdOutput();
        EXPECT_EQ(dsdOut, IsDsdRate(r.outRate));
        // Stage base, stage count and modulator agree.
        const int wantStages[] = {1, 2, 3, 1, 2};
        EXPECT_EQ(r.stageCount, wantStages[int(r.chain)]);
        EXPECT_EQ(dsdOut, r.chain == ChainKind::Dsd2x || r.chain == ChainKind::Dsd3x);
        if (r.chain == ChainKind::Pcm3x) {
            EXPECT_EQ(r.stages[1].up, 1u) << "the middle stage runs in place, so it must not make more frames";
        }

        // The rates carry through the stages exactly to the nominal output rate.
        uint64_t rate = r.inRate;
        for (int i = 0; i < r.stageCount; ++i) {
            const Stage& s = r.stages[size_t(i)];
            EXPECT_EQ(s.rate, rate) << "stage " << i;
            EXPECT_EQ(rate * s.up % s.down, 0u) << "stage " << i;
            rate = rate * s.up / s.down;
        }
        EXPECT_EQ(rate * r.modulatorFactor, r.outRate);
        EXPECT_EQ(r.modulator == ModulatorKind::Oversampling, r.modulatorFactor > 1);

        // Gains: +6.02 dB on the last stage from DSD to PCM, -6.02 dB on the first from PCM to
        // DSD, 0 elsewhere.
        for (int i = 0; i < r.stageCount; ++i) {
            double want = 0.0;
            if (!r.peakDetection && dsdIn && !dsdOut && i == r.stageCount - 1)
                want = 6.020599913279624;
            if (!dsdIn && dsdOut && i == 0)
                want = -6.020599913279624;
            EXPECT_EQ(r.stages[size_t(i)].gainDb, want) << "stage " << i;
        }

        const auto entries = Entries(r);
        ASSERT_EQ(int(entries.size()), r.EntryCount());
        const uint32_t lowerNominal = std::min(r.inRate, r.outRate);
        for (size_t q = 0; q < 2; ++q) {
            if (r.peakDetection && q == 1) {
                for (const Coeffs& c : r.coeffs[1])
                    EXPECT_EQ(c.taps, 0) << "a peak-detection recipe has one fixed design";
                continue;
            }
            for (size_t i = 0; i < entries.size(); ++i) {
                SCOPED_TRACE("quality " + std::to_string(q) + " entry " + std::to_string(i));
                const Coeffs& c = r.coeffs[q][i];
                const EntryInfo& e = entries[i];
                EXPECT_GT(c.taps, 0);
                // Attenuation by quality.
                if (r.peakDetection)
                    EXPECT_TRUE(c.attenuation == 24 || c.attenuation == 32);
                else if (IsRolloffEntry(r, i))
                    EXPECT_EQ(c.attenuation, 138);
                else if (dsdIn && dsdOut) {
                    const double want = e.kind == StageKind::LowPass      ? (q == 0 ? 35 : 60)
                                        : e.kind == StageKind::Interpolate ? (q == 0 ? 60 : 96)
                                                                            : (q == 0 ? 132 : 144);
                    EXPECT_EQ(c.attenuation, want);
                } else if (std::string(r.name) == "CConverter2_8MHz_To_48kHz" && q == 0 && i == 0)
                    EXPECT_EQ(c.attenuation, 130);  // deeper, so DSD128 and DSD256 keep their SNR
                else
                    EXPECT_EQ(c.attenuation, q == 0 ? 120 : 144);
                // Cut-offs: the stage that fixes the audio band at half the lower nominal rate,
                // every other stage at or below half the lower of its own rates.
                const uint32_t ownLower = std::min(e.inRate, e.outRate);
                EXPECT_LE(uint32_t(c.cutoff) * 2, ownLower);
                // (upsampling: the first stage; downsampling: the last).
                const size_t audioStage = r.inRate < r.outRate ? 0 : size_t(r.stageCount - 1);
                if (!(dsdIn && dsdOut) && i == audioStage) {
                    EXPECT_EQ(ownLower, lowerNominal);
                    if (!IsRolloffEntry(r, i)) {
                        EXPECT_EQ(uint32_t(c.cutoff) * 2, lowerNominal);
                    }
                }
            }
            for (size_t i = entries.size(); i < size_t(kMaxEntries); ++i)
                EXPECT_EQ(r.coeffs[q][i].taps, 0) << "no entry past the stages";
        }
    }
    for (const Rolloff* roll : {&kRolloff176_4kHz, &kRolloff192kHz})
        for (const RolloffRows* rows : {&roll->fast, &roll->slow}) {
            EXPECT_EQ((*rows)[0].attenuation, 138);
            EXPECT_EQ((*rows)[0].taps, (*rows)[1].taps) << "both quality rows are one design";
            EXPECT_EQ((*rows)[0].cutoff, (*rows)[1].cutoff);
            EXPECT_LT(2 * (*rows)[0].cutoff, int(Get(roll->plain).outRate));
        }
}

TEST(ConverterRecipes, ClassesCarryTheirRowsAndStages)
{
    // A few rows as the design tables print them.
    EXPECT_EQ(CConverter2_8MHz_To_48kHz::m_coeffs[0][0].taps, 61);
    EXPECT_EQ(CConverter2_8MHz_To_48kHz::m_coeffs[0][0].attenuation, 130);
    EXPECT_EQ(CConverter2_8MHz_To_48kHz::m_coeffs[0][1].taps, 137);
    EXPECT_EQ(CConverter2_8MHz_To_48kHz::m_coeffs[1][1].cutoff, 31300);
    EXPECT_EQ(CConverter2_8MHz_To_48kHz::m_coeffs[1][2].taps, 1681);
    EXPECT_EQ(CConverter44_1kHz_To_384kHz::m_coeffs[1][0].taps, 76801);
    EXPECT_EQ(CConverter11_2MHz_To_2_8MHz::m_coeffs[0][0].attenuation, 132);
    EXPECT_EQ(CConverter192kHz_To_2_8MHz::m_coeffs[0][0].taps, 8065);
    EXPECT_EQ(CConverter192kHz_To_2_8MHz::m_coeffs[1][0].taps, 5041);
    EXPECT_EQ(CConverter2_8MHz_To_192kHz_SlowRolloff::m_coeffsSlowRolloff[1].taps, 411);
    EXPECT_EQ(CConverter2_8MHz_To_176_4kHz_FastRolloff::m_coeffsFastRolloff[0].cutoff, 44000);
    EXPECT_EQ(CConverter2_8MHz_To_384kHz_SlowRolloff::m_coeffs[0][1].taps, 821);

    // The stages built are the recipe's: kinds, factors and the lengths of the quality's row.
    CConverter2_8MHz_To_48kHz q0(2, kQ0), q1(2, kQ1);
    const int taps0[] = {61, 137, 673}, taps1[] = {73, 177, 1681};
    for (int i = 0; i < 3; ++i) {
        auto* a = dynamic_cast<CPolyphaseFilterStage*>(q0.GetStage(i));
        auto* b = dynamic_cast<CPolyphaseFilterStage*>(q1.GetStage(i));
        ASSERT_TRUE(a != nullptr && b != nullptr) << i;
        EXPECT_TRUE(a->IsDesigned() && b->IsDesigned());
        const unsigned up = a->GetOversamplingRate();
        EXPECT_EQ(a->GetResampler().GetFilterLength() / 2 * 2, unsigned(taps0[i]) / up / 2 * 2) << i;
        EXPECT_EQ(b->GetResampler().GetFilterLength() / 2 * 2, unsigned(taps1[i]) / up / 2 * 2) << i;
    }
    EXPECT_EQ(dynamic_cast<CFsConverter*>(q0.GetStage(2)) != nullptr, true);
    EXPECT_NEAR(q0.GetStage(2) ? dynamic_cast<CPolyphaseFilterStage*>(q0.GetStage(2))->GetResampler().GetGain() : 0,
                2.0f, 1e-6f);
    EXPECT_EQ(q0.GetStage(3), nullptr);
    EXPECT_EQ(q0.GetRecipe().name, std::string("CConverter2_8MHz_To_48kHz"));

    // Every class names the recipe of its own name.
    EXPECT_STREQ(Get(CConverter44_1kHz_To_352_8kHz_Peak_Detection::kRecipeId).name,
                 "CConverter44_1kHz_To_352_8kHz_Peak_Detection");
    EXPECT_STREQ(Get(CConverter384kHz_To_44_1kHz_Peak_Detection::kRecipeId).name,
                 "CConverter384kHz_To_44_1kHz_Peak_Detection");
    EXPECT_STREQ(Get(CConverter11_2MHz_To_48kHz::kRecipeId).name, "CConverter11_2MHz_To_48kHz");
    EXPECT_STREQ(Get(CConverter2_8MHz_To_352_8kHz_SlowRolloff::kRecipeId).name,
                 "CConverter2_8MHz_To_352_8kHz_SlowRolloff");
}

TEST(ConverterChains, EveryCellTakesTheSourceRateExactlyToTheDestination)
{
    for (int index = 0; index < kPcmChainCount; ++index) {
        const unsigned source = kRates[index / 8], destination = kRates[index % 8];
        ASSERT_EQ(PcmChainIndex(source, destination), index);
        const int types = PcmChainDependsOnFilterType(index) ? 3 : 1;
        unsigned delays[3] = {};
        for (int type = 0; type < types; ++type) {
            const char* name = PcmChainClassName(index, type);
            ASSERT_NE(name, nullptr) << index;
            SCOPED_TRACE(std::to_string(index) + " " + name + " type " + std::to_string(type));
            if (source != destination) {
                const Recipe* r = RecipeNamed(name);
                ASSERT_NE(r, nullptr);
                EXPECT_EQ(uint64_t(source) * r->outRate, uint64_t(destination) * r->inRate) << "ratio of the class";
            }
            unsigned ratio[2][2] = {};
            for (int q = 0; q < 2; ++q) {
                auto chain = CreatePcmOutputChain(index, 2, q, type);
                ASSERT_NE(chain, nullptr);
                const uint64_t L = chain->GetOversamplingRate(), M = chain->GetDecimationRate();
                EXPECT_EQ(uint64_t(source) * L % M, 0u);
                EXPECT_EQ(uint64_t(source) * L / M, destination);
                ratio[q][0] = unsigned(L);
                ratio[q][1] = unsigned(M);
                if (q == 0)
                    delays[type] = chain->GetDelayOffsetInputSamples();
            }
            EXPECT_EQ(ratio[0][0], ratio[1][0]);
            EXPECT_EQ(ratio[0][1], ratio[1][1]);
        }
        if (types == 3) {
            EXPECT_NE(delays[0], delays[1]) << "fast and slow roll-off differ in their last stage's length";
        }
    }
    for (int index = 0; index < kDsdChainCount; ++index) {
        const unsigned source = kRates[index / 3], destination = kRates[8 + index % 3];
        ASSERT_EQ(DsdChainIndex(source, destination), index);
        const char* name = DsdChainClassName(index);
        ASSERT_NE(name, nullptr);
        SCOPED_TRACE(std::to_string(index) + " " + name);
        if (const Recipe* r = RecipeNamed(name))
            EXPECT_EQ(uint64_t(source) * r->outRate, uint64_t(destination) * r->inRate);
        else
            EXPECT_TRUE(source == destination || std::string(name) == "CConverter352_8kHz_To_2_8MHz");
        unsigned L[2], M[2];
        for (int q = 0; q < 2; ++q) {
            auto chain = CreateDsdOutputChain(index, 2, q);
            ASSERT_NE(chain, nullptr);
            L[q] = chain->GetOversamplingRate();
            M[q] = chain->GetDecimationRate();
            EXPECT_EQ(uint64_t(source) * L[q] % M[q], 0u);
            EXPECT_EQ(uint64_t(source) * L[q] / M[q], destination);
        }
        EXPECT_EQ(L[0], L[1]);
        EXPECT_EQ(M[0], M[1]);
    }
    EXPECT_STREQ(PcmChainClassName(25, 0), "CConverter88_2kHz_To_44_1kHz");
    EXPECT_STREQ(PcmChainClassName(69, 1), "CConverter2_8MHz_To_192kHz_SlowRolloff");
    EXPECT_STREQ(PcmChainClassName(70, 2), "CConverter2_8MHz_To_352_8kHz_FastRolloff");
    EXPECT_STREQ(PcmChainClassName(78, 2), "CConverter2_8MHz_To_176_4kHz");
    EXPECT_STREQ(DsdChainClassName(27), "CConverter5_6MHz_To_2_8MHz");
}

TEST(ConverterChains, RolloffVariantsDifferOnlyInTheirSecondStage)
{
    for (int q = 0; q < 2; ++q) {
        const auto quality = CConverterDspBase::ConverterQuality(q);
        CConverter2_8MHz_To_176_4kHz plain(2, quality);
        CConverter2_8MHz_To_176_4kHz_FastRolloff fast(2, quality);
        CConverter2_8MHz_To_176_4kHz_SlowRolloff slow(2, quality);
        auto length = [](SignalProcessor* s) {
            return dynamic_cast<CPolyphaseFilterStage*>(s)->GetResampler().GetFilterLength();
        };
        EXPECT_EQ(length(fast.GetStage(0)), length(plain.GetStage(0)));
        EXPECT_EQ(length(slow.GetStage(0)), length(plain.GetStage(0)));
        EXPECT_EQ(length(plain.GetStage(0)), unsigned(q == 0 ? 105 : 129));  // every tap of the design
        EXPECT_EQ(length(fast.GetStage(1)), 129u);
        EXPECT_EQ(length(slow.GetStage(1)), 49u);
        EXPECT_EQ(fast.GetDecimationRate(), slow.GetDecimationRate());
        EXPECT_EQ(fast.GetOversamplingRate(), slow.GetOversamplingRate());
        EXPECT_EQ(fast.GetDelayOffsetInputSamples() - slow.GetDelayOffsetInputSamples(), (64u - 24u) * 8u);
        // Both variants keep the DSD-to-PCM gain on the redesigned stage.
        EXPECT_NEAR(dynamic_cast<CPolyphaseFilterStage*>(slow.GetStage(1))->GetResampler().GetGain(), 2.0f, 1e-6f);
    }
}

TEST(ConverterChains, DelaysAndBlocksOfTheOfflineConverters)
{
    struct Case {
        int pcmIndex, dsdIndex, quality;
        unsigned delay;
    } cases[] = {
        {1, -1, 0, 49},     // 44.1 -> 48 kHz
        {1, -1, 1, 121},
        {24, -1, 0, 193},   // 96 -> 44.1 kHz
        {6, -1, 0, 53},     // 44.1 -> 352.8 kHz
        {65, -1, 0, 3370},  // 2.8224 MHz -> 48 kHz
        {64, -1, 0, 3373},  // 2.8224 MHz -> 44.1 kHz
        {-1, 0, 0, 53},     // 44.1 kHz -> 2.8224 MHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pcmIndex) + "/" + std::to_string(c.dsdIndex) + " q" + std::to_string(c.quality));
        if (c.pcmIndex >= 0)
            EXPECT_EQ(CreatePcmOutputChain(c.pcmIndex, 2, c.quality, 2)->GetDelayOffsetInputSamples(), c.delay);
        else
            EXPECT_EQ(CreateDsdOutputChain(c.dsdIndex, 2, c.quality)->GetDelayOffsetInputSamples(), c.delay);
    }
    CConverter44_1kHz_To_2_8MHz toDsd(2, kQ0);
    EXPECT_EQ(toDsd.GetFirstRegionFrames(), 204u);
    EXPECT_EQ(toDsd.GetOversamplingRate(), 64u);
    // Blocks of 102 input frames: a 250-frame call gives the same bits as calls of 102 and 148.
    std::vector<float> l(250), r(250);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = float(0.5 * std::sin(0.05 * double(i)));
        r[i] = -l[i];
    }
    std::vector<uint8_t> whole(2 * 2000), split(2 * 2000);
    float* in[2] = {l.data(), r.data()};
    uint8_t* outWhole[2] = {whole.data(), whole.data() + 2000};
    EXPECT_EQ(toDsd.Process(in, outWhole, 250), 250u * 64u);
    CConverter44_1kHz_To_2_8MHz again(2, kQ0);
    uint8_t* out1[2] = {split.data(), split.data() + 2000};
    float* in2[2] = {l.data() + 102, r.data() + 102};
    uint8_t* out2[2] = {split.data() + 102 * 8, split.data() + 2000 + 102 * 8};
    EXPECT_EQ(again.Process(in, out1, 102) + again.Process(in2, out2, 148), 250u * 64u);
    EXPECT_EQ(whole, split);
}

TEST(ConverterChains, FilterlessChainFrom352_8kHzHalvesAndModulates)
{
    CConverter352_8kHz_To_2_8MHz chain(2, kQ1);  // the quality is ignored
    EXPECT_EQ(chain.GetOversamplingRate(), 8u);
    EXPECT_EQ(chain.GetDecimationRate(), 1u);
    EXPECT_EQ(chain.GetDelayOffsetInputSamples(), 2u);
    const unsigned n = 5000;  // five blocks of at most 1024 frames
    std::vector<float> ones(n, 1.0f);
    std::vector<uint8_t> a(n), b(n);
    float* in[2] = {ones.data(), ones.data()};
    uint8_t* out[2] = {a.data(), b.data()};
    EXPECT_EQ(chain.Process(in, out, 0), 0u);
    EXPECT_EQ(chain.Process(in, out, n), n * 8);
    size_t set = 0;
    for (size_t i = 1000; i < n; ++i)  // past the start-up
        set += size_t(__builtin_popcount(a[i]));
    EXPECT_NEAR(double(set) / double((n - 1000) * 8), 0.75, 0.005) << "1.0 is modulated as 0.5";
    EXPECT_EQ(a, b);
    EXPECT_FALSE(chain.IsClipped());
}

TEST(ConverterChains, RequestsThatBuildNoChain)
{
    // Unknown rates on either side, qualities and filter types without a row.
    EXPECT_EQ(PcmChainIndex(22050, 44100), -1);
    EXPECT_EQ(PcmChainIndex(44100, 2822400), -1) << "a DSD destination is not in the PCM table";
    EXPECT_EQ(PcmChainIndex(44100, 0), -1);
    EXPECT_EQ(DsdChainIndex(44100, 48000), -1);
    EXPECT_EQ(DsdChainIndex(4000000, 2822400), -1);
    EXPECT_EQ(DsdChainIndex(11289600, 11289600), 32);
    for (int index : {-1, 88, 1000, INT32_MIN})
        EXPECT_EQ(CreatePcmOutputChain(index, 2, 0, 0), nullptr) << index;
    for (int index : {-1, 33, INT32_MAX})
        EXPECT_EQ(CreateDsdOutputChain(index, 2, 0), nullptr) << index;
    for (int quality : {-1, 2, 7})
        EXPECT_EQ(CreatePcmOutputChain(1, 2, quality, 0), nullptr);
    EXPECT_EQ(CreateDsdOutputChain(0, 2, 2), nullptr);
    EXPECT_EQ(CreatePcmOutputChain(68, 2, 0, 3), nullptr);
    EXPECT_EQ(CreatePcmOutputChain(71, 2, 0, -1), nullptr);
    EXPECT_NE(CreatePcmOutputChain(67, 2, 0, 9), nullptr) << "a cell without variants ignores the type";
    EXPECT_EQ(PcmChainClassName(88, 0), nullptr);
    EXPECT_EQ(DsdChainClassName(-1), nullptr);
    EXPECT_THROW(CConverter44_1kHz_To_48kHz(2, CConverterDspBase::ConverterQuality(2)), std::invalid_argument);

    // Channel counts a chain cannot hold: none, or more than a DSD chain's modulator holds.
    EXPECT_EQ(CreatePcmOutputChain(1, 0, 0, 0), nullptr);
    EXPECT_EQ(CreatePcmOutputChain(1, -2, 0, 0), nullptr);
    EXPECT_EQ(CreatePcmOutputChain(1, 0x10000, 0, 0), nullptr);
    EXPECT_NE(CreatePcmOutputChain(1, 6, 0, 0), nullptr);
    for (int index : {0, 18, 24, 27})
        EXPECT_EQ(CreateDsdOutputChain(index, 5, 0), nullptr) << index;
    EXPECT_EQ(CreateDsdOutputChain(0, 0, 0), nullptr);
    EXPECT_EQ(CreateDsdOutputChain(0, 4, 0)->GetNumChannels(), 4);
    EXPECT_THROW(CConverter44_1kHz_To_2_8MHz(5, kQ0), std::invalid_argument);
    EXPECT_THROW(CConverterDsdOutputSameRate(6), std::invalid_argument);
    EXPECT_THROW(CConverter352_8kHz_To_2_8MHz(5), std::invalid_argument);
    EXPECT_THROW(CConverter48kHz_To_44_1kHz_Peak_Detection(0), std::invalid_argument);
}

TEST(ConverterChains, PeakDetectionClassesAreShortFixedDesigns)
{
    CConverter352_8kHz_To_48kHz_Peak_Detection a(2);
    EXPECT_EQ(a.GetOversamplingRate() * 352800u / a.GetDecimationRate(), 48000u);
    CConverter44_1kHz_To_88_2kHz_Peak_Detection b(1);
    EXPECT_EQ(b.GetOversamplingRate(), 2u);
    EXPECT_EQ(b.GetDelayOffsetInputSamples(), 9u);  // 33 taps over 2 phases: 16 per phase, H = 9
    CConverter192kHz_To_44_1kHz_Peak_Detection c(2);
    EXPECT_EQ(uint64_t(192000) * c.GetOversamplingRate() / c.GetDecimationRate(), 44100u);
}
