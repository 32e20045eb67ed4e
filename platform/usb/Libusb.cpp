// Control requests to the machine's USB devices through libusb.
#include <libusb.h>

#include <map>
#include <mutex>

#include "IOKit.h"

namespace platform {

namespace {

// Held for a whole request, not just around the map, so requests run one at a time and
// UsbNativeDsdRequested can wait for a transfer to end.
std::mutex g_mutex;
libusb_context* g_context = nullptr;
int g_initError = 0;
std::map<std::pair<UInt16, UInt16>, bool> g_nativeDsd;

// libusb is initialised on the first request and not retried: a failed result stays in
// g_initError, and later requests get null and the same error text.
libusb_context* context(std::string* error) {
    static std::once_flag once;
    std::call_once(once, [] { g_initError = libusb_init(&g_context); });
    if (g_initError < 0 && error)
        *error = std::string("USB access is not available: ") + libusb_strerror(libusb_error(g_initError));
    return g_initError < 0 ? nullptr : g_context;
}

}  // namespace

IOReturn UsbControlRequest(UInt16 vendor, UInt16 product, const IOUSBDevRequest& request, std::string* error) {
    if (request.wLength != 0 || request.pData)
        return kIOReturnBadArgument;  // requests with data are not used
    std::lock_guard<std::mutex> lock(g_mutex);
    libusb_context* ctx = context(error);
    if (!ctx)
        return kIOReturnNoDevice;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx, &list);
    libusb_device* found = nullptr;
    // A negative count (the list could not be read) skips the loop and leaves list null, so the
    // request ends as if no device were attached.
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vendor && d.idProduct == product)
            found = libusb_ref_device(list[i]);
    }
    if (list)
        libusb_free_device_list(list, 1);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
    if (!found) {
        if (error)
            *error = std::string("No USB device ") + ids + " is attached";
        return kIOReturnNoDevice;
    }
    libusb_device_handle* handle = nullptr;
    const int opened = libusb_open(found, &handle);
    // The open handle holds its own reference, and after a failed open the device is no longer
    // needed.
    libusb_unref_device(found);
    if (opened < 0) {
        if (error)
            *error = opened == LIBUSB_ERROR_ACCESS
                         ? std::string("No permission to open USB device ") + ids +
                               " (a udev rule giving the user access to it is needed)"
                         : std::string("Couldn't open USB device ") + ids + ": " + libusb_strerror(libusb_error(opened));
        return opened == LIBUSB_ERROR_ACCESS ? kIOReturnNotPermitted : kIOReturnNoDevice;
    }
    // Waits at most 1000 ms. With no data stage success is 0 bytes, so only a negative result is
    // an error.
    const int sent = libusb_control_transfer(handle, request.bmRequestType, request.bRequest, request.wValue,
                                             request.wIndex, nullptr, 0, 1000);
    libusb_close(handle);
    if (sent < 0) {
        if (error)
            *error = std::string("USB request to ") + ids + " failed: " + libusb_strerror(libusb_error(sent));
        return sent == LIBUSB_ERROR_NO_DEVICE ? kIOReturnNoDevice
               : sent == LIBUSB_ERROR_TIMEOUT ? kIOReturnNotResponding
                                              : kIOReturnError;
    }
    // Reached only after a successful transfer, so a failed request keeps the earlier mode. wValue
    // 1 stores true and 0 stores false; a value of 2 changes nothing. Two attached units with
    // equal ids share one entry.
    if (request.bmRequestType == 0x41 && request.bRequest == 0 && request.wValue <= 1)
        g_nativeDsd[{vendor, product}] = request.wValue == 1;
    return kIOReturnSuccess;
}

bool UsbNativeDsdRequested(UInt16 vendor, UInt16 product) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_nativeDsd.find({vendor, product});
    return it != g_nativeDsd.end() && it->second;
}

}  // namespace platform
