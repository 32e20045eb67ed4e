#pragma once
// What this system adds to the framework's device interfaces, carried by interfaces of our
// own (the framework itself stays as it is).
#include <juce_audio_devices/juce_audio_devices.h>

namespace juce {

// An audio callback that also hears when the sub-devices of the aggregate it plays through
// change (the aggregate's main sub-device). Callbacks of the framework that do not derive
// from it simply are not told.
class TevoAudioIODeviceCallback : public AudioIODeviceCallback {
public:
    virtual void aggregateDeviceChanged(AudioIODevice* device) = 0;
};

}  // namespace juce
