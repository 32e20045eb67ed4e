#pragma once
// The state of the test-only fake sound card (FakeCardCtl.cpp), kept in a small file that the
// plug-in and the test both map: the "hardware" values the back end's writes reach, and what a
// test changes to act as another program (alsamixer) would.
#include <atomic>
#include <cstdint>

namespace fakecard {

inline constexpr uint32_t kMagic = 0x54484643;  // "THFC"
inline constexpr long kVolumeMax = 255;         // raw 0..255, -51.00 dB .. 0 dB in 0.20 dB steps
inline constexpr int kDbMin = -5100, kDbStep = 20;

struct State {
    uint32_t magic;
    std::atomic<int32_t> volume[2];          // "PCM Playback Volume", per channel
    std::atomic<int32_t> playbackSwitch[2];  // "PCM Playback Switch": 1 = sound on
    std::atomic<uint32_t> generation;        // raised by an outside change: the plug-in reports it
    std::atomic<uint32_t> refuseWrites;      // writes fail with -EIO while set
    std::atomic<uint32_t> writes;            // writes that went through
};

}  // namespace fakecard
