#include "DataUtil.h"

#include <cmath>

uint64_t CDataUtil::LittleEndian(const void* bytes, int length) {
    if (length <= 0 || bytes == nullptr) return 0;
    if (length > 8) length = 8;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t v = 0;
    for (int i = length - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint64_t CDataUtil::BigEndian(const void* bytes, int length) {
    if (length <= 0 || bytes == nullptr) return 0;
    if (length > 8) length = 8;
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t v = 0;
    for (int i = 0; i < length; ++i) v = (v << 8) | p[i];
    return v;
}

void CDataUtil::LittleEndian(void* dest, int64_t value, int length) {
    if (length <= 0 || dest == nullptr) return;
    if (length > 8) length = 8;
    auto* p = static_cast<uint8_t*>(dest);
    auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < length; ++i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

void CDataUtil::BigEndian(void* dest, int64_t value, int length) {
    if (length <= 0 || dest == nullptr) return;
    if (length > 8) length = 8;
    auto* p = static_cast<uint8_t*>(dest);
    auto v = static_cast<uint64_t>(value);
    for (int i = length - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

double CDataUtil::SampleToSecond(int64_t samples, uint32_t rate) {
    if (rate == 0) return 0.0;
    return static_cast<double>(samples) / static_cast<double>(rate);
}

int64_t CDataUtil::SecondToSample(double seconds, uint32_t rate) {
    return static_cast<int64_t>(static_cast<double>(rate) * seconds + 0.5);
}

void CDataUtil::SecondToTime(double t, int& hours, int& minutes, float& seconds) {
    // Keep the truncation defined for times beyond the 32-bit range and for NaN.
    if (!(t == t)) t = 0.0;
    const double clamped = t > 2147483647.0 ? 2147483647.0 : (t < -2147483648.0 ? -2147483648.0 : t);
    const auto T = static_cast<int32_t>(clamped);
    hours = T / 3600;
    minutes = T / 60 - hours * 60;
    if (hours < 0) hours = 0;
    if (minutes < 0) minutes = 0;
    double s = t - static_cast<double>((T / 60) * 60);
    if (s < 0.0) s = 0.0;
    seconds = static_cast<float>(s);
}

void CDataUtil::SampleToTime(int64_t samples, uint32_t rate, int& hours, int& minutes, float& seconds) {
    if (rate == 0) {  // no rate, no time: avoid a division by zero
        hours = minutes = 0;
        seconds = 0.0f;
        return;
    }
    SecondToTime(static_cast<double>(samples) / static_cast<double>(rate), hours, minutes, seconds);
}

double CDataUtil::TimeToSecond(int hours, int minutes, float seconds) {
    return (static_cast<double>(hours) * 60.0 + minutes) * 60.0 + seconds;
}

float CDataUtil::DBToAmplitude(float decibels) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(decibels) * 0.05));
}
