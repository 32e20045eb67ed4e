// The plug-in's link to the Ilo I's kernel audio engines, over simulated engines: discovery,
// the open and close sequences, notifications, the registry wrapper, and failing engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakePlugInHost.h"
#include "ItfAudioPlugIn_Device.h"
#include "ItfAudioPlugIn_Driver.h"
#include "ItfAudioPlugIn_Interface.h"
#include "ItfAudioPlugIn_ObjectReleaser.h"
#include "SimAudioEngine.h"

using namespace platform;
using platform::sim::SimAudioEngine;

namespace {

// Waits (30 s at most) until the condition holds.
template <class Condition>
bool WaitFor(Condition condition) {
    // The steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the deadline, so one that already holds succeeds at once, and a timeout
    // returns false for the caller to assert on instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Describes a simulated engine with five memory regions, the first of 8 bytes and the others of
// 4096. The unique ID also ends the description, so "A" becomes "Ilo I A".
SimAudioEngine::Options Engine(const std::string& uid) {
    SimAudioEngine::Options options;
    options.uniqueID = uid;
    options.description = "Ilo I " + uid;
    options.regionSizes = {8, 4096, 4096, 4096, 4096};
    return options;
}

// Creates the plug-in through its factory but does not activate it, so each test can publish
// engines or script faults before calling Initialize.
class EngineLink : public ::testing::Test {
protected:
    void SetUp() override {
        // Both Core Foundation objects come from Create functions, so the fixture owns them and
        // releases them once the factory has used the type.
        CFStringRef text = CFStringCreateWithUtf8("443ABAB8-E7B3-491A-B985-BEB9187030DB");
        CFUUIDRef type = CFUUIDCreateFromString(nullptr, text);
        m_driverRef = static_cast<AudioServerPlugInDriverRef>(ItfAudioPlugIn_Create(nullptr, type));
        CFRelease(type);
        CFRelease(text);
        ASSERT_NE(m_driverRef, nullptr);
        m_plugIn = ItfAudioPlugIn_Driver::GetInstance();
    }
    // A test may already have deactivated the plug-in, so Deactivate must accept a second call.
    // The empty block on the global serial queue then waits for object destruction queued there,
    // which keeps it from running on after the fixture.
    void TearDown() override {
        ItfAudioPlugIn_Device::SetNotificationObserver(nullptr);
        m_plugIn->Deactivate();
        GlobalSerialQueue().sync([] {});
    }
    // Goes through the driver's function table, as an audio host does, instead of calling the C++
    // object directly.
    OSStatus Initialize() { return (*m_driverRef)->Initialize(m_driverRef, m_host.host()); }
    // Runs a block on the dispatch queue and returns the thread that executed it, to be compared
    // with the thread that opened an engine.
    std::thread::id QueueThread() {
        std::thread::id id;
        m_plugIn->DispatchQueue().sync([&] { id = std::this_thread::get_id(); });
        return id;
    }

    AudioServerPlugInDriverRef m_driverRef = nullptr;
    ItfAudioPlugIn_Driver* m_plugIn = nullptr;
    FakePlugInHost m_host;
};

}  // namespace

// ctest runs each test in a process of its own, so the first device ID is 32.
TEST_F(EngineLink, DiscoveryAttachesPresentAndPublishedEnginesAndRemovesTerminatedOnes) {
    auto first = SimAudioEngine::Publish(Engine("A"));
    // This engine differs from a normal one only in ID and class name, so the class alone must
    // keep it from being attached.
    auto other = SimAudioEngine::Publish([] {
        auto o = Engine("O");
        o.className = "org_tonehaven_other_UsbAudioEngine";
        return o;
    }());
    ASSERT_EQ(Initialize(), 0);
    // Present at activation: attached before Initialize returned.
    EXPECT_EQ(m_plugIn->DeviceIDs(), std::vector<AudioObjectID>{32});
    EXPECT_TRUE(first->IsOpen());
    EXPECT_FALSE(other->IsOpen());

    auto second = SimAudioEngine::Publish(Engine("B"));
    // This engine appears after activation, so it is attached asynchronously. The ID can show up
    // in the list before the attach is complete, hence the empty block that follows.
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().size() == 2; }));
    m_plugIn->DispatchQueue().sync([] {});  // its attach has finished
    EXPECT_EQ(m_plugIn->DeviceIDs(), (std::vector<AudioObjectID>{32, 33}));
    EXPECT_EQ(second->OpenThread(), QueueThread());  // attached from the dispatch queue

    // The handler skips a service of another class even when one reaches it.
    m_plugIn->DispatchQueue().sync([&] {
        io_iterator_t all = 0;
        ASSERT_EQ(IOServiceGetMatchingServices("IOAudioEngine", &all), KERN_SUCCESS);
        io_iterator_t only = 0;
        ASSERT_EQ(IOServiceGetMatchingServices("org_tonehaven_other_UsbAudioEngine", &only), KERN_SUCCESS);
        // The context argument is object ID 1, the plug-in itself, cast to a pointer. It is a
        // number to look up and not an address, which is why the unknown ID 99 below ends in a
        // logged status and not in a crash.
        ItfAudioPlugIn_Driver::IOServiceMatchingHandler(reinterpret_cast<void*>(uintptr_t(1)), only);
        IOObjectRelease(only);
        IOObjectRelease(all);
        // A termination for a unique ID no device has: ignored.
        io_iterator_t services = 0;
        IOServiceGetMatchingServices("org_tonehaven_other_UsbAudioEngine", &services);
        // The iterator hands over a reference to the service, which is released after the last
        // handler call that uses it.
        io_service_t service = IOIteratorNext(services);
        ItfAudioPlugIn_Driver::IOServiceInterestHandler(reinterpret_cast<void*>(uintptr_t(1)), service,
                                                        kIOMessageServiceIsTerminated, nullptr);
        // A handle that names no service must change nothing either. The device count checked
        // after this block is still 2.
        ItfAudioPlugIn_Driver::IOServiceInterestHandler(reinterpret_cast<void*>(uintptr_t(1)), 0xFFFFFFFFu,
                                                        kIOMessageServiceIsTerminated, nullptr);
        // A reference to no plug-in object: the failure is swallowed with one line.
        ::testing::internal::CaptureStderr();
        ItfAudioPlugIn_Driver::IOServiceInterestHandler(reinterpret_cast<void*>(uintptr_t(99)), service,
                                                        kIOMessageServiceIsTerminated, nullptr);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find("engine termination: status nope ignored"), std::string::npos) << logged;
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
        IOObjectRelease(service);
        IOObjectRelease(services);
    });
    EXPECT_FALSE(other->IsOpen());
    EXPECT_EQ(m_plugIn->DeviceIDs().size(), 2u);

    // The open sequence, in its order.
    EXPECT_EQ(first->Log(), (std::vector<std::string>{"open 1000", "map 0 0x1001", "port 0 0"}));
    {
        // The lookup adds a reference and the releaser drops it at the closing brace. The scope
        // must end before the engine terminates, or the test itself would keep device 32 alive and
        // its link would not close as expected.
        ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(32));
        auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object.Get());
        ASSERT_NE(device, nullptr);
        // A default-constructed thread ID stands for no thread, so this shows that the device's
        // run loop thread has been started.
        EXPECT_NE(device->RunLoopThreadID(), std::thread::id());
        EXPECT_EQ(device->GetUniqueID(), "A");
        EXPECT_EQ(device->GetDescription(), "Ilo I A");
        ASSERT_NE(device->Positions(), nullptr);
        first->StartKernelThread(200);
        // The simulated kernel thread writes this position while the test polls it. The acquire
        // load makes the access atomic, and any nonzero value proves that the mapped memory is
        // shared with the engine.
        ASSERT_TRUE(WaitFor([&] { return __atomic_load_n(&device->Positions()->renderHostWritten, __ATOMIC_ACQUIRE) != 0; }));
        first->StopKernelThread();
        EXPECT_TRUE(device->IsActive());
    }

    // Termination: removed, its link closed in order, its ID never given again.
    first->ClearLog();
    first->Terminate();
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs() == std::vector<AudioObjectID>{33}; }));
    m_plugIn->DispatchQueue().sync([] {});  // the interest handler has finished
    // The engine is gone, so clearing the port fails with 0xE00002C0, which is kIOReturnNoDevice.
    // The close sequence must carry on regardless, or the mapping and the connection would leak.
    EXPECT_EQ(first->Log(), (std::vector<std::string>{"port 0 0 cleared -> 0xE00002C0", "unmap 0", "close"}));
    EXPECT_EQ(first->LiveMappings(), 0);
    EXPECT_FALSE(first->IsOpen());
    EXPECT_EQ(ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(32), nullptr);
    auto third = SimAudioEngine::Publish(Engine("C"));
    ASSERT_TRUE(WaitFor([&] { return m_plugIn->DeviceIDs().size() == 2; }));
    m_plugIn->DispatchQueue().sync([] {});  // its attach has finished
    // The third engine gets 34 although 32 is free again, so a host holding the old ID cannot
    // reach a different device by mistake.
    EXPECT_EQ(m_plugIn->DeviceIDs(), (std::vector<AudioObjectID>{33, 34}));

    // Deactivation closes every link.
    m_plugIn->Deactivate();
    EXPECT_TRUE(m_plugIn->DeviceIDs().empty());
    EXPECT_FALSE(second->IsOpen());
    EXPECT_FALSE(third->IsOpen());
    EXPECT_EQ(second->LiveMappings() + third->LiveMappings(), 0);
    EXPECT_EQ(second->Log().back(), "close");
}

TEST_F(EngineLink, NotificationsOneToSixReachTheHandlerOnTheRunLoopThread) {
    auto engine = SimAudioEngine::Publish(Engine("N"));
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<UInt32> types;
    std::vector<std::thread::id> threads;
    std::vector<UInt32> formats;
    // The observer runs on the device's run loop thread, so it copies what it needs under the
    // mutex and wakes the test thread.
    ItfAudioPlugIn_Device::SetNotificationObserver([&](ItfAudioPlugIn_Device&, const ItfUsbNotification& n) {
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(n.type);
        threads.push_back(std::this_thread::get_id());
        formats.push_back(n.sampleRate);
        wake.notify_all();
    });
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(m_plugIn->DeviceIDs().size(), 1u);
    // Each array gives bits, channels, sample rate and a trailing zero. The four bad ones change a
    // single field each, so a rejection can be traced to that field.
    const UInt32 good[4] = {32, 2, 44100, 0};
    const UInt32 noChannels[4] = {32, 0, 44100, 0};
    const UInt32 nineChannels[4] = {32, 9, 44100, 0};
    const UInt32 oddBits[4] = {20, 2, 44100, 0};
    const UInt32 noRate[4] = {32, 2, 0, 0};
    // Ignored: types 0 and 7 up, short messages, impossible formats.
    EXPECT_TRUE(engine->SendNotification(0, good));
    EXPECT_TRUE(engine->SendNotification(7, good));
    EXPECT_TRUE(engine->SendNotification(0xFFFFFFFFu, good));
    // At 55 bytes the message is too short to be a notification and must be dropped, although it
    // is not all zero. SendNotification still returns true, so its result says nothing about
    // whether the plug-in accepted the message.
    UInt8 shortMessage[55] = {};
    shortMessage[32] = 1;
    EXPECT_TRUE(engine->SendNotification(shortMessage, sizeof shortMessage));
    // Type 3 is itself valid, as the loop below shows, so only the format can cause these to be
    // ignored.
    for (const UInt32* bad : {noChannels, nineChannels, oddBits, noRate})
        EXPECT_TRUE(engine->SendNotification(3, bad));
    // Then every kind, in order.
    for (UInt32 type = 1; type <= 6; ++type)
        EXPECT_TRUE(engine->SendNotification(type, good, 7));
    // Notifications may arrive before this lock is taken. The predicate is checked before
    // sleeping, so an earlier wake-up is not lost.
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(30), [&] { return types.size() >= 6; }));
    // The exact comparison also covers the ignored messages: they were sent first, so one that
    // slipped through would appear ahead of type 1.
    EXPECT_EQ(types, (std::vector<UInt32>{1, 2, 3, 4, 5, 6}));
    ItfAudioPlugIn_ObjectReleaser<ItfAudioPlugIn_Object> object(
        ItfAudioPlugIn_ObjectMap::CopyObjectByObjectID(m_plugIn->DeviceIDs().at(0)));
    auto* device = dynamic_cast<ItfAudioPlugIn_Device*>(object.Get());
    ASSERT_NE(device, nullptr);
    // The lock is still held here, so the vectors cannot change while they are read.
    for (const auto& id : threads)
        EXPECT_EQ(id, device->RunLoopThreadID());
    EXPECT_NE(device->RunLoopThreadID(), std::this_thread::get_id());
    // Index 2 is the notification of type 3, the third one accepted.
    EXPECT_EQ(formats[2], 44100u);
}

// Each faulty engine breaks at a different step: opening, mapping, a mapping at address zero, and
// setting the notification port. The good one is published among them, so a failure must neither
// end the discovery nor leave a half-open link.
TEST_F(EngineLink, FailingEnginesStayUnattachedAndTheOthersAttach) {
    auto openFails = SimAudioEngine::Publish(Engine("F1"));
    openFails->FailOpen(kIOReturnNotPermitted);
    auto fine = SimAudioEngine::Publish(Engine("F2"));
    auto mapFails = SimAudioEngine::Publish(Engine("F3"));
    mapFails->FailMap(0, kIOReturnNoMemory);
    auto zeroMap = SimAudioEngine::Publish(Engine("F4"));
    // Here the mapping call does not report an error but yields address zero, which must count as
    // a failure too.
    zeroMap->MapAtZero(0);
    auto portFails = SimAudioEngine::Publish(Engine("F5"));
    portFails->FailNotificationPort(kIOReturnNoResources);
    ASSERT_EQ(Initialize(), 0);
    ASSERT_EQ(m_plugIn->DeviceIDs().size(), 1u);
    for (auto& failed : {openFails, mapFails, zeroMap, portFails}) {
        EXPECT_FALSE(failed->IsOpen()) << failed->options().uniqueID;
        EXPECT_EQ(failed->LiveMappings(), 0) << failed->options().uniqueID;
    }
    EXPECT_TRUE(fine->IsOpen());
    // The flags 0x1001 combine kIOMapAnywhere (0x1) with kIOMapReadOnly (0x1000), and 0xE00002BD
    // is kIOReturnNoMemory. After the failed map the port is cleared and the connection closed,
    // but there is no unmap entry because nothing was mapped.
    EXPECT_EQ(mapFails->Log(), (std::vector<std::string>{"open 1000", "map 0 0x1001 -> 0xE00002BD",
                                                          "port 0 0 cleared", "close"}));
    m_plugIn->Deactivate();

    // No notification port: the activation fails with 'what', and the object stays usable.
    SimAudioEngine::FailNotificationPortCreate();
    EXPECT_EQ(Initialize(), kAudioHardwareUnspecifiedError);
    EXPECT_TRUE(m_plugIn->DeviceIDs().empty());
    // The scripted port failure applies to one creation only, so the same object can now be
    // activated. A failed activation must therefore leave no state behind that blocks a retry.
    EXPECT_EQ(Initialize(), 0);
    EXPECT_EQ(m_plugIn->DeviceIDs().size(), 5u);  // the scripted faults were used up
}

// Uses the registry wrapper directly, without a plug-in: first property reads and walks that need
// no connection, then calls before opening, while open, after termination and after closing.
TEST(EngineWrapper, TypedReadsWalksAndCallsOnClosedConnections) {
    auto options = Engine("W");
    options.properties = {{"Number", int64_t(5)}, {"Zero", int64_t(0)}, {"Negative", int64_t(-3)}, {"Text", std::string("abc")}};
    options.booleans = {{"Flag", true}, {"Off", false}};
    auto engine = SimAudioEngine::Publish(options);
    io_object_t service = ItfAudioPlugIn_IOKitObject::CopyMatchingObjectWithPropertyValue(
        SimAudioEngine::kClassName, "IOAudioEngineGlobalUniqueID", "W");
    ASSERT_NE(service, 0u);
    EXPECT_EQ(ItfAudioPlugIn_IOKitObject::CopyMatchingObjectWithPropertyValue(SimAudioEngine::kClassName,
                                                                             "IOAudioEngineGlobalUniqueID", "none"),
              0u);
    ItfAudioPlugIn_IOKitObject object(service);
    EXPECT_TRUE(object.ConformsTo("IOAudioEngine"));
    EXPECT_TRUE(ItfAudioPlugIn_IOKitObject::TestForLiveness(service));

    bool flag = false;
    // The value is examined only if the read succeeded. Numbers convert to booleans, so 5 reads as
    // true and 0 as false, while text and missing keys fail.
    EXPECT_TRUE(object.CopyProperty_bool("Flag", flag) && flag);
    EXPECT_TRUE(object.CopyProperty_bool("Off", flag) && !flag);
    EXPECT_TRUE(object.CopyProperty_bool("Number", flag) && flag);
    EXPECT_TRUE(object.CopyProperty_bool("Zero", flag) && !flag);
    EXPECT_FALSE(object.CopyProperty_bool("Text", flag));
    EXPECT_FALSE(object.CopyProperty_bool("Missing", flag));
    SInt32 s = 0;
    UInt32 u = 0;
    EXPECT_TRUE(object.CopyProperty_SInt32("Negative", s) && s == -3);
    EXPECT_TRUE(object.CopyProperty_UInt32("Number", u) && u == 5u);
    EXPECT_FALSE(object.CopyProperty_SInt32("Text", s));
    // The conversion works in one direction only: a number can be read as a boolean, but a boolean
    // is refused as an integer.
    EXPECT_FALSE(object.CopyProperty_UInt32("Flag", u));
    CFStringRef text = nullptr;
    EXPECT_FALSE(object.CopyProperty_CFString("Number", text));
    // A successful read gives the caller a reference to the string, which the test releases after
    // comparing it.
    ASSERT_TRUE(object.CopyProperty_CFString("Text", text));
    EXPECT_EQ(CFStringGetUtf8(text), "abc");
    CFRelease(text);

    // Both property values must match on the same child. Direction 2 with the same starting
    // channel, tried below, finds nothing and returns 0.
    io_object_t stream = ItfAudioPlugIn_IOKitObject::CopyChildWithIntegerPropertyValues(
        service, "IOAudioStreamDirection", 1, "IOAudioStreamStartingChannel", 1);
    ASSERT_NE(stream, 0u);
    SInt32 direction = -1;
    EXPECT_TRUE(ItfAudioPlugIn_IOKitObject::CopyProperty_SInt32(stream, "IOAudioStreamDirection", direction));
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(ItfAudioPlugIn_IOKitObject::CopyChildWithIntegerPropertyValues(service, "IOAudioStreamDirection", 2,
                                                                            "IOAudioStreamStartingChannel", 1),
              0u);
    // The search climbs from the stream towards the root of the service plane and returns a
    // reference that the test must release.
    io_object_t usb = ItfAudioPlugIn_IOKitObject::CopyParentByClassName(stream, "IOUSBDevice", kIOServicePlane);
    ASSERT_NE(usb, 0u);
    EXPECT_TRUE(IOObjectConformsTo(usb, "IOUSBDevice"));
    // Streams lie below the engine, so a search that only climbs cannot find one.
    EXPECT_EQ(ItfAudioPlugIn_IOKitObject::CopyParentByClassName(service, "IOAudioStream", kIOServicePlane), 0u);
    IOObjectRelease(usb);
    IOObjectRelease(stream);

    // Closed: the calls reach nothing.
    UInt32 size = 0;
    // Without a connection, mapping returns null and the method and trap calls return an error
    // code. None of them throws, so callers must check the results.
    EXPECT_EQ(object.MapMemory(0, kIOMapAnywhere, size), nullptr);
    EXPECT_EQ(object.CallMethod(2, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(object.CallTrap(0), kAudioHardwareNotRunningError);
    object.OpenConnection(kItfUsbUserClientType);
    ASSERT_TRUE(object.IsConnectionOpen());
    const UInt64 offset = 1;
    const UInt32 block[5] = {32, 2, 88200, 1, 0};
    // The log below records this call as one scalar with value 1 and a structure of 20 bytes, five
    // fields of 4 bytes each.
    EXPECT_EQ(object.CallMethod(0, &offset, 1, block, sizeof block, nullptr, nullptr, nullptr, nullptr), KERN_SUCCESS);
    engine->MapAtZero(1);
    // On an open connection a mapping at zero throws instead of returning null. The fault is used
    // up by this attempt, so the same request succeeds on the next line.
    EXPECT_THROW(object.MapMemory(1, kIOMapAnywhere, size), CAException);
    void* ring = object.MapMemory(1, kIOMapAnywhere, size);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(engine->LiveMappings(), 1);
    // The region is unmapped while the connection is still open, which is why the unmap entry
    // precedes the close in the log.
    object.ReleaseMemory(ring, 1);
    // From here the wrapper refuses calls although its connection has not been closed yet.
    // CloseConnection must still close it, as the last log entry shows.
    object.ServiceWasTerminated();
    EXPECT_EQ(object.CallMethod(2, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
              kAudioHardwareNotRunningError);
    EXPECT_EQ(object.MapMemory(1, kIOMapAnywhere, size), nullptr);
    object.CloseConnection();
    // The refused calls leave no entries, which proves that they never reached the engine. The
    // mapping at zero has no matching unmap, and the count of live mappings still ends at 0.
    EXPECT_EQ(engine->Log(), (std::vector<std::string>{"open 1000", "method 0 [1] 20 32,2,88200,1,0", "map 1 0x1 at 0",
                                                        "map 1 0x1", "unmap 1", "close"}));
    EXPECT_EQ(engine->LiveMappings(), 0);
}
