#pragma once
// Ilo I Control Panel's MIDI link against simulated interfaces: the frames each interface
// got, its replies handed over the way the MIDI thread hands them, and the frames the
// interfaces expect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "IloHost.h"
#include "platform/midi/SimMidi.h"
#include "support/JuceTestSupport.h"

namespace ilotest {

using platform::sim::Bytes;
using platform::sim::SimIloI;
using platform::sim::SimMidi;

inline Bytes Search(uint8_t tag) { return {0xF0, 0x7D, 0x7F, 0x00, 0x01, 0x52, 0x50, 0x00, tag, 0xF7}; }
inline Bytes DumpRequest(int channel) { return {0xF0, 0x7D, uint8_t(0x30 + channel), 0x00, 0x01, 0x52, 0x01, 0x00, 0xF7}; }
inline Bytes Gain(int channel, uint8_t hi, uint8_t lo) {
    return {0xF0, 0x7D, uint8_t(0x30 + channel), 0x00, 0x01, 0x52, 0x41, 0x01, hi, lo, 0xF7};
}
// A dump as an interface of that channel sends it.
inline Bytes Dump(int channel, uint8_t input, uint8_t hi, uint8_t lo) {
    return {0xF0, 0x7D, uint8_t(0x30 + channel), 0x00, 0x01, 0x52, 0x51, 0x00, input, hi, lo, 0xF7};
}

inline size_t count(const std::vector<Bytes>& frames, const Bytes& frame) {
    return size_t(std::count(frames.begin(), frames.end(), frame));
}

// The simulation installed and emptied, the test's thread as the message thread.
class SimFixture : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        sim.reset();
    }
    void TearDown() override { sim.reset(); }

    // Lets the simulation deliver everything and the host parse it, until the exchange of
    // requests and replies comes to rest.
    static void settle(IloHost& host) {
        for (int round = 0; round < 4; ++round) {
            SimMidi::instance().waitIdle();
            host.changeListenerCallback(nullptr);
        }
    }

    SimMidi& sim = SimMidi::Install();
};

}  // namespace ilotest
