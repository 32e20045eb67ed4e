// The device layer under ThreadSanitizer: devices appear and go while the message thread
// reads the type's lists (the rescan runs on the message thread), and open, start, stop and
// close of a device and of a combiner run against their IO threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../CoreAudioInternalSupport.h"
#include "AudioIODeviceCombiner.h"
#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "MakerIds.h"
#include "SimUsb.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

TEST(CoreAudioLayerStress, DevicesComeAndGoWhileTheMessageThreadReadsTheLists) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    hal.addDevice(DeviceSpec::BuiltIn());
    {
        CoreAudioIODeviceType type;
        type.scanForDevices();
        struct Counter : AudioIODeviceType::Listener {
            void audioDeviceListChanged() override { ++changes; }
            int changes = 0;
        } counter;
        type.addListener(&counter);

        std::atomic<bool> done{false};
        std::thread plugger([&] {
            for (int i = 0; i < 40; ++i) {
                DeviceSpec spec = DeviceSpec::DopDac();
                spec.uid = "DOP-" + std::to_string(i);
                auto device = hal.addDevice(spec);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                device->unplug();
            }
            done = true;
        });
        int reads = 0;
        while (!done.load()) {
            MessageManager::getInstance()->runDispatchLoopUntil(1);
            for (const String& name : type.getDeviceNames(false))
                reads += name.isNotEmpty() ? 1 : 0;
            type.isAggregateDevice("DoP USB DAC");
            type.getDefaultDeviceIndex(false);
        }
        plugger.join();
        hal.flushNotifications();
        PumpUntil([&] { return type.getDeviceNames(false).size() == 1; }, 30000);
        EXPECT_EQ(type.getDeviceNames(false), StringArray({"Built-in Audio"}));
        EXPECT_GT(counter.changes, 0);
        EXPECT_GT(reads, 0);
        type.removeListener(&counter);
    }
    hal.reset();
    MessageManager::deleteInstance();
}

TEST(CoreAudioLayerStress, OpenStartStopAndCloseAgainstRunningIO) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    SimUsb::instance().reset();
    auto dac = hal.addDevice(DeviceSpec::Dac());
    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, dac->uid(), 1);
    auto builtIn = hal.addDevice(DeviceSpec::BuiltIn());
    auto dop = hal.addDevice(DopInterface());
    for (auto* d : {dac.get(), builtIn.get(), dop.get()})
        d->setClockMode(ClockMode::FreeRunning);
    {
        CoreAudioIODeviceType type;
        type.scanForDevices();
        std::unique_ptr<AudioIODevice> device(type.createDevice("TEVO 2ch 1bit Audio Device", ""));
        ASSERT_NE(device, nullptr);
        StreamCallback callback;
        for (int round = 0; round < 6; ++round) {
            const double rate = round % 2 ? 5644800 : 44100;
            callback.dsd = rate >= 2822400;
            ASSERT_EQ(device->open({}, Bits(3), rate, 0), "");
            device->start(&callback);
            const uint64_t cycles = callback.cycles.load();
            ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > cycles + 2; }, 60000));
            device->stop();
            device->start(&callback);
            ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > cycles + 4; }, 60000));
            device->close();
        }
        device.reset();

        std::unique_ptr<AudioIODevice> combiner(type.createDevice("DoP USB Interface", "Built-in Audio"));
        ASSERT_NE(dynamic_cast<AudioIODeviceCombiner*>(combiner.get()), nullptr);
        for (int round = 0; round < 4; ++round) {
            ASSERT_EQ(combiner->open(Bits(3), Bits(3), round % 2 ? 48000 : 44100, 256), "");
            StreamCallback other;
            combiner->start(&other);
            ASSERT_TRUE(WaitFor([&] { return other.cycles.load() > 3; }, 60000));
            combiner->stop();
            combiner->start(&other);
            combiner->close();
        }
    }
    hal.reset();
    MessageManager::deleteInstance();
}
