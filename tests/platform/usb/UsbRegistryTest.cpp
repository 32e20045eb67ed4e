/*
 * Checks the emulated IOKit registry for USB audio devices, its user-client interfaces and the
 * search for attached devices. Devices come from three places: the SimUsb simulation, a fake sysfs
 * tree, and engines registered by the sound system. The tests find services through matching, walk
 * to their relatives or open an interface on them, and then send requests or read identifiers. The
 * simulation is one shared instance, so the fixture resets it around each test. Objects taken from
 * an iterator are references to be given back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "IOKit.h"
#include "MakerIds.h"
#include "support/ScopedEnv.h"
#include "SimUsb.h"
#include "support/TestSupport.h"

using namespace platform;
using namespace platform::sim;

namespace {

// Resetting before as well as after keeps devices left over by other code in the process out of
// the test.
class UsbRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { SimUsb::instance().reset(); }
    void TearDown() override { SimUsb::instance().reset(); }
    // Must stay above sysfsRoot: members are initialized in order of declaration, and the variable
    // takes its value from this folder's path.
    testsupport::TempDir sysfs;
    ScopedEnv sysfsRoot{"TONEHAVEN_SYSFS", sysfs.path().c_str()};  // an empty tree: no real devices
};

// Empties an iterator into a vector and releases the iterator, so the handle passed in must not be
// used again. The objects in the result still hold their references, which the caller may release.
std::vector<io_object_t> All(io_iterator_t iterator) {
    std::vector<io_object_t> out;
    while (io_object_t o = IOIteratorNext(iterator))
        out.push_back(o);
    IOObjectRelease(iterator);
    return out;
}

// Lays out one device as sysfs does: a folder per device, with the vendor and product numbers as
// hexadecimal text ending in a newline.
void AddSysfsDevice(const std::string& root, const std::string& name, const std::string& vendor,
                    const std::string& product) {
    const std::string folder = root + "/bus/usb/devices/" + name;
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder + "/idVendor", vendor + "\n");
    testsupport::writeFile(folder + "/idProduct", product + "\n");
}

}  // namespace

TEST_F(UsbRegistryTest, AudioEngineStreamsAndInterfaceHangTogether) {
    // The string comes back below as the engine's unique ID, and the final 2 as the number of its
    // USB interface.
    SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, "TEVO-PXCONV7-0001", 2);
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices("IOAudioEngine", &it), KERN_SUCCESS);
    auto engines = All(it);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*IORegistryEntryGetProperty(engines[0], "IOAudioEngineGlobalUniqueID")),
              "TEVO-PXCONV7-0001");

    // Going down from the engine gives its streams. Their order matters to the checks below, which
    // expect direction 0 first and 1 second.
    ASSERT_EQ(IORegistryEntryGetChildIterator(engines[0], kIOServicePlane, &it), KERN_SUCCESS);
    auto streams = All(it);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(IOObjectConformsTo(streams[0], "IOAudioStream"));
    EXPECT_EQ(std::get<int64_t>(*IORegistryEntryGetProperty(streams[0], "IOAudioStreamDirection")), 0);
    EXPECT_EQ(std::get<int64_t>(*IORegistryEntryGetProperty(streams[1], "IOAudioStreamDirection")), 1);

    // Going up from a stream may give parents of several classes, so the USB interface is picked
    // by class and not by position.
    ASSERT_EQ(IORegistryEntryGetParentIterator(streams[0], kIOServicePlane, &it), KERN_SUCCESS);
    io_object_t usbInterface = IO_OBJECT_NULL;
    for (io_object_t p : All(it))
        if (IOObjectConformsTo(p, "IOUSBInterface"))
            usbInterface = p;
    ASSERT_NE(usbInterface, IO_OBJECT_NULL);
    EXPECT_EQ(std::get<int64_t>(*IORegistryEntryGetProperty(usbInterface, "bInterfaceNumber")), 2);
    // A missing key gives an empty optional; the other lookups dereference theirs directly because
    // the key is expected to exist.
    EXPECT_FALSE(IORegistryEntryGetProperty(usbInterface, "no such key"));

    std::unique_ptr<IOUSBInterfaceInterface> interface;
    // The same interface number must be reported by the registry property and by the object opened
    // on the service.
    ASSERT_EQ(IOCreateUSBInterfaceInterface(usbInterface, &interface), kIOReturnSuccess);
    UInt8 number = 0;
    EXPECT_EQ(interface->GetInterfaceNumber(&number), kIOReturnSuccess);
    EXPECT_EQ(number, 2);
    for (io_object_t o : engines)
        EXPECT_EQ(IOObjectRelease(o), KERN_SUCCESS);
    // The loop above gave back the one reference held, so the handle is stale and a second release
    // is refused.
    EXPECT_EQ(IOObjectRelease(engines[0]), kIOReturnBadArgument);  // released already
}

TEST_F(UsbRegistryTest, VendorRequestsAreRecordedSwitchNativeDsdAndFailOnRequest) {
    auto dac = SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, "DAC", 1);
    io_iterator_t it = IO_OBJECT_NULL;
    IOServiceGetMatchingServices("IOUSBInterface", &it);
    auto interfaces = All(it);
    ASSERT_EQ(interfaces.size(), 1u);
    std::unique_ptr<IOUSBInterfaceInterface> interface;
    ASSERT_EQ(IOCreateUSBInterfaceInterface(interfaces[0], &interface), kIOReturnSuccess);

    // By the USB standard 0x41 is a vendor request from the host to an interface. The third value,
    // wValue, is the switch (1 on, 0 off), and the fourth, wIndex, names the interface, here 1 as
    // the device was added.
    IOUSBDevRequest on{0x41, 0, 1, 1, 0, nullptr, 0};
    EXPECT_EQ(interface->ControlRequest(0, &on), kIOReturnSuccess);
    EXPECT_TRUE(dac->nativeDsd());
    // The value 0 would switch the mode off, but index 3 is not this device's interface, so the
    // request is refused and the mode stays on.
    IOUSBDevRequest wrongIndex{0x41, 0, 0, 3, 0, nullptr, 0};
    EXPECT_EQ(interface->ControlRequest(0, &wrongIndex), kIOReturnUnsupported);
    EXPECT_TRUE(dac->nativeDsd());
    // Arms a single failure: the first request to switch off gets no response and changes nothing,
    // and the same request sent again succeeds.
    dac->failRequests(1);
    IOUSBDevRequest off{0x41, 0, 0, 1, 0, nullptr, 0};
    EXPECT_EQ(interface->ControlRequest(0, &off), kIOReturnNotResponding);
    EXPECT_TRUE(dac->nativeDsd());
    EXPECT_EQ(interface->ControlRequest(0, &off), kIOReturnSuccess);
    EXPECT_FALSE(dac->nativeDsd());
    EXPECT_EQ(interface->ControlRequest(1, &off), kIOReturnBadArgument);  // only the default pipe
    const auto requests = dac->requests();
    // The four are on, the wrong index, the failed off and the successful off. Refused and failed
    // requests are recorded too, but the one sent to pipe 1 is not. Index 3 is thus the off that
    // worked.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].wValue, 1);
    EXPECT_EQ(requests[3].wValue, 0);

    // A device that went away answers no more.
    SimUsb::instance().removeDevice(dac);
    // The interface object outlives both the removal and the test's own pointer, and must still
    // answer with an error.
    dac.reset();
    EXPECT_EQ(interface->ControlRequest(0, &on), kIOReturnNoDevice);
}

TEST_F(UsbRegistryTest, PresenceFromSimulatedDevicesAndTheSysfsTree) {
    // Nothing is simulated and the sysfs tree is empty, so no device can be found yet.
    EXPECT_FALSE(UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI));
    AddSysfsDevice(sysfs.path(), "1-2", "1209", "7002");
    AddSysfsDevice(sysfs.path(), "1-3", "1209", "7fff");       // the maker's, another product
    AddSysfsDevice(sysfs.path(), "usb1", "1d6b", "0002");      // a root hub
    AddSysfsDevice(sysfs.path(), "1-4", "zz", "7001");         // unreadable: skipped
    EXPECT_TRUE(UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdIloI));
    // The maker's vendor number alone is not enough; the product has to match as well.
    EXPECT_FALSE(UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7));

    // This device exists only in the simulation, which shows that presence is looked up there as
    // well as in sysfs.
    auto dac = SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, "");
    EXPECT_TRUE(UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7));

    // Walking the USB devices through their user-client objects; one whose object cannot be
    // made is skipped.
    dac->failPlugIn(true);
    io_iterator_t it = IO_OBJECT_NULL;
    // The iterator comes filled with the devices already present, so it can be walked at once
    // without waiting for a notification.
    ASSERT_EQ(IOServiceAddMatchingNotification(kIOFirstMatchNotification, "IOUSBDevice", &it), KERN_SUCCESS);
    std::vector<std::pair<UInt16, UInt16>> seen;
    for (io_object_t service : All(it)) {
        std::unique_ptr<IOUSBDeviceInterface> device;
        if (IOCreateUSBDeviceInterface(service, &device) == kIOReturnSuccess) {
            UInt16 v = 0, p = 0;
            device->GetDeviceVendor(&v);
            device->GetDeviceProduct(&p);
            seen.push_back({v, p});
        }
        // Released whether or not the interface could be made, since the iterator handed out a
        // reference in both cases.
        IOObjectRelease(service);
    }
    // The three readable sysfs devices are left. 1-4 has no valid vendor number, and the simulated
    // device is missing because its interface cannot be made.
    EXPECT_EQ(seen, (std::vector<std::pair<UInt16, UInt16>>{{0x1209, 0x7002}, {0x1209, 0x7fff}, {0x1d6b, 0x0002}}));
}

// A machine's USB audio device, registered by the sound system: the same tree as the
// simulation's, with requests going through libusb. The maker's device is not attached here,
// so the vendor request fails clearly and no native mode is recorded.
TEST_F(UsbRegistryTest, MachineDevicesSendTheirRequestsThroughLibusb) {
    // The token is the only handle for removing this engine again, so it is kept until the end of
    // the test.
    const UInt32 token = RegisterUsbAudioEngine(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, 1, "alsa:X:0");
    io_iterator_t it = IO_OBJECT_NULL;
    ASSERT_EQ(IOServiceGetMatchingServices("IOAudioEngine", &it), KERN_SUCCESS);
    auto engines = All(it);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*IORegistryEntryGetProperty(engines[0], "IOAudioEngineGlobalUniqueID")), "alsa:X:0");
    ASSERT_EQ(IORegistryEntryGetParentIterator(engines[0], kIOServicePlane, &it), KERN_SUCCESS);
    auto parents = All(it);
    ASSERT_EQ(parents.size(), 1u);
    std::unique_ptr<IOUSBInterfaceInterface> interface;
    ASSERT_EQ(IOCreateUSBInterfaceInterface(parents[0], &interface), kIOReturnSuccess);
    UInt8 number = 0;
    ASSERT_EQ(interface->GetInterfaceNumber(&number), kIOReturnSuccess);
    EXPECT_EQ(number, 1);

    IOUSBDevRequest request;
    request.bmRequestType = 0x41;
    request.wValue = 1;
    // The index is the interface number just read back, so the request is addressed to the
    // interface the engine was registered with.
    request.wIndex = number;
    const bool attached = UsbDevicePresent(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7);
    if (!attached) {
        EXPECT_EQ(interface->ControlRequest(0, &request), kIOReturnNoDevice);
        std::string error;
        // The direct call must fail in the same way as the one through the interface, and also
        // fill in a message for the caller.
        EXPECT_EQ(UsbControlRequest(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, request, &error),
                  kIOReturnNoDevice);
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(UsbNativeDsdRequested(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7));
    }
    // Requests with data are refused before any device is looked for.
    UInt8 data[2] = {0, 0};
    request.wLength = 2;
    request.pData = data;
    EXPECT_EQ(UsbControlRequest(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdPxConv7, request), kIOReturnBadArgument);

    for (io_object_t o : engines)
        IOObjectRelease(o);
    for (io_object_t o : parents)
        IOObjectRelease(o);
    // Afterwards matching must find no engine, which also keeps this one from turning up in later
    // tests.
    UnregisterUsbAudioEngine(token);
    ASSERT_EQ(IOServiceGetMatchingServices("IOAudioEngine", &it), KERN_SUCCESS);
    EXPECT_TRUE(All(it).empty());
}
