#pragma once
// The USB side of the device registry as the device code sees it: registry entries with a
// class, properties and parents and children in the service plane; iterators over matching
// services; the USB device and interface objects with their control requests. Handles are
// numbers that IOObjectRelease gives back. Entries come from the simulation (SimUsb.h) and,
// for plain USB devices, from the sysfs tree ($TONEHAVEN_SYSFS, else /sys).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "CoreAudioTypes.h"

namespace platform {

using kern_return_t = int32_t;
using IOReturn = kern_return_t;
using io_object_t = UInt32;
using io_service_t = io_object_t;
using io_iterator_t = io_object_t;
using io_registry_entry_t = io_object_t;

constexpr io_object_t IO_OBJECT_NULL = 0;
constexpr kern_return_t KERN_SUCCESS = 0;
constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnError = IOReturn(0xE00002BC);
constexpr IOReturn kIOReturnNoDevice = IOReturn(0xE00002C0);
constexpr IOReturn kIOReturnBadArgument = IOReturn(0xE00002C2);
constexpr IOReturn kIOReturnUnsupported = IOReturn(0xE00002C7);
constexpr IOReturn kIOReturnNotPermitted = IOReturn(0xE00002E2);
constexpr IOReturn kIOReturnNotResponding = IOReturn(0xE00002ED);
constexpr IOReturn kIOReturnNotFound = IOReturn(0xE00002F0);

constexpr const char* kIOServicePlane = "IOService";
constexpr const char* kIOFirstMatchNotification = "IOServiceFirstMatch";

// A property value: a number or a text.
using IORegistryValue = std::variant<int64_t, std::string>;

// The services that conform to a class ("IOUSBDevice", "IOAudioEngine", …), as they are now.
kern_return_t IOServiceGetMatchingServices(const std::string& className, io_iterator_t* iterator);
// A first-match notification: the iterator walks the services present now (a one-time scan;
// later arrivals are not reported through it).
kern_return_t IOServiceAddMatchingNotification(const std::string& notificationType, const std::string& className,
                                               io_iterator_t* iterator);
io_object_t IOIteratorNext(io_iterator_t iterator);  // IO_OBJECT_NULL at the end
kern_return_t IOObjectRelease(io_object_t object);
bool IOObjectConformsTo(io_object_t object, const std::string& className);
kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const std::string& plane,
                                              io_iterator_t* iterator);
kern_return_t IORegistryEntryGetParentIterator(io_registry_entry_t entry, const std::string& plane,
                                               io_iterator_t* iterator);
std::optional<IORegistryValue> IORegistryEntryGetProperty(io_registry_entry_t entry, const std::string& key);

// A control request on the default pipe.
struct IOUSBDevRequest {
    UInt8 bmRequestType = 0;
    UInt8 bRequest = 0;
    UInt16 wValue = 0;
    UInt16 wIndex = 0;
    UInt16 wLength = 0;
    void* pData = nullptr;
    UInt32 wLenDone = 0;
};

class IOUSBDeviceInterface {
public:
    virtual ~IOUSBDeviceInterface() = default;
    virtual IOReturn GetDeviceVendor(UInt16* vendor) = 0;
    virtual IOReturn GetDeviceProduct(UInt16* product) = 0;
};

class IOUSBInterfaceInterface {
public:
    virtual ~IOUSBInterfaceInterface() = default;
    virtual IOReturn GetInterfaceNumber(UInt8* number) = 0;
    virtual IOReturn ControlRequest(UInt8 pipeRef, IOUSBDevRequest* request) = 0;
};

// The user-client objects of a service (the plug-in made for the service, queried for the
// interface): for an "IOUSBDevice" and for an "IOUSBInterface" entry.
IOReturn IOCreateUSBDeviceInterface(io_service_t service, std::unique_ptr<IOUSBDeviceInterface>* device);
IOReturn IOCreateUSBInterfaceInterface(io_service_t service, std::unique_ptr<IOUSBInterfaceInterface>* interface);

// ---- the machine's USB audio devices -------------------------------------------------
// Registers a USB audio device that the sound system found: an "IOUSBDevice" (the ids) with an
// "IOUSBInterface" (the interface number) that carries an "IOAudioEngine" with the UID and its
// output and input "IOAudioStream", as the simulation builds them. The interface's control
// requests go to the device through libusb. Returns a token for UnregisterUsbAudioEngine.
UInt32 RegisterUsbAudioEngine(UInt16 vendor, UInt16 product, UInt8 interfaceNumber, const std::string& engineUid);
void UnregisterUsbAudioEngine(UInt32 token);

// A control request without data to the first attached device with these ids, through
// libusb. kIOReturnNoDevice when none is attached, kIOReturnNotPermitted when it may not be
// opened (the text says what to do), else the transfer's result.
IOReturn UsbControlRequest(UInt16 vendor, UInt16 product, const IOUSBDevRequest& request, std::string* error = nullptr);
// The mode that the maker's native-DSD vendor request (0x41, 0, mode, interface, no data)
// last set through UsbControlRequest on a device with these ids; false when none.
bool UsbNativeDsdRequested(UInt16 vendor, UInt16 product);

// Whether a USB device with these ids is attached: the registry's USB devices (simulated
// and sysfs) are searched.
bool UsbDevicePresent(UInt16 vendor, UInt16 product);

}  // namespace platform
