/*
 * Fills, copies and compares the fixed-size records exchanged with the driver and builds its
 * service class name. Serials are set through Init, which zeroes the field first and keeps at most
 * 32 characters.
 */
#include "DevlinkTypes.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "MakerIds.h"

DevlinkDeviceID& DevlinkDeviceID::operator=(const DevlinkDeviceID& other) {
    if (this != &other) {
        // One spare byte terminates a serial that fills all 32 characters.
        char text[kSerialLength + 1] = {};
        std::memcpy(text, other.serial, kSerialLength);
        Init(other.vendorID, other.productID, text);
    }
    return *this;
}

void DevlinkDeviceID::Init(uint16_t vendor, uint16_t product, const char* text) {
    vendorID = vendor;
    productID = product;
    std::memset(serial, 0, kSerialLength);
    if (text)
        std::memcpy(serial, text, strnlen(text, kSerialLength));
}

bool DevlinkDeviceID::operator==(const DevlinkDeviceID& other) const {
    // The comparison stops at the first zero, so bytes after a shorter serial's end do not count.
    return vendorID == other.vendorID && productID == other.productID &&
           std::strncmp(serial, other.serial, kSerialLength) == 0;
}

void SetMessageType(uint32_t type, tagDEVLINK_Message* message) { message->type = type; }

void SetMessageBody(uint8_t byte, tagDEVLINK_Message* message) { message->body[0] = byte; }

void GetMessageBody(const tagDEVLINK_Message* message, void* destination, size_t n) {
    std::memset(destination, 0, n);
    // Asked for 600 bytes, it copies 512 and leaves the last 88 zero.
    std::memcpy(destination, message->body, std::min(n, kDevlinkMessageBodySize));
}

const char* DevlinkServiceClassName() {
    // Built once and kept, so the returned pointer stays valid.
    static const std::string name = [] {
        std::string prefix = MakerIds::kReverseDnsPrefix;
        std::replace(prefix.begin(), prefix.end(), '.', '_');
        return prefix + "_usb_dac_DevlinkUserModeService";
    }();
    return name.c_str();
}
