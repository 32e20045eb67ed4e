#pragma once
#include <cstdint>

// Byte-order fields of file headers and conversions between samples, seconds,
// clock time and decibels. Static members only; no state, no allocation.
class CDataUtil {
public:
    // Reads the first min(length, 8) bytes; 0 for length <= 0.
    static uint64_t LittleEndian(const void* bytes, int length);
    static uint64_t BigEndian(const void* bytes, int length);
    // Stores the low min(length, 8) bytes of value.
    static void LittleEndian(void* dest, int64_t value, int length);
    static void BigEndian(void* dest, int64_t value, int length);

    static double SampleToSecond(int64_t samples, uint32_t rate);
    static int64_t SecondToSample(double seconds, uint32_t rate);
    static void SampleToTime(int64_t samples, uint32_t rate, int& hours, int& minutes, float& seconds);
    static void SecondToTime(double seconds, int& hours, int& minutes, float& secondsOut);
    static double TimeToSecond(int hours, int minutes, float seconds);
    static float DBToAmplitude(float decibels);
};
