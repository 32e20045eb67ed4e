// The recording application's preferences and device rules over the simulated hardware: which
// devices it offers, what it opens and remembers, the settings panel's lists, and the
// interface's native DSD stream.
#include <gtest/gtest.h>

#include <fstream>

#include "AudioSetting.h"
#include "JuceUtils.h"
#include "MacUtil.h"
#include "Preference.h"
#include "TevoAudioDeviceManager.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/system/Launcher.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

using namespace platform;
using namespace platform::sim;
using juce::String;

namespace {

// Drives the preferences, the device rules and the settings panel against simulated hardware, with
// the preference file in a temporary folder. A test usually adds devices to the simulation, writes
// a preference file where it needs one, and calls Start; it then changes devices through the
// setting and checks the manager, the listener's counters, the stored file or the simulated
// device. Restart tears the application objects down and starts again on the same folder and the
// same hardware, so a remembered set-up must come back from disk. The preference store is shared
// by the process and counted by references, so it must be released fully between starts.
constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr const char* kDac = "TEVO 2ch 1bit Audio Device";

// The counts keep growing across Restart, because the same recorder joins each new setting. A test
// therefore clears a counter, or keeps its earlier value, before the call it wants to judge.
struct Recorder : AudioSetting::Listener {
    void audioDevicesChanged(AudioSetting*) override { ++changed; }
    void audioDeviceIsMissed() override { ++missed; }
    void refreshAudioDevices(AudioSetting*) override { ++refreshed; }
    int changed = 0, missed = 0, refreshed = 0;
};

// The setting takes ownership of the launcher, so the count lives in the test and is reached by
// reference. That integer must outlive the last exec call.
struct CountingLauncher : AudioSetting::CONV7SettingLauncher {
    explicit CountingLauncher(int& n) : runs(n) {}
    // The increment comes first, so the first run compares 1 with 0 and already reports success.
    bool exec() override { return ++runs > 0; }
    int& runs;
};

// Writes the domain's file as it stands on disk, then has the process read it afresh.
void WritePreferenceFile(const std::string& xml) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the next line asks for a fresh read. Binary mode writes the bytes unchanged.
    std::ofstream(Preferences::fileOf(Preference::domain()), std::ios::binary) << xml;
    Preferences::setFolder(Preferences::folder());
}

// The value goes in unescaped, so a test can place markup or bad text inside an entry. The kind
// names the element, which is how a value gets stored under the wrong type on purpose.
std::string Entry(const char* kind, const char* key, const std::string& value) {
    return std::string("<") + kind + " key=\"" + key + "\">" + value + "</" + kind + ">";
}

std::string Document(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>" + entries + "</preferences>\n";
}

class VelnaSettingTest : public SimHardwareTest {
protected:
    void SetUp() override {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        // The folder is set before a Preference exists, so the tests read and write the temporary
        // folder from the first access.
        Preferences::setFolder(folder.path());
    }
    // Takes things down in reverse order of Start: the setting refers to the manager and goes
    // first. The release loop covers references left behind when an assertion ended a test early,
    // so the next test begins with a count of zero. The base class comes last, after the device
    // objects that use its hardware are gone.
    void TearDown() override {
        setting.reset();
        manager.reset();
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        Preferences::setFolder("");
        SimHardwareTest::TearDown();
    }
    // The start-up order of the application: preferences, rules, then the device setup.
    void Start() {
        // The device rules depend on stored values such as the developer mode, so the preferences
        // must exist before the rules are set up.
        Preference::CreateInstance();
        AudioSetting::startup();
        manager = std::make_unique<juce::TevoAudioDeviceManager>();
        setting = std::make_unique<AudioSetting>(*manager);
        // The constructor may already reopen a stored device. The listener joins after it, so
        // notifications sent during construction are not counted.
        setting->addListener(&listener);
    }
    // Simulates quitting and launching again. The simulated devices are left as they are, so one
    // unplugged before the call is still missing afterwards.
    void Restart() {
        setting.reset();
        manager.reset();
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        Preferences::setFolder(folder.path());
        Start();
    }
    // Needs a manager, so it may be called only after Start.
    juce::AudioIODeviceType* Type() { return manager->getCurrentDeviceTypeObject(); }

    testsupport::TempDir folder;
    std::unique_ptr<juce::TevoAudioDeviceManager> manager;
    // Holds a reference to the manager, so it is created after it and reset before it.
    std::unique_ptr<AudioSetting> setting;
    Recorder listener;
};

}  // namespace

TEST_F(VelnaSettingTest, PreferencesReadTheirDefaultsAndEveryKeyRoundTripsThroughTheFile) {
    // The buffer size is stored as text and the keyboard type as an integer, so a read under the
    // wrong type must give the caller's default and not a converted value.
    WritePreferenceFile(Document(Entry("string", "AudioBufferSize", "512") + Entry("string", "AudioDevice", "") +
                                 Entry("integer", "KeyboardType", "1")));
    Preference* p = Preference::CreateInstance();
    EXPECT_STREQ(Preference::domain(), "org.tonehaven.TonehavenRecordingStudio");
    EXPECT_EQ(p->readInteger("AudioBufferSize", 77), 77);          // a text is no integer
    EXPECT_EQ(p->readString("AudioDevice", "none"), "none");        // an empty text: the default
    EXPECT_EQ(p->readString("KeyboardType", "none"), "none");       // an integer is no text
    EXPECT_EQ(p->readInteger("KeyboardType", 0), 1);
    EXPECT_EQ(p->readString("Missing", "d"), "d");

    const char* texts[] = {"DeveloperMode", "AudioDriverTypeName", "AudioDevice", "AudioSampleRate",
                           "DisableOpenGL", "WorkingDirectory", "ExportDirectory"};
    const char* integers[] = {"AudioBufferSize", "RecentTableSortColumn", "RecentTableSortForward",
                              "PeakIndicatorDispType", "MeterHoldDurationMS", "LevelMeterDispType",
                              "ShowPopupHelp", "KeyboardType"};
    int n = 0;
    // The counter runs on through both loops: the seven texts end in 0 to 6 and the eight integers
    // become -7000 to -14000. As each key has its own value, a mix-up between keys shows. The
    // accented letter tests UTF-8 storage and the negative numbers test the sign.
    for (const char* key : texts) p->writeString(key, String::fromUTF8("/Ton\xc3\xa9s/") + String(n++));
    for (const char* key : integers) p->writeInteger(key, -1000 * n++);
    // The key was never stored; removing it must not make the following sync fail.
    p->removeKey("Missing");
    ASSERT_TRUE(p->sync());
    Preference::ReleaseInstance();

    // Another store of the domain, after the process forgot what it held, reads the file.
    Preferences::setFolder(folder.path());
    p = Preference::CreateInstance();
    // Starting from zero again makes the loops rebuild the same values in the same order as they
    // were written.
    n = 0;
    for (const char* key : texts) EXPECT_EQ(p->readString(key, ""), String::fromUTF8("/Ton\xc3\xa9s/") + String(n++)) << key;
    // The default of 1 is not among the written values, so a lost key cannot pass as a stored one.
    for (const char* key : integers) EXPECT_EQ(p->readInteger(key, 1), -1000 * n++) << key;
    // The removal must be visible in this store at once, without a sync.
    p->removeKey("AudioDevice");
    EXPECT_EQ(p->readString("AudioDevice", "gone"), "gone");
}

TEST_F(VelnaSettingTest, DeveloperModeOnlyForTheExactCodeAndBadFilesGiveDefaults) {
    // The cases vary letter case, a trailing space, the value's type and the file's form. The
    // truncated one keeps 60 characters: 38 for the XML declaration, one line break, 13 for the
    // opening preferences tag and the first eight of the entry, so it ends before the key.
    const struct {
        std::string file;
        bool developer;
    } cases[] = {
        {Document(Entry("string", "DeveloperMode", "Wm4vRtPx7KbNcYeH")), true},
        {Document(Entry("string", "DeveloperMode", "wm4vrtpx7kbncyeh")), false},
        {Document(Entry("string", "DeveloperMode", "Wm4vRtPx7KbNcYeH ")), false},
        {Document(Entry("integer", "DeveloperMode", "1")), false},
        {Document(""), false},
        {Document(Entry("string", "DeveloperMode", "Wm4vRtPx7KbNcYeH")).substr(0, 60), false},  // truncated
        {"not xml at all \x01\x02", false},
        {Document(Entry("integer", "AudioBufferSize", "abc") + Entry("string", "AudioSampleRate", "<x/>")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WritePreferenceFile(c.file);
        Preference* p = Preference::CreateInstance();
        EXPECT_EQ(p->isDeveloperMode(), c.developer);
        // Holds for each case: the keys are absent, or, in the last case, present with a value
        // that cannot be read as their type.
        EXPECT_EQ(p->readInteger("AudioBufferSize", 0), 0);
        EXPECT_EQ(p->readString("AudioSampleRate", "0"), "0");
        // Drops the reference taken in this round, so the next round creates its store from the
        // next file.
        Preference::ReleaseInstance();
    }
}

TEST_F(VelnaSettingTest, OnlyTheMakersDevicesAndInterfaceAggregatesAreOffered) {
    hal->addDevice(DeviceSpec::BuiltIn());
    auto qx = hal->addDevice(DeviceSpec::Interface(false));
    DeviceSpec second = DeviceSpec::Interface(false);
    // Begins with the interface's full name and adds text, which the name rule accepts. The
    // separate UID lets the aggregate below name both interfaces.
    second.name = "TEVO Qx Audio Device (2)x";
    second.uid = "TEVO-QX-0002";
    hal->addDevice(second);
    auto dac = hal->addDevice(DeviceSpec::Dac());
    // Differs from the accepted name in letter case alone, which is enough to be refused.
    DeviceSpec lower = DeviceSpec::Interface(false);
    lower.name = "tevo qx audio device";
    lower.uid = "TEVO-QX-LOWER";
    hal->addDevice(lower);
    DeviceSpec other = DeviceSpec::DopDac();
    other.name = "Other Maker Interface (SN1234)";
    hal->addDevice(other);
    // An aggregate of two interfaces is offered, while one that mixes in the DAC is not, although
    // both of its members are offered by themselves.
    hal->addAggregate("Qx Pair", "AGG-QX", {qx->uid(), "TEVO-QX-0002"}, {qx->uid(), "TEVO-QX-0002"});
    hal->addAggregate("Qx With DAC", "AGG-DAC", {qx->uid(), dac->uid()}, {qx->uid(), dac->uid()});

    // Names the other maker's interface but leaves out the developer code, so the name alone must
    // have no effect.
    WritePreferenceFile(Document(Entry("string", "DeveloperModeDeviceName", "Other Maker Interface (SN1234)")));
    Start();
    ASSERT_EQ(setting->deviceStructs().size(), 1u);
    EXPECT_EQ(AudioSetting::smValidTypeNames, juce::StringArray({"CoreAudio"}));
    EXPECT_EQ(AudioSetting::smValidSampleRates, juce::Array<int>({2822400, 5644800, 11289600}));
    EXPECT_EQ(setting->deviceStructs()[0]->names,
              juce::StringArray({kQx, "TEVO Qx Audio Device (2)x", kDac, "Qx Pair"}));
    // With no device type given, just the name can decide: text after the known name is accepted,
    // while an aggregate's own name is refused because its members cannot be looked up.
    EXPECT_TRUE(AudioSetting::checkValidDeviceName(nullptr, "TEVO Qx Audio Device plus any text"));
    EXPECT_FALSE(AudioSetting::checkValidDeviceName(Type(), "tevo qx audio device"));
    EXPECT_FALSE(AudioSetting::checkValidDeviceName(nullptr, "Qx Pair"));
    // The offset follows the interface inside the aggregate, even though this aggregate is not
    // offered.
    EXPECT_EQ(AudioSetting::dcOffsetLevel(Type(), "Qx With DAC"), 0.02121);
    EXPECT_EQ(AudioSetting::dcOffsetLevel(Type(), kDac), 0.0);
    // Outside developer mode the named interface is refused before anything changes.
    EXPECT_FALSE(setting->setDevice("Other Maker Interface (SN1234)", 0, 2822400));
    // Both counters can only grow, so a sum of zero proves that neither notification was sent.
    EXPECT_EQ(listener.changed + listener.missed, 0);

    // In developer mode it is offered (the setting names it exactly).
    WritePreferenceFile(Document(Entry("string", "DeveloperModeDeviceName", "Other Maker Interface (SN1234)") +
                                 Entry("string", "DeveloperMode", "Wm4vRtPx7KbNcYeH")));
    Restart();
    // This is the list of names the rules accept, not the devices present, so it differs from the
    // offered names above.
    EXPECT_EQ(AudioSetting::smValidDeviceNames,
              juce::StringArray({"Other Maker Interface (SN1234)", kDac, kQx}));
    EXPECT_TRUE(setting->deviceStructs()[0]->names.contains("Other Maker Interface (SN1234)"));
    EXPECT_EQ(AudioSetting::dcOffsetLevel(Type(), "Other Maker Interface (SN1234)"), 0.02121);
}

TEST_F(VelnaSettingTest, OpensOnlyAtTheDsdRatesRemembersAndRestores) {
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    qx->setClockMode(ClockMode::FreeRunning);
    Start();
    EXPECT_FALSE(setting->isDeviceAvailable());

    // A PCM rate opens and is closed again at once.
    EXPECT_FALSE(setting->setDevice(kQx, 0, 44100));
    EXPECT_FALSE(setting->isDeviceAvailable());
    EXPECT_EQ(listener.missed, 1);

    ASSERT_TRUE(setting->setDevice(kQx, 512, 5644800));
    EXPECT_EQ(setting->getAudioDeviceFS(), 5644800);
    EXPECT_EQ(setting->getAudioDeviceName(), kQx);
    EXPECT_EQ(setting->getAudioDeviceType(), "CoreAudio");
    const int changed = listener.changed;
    juce::AudioIODevice* device = manager->getCurrentAudioDevice();
    // The shortcut tested next applies to a device with active inputs, so this must hold first.
    ASSERT_GT(device->getActiveInputChannels().countNumberOfSetBits(), 0);
    // Unchanged with active inputs: nothing happens at all.
    EXPECT_TRUE(setting->setDevice(kQx, setting->getAudioDeviceBufferSize(), 5644800));
    EXPECT_EQ(listener.changed, changed);
    EXPECT_EQ(manager->getCurrentAudioDevice(), device);

    setting->applySetting();
    // A separate store opened on the same domain shows what applySetting saved. The sample rate is
    // kept as text with eight decimals, the buffer size as an integer.
    CGfcPreferences stored;
    ASSERT_TRUE(stored.Open(Preference::domain()));
    EXPECT_EQ(stored.ReadString("AudioSampleRate")->utf8(), "5644800.00000000");
    EXPECT_EQ(stored.ReadString("AudioDevice")->utf8(), kQx);
    EXPECT_EQ(stored.ReadString("AudioDriverTypeName")->utf8(), "CoreAudio");
    const int buffer = setting->getAudioDeviceBufferSize();
    EXPECT_EQ(stored.ReadInteger("AudioBufferSize", -1), buffer);

    // "---" while a device runs closes it; the stored set-up stays.
    EXPECT_FALSE(setting->setDevice("---", 0, 2822400));
    EXPECT_FALSE(setting->isDeviceAvailable());

    // The next start reopens what was stored.
    Restart();
    ASSERT_TRUE(setting->isDeviceAvailable());
    EXPECT_EQ(setting->getAudioDeviceFS(), 5644800);
    EXPECT_EQ(setting->getAudioDeviceBufferSize(), buffer);

    // The device refuses the rate ('!dat'): no device, the listeners told, the file unchanged.
    qx->failPropertySets(kAudioDevicePropertyNominalSampleRate, kAudioDeviceUnsupportedFormatError, 10);
    listener.missed = 0;
    EXPECT_FALSE(setting->setDevice(kQx, buffer, 11289600));
    EXPECT_FALSE(setting->isDeviceAvailable());
    EXPECT_EQ(listener.missed, 1);
    // Makes the process forget the values it holds, so the next store shows what is really on
    // disk.
    Preferences::setFolder(folder.path());
    CGfcPreferences again;
    ASSERT_TRUE(again.Open(Preference::domain()));
    EXPECT_EQ(again.ReadString("AudioSampleRate")->utf8(), "5644800.00000000");

    // The device vanishes before it is opened: nothing opens.
    qx->unplug();
    listener.missed = 0;
    EXPECT_FALSE(setting->setDevice(kQx, buffer, 2822400));
    EXPECT_FALSE(setting->isDeviceAvailable());
    EXPECT_EQ(listener.missed, 1);
    // And at the next start the stored device is missing: nothing is opened, "---" shown.
    Restart();
    EXPECT_FALSE(setting->isDeviceAvailable());
    // A new panel holds no earlier selection, so the text checked below comes from the restore.
    AudioSettingSlaveComponent panel;
    setting->restoreFromAudioDevice(panel);
    EXPECT_EQ(panel.deviceNames.text, "---");
    EXPECT_FALSE(panel.controlPanelEnabled);
}

TEST_F(VelnaSettingTest, ThePanelListsAndTheControlPanels) {
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    auto dac = hal->addDevice(DeviceSpec::Dac());
    qx->setClockMode(ClockMode::FreeRunning);
    dac->setClockMode(ClockMode::FreeRunning);
    AddUsb(*dac, MakerIds::kUsbProductIdPxConv7);
    Start();
    ASSERT_TRUE(setting->setDevice(kQx, 0, 2822400));
    AudioSettingSlaveComponent panel;
    setting->restoreFromAudioDevice(panel);
    EXPECT_EQ(panel.deviceTypes.text, "CoreAudio");
    EXPECT_EQ(panel.deviceNames.text, kQx);
    std::vector<String> rates;
    for (const auto& item : panel.sampleRates.items) rates.push_back(item.text);
    EXPECT_EQ(rates, std::vector<String>({"2,822,400 Hz", "5,644,800 Hz", "11,289,600 Hz"}));
    EXPECT_EQ(panel.sampleRates.text, "2,822,400 Hz");
    // Buffer sizes: the current one, a separator, then the device's powers of two.
    juce::AudioIODevice* device = manager->getCurrentAudioDevice();
    // Built from the device's own sizes with the application's formatter, so the check follows the
    // device and not a fixed list.
    std::vector<String> expected;
    for (int size : device->getAvailableBufferSizes())
        if (juce::isPowerOfTwo(size)) expected.push_back(JuceUtils::bufferSizeString(size, true));
    ASSERT_FALSE(expected.empty());
    // The current size, the separator and at least one selectable size; the indices used below
    // rely on this.
    ASSERT_GE(panel.bufferSizes.items.size(), 3u);
    EXPECT_EQ(panel.bufferSizes.items[1].id, 0);
    std::vector<String> sizes;
    for (size_t i = 2; i < panel.bufferSizes.items.size(); ++i) sizes.push_back(panel.bufferSizes.items[i].text);
    EXPECT_EQ(sizes, expected);
    // Tracks 2, 4, 6, 8 for the 8 inputs.
    std::vector<String> tracks;
    // Compares just the number before the first space, so the rest of the label may change freely.
    for (const auto& item : panel.numberOfTracks.items) tracks.push_back(item.text.upToFirstOccurrenceOf(" ", false, false));
    EXPECT_EQ(tracks, std::vector<String>({"2", "4", "6", "8"}));
    EXPECT_TRUE(panel.controlPanelEnabled);

    // Choosing another rate in the panel reopens the device at it.
    AudioSetting::setupComboBox(panel.sampleRates, "11,289,600 Hz");
    setting->changeParameters(panel);
    EXPECT_EQ(setting->getAudioDeviceFS(), 11289600);

    Launcher::setRecording(true);
    // The checks below use fixed positions in the list, so earlier requests must be gone.
    Launcher::clearRecordedRequests();
    setting->showControlPanel();
    int dacRuns = 0;
    // The platform's launcher is asked for the DAC's tool by the default launcher.
    AudioSetting::newCONV7SettingLauncher()->exec();
    auto requests = Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].name, "Ilo I Control Panel");
    EXPECT_EQ(requests[1].name, "PX-CONV-7 Setting Tool");

    // "---" chosen in the names box closes the device.
    AudioSetting::setupComboBox(panel.deviceNames, "---");
    setting->changeDeviceName(panel);
    EXPECT_FALSE(setting->isDeviceAvailable());

    // The DAC: its setting tool through the launcher.
    setting->setCONV7SettingLauncher(std::make_unique<CountingLauncher>(dacRuns));
    AudioSetting::setupComboBox(panel.deviceNames, kDac);
    setting->changeDeviceName(panel);
    ASSERT_EQ(setting->getAudioDeviceName(), kDac);
    // The DAC opens at 2822400 although the interface last ran at 11289600.
    EXPECT_EQ(setting->getAudioDeviceFS(), 2822400);
    EXPECT_TRUE(panel.controlPanelEnabled);
    setting->showControlPanel();
    EXPECT_EQ(dacRuns, 1);
    EXPECT_EQ(Launcher::recordedRequests().size(), 2u);
    // Recording is a static switch of the launcher, so it is turned off again for later tests.
    Launcher::setRecording(false);
}

TEST_F(VelnaSettingTest, TheInterfaceRunsNativeDsdAtEachRate) {
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    qx->setClockMode(ClockMode::FreeRunning);
    Start();
    struct Silence : juce::AudioIODeviceCallback {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                              int numSamples, const juce::AudioIODeviceCallbackContext&) override {
            // The buffers are typed as float but carry packed one-bit samples, eight to a byte:
            // 4096 samples fill 512 bytes. The byte 0x96 has four of its eight bits set, so its
            // average level is zero.
            for (int c = 0; c < numOutputs; ++c) std::memset(outputs[c], 0x96, size_t(numSamples / 8));
        }
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } silence;
    // A native frame carries 32 one-bit samples per channel, so the device's nominal rate is the
    // DSD rate divided by 32: 2822400 / 32 = 88200.
    const struct {
        int rate;
        double frames;
    } cases[] = {{2822400, 88200}, {5644800, 176400}, {11289600, 352800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_TRUE(setting->setDevice(kQx, 0, c.rate));
        EXPECT_EQ(qx->switchValue(FourCC("TVOB")), 1u);
        EXPECT_EQ(qx->nominalRate(), c.frames);
        // From here the device moves only when step is called. With the capture cleared after the
        // callback joins, the captured bytes come from the four steps alone.
        qx->setClockMode(ClockMode::Stepped);
        manager->addAudioCallback(&silence);
        qx->clearCapture();
        ASSERT_TRUE(qx->step(4));
        const auto captured = qx->capturedBytes();
        const auto format = qx->physicalFormat(false);
        for (UInt32 channel = 0; channel < format.mChannelsPerFrame; ++channel) {
            const auto bytes = DecodeNative32(captured, format.mChannelsPerFrame, channel);
            ASSERT_FALSE(bytes.empty());
            for (size_t k = 0; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0x96) << "channel " << channel << " byte " << k;
        }
        // The callback is a local object and must be detached before it goes out of scope. The
        // clock runs freely again before the next rate reopens the device.
        manager->removeAudioCallback(&silence);
        qx->setClockMode(ClockMode::FreeRunning);
    }
}

TEST_F(VelnaSettingTest, UndoReturnsToTheKeptDevice) {
    auto qx = hal->addDevice(DeviceSpec::Interface(true));
    qx->setClockMode(ClockMode::FreeRunning);
    Start();
    // Kept without a device: undo closes what was opened since.
    setting->makeUndoPoint();
    ASSERT_TRUE(setting->setDevice(kQx, 0, 2822400));
    setting->undo();
    EXPECT_FALSE(setting->isDeviceAvailable());

    ASSERT_TRUE(setting->setDevice(kQx, 0, 2822400));
    // Replaces the earlier point that was kept without a device, so this undo returns to 2822400
    // instead of closing.
    setting->makeUndoPoint();
    ASSERT_TRUE(setting->setDevice(kQx, 0, 11289600));
    setting->undo();
    ASSERT_TRUE(setting->isDeviceAvailable());
    EXPECT_EQ(setting->getAudioDeviceFS(), 2822400);
    EXPECT_EQ(setting->getAudioDeviceName(), kQx);
}
