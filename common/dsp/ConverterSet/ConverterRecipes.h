#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

// Every rate-pair converter class is a fixed recipe: which stages in which order, at which
// nominal design rates and factors, with which pass-band gain, and the filter design of each
// stage for each converter quality. This header holds all the recipes in one table; the classes
// (ConverterClasses.h) only name a row of it, and ConverterRecipeBuild.cpp builds the stages.
//
// A class serves every rate pair with its ratio: the stages are designed at the nominal rates
// given here and a design depends only on the ratio of cut-off to rate, so cut-offs and delays
// scale with the real rates.
namespace converter_recipe {

// One filter stage's design: stop-band attenuation of the Kaiser-windowed design, prototype
// length handed to the stage (interpolating stages divide it by their up factor), pass-band
// edge at the stage's nominal design rate.
struct Coeffs {
    double attenuation;  // dB
    int32_t taps;
    int32_t cutoff;  // Hz
};
static_assert(sizeof(Coeffs) == 16);

// PCM full scale is half of the modulator's range: PCM-to-DSD chains lower the level by
// 20 log10 2 dB on their first filter stage, DSD-to-PCM chains raise it on their last.
inline constexpr double kDsdLevelDb = 6.020599913279624;

enum class StageKind : uint8_t {
    None,
    Decimate,     // CDecimationFilter, factor down
    Interpolate,  // COversamplingFilter, factor up
    Resample,     // CFsConverter, up / down
    LowPass,      // CDsdFilter at the design rate, no rate change
};

enum class ModulatorKind : uint8_t {
    None,          // PCM output
    Plain,         // CSdm5thCIFB
    Oversampling,  // COversamplingSdm with its linear interpolation by the factor
    Filtered,      // CDsdFilteredSdm; its low-pass (at 2822400 Hz) has a coefficient entry
};

// Which stage base a class derives from.
enum class ChainKind : uint8_t { Pcm1x, Pcm2x, Pcm3x, Dsd2x, Dsd3x };

struct Stage {
    StageKind kind;
    uint32_t rate;  // nominal design rate, Hz
    uint32_t up;
    uint32_t down;
    double gainDb;
};

inline constexpr int kMaxEntries = 3;
using CoeffRow = std::array<Coeffs, kMaxEntries>;
// Indexed by CConverterDspBase::ConverterQuality (0 normal, 1 the longer, deeper designs).
using CoeffRows = std::array<CoeffRow, 2>;
// The one-entry rows of a roll-off variant's redesigned second stage.
using RolloffRows = std::array<Coeffs, 2>;

struct Recipe {
    const char* name;
    ChainKind chain;
    uint32_t inRate, outRate;  // the nominal pair of the name
    int stageCount;            // filter stages, modulator not counted
    std::array<Stage, 3> stages;
    ModulatorKind modulator;
    uint32_t modulatorFactor;  // the oversampling modulator's interpolation
    // Filter entries in stage order, then the filtered modulator's low-pass. Peak-detection
    // recipes have fixed short designs and no quality: their design is row 0, row 1 is empty.
    CoeffRows coeffs;
    bool peakDetection;

    int EntryCount() const { return stageCount + (modulator == ModulatorKind::Filtered ? 1 : 0); }
    bool IsDsdOutput() const { return modulator != ModulatorKind::None; }
};

enum class RecipeId : int {
    // PCM output, one stage
    k44_1kHz_To_48kHz,
    k44_1kHz_To_88_2kHz,
    k44_1kHz_To_96kHz,
    k48kHz_To_44_1kHz,
    k48kHz_To_88_2kHz,
    k48kHz_To_176_4kHz,
    k88_2kHz_To_44_1kHz,
    k88_2kHz_To_48kHz,
    k96kHz_To_44_1kHz,
    k176_4kHz_To_48kHz,
    // PCM output, two stages
    k44_1kHz_To_176_4kHz,
    k44_1kHz_To_192kHz,
    k44_1kHz_To_352_8kHz,
    k44_1kHz_To_384kHz,
    k48kHz_To_352_8kHz,
    k176_4kHz_To_44_1kHz,
    k192kHz_To_44_1kHz,
    k352_8kHz_To_44_1kHz,
    k352_8kHz_To_48kHz,
    k384kHz_To_44_1kHz,
    k2_8MHz_To_176_4kHz,
    k2_8MHz_To_192kHz,
    k2_8MHz_To_352_8kHz_FastRolloff,
    k2_8MHz_To_352_8kHz_SlowRolloff,
    k2_8MHz_To_384kHz_FastRolloff,
    k2_8MHz_To_384kHz_SlowRolloff,
    // PCM output, three stages
    k2_8MHz_To_44_1kHz,
    k2_8MHz_To_48kHz,
    k2_8MHz_To_88_2kHz,
    k2_8MHz_To_96kHz,
    k5_6MHz_To_44_1kHz,
    k5_6MHz_To_48kHz,
    k11_2MHz_To_44_1kHz,
    k11_2MHz_To_48kHz,
    // DSD output
    k44_1kHz_To_2_8MHz,
    k44_1kHz_To_5_6MHz,
    k44_1kHz_To_11_2MHz,
    k48kHz_To_2_8MHz,
    k48kHz_To_5_6MHz,
    k48kHz_To_11_2MHz,
    k88_2kHz_To_2_8MHz,
    k96kHz_To_2_8MHz,
    k176_4kHz_To_2_8MHz,
    k192kHz_To_2_8MHz,
    k384kHz_To_2_8MHz,
    k2_8MHz_To_5_6MHz,
    k2_8MHz_To_11_2MHz,
    k5_6MHz_To_2_8MHz,
    k11_2MHz_To_2_8MHz,
    // Peak detection (fixed designs)
    k44_1kHz_To_88_2kHz_Peak_Detection,
    k44_1kHz_To_176_4kHz_Peak_Detection,
    k44_1kHz_To_192kHz_Peak_Detection,
    k44_1kHz_To_352_8kHz_Peak_Detection,
    k44_1kHz_To_384kHz_Peak_Detection,
    k44_1kHz_To_48kHz_Peak_Detection,
    k44_1kHz_To_96kHz_Peak_Detection,
    k48kHz_To_44_1kHz_Peak_Detection,
    k48kHz_To_88_2kHz_Peak_Detection,
    k48kHz_To_176_4kHz_Peak_Detection,
    k48kHz_To_352_8kHz_Peak_Detection,
    k88_2kHz_To_44_1kHz_Peak_Detection,
    k88_2kHz_To_48kHz_Peak_Detection,
    k96kHz_To_44_1kHz_Peak_Detection,
    k176_4kHz_To_44_1kHz_Peak_Detection,
    k176_4kHz_To_48kHz_Peak_Detection,
    k192kHz_To_44_1kHz_Peak_Detection,
    k352_8kHz_To_44_1kHz_Peak_Detection,
    k352_8kHz_To_48kHz_Peak_Detection,
    k384kHz_To_44_1kHz_Peak_Detection,
    kCount
};

namespace detail {
inline constexpr double kUp = -kDsdLevelDb;  // PCM to DSD level, on the first stage
inline constexpr double kDn = kDsdLevelDb;   // DSD to PCM level, on the last stage
inline constexpr Stage kNoStage{StageKind::None, 0, 1, 1, 0.0};
inline constexpr Coeffs kNo{0.0, 0, 0};
constexpr Stage Dec(uint32_t rate, uint32_t m, double g = 0.0) { return {StageKind::Decimate, rate, 1, m, g}; }
constexpr Stage Int(uint32_t rate, uint32_t l, double g = 0.0) { return {StageKind::Interpolate, rate, l, 1, g}; }
constexpr Stage Res(uint32_t rate, uint32_t l, uint32_t m, double g = 0.0) { return {StageKind::Resample, rate, l, m, g}; }
constexpr Stage Lpf(uint32_t rate, double g = 0.0) { return {StageKind::LowPass, rate, 1, 1, g}; }

using CK = ChainKind;
using MK = ModulatorKind;

constexpr Recipe Pcm(const char* name, CK chain, uint32_t in, uint32_t out, std::array<Stage, 3> stages, int count,
                     CoeffRow q0, CoeffRow q1)
{
    return {name, chain, in, out, count, stages, MK::None, 1, {q0, q1}, false};
}
constexpr Recipe Dsd(const char* name, CK chain, uint32_t in, uint32_t out, std::array<Stage, 3> stages, int count,
                     MK modulator, uint32_t factor, CoeffRow q0, CoeffRow q1)
{
    return {name, chain, in, out, count, stages, modulator, factor, {q0, q1}, false};
}
constexpr Recipe Peak(const char* name, CK chain, uint32_t in, uint32_t out, std::array<Stage, 3> stages, int count,
                      CoeffRow fixed)
{
    return {name, chain, in, out, count, stages, MK::None, 1, {fixed, CoeffRow{kNo, kNo, kNo}}, true};
}
}  // namespace detail

// The table, in RecipeId order. Each coefficient entry is {attenuation dB, taps, cut-off Hz}.
inline constexpr std::array<Recipe, size_t(RecipeId::kCount)> kRecipes = [] {
    using namespace detail;
    const Stage _ = kNoStage;
    return std::array<Recipe, size_t(RecipeId::kCount)>{{
        // PCM output, one stage
        Pcm("CConverter44_1kHz_To_48kHz", CK::Pcm1x, 44100, 48000, {Res(44100, 160, 147), _, _}, 1,
            {{{120, 15361, 22050}}}, {{{144, 38401, 22050}}}),
        Pcm("CConverter44_1kHz_To_88_2kHz", CK::Pcm1x, 44100, 88200, {Int(44100, 2), _, _}, 1,
            {{{120, 193, 22050}}}, {{{144, 481, 22050}}}),
        Pcm("CConverter44_1kHz_To_96kHz", CK::Pcm1x, 44100, 96000, {Res(44100, 320, 147), _, _}, 1,
            {{{120, 30721, 22050}}}, {{{144, 76801, 22050}}}),
        Pcm("CConverter48kHz_To_44_1kHz", CK::Pcm1x, 48000, 44100, {Res(48000, 147, 160), _, _}, 1,
            {{{120, 14113, 22050}}}, {{{144, 35281, 22050}}}),
        Pcm("CConverter48kHz_To_88_2kHz", CK::Pcm1x, 48000, 88200, {Res(48000, 147, 80), _, _}, 1,
            {{{120, 14113, 24000}}}, {{{144, 35281, 24000}}}),
        Pcm("CConverter48kHz_To_176_4kHz", CK::Pcm1x, 48000, 176400, {Res(48000, 147, 40), _, _}, 1,
            {{{120, 14113, 24000}}}, {{{144, 35281, 24000}}}),
        Pcm("CConverter88_2kHz_To_44_1kHz", CK::Pcm1x, 88200, 44100, {Dec(88200, 2), _, _}, 1,
            {{{120, 193, 22050}}}, {{{144, 481, 22050}}}),
        Pcm("CConverter88_2kHz_To_48kHz", CK::Pcm1x, 88200, 48000, {Res(88200, 80, 147), _, _}, 1,
            {{{120, 15361, 24000}}}, {{{144, 38401, 24000}}}),
        Pcm("CConverter96kHz_To_44_1kHz", CK::Pcm1x, 96000, 44100, {Res(96000, 147, 320), _, _}, 1,
            {{{120, 56449, 22050}}}, {{{144, 70561, 22050}}}),
        Pcm("CConverter176_4kHz_To_48kHz", CK::Pcm1x, 176400, 48000, {Res(176400, 40, 147), _, _}, 1,
            {{{120, 15361, 24000}}}, {{{144, 38401, 24000}}}),
        // PCM output, two stages
        Pcm("CConverter44_1kHz_To_176_4kHz", CK::Pcm2x, 44100, 176400, {Int(44100, 2), Int(88200, 2), _}, 2,
            {{{120, 193, 22050}, {120, 33, 42000}}}, {{{144, 481, 22050}, {144, 41, 42000}}}),
        Pcm("CConverter44_1kHz_To_192kHz", CK::Pcm2x, 44100, 192000, {Res(44100, 320, 147), Int(96000, 2), _}, 2,
            {{{120, 30721, 22050}, {120, 33, 48000}}}, {{{144, 76801, 22050}, {144, 41, 48000}}}),
        Pcm("CConverter44_1kHz_To_352_8kHz", CK::Pcm2x, 44100, 352800, {Int(44100, 2), Int(88200, 4), _}, 2,
            {{{120, 193, 22050}, {120, 57, 41500}}}, {{{144, 481, 22050}, {144, 65, 40250}}}),
        Pcm("CConverter44_1kHz_To_384kHz", CK::Pcm2x, 44100, 384000, {Res(44100, 320, 147), Int(96000, 4), _}, 2,
            {{{120, 30721, 22050}, {120, 57, 45000}}}, {{{144, 76801, 22050}, {144, 65, 44000}}}),
        Pcm("CConverter48kHz_To_352_8kHz", CK::Pcm2x, 48000, 352800, {Res(48000, 147, 80), Int(88200, 4), _}, 2,
            {{{120, 14113, 24000}, {120, 57, 40500}}}, {{{144, 35281, 24000}, {144, 65, 39500}}}),
        Pcm("CConverter176_4kHz_To_44_1kHz", CK::Pcm2x, 176400, 44100, {Dec(176400, 2), Dec(88200, 2), _}, 2,
            {{{120, 33, 42000}, {120, 193, 22050}}}, {{{144, 41, 42000}, {144, 481, 22050}}}),
        Pcm("CConverter192kHz_To_44_1kHz", CK::Pcm2x, 192000, 44100, {Dec(192000, 2), Res(96000, 147, 320), _}, 2,
            {{{120, 33, 48000}, {120, 56449, 22050}}}, {{{144, 41, 48000}, {144, 70561, 22050}}}),
        Pcm("CConverter352_8kHz_To_44_1kHz", CK::Pcm2x, 352800, 44100, {Dec(352800, 4), Dec(88200, 2), _}, 2,
            {{{120, 57, 41500}, {120, 193, 22050}}}, {{{144, 65, 40250}, {144, 481, 22050}}}),
        Pcm("CConverter352_8kHz_To_48kHz", CK::Pcm2x, 352800, 48000, {Dec(352800, 4), Res(88200, 80, 147), _}, 2,
            {{{120, 57, 40500}, {120, 15361, 24000}}}, {{{144, 65, 39500}, {144, 38401, 24000}}}),
        Pcm("CConverter384kHz_To_44_1kHz", CK::Pcm2x, 384000, 44100, {Dec(384000, 4), Res(96000, 147, 320), _}, 2,
            {{{120, 57, 45000}, {120, 28225, 22050}}}, {{{144, 65, 44000}, {144, 70561, 22050}}}),
        Pcm("CConverter2_8MHz_To_176_4kHz", CK::Pcm2x, 2822400, 176400, {Dec(2822400, 8), Dec(352800, 2, kDn), _}, 2,
            {{{120, 105, 158500}, {120, 193, 88200}}}, {{{144, 129, 135000}, {144, 481, 88200}}}),
        Pcm("CConverter2_8MHz_To_192kHz", CK::Pcm2x, 2822400, 192000,
            {Dec(2822400, 7), Res(403200, 10, 21, kDn), _}, 2,
            {{{120, 77, 162000}, {120, 8065, 96000}}}, {{{144, 105, 160000}, {144, 20161, 96000}}}),
        Pcm("CConverter2_8MHz_To_352_8kHz_FastRolloff", CK::Pcm2x, 2822400, 352800,
            {Dec(2822400, 8), Lpf(352800, kDn), _}, 2,
            {{{120, 105, 158500}, {138, 129, 44000}}}, {{{144, 129, 135000}, {138, 129, 44000}}}),
        Pcm("CConverter2_8MHz_To_352_8kHz_SlowRolloff", CK::Pcm2x, 2822400, 352800,
            {Dec(2822400, 8), Lpf(352800, kDn), _}, 2,
            {{{120, 105, 158500}, {138, 49, 54500}}}, {{{144, 129, 135000}, {138, 49, 54500}}}),
        Pcm("CConverter2_8MHz_To_384kHz_FastRolloff", CK::Pcm2x, 2822400, 384000,
            {Dec(2822400, 7), Res(403200, 20, 21, kDn), _}, 2,
            {{{120, 77, 162000}, {138, 2561, 44000}}}, {{{144, 105, 160000}, {138, 2561, 44000}}}),
        Pcm("CConverter2_8MHz_To_384kHz_SlowRolloff", CK::Pcm2x, 2822400, 384000,
            {Dec(2822400, 7), Res(403200, 20, 21, kDn), _}, 2,
            {{{120, 77, 162000}, {138, 821, 55000}}}, {{{144, 105, 160000}, {138, 821, 55000}}}),
        // PCM output, three stages (stage 2 always decimates: it runs in place)
        Pcm("CConverter2_8MHz_To_44_1kHz", CK::Pcm3x, 2822400, 44100,
            {Dec(2822400, 8), Dec(352800, 4), Dec(88200, 2, kDn)}, 3,
            {{{120, 73, 168000}, {120, 57, 41000}, {120, 193, 22050}}},
            {{{144, 81, 150000}, {144, 73, 41000}, {144, 481, 22050}}}),
        // Its quality-0 first stage has 61 taps at 130 dB (not 57 at 120 dB): from DSD128 and
        // DSD256 (to 96 and 192 kHz) the shallower design let the modulator's noise next to the
        // first stage's output rate fold into the audio band, half a dB of SNR below the
        // source bits.
        Pcm("CConverter2_8MHz_To_48kHz", CK::Pcm3x, 2822400, 48000,
            {Dec(2822400, 7), Dec(403200, 6), Res(67200, 5, 7, kDn)}, 3,
            {{{130, 61, 182500}, {120, 137, 31500}, {120, 673, 24000}}},
            {{{144, 73, 165000}, {144, 177, 31300}, {144, 1681, 24000}}}),
        Pcm("CConverter2_8MHz_To_88_2kHz", CK::Pcm3x, 2822400, 88200,
            {Dec(2822400, 8), Dec(352800, 2), Dec(176400, 2, kDn)}, 3,
            {{{120, 81, 167000}, {120, 33, 84000}, {120, 193, 44100}}},
            {{{144, 97, 150000}, {144, 41, 80000}, {144, 481, 44100}}}),
        Pcm("CConverter2_8MHz_To_96kHz", CK::Pcm3x, 2822400, 96000,
            {Dec(2822400, 7), Dec(403200, 3), Res(134400, 5, 7, kDn)}, 3,
            {{{120, 65, 192000}, {120, 65, 61500}, {120, 673, 48000}}},
            {{{144, 81, 175000}, {144, 97, 63000}, {144, 1681, 48000}}}),
        Pcm("CConverter5_6MHz_To_44_1kHz", CK::Pcm3x, 5644800, 44100,
            {Dec(5644800, 8), Dec(705600, 8), Dec(88200, 2, kDn)}, 3,
            {{{120, 65, 333000}, {120, 105, 39625}, {120, 193, 22050}}},
            {{{144, 81, 290000}, {144, 137, 38000}, {144, 481, 22050}}}),
        Pcm("CConverter5_6MHz_To_48kHz", CK::Pcm3x, 5644800, 48000,
            {Dec(5644800, 7), Dec(806400, 12), Res(67200, 5, 7, kDn)}, 3,
            {{{120, 57, 388000}, {120, 273, 30000}, {120, 673, 24000}}},
            {{{144, 73, 320000}, {144, 345, 31000}, {144, 1681, 24000}}}),
        Pcm("CConverter11_2MHz_To_44_1kHz", CK::Pcm3x, 11289600, 44100,
            {Dec(11289600, 16), Dec(705600, 8), Dec(88200, 2, kDn)}, 3,
            {{{120, 137, 285000}, {120, 105, 39625}, {120, 193, 22050}}},
            {{{144, 145, 285000}, {144, 145, 38000}, {144, 481, 22050}}}),
        Pcm("CConverter11_2MHz_To_48kHz", CK::Pcm3x, 11289600, 48000,
            {Dec(11289600, 14), Dec(806400, 12), Res(67200, 5, 7, kDn)}, 3,
            {{{120, 113, 344000}, {120, 273, 30000}, {120, 673, 24000}}},
            {{{144, 137, 344000}, {144, 345, 31000}, {144, 1681, 24000}}}),
        // DSD output
        Dsd("CConverter44_1kHz_To_2_8MHz", CK::Dsd3x, 44100, 2822400, {Int(44100, 2, kUp), Int(88200, 4), _}, 2,
            MK::Oversampling, 8, {{{120, 193, 22050}, {120, 57, 41000}}}, {{{144, 481, 22050}, {144, 73, 41000}}}),
        Dsd("CConverter44_1kHz_To_5_6MHz", CK::Dsd3x, 44100, 5644800, {Int(44100, 2, kUp), Int(88200, 8), _}, 2,
            MK::Oversampling, 8, {{{120, 193, 22050}, {120, 105, 39625}}},
            {{{144, 481, 22050}, {144, 137, 38000}}}),
        Dsd("CConverter44_1kHz_To_11_2MHz", CK::Dsd3x, 44100, 11289600, {Int(44100, 2, kUp), Int(88200, 8), _}, 2,
            MK::Oversampling, 16, {{{120, 193, 22050}, {120, 105, 39625}}},
            {{{144, 481, 22050}, {144, 145, 38000}}}),
        Dsd("CConverter48kHz_To_2_8MHz", CK::Dsd3x, 48000, 2822400, {Res(48000, 7, 5, kUp), Int(67200, 6), _}, 2,
            MK::Oversampling, 7, {{{120, 673, 24000}, {120, 137, 31500}}},
            {{{144, 1681, 24000}, {144, 177, 31300}}}),
        Dsd("CConverter48kHz_To_5_6MHz", CK::Dsd3x, 48000, 5644800, {Res(48000, 7, 5, kUp), Int(67200, 12), _}, 2,
            MK::Oversampling, 7, {{{120, 673, 24000}, {120, 273, 30000}}},
            {{{144, 1681, 24000}, {144, 345, 31000}}}),
        Dsd("CConverter48kHz_To_11_2MHz", CK::Dsd3x, 48000, 11289600, {Res(48000, 7, 5, kUp), Int(67200, 12), _},
            2, MK::Oversampling, 14, {{{120, 673, 24000}, {120, 273, 30000}}},
            {{{144, 1681, 24000}, {144, 345, 31000}}}),
        Dsd("CConverter88_2kHz_To_2_8MHz", CK::Dsd3x, 88200, 2822400, {Int(88200, 2, kUp), Int(176400, 2), _}, 2,
            MK::Oversampling, 8, {{{120, 193, 44100}, {120, 33, 84000}}}, {{{144, 481, 44100}, {144, 41, 80000}}}),
        Dsd("CConverter96kHz_To_2_8MHz", CK::Dsd3x, 96000, 2822400, {Res(96000, 7, 5, kUp), Int(134400, 3), _}, 2,
            MK::Oversampling, 7, {{{120, 673, 48000}, {120, 65, 61500}}}, {{{144, 1681, 48000}, {144, 97, 63000}}}),
        Dsd("CConverter176_4kHz_To_2_8MHz", CK::Dsd2x, 176400, 2822400, {Int(176400, 2, kUp), _, _}, 1,
            MK::Oversampling, 8, {{{120, 193, 88200}}}, {{{144, 481, 88200}}}),
        // Its quality-1 row is shorter than its quality-0 row (5041 against 8065 taps).
        Dsd("CConverter192kHz_To_2_8MHz", CK::Dsd2x, 192000, 2822400, {Res(192000, 21, 10, kUp), _, _}, 1,
            MK::Oversampling, 7, {{{120, 8065, 96000}}}, {{{144, 5041, 96000}}}),
        Dsd("CConverter384kHz_To_2_8MHz", CK::Dsd2x, 384000, 2822400, {Res(384000, 21, 20, kUp), _, _}, 1,
            MK::Oversampling, 7, {{{120, 2017, 192000}}}, {{{144, 5041, 192000}}}),
        Dsd("CConverter2_8MHz_To_5_6MHz", CK::Dsd3x, 2822400, 5644800, {Lpf(2822400), Int(2822400, 2), _}, 2,
            MK::Plain, 1, {{{35, 73, 68000}, {60, 17, 650000}}}, {{{60, 129, 58500}, {96, 25, 680000}}}),
        Dsd("CConverter2_8MHz_To_11_2MHz", CK::Dsd3x, 2822400, 11289600, {Lpf(2822400), Int(2822400, 4), _}, 2,
            MK::Plain, 1, {{{35, 73, 68000}, {60, 33, 650000}}}, {{{60, 129, 58500}, {96, 49, 680000}}}),
        Dsd("CConverter5_6MHz_To_2_8MHz", CK::Dsd2x, 5644800, 2822400, {Dec(5644800, 2), _, _}, 1, MK::Filtered, 1,
            {{{132, 17, 1130000}, {35, 73, 68000}}}, {{{144, 25, 950000}, {60, 129, 58500}}}),
        Dsd("CConverter11_2MHz_To_2_8MHz", CK::Dsd2x, 11289600, 2822400, {Dec(11289600, 4), _, _}, 1,
            MK::Filtered, 1, {{{132, 33, 1130000}, {35, 73, 68000}}}, {{{144, 49, 950000}, {60, 129, 58500}}}),
        // Peak detection: short fixed designs, 0 dB everywhere
        Peak("CConverter44_1kHz_To_88_2kHz_Peak_Detection", CK::Pcm1x, 44100, 88200, {Int(44100, 2), _, _}, 1,
             {{{24, 33, 22050}}}),
        Peak("CConverter44_1kHz_To_176_4kHz_Peak_Detection", CK::Pcm2x, 44100, 176400,
             {Int(44100, 2), Int(88200, 2), _}, 2, {{{24, 33, 22050}, {32, 9, 44100}}}),
        Peak("CConverter44_1kHz_To_192kHz_Peak_Detection", CK::Pcm2x, 44100, 192000,
             {Res(44100, 320, 147), Int(96000, 2), _}, 2, {{{24, 5121, 22050}, {32, 9, 48000}}}),
        Peak("CConverter44_1kHz_To_352_8kHz_Peak_Detection", CK::Pcm2x, 44100, 352800,
             {Int(44100, 2), Int(88200, 4), _}, 2, {{{24, 33, 22050}, {32, 17, 42000}}}),
        Peak("CConverter44_1kHz_To_384kHz_Peak_Detection", CK::Pcm2x, 44100, 384000,
             {Res(44100, 320, 147), Int(96000, 4), _}, 2, {{{24, 5121, 22050}, {32, 17, 45000}}}),
        Peak("CConverter44_1kHz_To_48kHz_Peak_Detection", CK::Pcm1x, 44100, 48000, {Res(44100, 160, 147), _, _}, 1,
             {{{24, 2561, 22050}}}),
        Peak("CConverter44_1kHz_To_96kHz_Peak_Detection", CK::Pcm1x, 44100, 96000, {Res(44100, 320, 147), _, _}, 1,
             {{{24, 5121, 22050}}}),
        Peak("CConverter48kHz_To_44_1kHz_Peak_Detection", CK::Pcm1x, 48000, 44100, {Res(48000, 147, 160), _, _}, 1,
             {{{24, 2353, 22050}}}),
        Peak("CConverter48kHz_To_88_2kHz_Peak_Detection", CK::Pcm1x, 48000, 88200, {Res(48000, 147, 80), _, _}, 1,
             {{{24, 2353, 24000}}}),
        Peak("CConverter48kHz_To_176_4kHz_Peak_Detection", CK::Pcm1x, 48000, 176400, {Res(48000, 147, 40), _, _},
             1, {{{24, 2353, 24000}}}),
        Peak("CConverter48kHz_To_352_8kHz_Peak_Detection", CK::Pcm2x, 48000, 352800,
             {Res(48000, 147, 80), Int(88200, 4), _}, 2, {{{24, 2353, 24000}, {32, 17, 42000}}}),
        Peak("CConverter88_2kHz_To_44_1kHz_Peak_Detection", CK::Pcm1x, 88200, 44100, {Dec(88200, 2), _, _}, 1,
             {{{24, 33, 22050}}}),
        Peak("CConverter88_2kHz_To_48kHz_Peak_Detection", CK::Pcm1x, 88200, 48000, {Res(88200, 80, 147), _, _}, 1,
             {{{24, 2561, 24000}}}),
        Peak("CConverter96kHz_To_44_1kHz_Peak_Detection", CK::Pcm1x, 96000, 44100, {Res(96000, 147, 320), _, _}, 1,
             {{{24, 9409, 22050}}}),
        Peak("CConverter176_4kHz_To_44_1kHz_Peak_Detection", CK::Pcm2x, 176400, 44100,
             {Dec(176400, 2), Dec(88200, 2), _}, 2, {{{32, 9, 44100}, {24, 33, 22050}}}),
        Peak("CConverter176_4kHz_To_48kHz_Peak_Detection", CK::Pcm1x, 176400, 48000,
             {Res(176400, 40, 147), _, _}, 1, {{{24, 2561, 24000}}}),
        Peak("CConverter192kHz_To_44_1kHz_Peak_Detection", CK::Pcm2x, 192000, 44100,
             {Dec(192000, 2), Res(96000, 147, 320), _}, 2, {{{32, 9, 48000}, {24, 9409, 22050}}}),
        Peak("CConverter352_8kHz_To_44_1kHz_Peak_Detection", CK::Pcm2x, 352800, 44100,
             {Dec(352800, 4), Dec(88200, 2), _}, 2, {{{32, 17, 42000}, {24, 33, 22050}}}),
        Peak("CConverter352_8kHz_To_48kHz_Peak_Detection", CK::Pcm2x, 352800, 48000,
             {Dec(352800, 4), Res(88200, 80, 147), _}, 2, {{{32, 17, 42000}, {24, 2561, 24000}}}),
        Peak("CConverter384kHz_To_44_1kHz_Peak_Detection", CK::Pcm2x, 384000, 44100,
             {Dec(384000, 4), Res(96000, 147, 320), _}, 2, {{{32, 17, 45000}, {24, 9409, 22050}}}),
    }};
}();

constexpr const Recipe& Get(RecipeId id) { return kRecipes[size_t(id)]; }

// The roll-off variants of the DSD to 176.4 and 192 kHz chains redesign the plain chain's
// second stage with one of these rows; both quality rows are the same design.
struct Rolloff {
    RecipeId plain;
    RolloffRows fast;
    RolloffRows slow;
};
inline constexpr Rolloff kRolloff176_4kHz{RecipeId::k2_8MHz_To_176_4kHz, {{{138, 129, 44000}, {138, 129, 44000}}},
                                          {{{138, 49, 54500}, {138, 49, 54500}}}};
inline constexpr Rolloff kRolloff192kHz{RecipeId::k2_8MHz_To_192kHz, {{{138, 1281, 44000}, {138, 1281, 44000}}},
                                        {{{138, 411, 55000}, {138, 411, 55000}}}};

}  // namespace converter_recipe
