// The audio device manager over the simulated hardware: its texts, the snapping of rates and
// buffer sizes, PCM/DSD switches, the IO callback, the watchdog, the preferences, and the
// maker's USB devices at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "AudioRefreshParameters.h"
#include "ManagerFixture.h"
#include "RealTimeProbe.h"
#include "THAudioDeviceManager.h"
#include "application/THHost.h"
#include "gfc/GfcPreferences.h"
#include "library/tevo_juce/audio_devices/CoreAudioInternalSupport.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/system/Launcher.h"
#include "platform/usb/SimUsb.h"
#include "platform/system/RealTime.h"
#include "platform/system/Resources.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "util/MakerIds.h"

namespace th_test_tonehaven_devices_audio_device_manager {

using namespace platform::sim;

namespace {

struct Listener : CTHAudioDeviceManagerListener {
    void audioDeviceAboutToStart(juce::AudioIODevice*) override { ++starts; }
    void audioDeviceStopped() override { ++stops; }
    void audioDeviceReopenFailed() override { ++reopenFailed; }
    std::atomic<int> starts{0}, stops{0}, reopenFailed{0};
};

struct CountingProcessor : CTHAudioDeviceManagerProcessor {
    void audioDeviceIOCallback(const float**, int, float** outputs, int numOutputs, int numSamples) override {
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                outputs[c][i] = 0.5f;
        ++blocks;
    }
    std::atomic<int> blocks{0};
};

struct CapturingLogger : juce::Logger {
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};

class AudioDeviceManagerTest : public ManagerOnSimHardwareTest {
protected:
    void start() {
        manager->initialize();
        manager->AddListener(&listener);
    }
    double rate() const { return manager->getCurrentDevice()->getCurrentSampleRate(); }
    int frames() const { return manager->getCurrentDevice()->getCurrentBufferSizeSamples(); }

    Listener listener;
};

TEST_F(AudioDeviceManagerTest, TextsSnappingAndSettingChanges) {
    hal->addDevice(DeviceSpec::BuiltIn());  // 44100, 48000, 88200, 96000
    start();
    ASSERT_EQ(manager->getTypeNames(), juce::StringArray({"CoreAudio"}));
    EXPECT_EQ(manager->restart(false), "Cannot Restart");
    EXPECT_EQ(manager->setSampleRate(48000, false), "No Device");
    EXPECT_EQ(manager->setBufferSize(256), "No Device");

    // Rate 0 without a device: the device's own rate, snapped.
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 0, 0, 0, 0), "");
    EXPECT_EQ(rate(), 44100.0);
    EXPECT_EQ(frames(), 1024);
    EXPECT_EQ(manager->getOutputPairNames().size(), 1);
    EXPECT_EQ(listener.starts.load(), 1);
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");

    // An unlisted name leaves the open device alone.
    EXPECT_EQ(manager->open("Nowhere", "", 48000, 0, 0, 0), "Device not found.");
    EXPECT_EQ(rate(), 44100.0);
    EXPECT_TRUE(manager->isRunning());

    struct Case {
        double wanted;
        int buffer;
        double rate;
        int frames;
    };
    // The first offered rate not below the wanted one, else the last; buffer 0 by rate.
    for (const Case c : {Case{50000, 0, 88200, 2048}, Case{96000, 0, 96000, 2048}, Case{200000, 0, 96000, 2048},
                         Case{44100, 300, 44100, 512}}) {
        SCOPED_TRACE(c.wanted);
        ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", c.wanted, 0, 0, c.buffer), "");
        EXPECT_EQ(rate(), c.rate);
        EXPECT_EQ(frames(), c.frames);
    }

    // A rate change keeps the buffer's duration.
    ASSERT_EQ(manager->open("Built-in Audio", "Built-in Audio", 44100, 0, 0, 1024), "");
    ASSERT_EQ(manager->setSampleRate(88200, false), "");
    EXPECT_EQ(frames(), 2048);
    ASSERT_EQ(manager->setSampleRate(44100, false), "");
    EXPECT_EQ(frames(), 1024);
    // Off the list with snapping: the last offered rate.
    ASSERT_EQ(manager->setSampleRate(50000, true), "");
    EXPECT_EQ(rate(), 96000.0);
    EXPECT_EQ(manager->setBufferSize(frames()), "");
    EXPECT_EQ(manager->setOutputPairIndex(0), "");
    ASSERT_EQ(manager->setBufferSize(256), "");
    EXPECT_EQ(frames(), 256);
    EXPECT_EQ(rate(), 96000.0);

    // Best rate for a song.
    ASSERT_EQ(manager->setSampleRate(96000, false), "");
    EXPECT_FALSE(manager->isCurrentSampleRateBestFor(44100));
    EXPECT_TRUE(manager->isCurrentSampleRateBestFor(96000));
    EXPECT_TRUE(manager->isCurrentSampleRateBestFor(32000));  // runs at the last offered rate
    EXPECT_FALSE(manager->isCurrentSampleRateBestFor(2822400));
    ASSERT_EQ(manager->setSampleRate(48000, false), "");
    EXPECT_FALSE(manager->isCurrentSampleRateBestFor(32000));

    const int starts = listener.starts.load();
    EXPECT_EQ(manager->restart(false), "");
    EXPECT_EQ(listener.starts.load(), starts + 1);
    EXPECT_EQ(rate(), 48000.0);

    // An empty output name closes.
    EXPECT_EQ(manager->open("", "", 44100, 0, 0, 0), "");
    EXPECT_EQ(manager->getCurrentDevice(), nullptr);
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(manager->getCurrentDeviceName(false), "");
}

TEST_F(AudioDeviceManagerTest, PcmDsdSwitchesAndLeavingADsdDevice) {
    hal->addDevice(DeviceSpec::BuiltIn());
    // The interface (8 in, 8 out) needs its USB device to run at DSD rates.
    auto dop = hal->addDevice(DeviceSpec::Interface(false));
    AddUsb(*dop, MakerIds::kUsbProductIdIloI);
    start();
    ASSERT_EQ(manager->open("TEVO Qx Audio Device", "TEVO Qx Audio Device", 44100, 1, 2, 512), "");
    EXPECT_EQ(frames(), 512);
    CountingProcessor processor;
    manager->setProcessor(&processor);

    // PCM to DSD on one device: its default buffer, output pair 0, the input pair kept.
    ASSERT_EQ(manager->setSampleRate(2822400, false), "");
    EXPECT_EQ(rate(), 2822400.0);
    // The default buffer of device frames, counted in DSD samples.
    EXPECT_EQ(frames() % manager->getCurrentDevice()->getDefaultBufferSize(), 0);
    EXPECT_GT(frames(), manager->getCurrentDevice()->getDefaultBufferSize());
    EXPECT_EQ(manager->getOutputPairIndex(), 0);
    EXPECT_EQ(manager->getInputPairIndex(), 1);
    EXPECT_TRUE(internaltest::WaitFor([&] { return processor.blocks.load() > 2; }));

    ASSERT_EQ(manager->setSampleRate(44100, false), "");
    EXPECT_EQ(rate(), 44100.0);
    EXPECT_EQ(dop->nominalRate(), 44100.0);
    EXPECT_EQ(manager->getInputPairIndex(), 1);

    // Leaving a device at a DSD rate: it returns to 44100 Hz first (one more start).
    ASSERT_EQ(manager->setSampleRate(2822400, false), "");
    const int starts = listener.starts.load();
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 0), "");
    EXPECT_EQ(listener.starts.load(), starts + 2);
    EXPECT_EQ(dop->nominalRate(), 44100.0);
    manager->setProcessor(nullptr);
}

// Plays PCM samples (left-justified 32-bit, as sox writes them) or, at a DSD rate, packed DSD
// bytes from the start; the test switches between steps of the device's clock.
struct PeerPlayer : CTHAudioDeviceManagerProcessor {
    void audioDeviceIOCallback(const float**, int, float** outputs, int numOutputs, int numSamples) override {
        if (dsd) {
            const size_t bytes = size_t(numSamples / 8);
            for (int c = 0; c < numOutputs; ++c) {
                auto* out = reinterpret_cast<uint8_t*>(outputs[c]);
                const auto& stream = dsdStreams[size_t(c) % dsdStreams.size()];
                for (size_t k = 0; k < bytes; ++k)
                    out[k] = position + k < stream.size() ? stream[position + k] : 0x96;
            }
            position += bytes;
            return;
        }
        for (int i = 0; i < numSamples; ++i, ++position)
            for (int c = 0; c < numOutputs; ++c) {
                const size_t at = position * 2 + size_t(c % 2);
                outputs[c][i] = at < pcm.size() ? float(pcm[at]) / 2147483648.0f : 0.0f;
            }
    }
    bool dsd = false;
    size_t position = 0;
    std::vector<int32_t> pcm;                       // interleaved stereo
    std::vector<std::vector<uint8_t>> dsdStreams;  // per channel
};

// Integer PCM captured in a stream's physical format, as left-justified 32-bit samples.
std::vector<int32_t> LeftJustified(const std::vector<uint8_t>& capture, const platform::AudioStreamBasicDescription& f) {
    const size_t width = f.mBytesPerFrame / f.mChannelsPerFrame;
    std::vector<int32_t> samples;
    for (size_t at = 0; at + width <= capture.size(); at += width) {
        uint32_t value = 0;
        for (size_t b = 0; b < width; ++b)
            value |= uint32_t(capture[at + b]) << (8 * b);
        samples.push_back(int32_t(value << (32 - 8 * width)));
    }
    return samples;
}

TEST_F(AudioDeviceManagerTest, PcmDsdAndBackOnOneDeviceCarrySoxsSamplesAndTheDsdBytes) {
    if (!testsupport::haveProgram("sox"))
        GTEST_SKIP() << "sox is not installed";
    testsupport::TempDir dir;
    const std::string wav = dir.file("tone 44k ü.wav");
    testsupport::runOrFail("sox -n -r 44100 -c 2 -b 24 " + testsupport::shellQuote(wav) +
                           " synth 0.1 sine 441 sine 1201 gain -6");
    const auto decoded = testsupport::run("sox " + testsupport::shellQuote(wav) + " -t s32 -");
    ASSERT_EQ(decoded.exitCode, 0);
    PeerPlayer player;
    player.pcm = testsupport::valuesLE<int32_t>(std::vector<uint8_t>(decoded.output.begin(), decoded.output.end()));
    ASSERT_EQ(player.pcm.size(), size_t(4410 * 2));

    auto dop = hal->addDevice(DeviceSpec::DopDac());
    dop->setClockMode(ClockMode::Stepped);
    start();
    manager->setProcessor(&player);
    // The samples sox decodes, then silence.
    auto playsSox = [&] {
        player.dsd = false;
        player.position = 0;
        dop->clearCapture();
        const int cycles = 4410 / frames() + 2;
        ASSERT_TRUE(dop->step(platform::UInt32(cycles)));
        const auto captured = LeftJustified(dop->capturedBytes(), dop->physicalFormat(false));
        ASSERT_EQ(captured.size(), size_t(cycles * frames() * 2));
        for (size_t i = 0; i < player.pcm.size(); ++i)
            ASSERT_EQ(captured[i], player.pcm[i]) << "sample " << i;
        for (size_t i = player.pcm.size(); i < captured.size(); ++i)
            ASSERT_EQ(captured[i], 0) << "after the end, sample " << i;
    };

    ASSERT_EQ(manager->open("DoP USB DAC", "", 44100, 0, 0, 512), "");
    ASSERT_EQ(frames(), 512);
    playsSox();

    // DoP at 2822400 Hz: the DSD bytes written come back out of the DoP words.
    ASSERT_EQ(manager->setSampleRate(2822400, false), "");
    ASSERT_EQ(rate(), 2822400.0);
    ASSERT_EQ(dop->nominalRate(), 176400.0);
    const size_t perBlock = size_t(frames() / 8);
    player.dsdStreams.assign(2, std::vector<uint8_t>(perBlock * 3));
    uint32_t seed = 12345;
    for (auto& stream : player.dsdStreams)
        for (auto& b : stream)
            b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    player.dsd = true;
    player.position = 0;
    dop->clearCapture();
    ASSERT_TRUE(dop->step(3));
    for (platform::UInt32 channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        std::vector<uint8_t> bytes;
        for (const DopFrame& f : DecodeDop(dop->capturedBytes(), dop->physicalFormat(false), channel)) {
            bytes.push_back(f.first);
            bytes.push_back(f.second);
        }
        EXPECT_EQ(bytes, player.dsdStreams[channel]);
    }

    // And back to 44.1 kHz PCM.
    ASSERT_EQ(manager->setSampleRate(44100, false), "");
    ASSERT_EQ(dop->nominalRate(), 44100.0);
    playsSox();
    manager->setProcessor(nullptr);
}

TEST_F(AudioDeviceManagerTest, SilenceWithoutAProcessorAndTheCallbackIsRealTimeSafe) {
    hal->addDevice(DeviceSpec::BuiltIn());
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 0), "");
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* outputs[] = {left.data(), right.data()};
    juce::AudioIODeviceCallbackContext context;
    rtprobe::reset();
    {
        platform::RealTimeSection realTime;
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 64, context);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));

    CountingProcessor processor;
    manager->setProcessor(&processor);
    rtprobe::reset();
    {
        platform::RealTimeSection realTime;
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 64, context);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(left[63], 0.5f);
    manager->setProcessor(nullptr);
}

TEST_F(AudioDeviceManagerTest, TheIdlePatternFollowsTheBitDepthRecordedAtOpen) {
    hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    start();
    juce::AudioIODeviceCallbackContext context;
    // Each channel buffer holds 256 floats; marked so that what is left alone shows.
    std::vector<float> left(256), right(256);
    float* outputs[] = {left.data(), right.data()};
    auto block = [&] {
        std::memset(left.data(), 0x11, left.size() * sizeof(float));
        std::memset(right.data(), 0x11, right.size() * sizeof(float));
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, 256, context);
    };
    auto bytes = [](const std::vector<float>& channel) {
        const auto* p = reinterpret_cast<const uint8_t*>(channel.data());
        return std::vector<uint8_t>(p, p + channel.size() * sizeof(float));
    };

    // In 1-bit mode: numSamples / 8 bytes of 0x96, nothing beyond.
    ASSERT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 2822400, 0, 0, 0), "");
    ASSERT_EQ(manager->getCurrentDevice()->getCurrentBitDepth(), 1);
    block();
    std::vector<uint8_t> expected(256 * sizeof(float), 0x11);
    std::fill(expected.begin(), expected.begin() + 256 / 8, uint8_t(0x96));
    EXPECT_EQ(bytes(left), expected);
    EXPECT_EQ(bytes(right), expected);

    // The same DAC back at PCM, and another device: zeros over the whole block.
    for (const char* name : {"TEVO 2ch 1bit Audio Device", "Built-in Audio"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(manager->open(name, "", 44100, 0, 0, 0), "");
        ASSERT_NE(manager->getCurrentDevice()->getCurrentBitDepth(), 1);
        block();
        EXPECT_EQ(left, std::vector<float>(256, 0.0f));
        EXPECT_EQ(right, std::vector<float>(256, 0.0f));
    }
}

TEST_F(AudioDeviceManagerTest, ABlockThatFindsTheCallbackLockHeldPlaysSilence) {
    // A processor that holds its block (and with it the callback lock) until released.
    struct HoldingProcessor : CTHAudioDeviceManagerProcessor {
        void audioDeviceIOCallback(const float**, int, float** outputs, int numOutputs, int numSamples) override {
            ++blocks;
            entered = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (int c = 0; c < numOutputs; ++c)
                std::fill(outputs[c], outputs[c] + numSamples, 0.25f);
        }
        std::atomic<int> blocks{0};
        std::atomic<bool> entered{false}, release{false};
    } processor;
    manager->setProcessor(&processor);
    juce::AudioIODeviceCallbackContext context;
    std::vector<float> held(64, 1.0f);
    std::thread io([&] {
        float* outputs[] = {held.data()};
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 1, 64, context);
    });
    ASSERT_TRUE(internaltest::WaitFor([&] { return processor.entered.load(); }));

    std::vector<float> next(64, 1.0f);
    float* outputs[] = {next.data()};
    rtprobe::reset();
    {
        platform::RealTimeSection realTime;
        manager->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 1, 64, context);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(next, std::vector<float>(64, 0.0f));
    EXPECT_EQ(processor.blocks.load(), 1);
    processor.release = true;
    io.join();
    EXPECT_EQ(held, std::vector<float>(64, 0.25f));
    manager->setProcessor(nullptr);
}

TEST_F(AudioDeviceManagerTest, AVanishedDeviceCannotBeOpenedAndOddBufferSizesGiveTheDefault) {
    hal->addDevice(DeviceSpec::BuiltIn());
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    DeviceSpec odd = DeviceSpec::DopDac();
    odd.name = "Odd Buffers";
    odd.uid = "ODD-BUFFERS-0001";
    odd.bufferFrameRange = {1100, 1200};  // 1120, 1152 and 1184 frames: no power of two
    odd.bufferFrames = 1120;
    hal->addDevice(odd);
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 0), "");

    // Gone between the list and the open: the type no longer knows it (a scan appends, so the
    // manager still lists it until the change reaches it).
    dop->unplug();
    manager->scanAllDevices();
    ASSERT_TRUE(manager->getOutputDeviceNames().contains("DoP USB DAC"));
    EXPECT_EQ(manager->open("DoP USB DAC", "USB Microphone", 44100, 0, 0, 0),
              "Cannot open device: DoP USB DAC / USB Microphone");
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    EXPECT_EQ(rate(), 48000.0);
    EXPECT_EQ(listener.reopenFailed.load(), 0);

    // Only sizes that are not powers of two: the device's default is the one size offered.
    ASSERT_EQ(manager->open("Odd Buffers", "", 44100, 0, 0, 0), "");
    const int fallback = manager->getCurrentDevice()->getDefaultBufferSize();
    EXPECT_EQ(fallback, 1184);
    EXPECT_EQ(manager->getBufferSizes(), juce::Array<int>({fallback}));
    EXPECT_EQ(frames(), fallback);
    EXPECT_EQ(manager->setBufferSize(256), "");
    EXPECT_EQ(frames(), fallback);
}

TEST_F(AudioDeviceManagerTest, AWatchdogThatDoesNotEndIsReportedAndLeftToEndByItself) {
    hal->addDevice(DeviceSpec::BuiltIn());
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 0), "");
    // The watchdog hangs at its next round until released.
    std::atomic<bool> held{false}, release{false};
    manager->setWatchdogStopTimeout(200);
    manager->setWatchdogRoundHook([&] {
        held = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(internaltest::WaitFor([&] { return held.load(); }, 60000));

    CapturingLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    const auto from = std::chrono::steady_clock::now();
    manager->close();
    const auto waited = std::chrono::steady_clock::now() - from;
    juce::Logger::setCurrentLogger(nullptr);
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_TRUE(logger.lines.contains("AudioCallbackCheck did not end within 200 ms")) << logger.lines.joinIntoString("|");
    EXPECT_EQ(manager->getCurrentDevice(), nullptr);
    EXPECT_FALSE(manager->isRunning());
    ASSERT_TRUE(manager->isThreadRunning());  // left, not killed

    // A device opens and plays meanwhile; released, the old watchdog ends without a restart.
    ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 0), "");
    const int starts = listener.starts.load();
    release = true;
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !manager->isThreadRunning(); }, 2000));
    testsupport::pumpMessages(100);
    EXPECT_EQ(listener.starts.load(), starts);
    EXPECT_EQ(listener.reopenFailed.load(), 0);
    EXPECT_TRUE(manager->isRunning());
    manager->setWatchdogRoundHook(nullptr);
}

TEST_F(AudioDeviceManagerTest, AFailedSwitchReturnsItsTextAndThePreviousDeviceComesBack) {
    hal->addDevice(DeviceSpec::BuiltIn());
    auto dop = hal->addDevice(DeviceSpec::DopDac());
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 0), "");
    // The DAC refuses its rate.
    dop->failPropertySets(platform::kAudioDevicePropertyNominalSampleRate, platform::kAudioHardwareUnspecifiedError,
                          100);
    const juce::String result = manager->open("DoP USB DAC", "", 96000, 0, 0, 0);
    EXPECT_TRUE(result.isNotEmpty());
    ASSERT_NE(manager->getCurrentDevice(), nullptr);
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    EXPECT_EQ(rate(), 48000.0);
    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(listener.reopenFailed.load(), 0);

    // Held by another program: it plays all the same, without exclusive access.
    dop->setHogOwner(4242);
    EXPECT_EQ(manager->open("DoP USB DAC", "", 44100, 0, 0, 0), "");
    EXPECT_TRUE(manager->isRunning());
    ASSERT_EQ(manager->open("Built-in Audio", "", 48000, 0, 0, 0), "");

    // Gone before the list heard of it: the switch fails, the previous device comes back.
    dop->unplug();
    EXPECT_TRUE(manager->open("DoP USB DAC", "", 44100, 0, 0, 0).isNotEmpty());
    EXPECT_EQ(manager->getCurrentDeviceName(false), "Built-in Audio");
    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(listener.reopenFailed.load(), 0);
}

TEST_F(AudioDeviceManagerTest, WatchdogRestartsAStalledDeviceOnceAndReportsARemovedOne) {
    auto builtIn = hal->addDevice(DeviceSpec::BuiltIn());
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 44100, 0, 0, 0), "");
    const int starts = listener.starts.load();
    builtIn->stall(true);
    // 500 ms pause, 4000 ms without a callback, then one restart through the message thread.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return listener.starts.load() > starts; }, 8000));
    builtIn->stall(false);
    testsupport::pumpMessages(200);
    EXPECT_EQ(listener.starts.load(), starts + 1);
    EXPECT_TRUE(manager->isRunning());

    // Removed mid-play: the restart fails and the listeners hear of it.
    builtIn->unplug();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return listener.reopenFailed.load() > 0; }, 8000));
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(manager->getCurrentDevice(), nullptr);
}

TEST_F(AudioDeviceManagerTest, PreferencesExclusionListAndControlPanel) {
    {
        std::ofstream xml(resources.file("LocalizableStrings.xml"));
        xml << R"(<?xml version="1.0" encoding="UTF-8"?><Strings><Mac_ExcludedAudioDevice Text="Built-in Audio##Other"/></Strings>)";
    }
    hal->addDevice(DeviceSpec::BuiltIn());
    auto qx = hal->addDevice(DeviceSpec::Interface(false));
    start();
    EXPECT_EQ(manager->getOutputDeviceNames(), juce::StringArray({"TEVO Qx Audio Device"}));
    EXPECT_TRUE(manager->getInputDeviceNames().contains("Built-in Audio"));

    ASSERT_EQ(manager->open("TEVO Qx Audio Device", "TEVO Qx Audio Device", 48000, 2, 1, 256), "");
    manager->writePreferences();
    CGfcPreferences stored;
    ASSERT_TRUE(stored.Open(MakerIds::PreferenceDomain("Tonehaven").c_str()));
    EXPECT_EQ(stored.ReadString("AudioDriverTypeName")->utf8(), "CoreAudio");
    EXPECT_EQ(stored.ReadString("AudioDevice")->utf8(), "TEVO Qx Audio Device");
    EXPECT_EQ(stored.ReadString("AudioSampleRate")->utf8(), "48000");
    EXPECT_EQ(stored.ReadInteger("AudioBufferSize", -1), 256);
    EXPECT_EQ(stored.ReadInteger("AudioChannelIndex", -1), 1);
    EXPECT_EQ(stored.ReadInteger("AudioChannelInputIndex", -1), 2);

    // Read back after closing: the same device and settings.
    manager->close();
    manager->readPreferences();
    ASSERT_NE(manager->getCurrentDevice(), nullptr);
    EXPECT_EQ(rate(), 48000.0);
    EXPECT_EQ(frames(), 256);
    EXPECT_EQ(manager->getOutputPairIndex(), 1);
    EXPECT_EQ(manager->getInputPairIndex(), 2);

    // The interface restarts in place and its panel is the control-panel program.
    juce::AudioIODevice* device = manager->getCurrentDevice();
    EXPECT_EQ(manager->restart(false), "");
    EXPECT_EQ(manager->getCurrentDevice(), device);
    EXPECT_TRUE(manager->hasControlPanel());
    platform::Launcher::setRecording(true);
    platform::Launcher::clearRecordedRequests();
    manager->showControlPanel();
    const auto requests = platform::Launcher::recordedRequests();
    platform::Launcher::setRecording(false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "Ilo I Control Panel");
    (void)qx;
}

TEST_F(AudioDeviceManagerTest, AConnectedDeviceReopensTheLastOneAndTheViewsAreAskedToRefresh) {
    std::atomic<int> menu{0}, audio{0}, quality{0};
    DeviceSampleRateMenuParameter::setRefreshHandler([&] { ++menu; });
    PreferencesParameter::setAudioParametersHandler([&] { ++audio; });
    PreferencesParameter::setPlayerQuarityHandler([&] { ++quality; });
    hal->addDevice(DeviceSpec::BuiltIn());
    start();
    ASSERT_EQ(manager->open("Built-in Audio", "", 88200, 0, 0, 0), "");
    ASSERT_EQ(manager->setSampleRate(96000, false), "");
    EXPECT_EQ(quality.load(), 1);
    EXPECT_GT(menu.load(), 0);  // every stop

    // The list changes: rescanned, the preferences' audio page refreshed.
    hal->addDevice(DeviceSpec::DopDac());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return audio.load() > 0; }, 3000));
    EXPECT_TRUE(manager->getOutputDeviceNames().contains("DoP USB DAC"));

    // Closed, then a device is connected: the last device reopens by a posted request, pairs 0
    // and the buffer by rate.
    manager->close();
    manager->OnDeviceConnected();
    EXPECT_EQ(manager->getCurrentDevice(), nullptr);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return manager->getCurrentDevice() != nullptr; }, 3000));
    EXPECT_EQ(rate(), 96000.0);
    EXPECT_EQ(frames(), 2048);
    DeviceSampleRateMenuParameter::setRefreshHandler(nullptr);
    PreferencesParameter::setAudioParametersHandler(nullptr);
    PreferencesParameter::setPlayerQuarityHandler(nullptr);
}

TEST_F(AudioDeviceManagerTest, StartUpOpensTheInterfaceBeforeTheDacAtTheRememberedSettings) {
    CTHHost::CreateInstance();
    CTHHost* host = CTHHost::GetInstance();
    host->ReadPreferences();  // nothing stored: the defaults
    EXPECT_EQ(host->GetPXCONV7SampleRate(), 5644800);
    EXPECT_EQ(host->GetPXCONV7BufferSize(), 65536);
    EXPECT_EQ(host->GetIloISampleRate(), 11289600);
    EXPECT_EQ(host->GetIloIBufferSize(), 65536);

    hal->addDevice(DeviceSpec::BuiltIn());
    auto dac = hal->addDevice(DeviceSpec::Dac());
    start();
    // The maker's vendor with another product does not count.
    platform::sim::SimUsb::instance().addDevice(MakerIds::kUsbVendorId, MakerIds::kUsbProductIdThDac, "NONE");
    EXPECT_FALSE(THTEVODeviceUtil::isPxConv7DeviceConnected());
    EXPECT_FALSE(THTEVODeviceUtil::openPxConv7Device());

    // Only the DAC: the interface answers false, the DAC opens at 5644800 Hz.
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    EXPECT_FALSE(THTEVODeviceUtil::openIloIDevice());
    EXPECT_FALSE(host->GetConnectedPXCONV7());
    CapturingLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    const bool opened = THTEVODeviceUtil::openPxConv7Device();
    juce::Logger::setCurrentLogger(nullptr);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(logger.lines.contains("m_idealAudioDeviceSampleRate: 5644800")) << logger.lines.joinIntoString("|");
    EXPECT_EQ(rate(), 5644800.0);
    EXPECT_EQ(manager->getCurrentDeviceName(false), "TEVO 2ch 1bit Audio Device");
    EXPECT_TRUE(host->GetConnectedPXCONV7());
    EXPECT_EQ(host->getIdealAudioDeviceSampleRate(), 5644800.0);

    // The interface too, listed under a numbered name: it opens first, by containment.
    auto qx1 = hal->addDevice(DeviceSpec::Interface(false));
    DeviceSpec second = DeviceSpec::Interface(false);
    second.uid = "TEVO-QX-0002";
    auto qx2 = hal->addDevice(second);
    AddUsb(*qx1, MakerIds::kUsbProductIdIloI);
    testsupport::pumpMessages(300);  // the device list change reaches the manager
    ASSERT_TRUE(manager->getOutputDeviceNames().contains("TEVO Qx Audio Device (1)"));
    ASSERT_TRUE(THTEVODeviceUtil::openIloIDevice());
    EXPECT_EQ(manager->getCurrentDeviceName(false), "TEVO Qx Audio Device (1)");
    EXPECT_EQ(rate(), 11289600.0);
    EXPECT_TRUE(host->GetConnectedIloI());
    EXPECT_EQ(host->getIdealAudioDeviceSampleRate(), 11289600.0);

    // A DAC listed under a numbered name is not found.
    DeviceSpec dac2 = DeviceSpec::Dac();
    dac2.uid = "TEVO-DAC-0002";
    hal->addDevice(dac2);
    testsupport::pumpMessages(300);
    host->SetConnectedPXCONV7(false);
    EXPECT_EQ(manager->open("TEVO 2ch 1bit Audio Device", "", 44100, 0, 0, 0), "Device not found.");
    EXPECT_FALSE(THTEVODeviceUtil::openPxConv7Device());
    EXPECT_FALSE(host->GetConnectedPXCONV7());
    manager->uninitialize();
    CTHHost::ReleaseInstance();
    (void)qx2;
}

}  // namespace

}  // namespace th_test_tonehaven_devices_audio_device_manager
