#include "THAudioDeviceConnectionDetector.h"

#include <algorithm>
#include <iterator>

#include "util/MakerIds.h"

namespace {

// The maker's USB audio devices: the DAC, the interface and the second DAC.
constexpr platform::UInt16 kAudioProductIds[] = {MakerIds::kUsbProductIdPxConv7, MakerIds::kUsbProductIdIloI,
                                                 MakerIds::kUsbProductIdThDac};

}  // namespace

CTHAudioDeviceConnectionDetector::~CTHAudioDeviceConnectionDetector() {
    stopTimer(kPollTimer);
    stopTimer(kNotifyTimer);
    stopTimer(kSpareTimer);
}

void CTHAudioDeviceConnectionDetector::timerCallback(int timerID) {
    stopTimer(kPollTimer);
    stopTimer(kNotifyTimer);
    stopTimer(kSpareTimer);
    if (timerID == kPollTimer) {
        if (hasConnectedTevoUsbAudioDevice())
            startTimer(kNotifyTimer, kNotifyDelayMs);
        else
            startTimer(kPollTimer, kPollIntervalMs);
    } else if (timerID == kNotifyTimer) {
        CallListeners([](CTHAudioDeviceConnectionDetectorListener* l) { l->OnDeviceConnected(); });
    }
}

bool CTHAudioDeviceConnectionDetector::hasConnectedTevoUsbAudioDevice() {
    return ScanMakerUsbDevices(RawDeviceAdded);
}

bool ScanMakerUsbDevices(void (*walk)(void*, platform::io_iterator_t)) {
    // The first-match notification walks the devices present now; it is needed only for
    // this one walk.
    platform::io_iterator_t iterator = platform::IO_OBJECT_NULL;
    if (platform::IOServiceAddMatchingNotification(platform::kIOFirstMatchNotification, "IOUSBDevice", &iterator) !=
        platform::KERN_SUCCESS)
        return false;
    bool found = false;
    walk(&found, iterator);
    platform::IOObjectRelease(iterator);
    return found;
}

void WalkMakerUsbDevices(void* resultFlag, platform::io_iterator_t iterator, const platform::UInt16* products,
                         size_t productCount) {
    bool& found = *static_cast<bool*>(resultFlag);
    found = false;
    while (!found) {
        const platform::io_service_t service = platform::IOIteratorNext(iterator);
        if (service == platform::IO_OBJECT_NULL)
            break;
        std::unique_ptr<platform::IOUSBDeviceInterface> device;
        const platform::IOReturn status = platform::IOCreateUSBDeviceInterface(service, &device);
        platform::IOObjectRelease(service);
        if (status != platform::kIOReturnSuccess || !device)
            continue;
        platform::UInt16 vendor = 0, product = 0;
        if (device->GetDeviceVendor(&vendor) != platform::kIOReturnSuccess ||
            device->GetDeviceProduct(&product) != platform::kIOReturnSuccess)
            continue;
        if (vendor == MakerIds::kUsbVendorId && std::find(products, products + productCount, product) != products + productCount)
            found = true;
    }
}

void RawDeviceAdded(void* resultFlag, platform::io_iterator_t iterator) {
    WalkMakerUsbDevices(resultFlag, iterator, kAudioProductIds, std::size(kAudioProductIds));
}
