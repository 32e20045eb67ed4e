#pragma once
// What crosses between the plug-in and the kernel driver of the Ilo I: the user-client type,
// the memory regions, the position record, the notification message and the method selectors.
#include <cstddef>
#include <cstdint>

#include "IOKitUserClient.h"

constexpr platform::UInt32 kItfUsbUserClientType = 1000;

enum ItfUsbMemoryType : platform::UInt32 {
    kItfUsbMemoryBufferPointer = 0,  // the position record, read-only
    kItfUsbMemoryCaptureHost = 1,
    kItfUsbMemoryCaptureDevice = 2,
    kItfUsbMemoryRenderHost = 3,
    kItfUsbMemoryRenderDevice = 4,
};

// Region 0: how far the kernel has written the capture device ring and the render host ring.
struct ItfUsbBufferPointer {
    platform::UInt32 captureDeviceWritten;
    platform::UInt32 renderHostWritten;
};
static_assert(sizeof(ItfUsbBufferPointer) == 8);

enum ItfUsbNotificationType : platform::UInt32 {
    kItfUsbNotificationStart = 1,
    kItfUsbNotificationStop = 2,
    kItfUsbNotificationCaptureFormat = 3,
    kItfUsbNotificationRenderFormat = 4,
    kItfUsbNotificationCaptureData = 5,
    kItfUsbNotificationRenderData = 6,
};

// The message the kernel sends to the connection's port, 56 bytes; the four format words are
// libtonecraft's format record {bits per sample, channels, sample rate, format code}.
struct ItfUsbNotification {
    platform::UInt8 header[32];
    platform::UInt32 type;
    platform::UInt32 bitsPerSample;
    platform::UInt32 channels;
    platform::UInt32 sampleRate;
    platform::UInt32 formatCode;
    platform::UInt32 word52;
};
static_assert(sizeof(ItfUsbNotification) == 56 && offsetof(ItfUsbNotification, type) == 32 &&
              offsetof(ItfUsbNotification, bitsPerSample) == 36 && offsetof(ItfUsbNotification, word52) == 52);

// The structure input of methods 0 and 1: what the plug-in makes of a direction. All zero: the
// plug-in does not convert it.
struct ItfUsbFormatBlock {
    platform::UInt32 bitsPerSample;  // 32
    platform::UInt32 channels;       // 2
    platform::UInt32 deviceRate;     // DSD word rate (bit rate / 32)
    platform::UInt32 formatCode;     // 1: DSD
    platform::UInt32 dopFlag;
};
static_assert(sizeof(ItfUsbFormatBlock) == 20);

enum ItfUsbMethod : platform::UInt32 {
    kItfUsbMethodSetCaptureFormat = 0,
    kItfUsbMethodSetRenderFormat = 1,
    kItfUsbMethodSettingsChanged = 2,
    kItfUsbMethodStopDone = 3,
};

// The engine class: the maker's reverse-DNS prefix with underscores, then the engine's name.
constexpr const char* kItfUsbAudioEngineClassName = "org_tonehaven_qxaudiodevice_UsbAudioEngine";
