#pragma once
// What this system adds to the framework's device interfaces, carried by interfaces of our
// own (the framework itself stays as it is): a callback that hears aggregate changes, a
// device type that knows aggregates and can be asked to rescan, and a device that takes the
// host's mute and exclusive-access requests.
#include <juce_audio_devices/juce_audio_devices.h>

namespace juce {

// An audio callback that also hears when the sub-devices of the aggregate it plays through
// change (the aggregate's main sub-device). Callbacks of the framework that do not derive
// from it simply are not told.
class TevoAudioIODeviceCallback : public AudioIODeviceCallback {
public:
    virtual void aggregateDeviceChanged(AudioIODevice* device) = 0;
};

// A device type that lists aggregate devices with the names of their sub-devices.
class TevoAudioIODeviceType : public AudioIODeviceType {
public:
    virtual bool isAggregateDevice(String deviceName) const = 0;
    // The names of the aggregate's sub-devices; empty for a name that is no aggregate.
    virtual StringArray getAggregateDeviceNames(String deviceName) const = 0;
    // Reads the system's devices again and tells the type's listeners.
    virtual void rescanDeviceList() = 0;

protected:
    explicit TevoAudioIODeviceType(const String& typeName) : AudioIODeviceType(typeName) {}
};

// A device that takes the host's exclusive-access and mute requests (nothing by default).
class TevoAudioIODevice : public AudioIODevice {
public:
    virtual void SetMacHogMode(bool /*take*/) {}
    virtual void SetMacMute(bool /*mute*/) {}

    // Where aggregate changes go when the attached callback cannot hear them itself: the
    // framework's device manager attaches a callback of its own, so its devices are given
    // the manager's forwarder. Set before the device starts; it outlives the device.
    void setAggregateChangeTarget(TevoAudioIODeviceCallback* target) { m_aggregateTarget = target; }
    TevoAudioIODeviceCallback* getAggregateChangeTarget() const { return m_aggregateTarget; }

    // Tells the attached callback that the aggregate's sub-devices changed: the callback itself
    // when it can hear it, else the target. Nothing without a callback.
    void notifyAggregateDeviceChanged(AudioIODeviceCallback* attached) {
        if (attached == nullptr)
            return;
        if (auto* callback = dynamic_cast<TevoAudioIODeviceCallback*>(attached))
            callback->aggregateDeviceChanged(this);
        else if (m_aggregateTarget != nullptr)
            m_aggregateTarget->aggregateDeviceChanged(this);
    }

protected:
    TevoAudioIODevice(const String& deviceName, const String& typeName) : AudioIODevice(deviceName, typeName) {}

private:
    TevoAudioIODeviceCallback* m_aggregateTarget = nullptr;
};

}  // namespace juce
