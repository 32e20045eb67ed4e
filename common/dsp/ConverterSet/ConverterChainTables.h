#pragma once
#include <memory>

#include "ConverterDsdOutputDspBase.h"
#include "ConverterPcmOutputDspBase.h"

// The chain-selection tables of the offline converters: which converter class serves a rate
// pair. Rates are indexed 0 to 10 in the order 44100, 48000, 88200, 96000, 176400, 192000,
// 352800, 384000, 2822400, 5644800, 11289600 Hz.
//
// PCM output: index = source index x 8 + destination index (destinations 44100 to 384000 Hz),
// 0 to 87. DSD output: index = source index x 3 + destination index (2822400, 5644800,
// 11289600 Hz), 0 to 32. Pairs of one ratio share a class (96 to 48 kHz is served by the
// 88.2-to-44.1 kHz class).
//
// The Create functions refuse (null) an index outside the table, a quality other than 0 and 1,
// a filter type other than 0 to 2 where the cell depends on it, no channel, or more channels
// than the chain holds (4 for DSD output: its modulator's); a chain whose construction fails
// (no memory) is not returned either.
namespace converter_chains {

inline constexpr int kPcmChainCount = 88;
inline constexpr int kDsdChainCount = 33;

// The DSD out-of-band filter type, which picks the variant of the chains from a DSD rate to
// 176.4, 192, 352.8 and 384 kHz (cells 68 to 71, 78 and 79).
enum DsdOutbandFilter : int { kDsdOutbandFilterFast = 0, kDsdOutbandFilterSlow = 1, kDsdOutbandFilterNormal = 2 };

// 0 to 10, -1 for any other rate.
int RateIndex(unsigned rate);
// -1 when either rate is not a source or destination rate of the table.
int PcmChainIndex(unsigned sourceRate, unsigned destinationRate);
int DsdChainIndex(unsigned sourceRate, unsigned destinationRate);
// Whether the PCM cell's class depends on the filter type.
bool PcmChainDependsOnFilterType(int index);

// The class name of a cell, null where Create would refuse the index or filter type.
const char* PcmChainClassName(int index, int filterType);
const char* DsdChainClassName(int index);

std::unique_ptr<CConverterPcmOutputDspBase> CreatePcmOutputChain(int index, int channels, int quality,
                                                                 int filterType);
std::unique_ptr<CConverterDsdOutputDspBase> CreateDsdOutputChain(int index, int channels, int quality);

}  // namespace converter_chains
