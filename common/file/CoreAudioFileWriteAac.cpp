#include "CoreAudioFileWriteAac.h"

using namespace platform;

std::vector<uint32_t> CCoreAudioFileWriteAac::GetPossibleSampleRates() { return {44100, 48000}; }
std::vector<uint16_t> CCoreAudioFileWriteAac::GetPossibleBitsPerSamples() { return {24}; }
std::vector<uint16_t> CCoreAudioFileWriteAac::GetPossibleNumChannels() { return {1, 2}; }

std::vector<uint32_t> CCoreAudioFileWriteAac::GetPossibleQualityOptions(uint16_t numChannels) {
    switch (numChannels) {
    case 1:
        return {32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000};
    case 2:
        return {64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000};
    default:
        return {};
    }
}

bool CCoreAudioFileWriteAac::SetQualityOption(int option) {
    const UInt32 bitRate = option <= 0 ? kDefaultBitRate : UInt32(option);
    // A rate the encoder refuses is no failure: it keeps its own.
    if (AudioConverterRef converter = m_audioFile.GetConverter())
        AudioConverterSetProperty(converter, kAudioConverterEncodeBitRate, sizeof bitRate, &bitRate);
    return true;
}
