/*
 * Derives times, percentages and seeks from the sample rate, sample count and position that a
 * concrete source supplies. The seek functions turn their argument into a sample position, pass it
 * to SetCurSamplePosition and then read the position back, so the caller learns where the source
 * really landed. The default reads deliver silence and count nothing as read.
 */
#include "AudioPlayerInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/DataUtil.h"

const std::vector<uint64_t> CAudioPlayerInput::m_nullMarker;

namespace {
// Four of the eight bits are set, so the 1-bit stream averages to zero.
constexpr uint8_t kDsdSilence = 0x96;
}  // namespace

int64_t CAudioPlayerInput::TruncateToSample(double value) {
    // Tested first because a NaN fails both range comparisons below and would reach the cast,
    // which is undefined for it. Ordinary values lose their fraction: 2.7 gives 2 and -2.7 gives
    // -2.
    if (std::isnan(value)) return 0;
    // 2^63 is the first double beyond the range; everything below converts exactly.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

uint32_t CAudioPlayerInput::GetBitRate() const {
    return GetSampleRate() * static_cast<uint32_t>(GetBitsPerSample()) * static_cast<uint32_t>(GetNumChannels());
}

// With 1000 samples in total, position 400 leaves 600, position 1200 leaves 0 and position -5
// leaves 1000.
int64_t CAudioPlayerInput::GetNumSamplesLeft() const {
    const int64_t total = GetNumSamples();
    const int64_t position = GetCurSamplePosition();
    if (position >= total) return 0;
    // A negative position would overflow the difference; it cannot leave more than all.
    if (position < 0) return total < 0 ? 0 : total;
    return total - position;
}

double CAudioPlayerInput::GetTotalTimeSecond() const {
    const uint32_t rate = GetSampleRate();
    if (rate == 0) return 0.0;
    return static_cast<double>(GetNumSamples()) / static_cast<double>(rate);
}

void CAudioPlayerInput::GetTotalTime(int& hours, int& minutes, float& seconds) const {
    CDataUtil::SecondToTime(GetTotalTimeSecond(), hours, minutes, seconds);
}

double CAudioPlayerInput::GetCurPositionPercent() const {
    const double total = GetTotalTimeSecond();
    // Written as a negation so that a NaN total from an overriding GetTotalTimeSecond also gives
    // 0.
    if (!(total > 0.0)) return 0.0;
    return GetCurTimeSecond() * 100.0 / total;
}

double CAudioPlayerInput::GetCurTimeSecond() const {
    const uint32_t rate = GetSampleRate();
    if (rate == 0) return 0.0;
    return static_cast<double>(GetCurSamplePosition()) / static_cast<double>(rate);
}

void CAudioPlayerInput::GetCurTime(int& hours, int& minutes, float& seconds) const {
    CDataUtil::SecondToTime(GetCurTimeSecond(), hours, minutes, seconds);
}

// 25 percent of 1000 samples asks for sample 250. The percentage is not limited here, so 150 asks
// for sample 1500 and the source decides what to do with it.
double CAudioPlayerInput::SetCurPositionPercent(double percent) {
    SetCurSamplePosition(TruncateToSample(percent * 0.01 * static_cast<double>(GetNumSamples())));
    return GetCurPositionPercent();
}

// At 44100 Hz, 0.5 seconds asks for sample 22050.
double CAudioPlayerInput::SetCurTimeSecond(double seconds) {
    SetCurSamplePosition(TruncateToSample(static_cast<double>(GetSampleRate()) * seconds));
    return GetCurTimeSecond();
}

bool CAudioPlayerInput::SetCurTrackIndex(int) { return false; }

double CAudioPlayerInput::GetTrackTotalTimeSecond(int) const { return GetTotalTimeSecond(); }

double CAudioPlayerInput::SetTrackCurTimeSecond(int, double seconds) { return SetCurTimeSecond(seconds); }

uint32_t CAudioPlayerInput::ReadAudioData(float** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    for (uint16_t ch = 0; ch < GetNumChannels(); ++ch)
        if (channels[ch] != nullptr) std::fill_n(channels[ch] + offset, count, 0.0f);
    return 0;
}

uint32_t CAudioPlayerInput::ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    for (uint16_t ch = 0; ch < GetNumChannels(); ++ch)
        if (channels[ch] != nullptr) std::fill_n(channels[ch] + offset, count, 0);
    return 0;
}

uint32_t CAudioPlayerInput::ReadAudioData(uint8_t** channels, uint32_t count, uint32_t offset) {
    if (channels == nullptr) return 0;
    // One byte holds eight samples, so offset 16 and count 64 fill 8 bytes starting at byte 2.
    for (uint16_t ch = 0; ch < GetNumChannels(); ++ch)
        if (channels[ch] != nullptr) std::memset(channels[ch] + offset / 8, kDsdSilence, count / 8);
    return 0;
}
