// The Devlink layer under ThreadSanitizer and AddressSanitizer: devices plugged and unplugged
// while the controller polls and commands run on other threads, and hostile queue entries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "../DevlinkSupport.h"
#include "THDacControl.h"

using namespace devlinktest;
using namespace platform;

namespace {
// The counter is atomic because UpdateStatus is called from the poll thread and, at the end, from
// the test's own thread.
struct Counting : CDevlinkMessageListener {
    std::atomic<int> changes{0};
    void OnDeviceStatusChanged() override { ++changes; }
};
}  // namespace

TEST(DevlinkStress, HundredPlugCyclesWhileThePollAndTheCommandsRun) {
    CTHDacControl dac(true);
    CTHDacControl polling(false);  // its own "DEVLINK Event" thread polls as well
    Counting listener;
    dac.GetController().AddListener(&listener);
    std::atomic<bool> done{false};
    std::thread poll([&] {
        while (!done.load())
            dac.GetController().UpdateStatus();
    });
    std::thread commands([&] {
        while (!done.load()) {
            dac.GetSignalType();
            dac.GetMemberID();
            dac.SetSignalStatus(kDevlinkSignalDSD, 2822400);
            dac.SetSampleRate(44100);
            uint8_t version[3];
            dac.GetController().GetCustomDriverVersion(version);
        }
    });
    Receiver receiver;
    // Serials alternate, "B" on even cycles and "A" on odd ones, so each new device differs from
    // the one just terminated.
    for (int cycle = 0; cycle < 100; ++cycle) {
        auto service = SimDevlinkService::Publish(Dac(cycle % 2 ? "A" : "B"));
        Flush();
        // The receiver is attached only when the lookup yields a device, since the poll thread is
        // updating the same controller meanwhile.
        if (auto device = dac.GetController().LookupCurrentDevice())
            device->SetReceiver(&receiver);
        service->Enqueue(200, {0x90, 0x3C, 0x40});
        service->EnqueueRaw(std::vector<uint8_t>(517, 7));
        service->Terminate();
        // Flushing only on cycles 0, 3, 6 and so on leaves the other terminations free to overlap
        // with the next publish.
        if (cycle % 3 == 0)
            Flush();
    }
    // The last removal runs while both threads are still busy. They are joined before the final
    // UpdateStatus, so neither can disturb the state the checks read.
    Flush();
    done = true;
    poll.join();
    commands.join();
    dac.GetController().UpdateStatus();
    EXPECT_EQ(dac.GetCurrentSampleRate(), 0u);
    EXPECT_EQ(GetDevlinkDriver().GetDeviceList().GetCount(), 0u);
    // The listener is declared after the controller's owner and so is destroyed first; it must be
    // unregistered here.
    dac.GetController().RemoveListener(&listener);
}

TEST(DevlinkStress, RandomQueueEntriesNeverReadOutsideTheQueue) {
    auto service = SimDevlinkService::Publish(Dac());
    CTHDacControl dac(true);
    auto device = dac.GetController().LookupCurrentDevice();
    ASSERT_NE(device, nullptr);
    Receiver receiver;
    device->SetReceiver(&receiver);
    // The fixed seed makes a failing sequence repeatable.
    std::mt19937 random(133);
    const uint32_t types[] = {100, 200, 300, 301, 302, 7, 0xFFFFFFFF};
    int queued = 0;
    for (int i = 0; i < 2000; ++i) {
        const size_t size = random() % 700;
        // Sizes run from 0 to 699, so some entries are too short for the four type bytes.
        std::vector<uint8_t> entry(size, uint8_t(random()));
        if (size >= 4) {
            const uint32_t type = types[random() % 7];
            std::memcpy(entry.data(), &type, 4);
        }
        queued += service->EnqueueRaw(entry, random() % 4 == 0);
        if (i % 50 == 0)
            Flush();
    }
    for (int i = 0; i < 50; ++i)
        service->Signal();  // drains past every end message left
    Flush();
    EXPECT_GT(queued, 0);
    EXPECT_GT(receiver.MidiCount(), 0u);
    // A 699-byte entry has 695 bytes after its type, yet no delivered message may exceed 512.
    for (const auto& midi : receiver.midi)
        EXPECT_LE(midi.size(), 512u);
    // The receiver dies before the device pointer and the service, so it is detached first.
    device->SetReceiver(nullptr);
}
