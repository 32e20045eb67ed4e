// Start, stop and reopen of the device internals against a running IO thread, under
// ThreadSanitizer: the callback hand-over, the scratch buffers swapped by reopen, the muted
// handshake between the IO thread, its worker and the stopping thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../CoreAudioInternalSupport.h"
#include "MakerIds.h"
#include "SimHal.h"
#include "SimUsb.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

namespace {

BigInteger Stereo() {
    BigInteger b;
    b.setRange(0, 2, true);
    return b;
}

bool WaitForCycles(const StreamCallback& callback, uint64_t more) {
    const uint64_t from = callback.cycles.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (callback.cycles.load() < from + more)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

}  // namespace

TEST(CoreAudioInternalStress, StartStopAndReopenAgainstTheIOThread) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    SimUsb::instance().reset();
    for (bool maker : {true, false}) {
        auto sim = hal.addDevice(maker ? DeviceSpec::Dac() : DeviceSpec::DopDac());
        if (maker)
            SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, sim->uid(), 1);
        sim->setClockMode(ClockMode::FreeRunning);
        auto device = std::make_unique<TestDevice>(sim->id());
        device->internal->useFamilyDsdProcessors();
        StreamCallback callback;
        callback.dsd = true;
        for (int round = 0; round < 12; ++round) {
            // DSD to DSD: hog mode is taken once.
            const double rate = round % 2 ? 5644800 : 2822400;
            ASSERT_EQ(device->internal->reopen(BigInteger(), Stereo(), rate, 512 * 16 * (1 + round % 3)), "");
            device->start(&callback);
            ASSERT_TRUE(WaitForCycles(callback, 3));
            device->stop();  // the IO goes on with silence
            device->start(&callback);
            ASSERT_TRUE(WaitForCycles(callback, 2));
            device->internal->setUserMute(round % 2 == 0);
            device->stop();
            device->internal->stop(false);
        }
        device.reset();
        sim->unplug();
    }
    hal.reset();
    MessageManager::deleteInstance();
}
