#pragma once
// Polls the USB bus for one of the maker's USB audio devices and tells its listeners two
// seconds after the poll that found one, so that the audio device manager can reopen its
// last device. Timer 0 is the poll (every 500 ms until a device is found), timer 1 the
// delayed notification; after it the detector rests until timer 0 is started anew.
#include <juce_events/juce_events.h>

#include "TJEListenerOwner.h"
#include "TJESingleton.h"
#include "platform/usb/IOKit.h"

class CTHAudioDeviceConnectionDetectorListener {
public:
    virtual ~CTHAudioDeviceConnectionDetectorListener() = default;
    virtual void OnDeviceConnected() = 0;
};

class CTHAudioDeviceConnectionDetector
    : public CTJEListenerOwner<CTHAudioDeviceConnectionDetectorListener, juce::DummyCriticalSection>,
      public CTJESingleton<CTHAudioDeviceConnectionDetector>,
      public juce::MultiTimer {
public:
    enum TimerId { kPollTimer = 0, kNotifyTimer = 1, kSpareTimer = 2 };
    static constexpr int kPollIntervalMs = 500;
    static constexpr int kNotifyDelayMs = 2000;

    CTHAudioDeviceConnectionDetector() = default;
    ~CTHAudioDeviceConnectionDetector() override;

    void timerCallback(int timerID) override;
    // True when a USB device with the maker's vendor ID and one of its audio devices'
    // product IDs is attached now.
    static bool hasConnectedTevoUsbAudioDevice();
};

// Walks the iterator's USB devices and sets the flag when one is the maker's audio device;
// a service whose user-client object cannot be made is skipped.
void RawDeviceAdded(void* resultFlag, platform::io_iterator_t iterator);

// Walks the iterator's USB devices and sets the flag when one has the maker's vendor ID and
// one of the product IDs.
void WalkMakerUsbDevices(void* resultFlag, platform::io_iterator_t iterator, const platform::UInt16* products,
                         size_t productCount);
// One walk, by that callback, over the USB devices attached now; false when the bus cannot be
// read.
bool ScanMakerUsbDevices(void (*walk)(void*, platform::io_iterator_t));
