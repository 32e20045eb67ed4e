#pragma once
// What the audio device manager calls: its listeners when a device starts, stops or could not
// be reopened (message thread), and the one processor that fills each IO block (IO thread).
namespace juce {
class AudioIODevice;
}

class CTHAudioDeviceManagerListener {
public:
    virtual ~CTHAudioDeviceManagerListener() = default;
    virtual void audioDeviceAboutToStart(juce::AudioIODevice* device) = 0;
    virtual void audioDeviceStopped() = 0;
    // The device failed and the previous one could not be reopened: no device is open.
    virtual void audioDeviceReopenFailed() = 0;
};

class CTHAudioDeviceManagerProcessor {
public:
    virtual ~CTHAudioDeviceManagerProcessor() = default;
    // IO thread; must neither allocate, lock nor sleep.
    virtual void audioDeviceIOCallback(const float** inputs, int numInputs, float** outputs, int numOutputs,
                                       int numSamples) = 0;
};
