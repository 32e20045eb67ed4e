#include "CoreAudioFileWriteAlac.h"

using namespace platform;

std::vector<uint32_t> CCoreAudioFileWriteAlac::GetPossibleSampleRates() {
    return {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}
std::vector<uint16_t> CCoreAudioFileWriteAlac::GetPossibleBitsPerSamples() { return {16, 24}; }
std::vector<uint16_t> CCoreAudioFileWriteAlac::GetPossibleNumChannels() { return {1, 2}; }
std::vector<uint32_t> CCoreAudioFileWriteAlac::GetPossibleQualityOptions() { return {}; }

AudioFormatFlags CCoreAudioFileWriteAlac::GetFormatFlags(uint32_t, uint16_t bitsPerSample, uint16_t, int) const {
    switch (bitsPerSample) {
    case 16: return kAppleLosslessFormatFlag_16BitSourceData;
    case 20: return kAppleLosslessFormatFlag_20BitSourceData;
    case 24: return kAppleLosslessFormatFlag_24BitSourceData;
    case 32: return kAppleLosslessFormatFlag_32BitSourceData;
    default: return 0;
    }
}
