#include "ConverterChainTables.h"

#include <array>
#include <stdexcept>

#include "Converter352_8kHz_To_2_8MHz.h"
#include "ConverterDsdOutputSameRate.h"
#include "ConverterPcmOutputSameRate.h"
#include "ConverterRateClasses.h"

namespace converter_chains {

namespace {

using Quality = CConverterDspBase::ConverterQuality;
using PcmMaker = std::unique_ptr<CConverterPcmOutputDspBase> (*)(int channels, Quality quality);
using DsdMaker = std::unique_ptr<CConverterDsdOutputDspBase> (*)(int channels, Quality quality);

template <class T>
std::unique_ptr<CConverterPcmOutputDspBase> MakePcm(int channels, Quality quality)
{
    if constexpr (std::is_constructible_v<T, int, Quality>)
        return std::make_unique<T>(channels, quality);
    else
        return std::make_unique<T>(channels);
}

template <class T>
std::unique_ptr<CConverterDsdOutputDspBase> MakeDsd(int channels, Quality quality)
{
    if constexpr (std::is_constructible_v<T, int, Quality>)
        return std::make_unique<T>(channels, quality);
    else
        return std::make_unique<T>(channels);
}

// A cell gives one class per filter type (fast, slow, normal); most give the same class for
// all three.
struct PcmCell {
    std::array<const char*, 3> names;
    std::array<PcmMaker, 3> makers;
    bool typed;
};
struct DsdCell {
    const char* name;
    DsdMaker maker;
};

#define PLAIN(T) PcmCell{{#T, #T, #T}, {&MakePcm<T>, &MakePcm<T>, &MakePcm<T>}, false}
#define TYPED(Fast, Slow, Normal) PcmCell{{#Fast, #Slow, #Normal}, {&MakePcm<Fast>, &MakePcm<Slow>, &MakePcm<Normal>}, true}
#define DSD(T) DsdCell{#T, &MakeDsd<T>}

// Rows by source rate, columns by destination rate (44.1 to 384 kHz). From a DSD rate to 176.4
// and 192 kHz the normal type is the plain class, to 352.8 and 384 kHz the fast roll-off.
const std::array<PcmCell, kPcmChainCount> kPcmCells = {{
    // from 44.1k
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter44_1kHz_To_48kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_96kHz),
    PLAIN(CConverter44_1kHz_To_176_4kHz),
    PLAIN(CConverter44_1kHz_To_192kHz),
    PLAIN(CConverter44_1kHz_To_352_8kHz),
    PLAIN(CConverter44_1kHz_To_384kHz),
    // from 48k
    PLAIN(CConverter48kHz_To_44_1kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter48kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    PLAIN(CConverter48kHz_To_176_4kHz),
    PLAIN(CConverter44_1kHz_To_176_4kHz),
    PLAIN(CConverter48kHz_To_352_8kHz),
    PLAIN(CConverter44_1kHz_To_352_8kHz),
    // from 88.2k
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_48kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter44_1kHz_To_48kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_96kHz),
    PLAIN(CConverter44_1kHz_To_176_4kHz),
    PLAIN(CConverter44_1kHz_To_192kHz),
    // from 96k
    PLAIN(CConverter96kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter48kHz_To_44_1kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter48kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    PLAIN(CConverter48kHz_To_176_4kHz),
    PLAIN(CConverter44_1kHz_To_176_4kHz),
    // from 176.4k
    PLAIN(CConverter176_4kHz_To_44_1kHz),
    PLAIN(CConverter176_4kHz_To_48kHz),
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_48kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter44_1kHz_To_48kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_96kHz),
    // from 192k
    PLAIN(CConverter192kHz_To_44_1kHz),
    PLAIN(CConverter176_4kHz_To_44_1kHz),
    PLAIN(CConverter96kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter48kHz_To_44_1kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter48kHz_To_88_2kHz),
    PLAIN(CConverter44_1kHz_To_88_2kHz),
    // from 352.8k
    PLAIN(CConverter352_8kHz_To_44_1kHz),
    PLAIN(CConverter352_8kHz_To_48kHz),
    PLAIN(CConverter176_4kHz_To_44_1kHz),
    PLAIN(CConverter176_4kHz_To_48kHz),
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_48kHz),
    PLAIN(CConverterPcmOutputSameRate),
    PLAIN(CConverter44_1kHz_To_48kHz),
    // from 384k
    PLAIN(CConverter384kHz_To_44_1kHz),
    PLAIN(CConverter352_8kHz_To_44_1kHz),
    PLAIN(CConverter192kHz_To_44_1kHz),
    PLAIN(CConverter176_4kHz_To_44_1kHz),
    PLAIN(CConverter96kHz_To_44_1kHz),
    PLAIN(CConverter88_2kHz_To_44_1kHz),
    PLAIN(CConverter48kHz_To_44_1kHz),
    PLAIN(CConverterPcmOutputSameRate),
    // from 2.8M
    PLAIN(CConverter2_8MHz_To_44_1kHz),
    PLAIN(CConverter2_8MHz_To_48kHz),
    PLAIN(CConverter2_8MHz_To_88_2kHz),
    PLAIN(CConverter2_8MHz_To_96kHz),
    TYPED(CConverter2_8MHz_To_176_4kHz_FastRolloff, CConverter2_8MHz_To_176_4kHz_SlowRolloff,
          CConverter2_8MHz_To_176_4kHz),
    TYPED(CConverter2_8MHz_To_192kHz_FastRolloff, CConverter2_8MHz_To_192kHz_SlowRolloff,
          CConverter2_8MHz_To_192kHz),
    TYPED(CConverter2_8MHz_To_352_8kHz_FastRolloff, CConverter2_8MHz_To_352_8kHz_SlowRolloff,
          CConverter2_8MHz_To_352_8kHz_FastRolloff),
    TYPED(CConverter2_8MHz_To_384kHz_FastRolloff, CConverter2_8MHz_To_384kHz_SlowRolloff,
          CConverter2_8MHz_To_384kHz_FastRolloff),
    // from 5.6M
    PLAIN(CConverter5_6MHz_To_44_1kHz),
    PLAIN(CConverter5_6MHz_To_48kHz),
    PLAIN(CConverter2_8MHz_To_44_1kHz),
    PLAIN(CConverter2_8MHz_To_48kHz),
    PLAIN(CConverter2_8MHz_To_88_2kHz),
    PLAIN(CConverter2_8MHz_To_96kHz),
    TYPED(CConverter2_8MHz_To_176_4kHz_FastRolloff, CConverter2_8MHz_To_176_4kHz_SlowRolloff,
          CConverter2_8MHz_To_176_4kHz),
    TYPED(CConverter2_8MHz_To_192kHz_FastRolloff, CConverter2_8MHz_To_192kHz_SlowRolloff,
          CConverter2_8MHz_To_192kHz),
    // from 11.2M
    PLAIN(CConverter11_2MHz_To_44_1kHz),
    PLAIN(CConverter11_2MHz_To_48kHz),
    PLAIN(CConverter5_6MHz_To_44_1kHz),
    PLAIN(CConverter5_6MHz_To_48kHz),
    PLAIN(CConverter2_8MHz_To_44_1kHz),
    PLAIN(CConverter2_8MHz_To_48kHz),
    PLAIN(CConverter2_8MHz_To_88_2kHz),
    PLAIN(CConverter2_8MHz_To_96kHz),
}};

// Rows by source rate, columns 2.8224, 5.6448 and 11.2896 MHz.
const std::array<DsdCell, kDsdChainCount> kDsdCells = {{
    // from 44.1k
    DSD(CConverter44_1kHz_To_2_8MHz),
    DSD(CConverter44_1kHz_To_5_6MHz),
    DSD(CConverter44_1kHz_To_11_2MHz),
    // from 48k
    DSD(CConverter48kHz_To_2_8MHz),
    DSD(CConverter48kHz_To_5_6MHz),
    DSD(CConverter48kHz_To_11_2MHz),
    // from 88.2k
    DSD(CConverter88_2kHz_To_2_8MHz),
    DSD(CConverter44_1kHz_To_2_8MHz),
    DSD(CConverter44_1kHz_To_5_6MHz),
    // from 96k
    DSD(CConverter96kHz_To_2_8MHz),
    DSD(CConverter48kHz_To_2_8MHz),
    DSD(CConverter48kHz_To_5_6MHz),
    // from 176.4k
    DSD(CConverter176_4kHz_To_2_8MHz),
    DSD(CConverter88_2kHz_To_2_8MHz),
    DSD(CConverter44_1kHz_To_2_8MHz),
    // from 192k
    DSD(CConverter192kHz_To_2_8MHz),
    DSD(CConverter96kHz_To_2_8MHz),
    DSD(CConverter48kHz_To_2_8MHz),
    // from 352.8k
    DSD(CConverter352_8kHz_To_2_8MHz),
    DSD(CConverter176_4kHz_To_2_8MHz),
    DSD(CConverter88_2kHz_To_2_8MHz),
    // from 384k
    DSD(CConverter384kHz_To_2_8MHz),
    DSD(CConverter192kHz_To_2_8MHz),
    DSD(CConverter96kHz_To_2_8MHz),
    // from 2.8M
    DSD(CConverterDsdOutputSameRate),
    DSD(CConverter2_8MHz_To_5_6MHz),
    DSD(CConverter2_8MHz_To_11_2MHz),
    // from 5.6M
    DSD(CConverter5_6MHz_To_2_8MHz),
    DSD(CConverterDsdOutputSameRate),
    DSD(CConverter2_8MHz_To_5_6MHz),
    // from 11.2M
    DSD(CConverter11_2MHz_To_2_8MHz),
    DSD(CConverter5_6MHz_To_2_8MHz),
    DSD(CConverterDsdOutputSameRate),
}};

#undef PLAIN
#undef TYPED
#undef DSD

constexpr unsigned kRates[] = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
constexpr int kPcmDestinations = 8;
constexpr int kDsdFirst = 8;

bool IsValidFilterType(int type) { return type >= kDsdOutbandFilterFast && type <= kDsdOutbandFilterNormal; }

const PcmCell* FindPcm(int index, int filterType)
{
    if (index < 0 || index >= kPcmChainCount)
        return nullptr;
    const PcmCell& cell = kPcmCells[size_t(index)];
    if (cell.typed && !IsValidFilterType(filterType))
        return nullptr;
    return &cell;
}

size_t Variant(const PcmCell& cell, int filterType) { return cell.typed ? size_t(filterType) : 0; }

}  // namespace

int RateIndex(unsigned rate)
{
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (kRates[i] == rate)
            return i;
    return -1;
}

int PcmChainIndex(unsigned sourceRate, unsigned destinationRate)
{
    const int source = RateIndex(sourceRate), destination = RateIndex(destinationRate);
    if (source < 0 || destination < 0 || destination >= kPcmDestinations)
        return -1;
    return source * kPcmDestinations + destination;
}

int DsdChainIndex(unsigned sourceRate, unsigned destinationRate)
{
    const int source = RateIndex(sourceRate), destination = RateIndex(destinationRate);
    if (source < 0 || destination < kDsdFirst)
        return -1;
    return source * 3 + (destination - kDsdFirst);
}

bool PcmChainDependsOnFilterType(int index)
{
    return index >= 0 && index < kPcmChainCount && kPcmCells[size_t(index)].typed;
}

const char* PcmChainClassName(int index, int filterType)
{
    const PcmCell* cell = FindPcm(index, filterType);
    return cell != nullptr ? cell->names[Variant(*cell, filterType)] : nullptr;
}

const char* DsdChainClassName(int index)
{
    return index >= 0 && index < kDsdChainCount ? kDsdCells[size_t(index)].name : nullptr;
}

std::unique_ptr<CConverterPcmOutputDspBase> CreatePcmOutputChain(int index, int channels, int quality, int filterType)
{
    const PcmCell* cell = FindPcm(index, filterType);
    if (cell == nullptr || !CConverterDspBase::IsValidQuality(quality) || channels < 1 ||
        channels > CConverterPcmOutputDspBase::kMaxChannels)
        return nullptr;
    try {
        return cell->makers[Variant(*cell, filterType)](channels, Quality(quality));
    } catch (const std::exception&) {  // a failed allocation or a refused design: no chain
        return nullptr;
    }
}

std::unique_ptr<CConverterDsdOutputDspBase> CreateDsdOutputChain(int index, int channels, int quality)
{
    if (index < 0 || index >= kDsdChainCount || !CConverterDspBase::IsValidQuality(quality) || channels < 1 ||
        channels > CConverterDsdOutputDspBase::kMaxChannels)
        return nullptr;
    try {
        return kDsdCells[size_t(index)].maker(channels, Quality(quality));
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace converter_chains
