#pragma once
// A Core Audio device as the framework sees it. For PCM rates it behaves as the framework's
// own devices do; at DSD rates (2822400 Hz and up) the callback's channel buffers carry
// packed DSD bytes (8 samples per byte) and the sample count is a count of DSD samples:
// device frames times the DSD samples per frame of the device's packer (16 or 32). The
// current rate is then the DSD rate itself and the bit depth 1.
//
// A stopped device keeps its IO running with silence until it is closed, so that a later
// start needs no new muted handshake of the maker's devices.
#include <atomic>
#include <memory>

#include "AudioIODeviceAdditions.h"
#include "CoreAudioInternal.h"

namespace juce {
namespace CoreAudioClasses {

class CoreAudioIODevice : public TevoAudioIODevice {
public:
    // inputId / outputId: the device on each side (0 for a side the device does not have);
    // the indices are the positions in the type's lists (-1 for a missing side).
    CoreAudioIODevice(const String& deviceName, platform::AudioObjectID inputId, int inputIndex,
                      platform::AudioObjectID outputId, int outputIndex, const CoreAudioInterfaceAggregateInfo& info);
    ~CoreAudioIODevice() override;

    StringArray getOutputChannelNames() override;
    StringArray getInputChannelNames() override;
    Array<double> getAvailableSampleRates() override;
    Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    String open(const BigInteger& inputChannels, const BigInteger& outputChannels, double sampleRate,
                int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return m_isOpen.load(); }
    void start(AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    String getLastError() override { return m_lastError; }
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    BigInteger getActiveOutputChannels() const override;
    BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;

    void SetMacHogMode(bool take) override;
    void SetMacMute(bool mute) override;

    int getInputIndex() const { return m_inputIndex; }
    int getOutputIndex() const { return m_outputIndex; }
    CoreAudioInternal& getInternal() { return *m_internal; }

private:
    static platform::OSStatus hardwareListenerProc(platform::AudioObjectID object, platform::UInt32 count,
                                                   const platform::AudioObjectPropertyAddress* addresses,
                                                   void* client);

    int m_inputIndex, m_outputIndex;
    const CoreAudioInterfaceAggregateInfo m_info;  // outlives the internal state
    std::unique_ptr<CoreAudioInternal> m_internal;
    std::atomic<bool> m_isOpen{false};
    std::atomic<bool> m_isStarted{false};
    String m_lastError;

    JUCE_DECLARE_NON_COPYABLE(CoreAudioIODevice)
};

}  // namespace CoreAudioClasses
}  // namespace juce
