#pragma once
// The framework's device type "CoreAudio": the system's devices with outputs as output
// devices, those with inputs and outputs also as input devices (an input-only device is not
// listed), duplicate names numbered as the framework numbers them, and the aggregates with
// the names of their sub-devices. It creates a device, or a combiner of an input device and
// an output device.
//
// Threads: the lists are read and rebuilt on the message thread only. A change of the
// system's device list (told on the hardware's notification thread) is handed to the message
// thread, which rescans and then tells the type's listeners (the framework's device manager
// closes a device that went away there).
#include <map>

#include "AudioIODeviceAdditions.h"
#include "CoreAudioInternal.h"

namespace juce {
namespace CoreAudioClasses {

class CoreAudioIODeviceType : public TevoAudioIODeviceType, private AsyncUpdater {
public:
    // aggregateTarget: handed to every device made here (see TevoAudioIODevice); may be null.
    explicit CoreAudioIODeviceType(TevoAudioIODeviceCallback* aggregateTarget = nullptr);
    ~CoreAudioIODeviceType() override;

    void scanForDevices() override;
    StringArray getDeviceNames(bool wantInputNames = false) const override;
    bool isAggregateDevice(String deviceName) const override;
    StringArray getAggregateDeviceNames(String deviceName) const override;
    void rescanDeviceList() override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    AudioIODevice* createDevice(const String& outputDeviceName, const String& inputDeviceName) override;

    bool hasScanned() const { return m_hasScanned; }
    const CoreAudioInterfaceAggregateInfo& getInterfaceAggregateInfo() const { return m_info; }

private:
    static platform::OSStatus hardwareListenerProc(platform::AudioObjectID object, platform::UInt32 count,
                                                   const platform::AudioObjectPropertyAddress* addresses,
                                                   void* client);
    void handleAsyncUpdate() override;

    StringArray m_inputDeviceNames, m_outputDeviceNames;
    Array<platform::AudioObjectID> m_inputIds, m_outputIds;
    std::map<String, StringArray> m_aggregates;
    CoreAudioInterfaceAggregateInfo m_info;
    bool m_hasScanned = false;
    TevoAudioIODeviceCallback* m_aggregateTarget;

    JUCE_DECLARE_NON_COPYABLE(CoreAudioIODeviceType)
};

}  // namespace CoreAudioClasses
}  // namespace juce
