// The audio device manager over the simulated hardware: its texts, the snapping of rates and
// buffer sizes, PCM/DSD switches, the IO callback, the watchdog, the preferences, and the
// maker's USB devices at start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "AudioRefreshParameters.h"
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
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "util/MakerIds.h"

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

class AudioDeviceManagerTest : public SimHardwareTest {
protected:
    void SetUp() override {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(resources.path());
        manager = CTHAudioDeviceManager::getInstance();
    }
    void TearDown() override {
        delete CTHAudioDeviceManager::getInstanceWithoutCreating();
        platform::setResourcesFolder("");
        SimHardwareTest::TearDown();
    }
    void start() {
        manager->initialize();
        manager->AddListener(&listener);
    }
    double rate() const { return manager->getCurrentDevice()->getCurrentSampleRate(); }
    int frames() const { return manager->getCurrentDevice()->getCurrentBufferSizeSamples(); }

    testsupport::TempDir preferences, resources;
    ScopedEnv preferencesEnv{"TONEHAVEN_PREFERENCES", preferences.path().c_str()};
    CTHAudioDeviceManager* manager = nullptr;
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
