#pragma once
// What the recording application and the maker's USB audio driver exchange through the
// driver's Devlink user-mode service: the identity of a USB device, the 516-byte custom-command
// message, the records of the driver-information and status methods, the method selectors, the
// queue message types and the statuses the layer answers.
#include <cstddef>
#include <cstdint>

#include "IOKitUserClient.h"

// The identity of one USB device: its vendor and product IDs and its serial number in ASCII,
// not terminated when it fills all 32 characters.
struct DevlinkDeviceID {
    static constexpr size_t kSerialLength = 32;
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    char serial[kSerialLength] = {};

    DevlinkDeviceID() = default;
    DevlinkDeviceID(const DevlinkDeviceID& other) = default;  // all 32 bytes
    DevlinkDeviceID& operator=(const DevlinkDeviceID& other);  // the serial as text
    // The serial copied as text (at most 32 characters), padded with zeros.
    void Init(uint16_t vendor, uint16_t product, const char* text);
    bool operator==(const DevlinkDeviceID& other) const;
    bool operator!=(const DevlinkDeviceID& other) const { return !(*this == other); }
};

// The custom-command message, native byte order.
constexpr size_t kDevlinkMessageSize = 516;
constexpr size_t kDevlinkMessageBodySize = 512;
struct tagDEVLINK_Message {
    uint32_t type;
    uint8_t body[kDevlinkMessageBodySize];
};
static_assert(sizeof(tagDEVLINK_Message) == kDevlinkMessageSize);

void SetMessageType(uint32_t type, tagDEVLINK_Message* message);
void SetMessageBody(uint8_t byte, tagDEVLINK_Message* message);
// Zero-fills n bytes of the destination, then copies min(n, 512) body bytes into it.
void GetMessageBody(const tagDEVLINK_Message* message, void* destination, size_t n);

// Method 2: six words; a connection is kept only for word 0 = 0 and word 1 (the driver's
// version) of at least kDevlinkMinimumDriverVersion.
struct tagGenericDriverInfo {
    uint32_t words[6];
};
static_assert(sizeof(tagGenericDriverInfo) == 24);
constexpr uint32_t kDevlinkMinimumDriverVersion = 80;

// Method 6: the streaming state index (0 to 4) and the current rate; 8 bytes not read.
struct tagDEVLINK_StatusInfo {
    int32_t statusIndex;
    uint32_t sampleRate;
    uint8_t reserved[8];
};
static_assert(sizeof(tagDEVLINK_StatusInfo) == 16);

// The first scalar of method 28.
enum tagDEVLINK_SignalStatus : uint32_t { kDevlinkSignalPCM = 0, kDevlinkSignalDSD = 1 };

enum DevlinkUserClientMethod : uint32_t {
    kDevlinkMethodOpenClient = 0,
    kDevlinkMethodCloseClient = 1,
    kDevlinkMethodDriverInfo = 2,
    kDevlinkMethodStatus = 6,
    kDevlinkMethodSetSignalStatus = 28,
    kDevlinkMethodCustomCommand = 29,
};
constexpr uint32_t kDevlinkUserClientType = 0;

// Messages of the kernel's data queue: a 32-bit type, then its data; at most 516 bytes.
enum DevlinkQueueMessageType : uint32_t {
    kDevlinkQueueEnd = 100,
    kDevlinkQueueMidiReceived = 200,
    kDevlinkQueueMixerConfigurationChanged = 300,
    kDevlinkQueueMixerOutputVolumeChanged = 301,
    kDevlinkQueueMixerConnectionsChanged = 302,
};
constexpr size_t kDevlinkQueueEntryMaximum = 516;

constexpr platform::IOReturn kDevlinkSuccess = 0;
constexpr platform::IOReturn kDevlinkNotOpen = platform::IOReturn(0xE00002CD);
constexpr platform::IOReturn kDevlinkError = platform::IOReturn(0xE00002BC);
constexpr platform::IOReturn kDevlinkDriverVersionRefused = platform::IOReturn(0xE3FF8014);

// The class of the driver's user-mode service: the maker's reverse-DNS identifier with
// underscores, then "_usb_dac_DevlinkUserModeService".
const char* DevlinkServiceClassName();
