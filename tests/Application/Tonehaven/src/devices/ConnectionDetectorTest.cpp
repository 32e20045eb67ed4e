// The USB connection detector: which devices count (simulated registry and a sysfs tree),
// the poll and notify timers, and one notification per listener 2000 ms after the poll that
// found the device.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "THAudioDeviceConnectionDetector.h"
#include "platform/usb/SimUsb.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "util/MakerIds.h"

using platform::sim::SimUsb;

namespace {

class CountingListener : public CTHAudioDeviceConnectionDetectorListener {
public:
    void OnDeviceConnected() override {
        ++calls;
        when = std::chrono::steady_clock::now();
    }
    int calls = 0;
    std::chrono::steady_clock::time_point when;
};

class ConnectionDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        SimUsb::instance().reset();
    }
    void TearDown() override { SimUsb::instance().reset(); }

    // A sysfs USB device entry; hex texts as the kernel writes them.
    void sysfsDevice(const std::string& name, const std::string& vendor, const std::string& product) {
        const std::string dir = m_sysfs.path() + "/bus/usb/devices/" + name;
        std::filesystem::create_directories(dir);
        testsupport::writeFile(dir + "/idVendor", vendor + "\n");
        testsupport::writeFile(dir + "/idProduct", product + "\n");
    }

    testsupport::TempDir m_sysfs;
    ScopedEnv m_env{"TONEHAVEN_SYSFS", m_sysfs.path().c_str()};  // not the machine's own bus
};

}  // namespace

TEST_F(ConnectionDetectorTest, OnlyTheMakersAudioDevicesCount) {
    struct Case {
        uint16_t vendor, product;
        bool counts;
    };
    const Case cases[] = {
        {MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, true},
        {MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI, true},
        {MakerIds::kUsbVendorId, MakerIds::kUsbProductIdThDac, true},
        {MakerIds::kUsbVendorId, 0x7004, false},
        {MakerIds::kUsbVendorId, 0x0001, false},
        {0x1234, MakerIds::kUsbProductIdPxConv7, false},
    };
    EXPECT_FALSE(CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        SimUsb::instance().reset();
        SimUsb::instance().addDevice(0x046D, 0xC52B, "");  // someone else's device first
        SimUsb::instance().addDevice(c.vendor, c.product, "");
        EXPECT_EQ(CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice(), c.counts);
    }
}

TEST_F(ConnectionDetectorTest, AnEntryThatCannotBeReadIsSkipped) {
    auto broken = SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, "");
    broken->failPlugIn(true);
    EXPECT_FALSE(CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice());

    // sysfs: an entry whose ids are not numbers, one without ids, then the maker's device.
    sysfsDevice("1-1", "zz", "7001");
    std::filesystem::create_directories(m_sysfs.path() + "/bus/usb/devices/1-2");
    EXPECT_FALSE(CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice());
    sysfsDevice("1-3", "1209", "7002");
    EXPECT_TRUE(CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice());
    bool flag = true;
    platform::io_iterator_t none = platform::IO_OBJECT_NULL;
    RawDeviceAdded(&flag, none);  // an empty walk clears the flag
    EXPECT_FALSE(flag);
}

TEST_F(ConnectionDetectorTest, ThePollRepeatsUntilADeviceIsFoundThenNotifiesOnce) {
    CTHAudioDeviceConnectionDetector detector;
    CountingListener a, b;
    detector.AddListener(&a);
    detector.AddListener(&b);

    detector.timerCallback(CTHAudioDeviceConnectionDetector::kPollTimer);
    EXPECT_TRUE(detector.isTimerRunning(0));
    EXPECT_EQ(detector.getTimerInterval(0), 500);
    EXPECT_FALSE(detector.isTimerRunning(1));

    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, "");
    detector.timerCallback(CTHAudioDeviceConnectionDetector::kPollTimer);
    EXPECT_FALSE(detector.isTimerRunning(0));
    EXPECT_TRUE(detector.isTimerRunning(1));
    EXPECT_EQ(detector.getTimerInterval(1), 2000);
    EXPECT_EQ(a.calls + b.calls, 0);

    detector.timerCallback(CTHAudioDeviceConnectionDetector::kNotifyTimer);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    for (int id : {0, 1, 2})
        EXPECT_FALSE(detector.isTimerRunning(id));  // rests until the poll is started anew
}

TEST_F(ConnectionDetectorTest, OnTheMessageLoopTheListenersHearOnce2000msAfterTheFindingPoll) {
    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI, "");
    CTHAudioDeviceConnectionDetector* detector = CTJESingleton<CTHAudioDeviceConnectionDetector>::CreateInstance();
    CountingListener a, b;
    detector->AddListener(&a);
    detector->AddListener(&b);
    const auto start = std::chrono::steady_clock::now();
    detector->startTimer(CTHAudioDeviceConnectionDetector::kPollTimer, 100);  // the poll finds it at 100 ms
    EXPECT_TRUE(testsupport::pumpUntil([&] { return a.calls > 0 && b.calls > 0; }, 5000));
    testsupport::pumpMessages(300);
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(a.when - start).count();
    EXPECT_GE(waited, 2100 - 20);
    EXPECT_LT(waited, 3500);
    CTJESingleton<CTHAudioDeviceConnectionDetector>::ReleaseInstance();
    EXPECT_EQ(CTJESingleton<CTHAudioDeviceConnectionDetector>::GetInstance(), nullptr);
}
