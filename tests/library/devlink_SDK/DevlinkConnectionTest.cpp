// The connections to the maker's USB driver: identities, the driver's list as services come
// and go, the open checks, the calls and the message queue.
#include <gtest/gtest.h>

#include <cstring>

#include "DevlinkSupport.h"

using namespace devlinktest;
using namespace platform;

namespace {

// A driver of the test's own over the layer's run loop, with a callback that records.
struct DriverFixture : ::testing::Test {
    DevlinkDriver driver;
    Callback callback;
    // The callback is in place before any test opens the driver, so that devices already present
    // at the open are recorded as "add" events too.
    void SetUp() override { driver.SetCallbackInterface(&callback); }
    // The 8 is the client code, which the service later sees as the argument of method 0. A failed
    // assertion here returns from this helper only; the test body goes on.
    void Open() {
        ASSERT_EQ(driver.Open(&GetDevlinkRunLoop(), &GetDevlinkRunLoop(), 8), kDevlinkSuccess);
    }
    // The callback is declared after the driver and so destroyed before it, which is why it has to
    // be unregistered here. Close() also runs when a test has closed the driver itself, so it must
    // tolerate a driver that is not open.
    void TearDown() override {
        driver.Close();
        driver.ClearCallbackInterface(&callback);
    }
    // Gives null both for no device and for several, so a test that checks the result for null has
    // also checked the count. The shared pointer keeps the device object alive after the driver
    // has dropped it from its list.
    std::shared_ptr<DevlinkDevice> Only() {
        auto devices = driver.GetDeviceList().GetDevices();
        return devices.size() == 1 ? devices[0] : nullptr;
    }
};

DevlinkDeviceID Id(uint16_t vendor, uint16_t product, const char* serial) {
    DevlinkDeviceID id;
    id.Init(vendor, product, serial);
    return id;
}

}  // namespace

// Each of the three parts alone is enough to make two identities differ. The last case shows the
// limit of the serial number: only its first 32 characters count, so a longer text with the same
// beginning is the same device.
TEST(DevlinkIdentity, EqualOnVendorProductAndSerialText) {
    const char* full = "0123456789ABCDEF0123456789ABCDEF";  // 32 characters
    struct Case {
        DevlinkDeviceID a, b;
        bool equal;
    } cases[] = {
        {Id(0x1209, 0x7003, "S1"), Id(0x1209, 0x7003, "S1"), true},
        {Id(0x1209, 0x7003, "S1"), Id(0x1209, 0x7003, "S2"), false},
        {Id(0x1209, 0x7003, "S1"), Id(0x1209, 0x7001, "S1"), false},
        {Id(0x1209, 0x7003, "S1"), Id(0x1208, 0x7003, "S1"), false},
        {Id(0x1209, 0x7003, ""), Id(0x1209, 0x7003, ""), true},
        {Id(0x1209, 0x7003, full), Id(0x1209, 0x7003, "0123456789ABCDEF0123456789ABCDEF-longer"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.serial << " / " << c.b.serial;

    const DevlinkDeviceID id = Id(1, 2, full);
    EXPECT_EQ(std::memcmp(id.serial, full, 32), 0);  // all 32 characters, no terminator
    EXPECT_TRUE(id == id);
    const DevlinkDeviceID copy(id);
    DevlinkDeviceID assigned;
    assigned = id;
    EXPECT_TRUE(copy == id);
    EXPECT_TRUE(assigned == id);
    EXPECT_EQ(std::string(DevlinkServiceClassName()), "org_tonehaven_usb_dac_DevlinkUserModeService");
}

// A message is a 4-byte type and a 512-byte body, 516 bytes together. Asked for 600 bytes,
// GetMessageBody() has 512 to copy and must fill the other 88 with zeros.
TEST(DevlinkMessage, BodyCopiesAreZeroFilledAndBounded) {
    tagDEVLINK_Message message{};
    SetMessageType(402, &message);
    SetMessageBody(87, &message);
    message.body[511] = 9;
    EXPECT_EQ(message.type, 402u);
    uint8_t out[600];
    // The pattern makes the zeros expected at 512 and 599 the work of the call and not of a buffer
    // that was zero before.
    std::memset(out, 0xAA, sizeof out);
    GetMessageBody(&message, out, sizeof out);
    EXPECT_EQ(out[0], 87);
    EXPECT_EQ(out[511], 9);
    EXPECT_EQ(out[512], 0);  // beyond the body: zero, not copied
    EXPECT_EQ(out[599], 0);
}

TEST_F(DriverFixture, ServicesPresentAndPublishedLaterAreListedByIdentity) {
    // Published before the open, so it is found while the driver opens and is listed without a
    // Flush(). The second service is announced through the run loop and needs one.
    auto first = SimDevlinkService::Publish(Dac("A"));
    Open();
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 1u);
    // The same IDs with another serial number are another device.
    auto second = SimDevlinkService::Publish(Dac("B"));
    Flush();
    ASSERT_EQ(driver.GetDeviceList().GetCount(), 2u);
    EXPECT_EQ(callback.Events(), (std::vector<std::string>{"add A", "add B"}));
    auto device = driver.LookupDevice(Id(0x1209, 0x7003, "B"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetVendorName(), "Tonehaven");
    EXPECT_EQ(device->GetProductName(), "TH-DAC");
    EXPECT_TRUE(device->IsOpen());
    EXPECT_EQ(second->ClientCode(), 8u);
    // The whole connection sequence in order: open the service, set the notification port, map the
    // queue, then method 0 with the client code and method 2 without arguments. The comparison is
    // exact, so an added or reordered call fails here.
    EXPECT_EQ(second->Log(), (std::vector<std::string>{"open 0", "port 0", "map 0 0x1", "method 0 [8]", "method 2 []"}));
}

TEST_F(DriverFixture, UnplugRemovesTheDeviceButACallerStillHoldingItIsSafe) {
    auto service = SimDevlinkService::Publish(Dac("A"));
    Open();
    // This second reference is what the test is about: after the unplug it is the one that keeps
    // the object valid.
    auto held = Only();
    ASSERT_NE(held, nullptr);
    service->Terminate();
    Flush();
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 0u);
    EXPECT_EQ(callback.Events(), (std::vector<std::string>{"add A", "remove A"}));
    EXPECT_EQ(service->Log().back(), "close");
    // The handler closed the device but could not free it under its holder.
    EXPECT_FALSE(held->IsOpen());
    EXPECT_EQ(held->SetSignalStatus(kDevlinkSignalPCM, 44100), kDevlinkNotOpen);
}

TEST_F(DriverFixture, DeviceReplugedDuringATerminationPassKeepsItsConnection) {
    auto service = SimDevlinkService::Publish(Dac("A"));
    Open();
    auto before = Only();
    {
        // Holding the run loop back makes both events pending at once. Without the gate the
        // termination could be handled before the new publication, which would be an ordinary
        // unplug and plug with "remove A" and a second "add A".
        RunLoopGate gate;  // the termination and the new publication wait behind it
        service->Terminate();
        auto again = SimDevlinkService::Publish(Dac("A"));
        gate.Release();
        Flush();
        EXPECT_EQ(again->Log(), std::vector<std::string>{});  // no second connection
    }
    // The same object as before, not merely an equal identity, so callers that hold the pointer
    // stay connected.
    EXPECT_EQ(Only(), before);
    EXPECT_TRUE(before->IsOpen());
    EXPECT_EQ(callback.Events(), (std::vector<std::string>{"add A"}));
}

TEST_F(DriverFixture, SecondOpenIsCountedAndRegistersNothingAgain) {
    auto service = SimDevlinkService::Publish(Dac("A"));
    Open();
    // Compared as a difference, so the test does not depend on where the count starts.
    const int repeated = driver.GetRepeatedOpenCount();
    Open();
    EXPECT_EQ(driver.GetRepeatedOpenCount(), repeated + 1);
    EXPECT_EQ(callback.Events(), (std::vector<std::string>{"add A", "add A"}));  // told to the new opener
    auto later = SimDevlinkService::Publish(Dac("B"));
    Flush();
    // Two devices after two opens: the second open repeated the event for A but did not list it
    // twice.
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 2u);
    EXPECT_EQ(Count(later->Log(), "open 0"), 1);  // one publication handler, one connection
    driver.Close();  // the first close of two leaves it open
    EXPECT_TRUE(driver.IsOpen());
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 2u);
    driver.Close();
    EXPECT_FALSE(driver.IsOpen());
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 0u);
    EXPECT_EQ(service->Log().back(), "close");
    auto unseen = SimDevlinkService::Publish(Dac("C"));
    Flush();
    EXPECT_EQ(driver.GetDeviceList().GetCount(), 0u);  // closed: no notification any more
}

// The first two words of the driver information decide: the first has to be 0, and 79 in the
// second is refused where 80 and 200 pass. The selector 99 matches no step and so makes nothing
// fail, while -1 and -3 stand for steps that are not method calls.
TEST(DevlinkDeviceOpen, DriverVersionAndFailuresLeaveTheConnectionClosed) {
    struct Case {
        std::array<UInt32, 6> info;
        int failSelector;
        IOReturn expected;
    } cases[] = {
        {{0, 80, 0, 0, 0, 0}, 99, kDevlinkSuccess},
        {{0, 200, 0, 0, 0, 0}, 99, kDevlinkSuccess},
        {{0, 79, 0, 0, 0, 0}, 99, kDevlinkDriverVersionRefused},
        {{1, 80, 0, 0, 0, 0}, 99, kDevlinkDriverVersionRefused},
        {{0, 80, 0, 0, 0, 0}, 0, IOReturn(0xE00002D8)},   // method 0 fails
        {{0, 80, 0, 0, 0, 0}, 2, IOReturn(0xE00002D8)},   // method 2 fails
        {{0, 80, 0, 0, 0, 0}, -1, IOReturn(0xE00002D8)},  // the user client's open fails
        {{0, 80, 0, 0, 0, 0}, -3, IOReturn(0xE00002D8)},  // mapping the queue fails
    };
    for (const Case& c : cases) {
        auto options = Dac("V");
        options.driverInfo = c.info;
        auto service = SimDevlinkService::Publish(options);
        service->FailMethod(c.failSelector, IOReturn(0xE00002D8));
        io_iterator_t iterator = IO_OBJECT_NULL;
        ASSERT_EQ(IOServiceGetMatchingServices(DevlinkServiceClassName(), &iterator), KERN_SUCCESS);
        // The iterator and the entry are separate references, each released by this test. The
        // entry is released right after Open(), so the checks that follow also show that an open
        // device does not depend on the caller's reference.
        const io_service_t entry = IOIteratorNext(iterator);
        IOObjectRelease(iterator);
        // Built without a driver and opened directly on the service entry, so the result code of
        // Open() is seen itself and not through the driver's list.
        DevlinkDevice device(nullptr, DevlinkDeviceID(), "", "");
        EXPECT_EQ(device.Open(entry, 8, &GetDevlinkRunLoop()), c.expected) << c.info[0] << " " << c.failSelector;
        IOObjectRelease(entry);
        EXPECT_EQ(device.IsOpen(), c.expected == kDevlinkSuccess);
        // The service's side is checked too: when a later step fails, for instance method 2, the
        // connection opened before it has to be closed again.
        EXPECT_EQ(service->IsOpen(), c.expected == kDevlinkSuccess);
        if (c.expected != kDevlinkSuccess) {
            tagGenericDriverInfo info;
            tagDEVLINK_StatusInfo status;
            uint8_t buffer[516] = {};
            size_t size = sizeof buffer;
            EXPECT_EQ(device.GetDriverInfo(&info), kDevlinkNotOpen);
            EXPECT_EQ(device.GetStatusInfo(&status), kDevlinkNotOpen);
            EXPECT_EQ(device.CustomCommand(buffer, buffer, sizeof buffer, &size), kDevlinkNotOpen);
            EXPECT_EQ(device.SetSignalStatus(kDevlinkSignalDSD, 2822400), kDevlinkNotOpen);
        }
    }
    // Without a service entry the result is the general error, not the version refusal or a code
    // passed on from the system.
    DevlinkDevice none(nullptr, DevlinkDeviceID(), "", "");
    EXPECT_EQ(none.Open(IO_OBJECT_NULL, 8, &GetDevlinkRunLoop()), kDevlinkError);
}

TEST_F(DriverFixture, CallsReachTheServiceAndShortRecordsFail) {
    auto service = SimDevlinkService::Publish(Dac("A"));
    Open();
    auto device = Only();
    ASSERT_NE(device, nullptr);
    service->ClearLog();
    tagDEVLINK_Message request{}, reply{};
    SetMessageType(401, &request);
    SetMessageBody(24, &request);
    // Without a size pointer no reply is asked for, which the log shows as a reply size of 0. The
    // log line holds the selector, the message type with its first body byte, and that size.
    EXPECT_EQ(device->CustomCommand(&request, &reply, sizeof request, nullptr), kDevlinkSuccess);
    // The size goes in as the capacity of the reply and comes back as the length received, 516 for
    // a full message.
    size_t size = sizeof reply;
    SetMessageType(404, &request);
    SetMessageBody(0, &request);
    EXPECT_EQ(device->CustomCommand(&request, &reply, sizeof request, &size), kDevlinkSuccess);
    EXPECT_EQ(size, 516u);
    EXPECT_EQ(service->Log(), (std::vector<std::string>{"method 29 401,24 0", "method 29 404,0 516"}));

    service->SetStatus(2, 96000);
    tagDEVLINK_StatusInfo status{};
    EXPECT_EQ(device->GetStatusInfo(&status), kDevlinkSuccess);
    EXPECT_EQ(status.statusIndex, 2);
    EXPECT_EQ(status.sampleRate, 96000u);
    // A record cut short is reported as an error, although the call to the service itself
    // succeeded.
    service->SetReplySize(6);  // shorter than either record
    tagGenericDriverInfo info;
    EXPECT_EQ(device->GetDriverInfo(&info), kDevlinkError);
    EXPECT_EQ(device->GetStatusInfo(&status), kDevlinkError);
}

TEST_F(DriverFixture, QueueDrainHandlesKnownTypesAndSkipsWhatIsNot) {
    auto service = SimDevlinkService::Publish(Dac("A"));
    Open();
    auto device = Only();
    ASSERT_NE(device, nullptr);
    Receiver receiver;
    device->SetReceiver(&receiver);

    // The false holds the notification back, so all nine entries lie in the queue when Signal() is
    // called and one drain has to get past the bad ones to the good ones.
    EXPECT_TRUE(service->EnqueueRaw({}, false));            // 0 bytes
    EXPECT_TRUE(service->EnqueueRaw({200, 0, 0}, false));   // 3 bytes: shorter than a type
    EXPECT_TRUE(service->EnqueueRaw(std::vector<uint8_t>(517, 1), false));  // longer than any message
    EXPECT_TRUE(service->Enqueue(999, {1, 2}, false));       // unknown type
    EXPECT_TRUE(service->Enqueue(200, {0x90, 0x40, 0x7F}, false));
    // The longest entry that is accepted: 4 bytes of type and 512 of body. One byte more, as in
    // the 517 above, is skipped.
    EXPECT_TRUE(service->Enqueue(200, std::vector<uint8_t>(512, 0xF7), false));  // 516 bytes
    EXPECT_TRUE(service->Enqueue(300, {}, false));
    EXPECT_TRUE(service->Enqueue(301, {}, false));
    EXPECT_TRUE(service->Enqueue(302, {}, false));
    EXPECT_TRUE(service->Signal());
    Flush();
    ASSERT_EQ(receiver.MidiCount(), 2u);
    EXPECT_EQ(receiver.midi[0], (std::vector<uint8_t>{0x90, 0x40, 0x7F}));
    EXPECT_EQ(receiver.midi[1].size(), 512u);
    EXPECT_EQ(receiver.configuration, 1);
    EXPECT_EQ(receiver.volume, 1);
    EXPECT_EQ(receiver.connections, 1);

    // An end message stops the drain: what follows waits for the next notification.
    EXPECT_TRUE(service->Enqueue(100, {}, false));
    EXPECT_TRUE(service->Enqueue(200, {0x80}, false));
    EXPECT_TRUE(service->Signal());
    Flush();
    // The entry with 0x80 is still in the queue behind the end message. The next Signal() adds
    // nothing new and yet delivers it, which brings the count to 3.
    EXPECT_EQ(receiver.MidiCount(), 2u);
    EXPECT_TRUE(service->Signal());
    Flush();
    EXPECT_EQ(receiver.MidiCount(), 3u);

    // The ring wraps many times over without losing an entry.
    for (int i = 0; i < 200; ++i) {
        // The lengths grow from 1 to 200 bytes, so entries meet the end of the ring at changing
        // offsets. Each one is drained before the next is added, so the ring cannot fill up.
        ASSERT_TRUE(service->Enqueue(200, std::vector<uint8_t>(size_t(1 + i % 300), uint8_t(i))));
        Flush();
    }
    // The 3 messages from before and the 200 of the loop.
    EXPECT_EQ(receiver.MidiCount(), 203u);
    EXPECT_EQ(receiver.midi.back(), std::vector<uint8_t>(size_t(1 + 199 % 300), uint8_t(199)));
    // The receiver is a local of this test while the device lives until TearDown(), so it has to
    // be detached before it goes out of scope.
    device->SetReceiver(nullptr);
}
