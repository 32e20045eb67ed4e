#pragma once
// Counts the calls that real-time code must not make: allocation (malloc, calloc, realloc,
// free, aligned allocation), pthread locks (mutex, rwlock, condition waits) and sleeps
// (nanosleep, clock_nanosleep, usleep, sleep), made on a thread while a real-time section
// is open (platform::RealTimeSection, platform/system/RealTime.h). The functions are
// interposed in the test executable that links this probe, so calls from library code
// (the C++ runtime, the C library's public entry points) count too.
#include <cstdint>

namespace rtprobe {

struct Counts {
    uint64_t allocations = 0;
    uint64_t locks = 0;
    uint64_t sleeps = 0;
    uint64_t total() const { return allocations + locks + sleeps; }
};

// False in sanitizer builds, where nothing is interposed and the counts stay 0.
bool available();
// Counts since the last reset (all threads).
Counts counts();
void reset();

}  // namespace rtprobe
