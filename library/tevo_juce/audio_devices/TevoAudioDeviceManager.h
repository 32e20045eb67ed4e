#pragma once
// The framework's device manager over this system's device layer: its only device type is
// "CoreAudio" (CoreAudioIODeviceType), and the callbacks registered with it that derive from
// TevoAudioIODeviceCallback also hear when the sub-devices of the aggregate they play
// through change, from the last registered to the first, under the manager's audio-callback
// lock.
#include "AudioIODeviceAdditions.h"

namespace juce {

class TevoAudioDeviceManager : public AudioDeviceManager {
public:
    TevoAudioDeviceManager();
    ~TevoAudioDeviceManager() override;

    void createAudioDeviceTypes(OwnedArray<AudioIODeviceType>& types) override;

    // The framework's registration, which also notes the callbacks that hear aggregate
    // changes. (Registration through a plain AudioDeviceManager reference is not noted.)
    void addAudioCallback(AudioIODeviceCallback* callback);
    void removeAudioCallback(AudioIODeviceCallback* callback);

    // Tells the noted callbacks, from the last to the first, that the device's aggregate changed.
    void aggregateDeviceChanged(AudioIODevice* device);

private:
    class AggregateForwarder : public TevoAudioIODeviceCallback {
    public:
        explicit AggregateForwarder(TevoAudioDeviceManager& owner) : m_owner(owner) {}
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                              const AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart(AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void aggregateDeviceChanged(AudioIODevice* device) override { m_owner.aggregateDeviceChanged(device); }

    private:
        TevoAudioDeviceManager& m_owner;
    };

    AggregateForwarder m_forwarder{*this};
    Array<TevoAudioIODeviceCallback*> m_aggregateCallbacks;  // under the audio-callback lock

    JUCE_DECLARE_NON_COPYABLE(TevoAudioDeviceManager)
};

}  // namespace juce
