/*
 * Answers the juce::AudioIODevice queries from three values fixed at construction, so its user
 * sees one rate, one buffer size and a device already open and playing. Nothing here drives audio:
 * whoever owns the device must make the audioDeviceAboutToStart call and then each block callback.
 */
#pragma once
// A device that only reports a format (a DSD rate, its channels and block size) and plays
// nothing: the recording benchmarks call the audio callback themselves on a paced thread.
#include <juce_audio_devices/juce_audio_devices.h>

namespace benchsupport {

class VelnaBenchDevice : public juce::AudioIODevice {
public:
    VelnaBenchDevice(double rate, int channels, int block)
        : juce::AudioIODevice("Bench", "Bench"), m_rate(rate), m_channels(channels), m_block(block)
    {
    }
    // The name lists stay empty, so the channel count can only be read from the active channel
    // masks below.
    juce::StringArray getOutputChannelNames() override { return {}; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {m_rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {m_block}; }
    int getDefaultBufferSize() override { return m_block; }
    // An empty string is JUCE's sign of success; the requested channels, rate and buffer size are
    // ignored.
    juce::String open(const juce::BigInteger&, const juce::BigInteger&, double, int) override { return {}; }
    void close() override {}
    bool isOpen() override { return true; }
    // The callback is dropped, not stored, so it is never called from here.
    void start(juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return true; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return m_block; }
    double getCurrentSampleRate() override { return m_rate; }
    // One bit per sample: a block of 512 samples is 64 bytes per channel.
    int getCurrentBitDepth() override { return 1; }
    juce::BigInteger getActiveOutputChannels() const override
    {
        // Sets the lowest m_channels bits; 8 channels give bits 0 to 7.
        juce::BigInteger b;
        b.setRange(0, m_channels, true);
        return b;
    }
    juce::BigInteger getActiveInputChannels() const override { return getActiveOutputChannels(); }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    double m_rate;
    int m_channels;
    int m_block;
};

}  // namespace benchsupport
