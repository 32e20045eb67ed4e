#pragma once
// Simulated USB audio devices in the registry: each is an "IOUSBDevice" (idVendor,
// idProduct) with one "IOUSBInterface" child (bInterfaceNumber) that carries an
// "IOAudioEngine" (IOAudioEngineGlobalUniqueID = the audio device's UID) with an output and
// an input "IOAudioStream" (IOAudioStreamDirection 0 and 1). Control requests are recorded;
// the maker's vendor request (0x41, 0, mode, interface, length 0) switches native DSD.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IOKit.h"

namespace platform::sim {

struct UsbRequest {
    UInt8 bmRequestType;
    UInt8 bRequest;
    UInt16 wValue;
    UInt16 wIndex;
    UInt16 wLength;
};

class SimUsbDevice {
public:
    UInt16 vendor() const { return m_vendor; }
    UInt16 product() const { return m_product; }
    UInt8 interfaceNumber() const { return m_interface; }
    std::vector<UsbRequest> requests() const;
    bool nativeDsd() const;
    // The next `times` control requests fail with the status (and change nothing).
    void failRequests(UInt32 times, IOReturn status = kIOReturnNotResponding);
    // Creating the device's and interface's user-client objects fails.
    void failPlugIn(bool fail);
    bool plugInFails() const;
    // Reading the interface number fails.
    void failInterfaceNumber(bool fail);

private:
    friend class SimUsb;
    friend class SimUsbInterface;
    IOReturn request(const IOUSBDevRequest& r);

    mutable std::mutex m_mutex;
    UInt16 m_vendor = 0, m_product = 0;
    UInt8 m_interface = 0;
    std::vector<UsbRequest> m_requests;
    bool m_nativeDsd = false;
    UInt32 m_failures = 0;
    IOReturn m_failure = kIOReturnSuccess;
    bool m_failPlugIn = false;
    bool m_failInterfaceNumber = false;
};

class SimUsb {
public:
    static SimUsb& instance();
    void reset();
    // engineUid "" makes a USB device without an audio engine.
    std::shared_ptr<SimUsbDevice> addDevice(UInt16 vendor, UInt16 product, const std::string& engineUid,
                                            UInt8 interfaceNumber = 1);
    void removeDevice(const std::shared_ptr<SimUsbDevice>& device);
};

}  // namespace platform::sim
