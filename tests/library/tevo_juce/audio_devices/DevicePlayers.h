#pragma once
// What the framework-facing tests play through a device manager: opening the manager on a
// named output, a WAV file through the framework's player, and DSD bytes per channel.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace playertest {

using namespace juce;

// Opens the manager on the named output device at the rate; an empty text on success.
inline String OpenOutput(AudioDeviceManager& manager, const String& name, double rate, int bufferSize) {
    const String error = manager.initialise(0, 2, nullptr, false);
    if (error.isNotEmpty())
        return error;
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.inputDeviceName = {};
    setup.sampleRate = rate;
    setup.bufferSize = bufferSize;
    setup.useDefaultOutputChannels = true;
    return manager.setAudioDeviceSetup(setup, true);
}

// A quarter second of a two-tone 24-bit 48 kHz stereo sine made by sox at the path, and the
// bytes of sox's own reading of it as 32-bit integers ("-t s32"); empty when sox fails.
inline std::vector<uint8_t> SoxSine(const std::string& wav) {
    testsupport::runOrFail("sox -n -r 48000 -c 2 -b 24 " + testsupport::shellQuote(wav) +
                           " synth 0.25 sine 997 sine 1503 gain -3");
    const auto decoded = testsupport::run("sox " + testsupport::shellQuote(wav) + " -t s32 -");
    if (decoded.exitCode != 0)
        return {};
    return std::vector<uint8_t>(decoded.output.begin(), decoded.output.end());
}

// A file through the framework's reader, source and player; reader is null when the file
// cannot be read.
struct FilePlayer {
    explicit FilePlayer(const std::string& path) {
        formats.registerBasicFormats();
        reader.reset(formats.createReaderFor(File(String::fromUTF8(path.c_str()))));
        if (reader) {
            source = std::make_unique<AudioFormatReaderSource>(reader.get(), false);
            player.setSource(source.get());
        }
    }
    ~FilePlayer() { player.setSource(nullptr); }
    AudioFormatManager formats;
    std::unique_ptr<AudioFormatReader> reader;
    std::unique_ptr<AudioFormatReaderSource> source;
    AudioSourcePlayer player;
};

// Plays DSD bytes per channel, then DSD silence.
class DsdPlayer : public AudioIODeviceCallback {
public:
    explicit DsdPlayer(std::vector<std::vector<uint8_t>> stream) : m_stream(std::move(stream)) {}
    void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                          int numSamples, const AudioIODeviceCallbackContext&) override {
        const size_t bytes = size_t(numSamples / 8);
        for (int c = 0; c < numOutputs; ++c) {
            auto* out = reinterpret_cast<uint8_t*>(outputs[c]);
            const auto& in = m_stream[size_t(c) % m_stream.size()];
            for (size_t k = 0; k < bytes; ++k)
                out[k] = m_position + k < in.size() ? in[m_position + k] : 0x69;
        }
        m_position += bytes;
        samples.store(numSamples);
    }
    void audioDeviceAboutToStart(AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    std::atomic<int> samples{0};

private:
    std::vector<std::vector<uint8_t>> m_stream;
    size_t m_position = 0;
};

}  // namespace playertest
