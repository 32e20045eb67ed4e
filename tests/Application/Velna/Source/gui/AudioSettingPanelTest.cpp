// The device settings panel over the simulated interface: its layout and texts, the project
// name's filter, what its lists offer and report, the rescan before the device list opens, a
// fixed rate, the working directory preference and the control panel button.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "LauncherFixture.h"
#include "gui/AudioSettingSlaveComponent.h"
#include "platform/system/Launcher.h"

namespace {

using namespace testsupport::gui;
using Velna::AudioSettingSlaveComponent;
namespace fs = std::filesystem;

// A host and a listener that record what the panel tells them.
struct Host : Velna::IAudioSettingSlaveHolder, AudioSettingSlaveComponent::Listener {
    bool setupAudioSetting(AudioSetting*, int) override { return true; }
    void audioSettingUIChanged(AudioSettingSlaveComponent* p) override {
        ++uiChanged;
        // What the host sees when it is told: the lists already refilled.
        rateShown = p->getSampleRateBox().getText();
    }
    void workingDirectoryChanged(AudioSettingSlaveComponent*) override { ++directoryChanged; }
    void numberOfTracksChanged(int n) override { tracks.push_back(n); }
    void audioDeviceIsMissed() override { ++missed; }
    int uiChanged = 0, directoryChanged = 0, missed = 0;
    juce::String rateShown;
    std::vector<int> tracks;
};

juce::StringArray itemsOf(juce::ComboBox& box) {
    juce::StringArray items;
    for (int i = 0; i < box.getNumItems(); ++i) items.add(box.getItemText(i));
    return items;
}

class AudioSettingPanelTest : public velnatest::LauncherFixture {
protected:
    // The panel in a window of its own (the device list opens as a pop-up of a shown box).
    AudioSettingSlaveComponent& showPanel() {
        panel = std::make_unique<AudioSettingSlaveComponent>(&host);
        panel->addListener(&host);
        panelWindow = std::make_unique<juce::DocumentWindow>("panel", juce::Colours::black, 0);
        panelWindow->setContentNonOwned(panel.get(), true);
        panelWindow->setVisible(true);
        return *panel;
    }
    void TearDown() override {
        if (panel) panel->removeListener(&host);
        panelWindow.reset();
        panel.reset();
        LauncherFixture::TearDown();
    }
    Host host;
    std::unique_ptr<AudioSettingSlaveComponent> panel;
    std::unique_ptr<juce::DocumentWindow> panelWindow;
};

TEST_F(AudioSettingPanelTest, LayoutTextsAndTheFirstLists) {
    AudioSettingSlaveComponent& p = showPanel();
    EXPECT_EQ(p.getWidth(), 632);
    EXPECT_EQ(p.getHeight(), 240);
    EXPECT_EQ(p.projectNameEditor.getBounds(), juce::Rectangle<int>(144, 8, 480, 24));
    EXPECT_EQ(p.getWorkingDirectorySelector().getBounds(), juce::Rectangle<int>(144, 48, 480, 24));
    EXPECT_EQ(p.getDeviceNameBox().getBounds(), juce::Rectangle<int>(144, 88, 480, 24));
    EXPECT_EQ(p.getBufferSizeBox().getBounds(), juce::Rectangle<int>(144, 128, 264, 24));
    EXPECT_EQ(p.getControlPanelButton().getBounds(), juce::Rectangle<int>(432, 128, 192, 24));
    EXPECT_EQ(p.getSampleRateBox().getBounds(), juce::Rectangle<int>(144, 168, 480, 24));
    EXPECT_EQ(p.getNumberOfTracksBox().getBounds(), juce::Rectangle<int>(144, 208, 480, 24));
    EXPECT_FALSE(p.getDeviceTypeBox().isVisible());
    for (const char* key : {"ProjectName", "WorkingDirectory", "AudioDevice", "BufferSize", "SampleRate",
                            "NumberOfTracks", "Button_ShowControlPanel"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(localized(key).isNotEmpty());
        EXPECT_NE(find(p, localized(key)), nullptr);
    }
    // Before a device setup: the constructor's track list, and choices go nowhere.
    EXPECT_EQ(itemsOf(p.getNumberOfTracksBox()), juce::StringArray({"2 TRACKS", "4 TRACKS", "6 TRACKS", "8 TRACKS"}));
    EXPECT_FALSE(p.changeSampleRate(5644800));
    EXPECT_FALSE(p.setupAudioSetting(nullptr, 0));
    const juce::Image image = snapshot(p, "panel-unattached");
    EXPECT_EQ(probe(image, 2, 2), juce::Colour(0xff3c3c3c));
}

TEST_F(AudioSettingPanelTest, TheNameFilterDropsQuotesSlashesBackslashesAndAsterisks) {
    AudioSettingSlaveComponent& p = showPanel();
    juce::TextEditor& name = p.projectNameEditor;
    focus(name);
    // Typed key by key: each of the four leaves the text as it was.
    typeText("Take/\\*\"1", &name);
    EXPECT_EQ(name.getText(), "Take1");
    // Pasted (the clipboard's text goes through the same filter): the rest is kept.
    name.setText({}, false);
    juce::SystemClipboard::copyTextToClipboard("Live \"at\" Home: 2/3 *final* C:\\x");
    name.paste();
    EXPECT_EQ(name.getText(), "Live at Home: 23 final C:x");
    // Nothing else is limited.
    name.setText({}, false);
    name.insertTextAtCaret(juce::String::fromUTF8("été #1 <a>|b? 音"));
    EXPECT_EQ(name.getText(), juce::String::fromUTF8("été #1 <a>|b? 音"));
}

TEST_F(AudioSettingPanelTest, ListsShowTheDeviceAndTellTheTrackCount) {
    // A second interface with six inputs, opened at the lowest DSD rate.
    auto sixInputs = platform::sim::DeviceSpec::Interface(true);
    sixInputs.name = "TEVO Qx Audio Device 6";
    sixInputs.uid = "TEVO-QX-0006";
    sixInputs.inputStreams[0].channels = 6;
    hal->addDevice(sixInputs)->setClockMode(platform::sim::ClockMode::FreeRunning);
    Velna::VelnaComponent& c = open();
    AudioSetting* setting = c.getAudioSetting();
    ASSERT_TRUE(setting->setDevice("TEVO Qx Audio Device 6", 512, kRate));
    // The device manager's own report of the change is acted on first.
    ASSERT_TRUE(velnatest::settle(c));
    AudioSettingSlaveComponent& p = showPanel();
    ASSERT_TRUE(p.setupAudioSetting(setting, 0));
    EXPECT_EQ(host.uiChanged, 1);
    EXPECT_EQ(p.getDeviceNameBox().getText(), "TEVO Qx Audio Device 6");
    EXPECT_TRUE(itemsOf(p.getDeviceNameBox()).contains(kQx));
    EXPECT_EQ(itemsOf(p.getDeviceNameBox())[0], "---");
    EXPECT_EQ(itemsOf(p.getSampleRateBox()), juce::StringArray({"2,822,400 Hz", "5,644,800 Hz", "11,289,600 Hz"}));
    EXPECT_EQ(p.getSampleRateBox().getText(), "2,822,400 Hz");
    // Buffer sizes: the current one first, then powers of two only, each "<n> samples".
    const juce::StringArray sizes = itemsOf(p.getBufferSizeBox());
    ASSERT_GE(sizes.size(), 3);
    EXPECT_EQ(p.getBufferSizeBox().getText(), sizes[0]);
    for (const juce::String& s : sizes) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(s.endsWith(" " + localized("samples")));
        EXPECT_TRUE(juce::isPowerOfTwo(s.retainCharacters("0123456789").getIntValue()));
    }
    EXPECT_TRUE(sizes.contains("16,384 " + localized("samples"))) << sizes.joinIntoString("|");
    EXPECT_EQ(itemsOf(p.getNumberOfTracksBox()),
              juce::StringArray(juce::String("2 ") + localized("tracks"), juce::String("4 ") + localized("tracks"),
                                juce::String("6 ") + localized("tracks")));
    EXPECT_TRUE(p.getControlPanelButton().isEnabled());
    // Each refill tells the listeners once, later, of the entry shown.
    EXPECT_TRUE(host.tracks.empty());
    ASSERT_TRUE(runTurnsUntil([&] { return !host.tracks.empty(); }));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_TRUE(runTurnsUntil([&] { return int(host.tracks.size()) == host.uiChanged; }));
    EXPECT_EQ(host.tracks, std::vector<int>(size_t(host.uiChanged), 2));

    // The third entry, picked by the user, tells 6; a refill keeps it and tells 6 again.
    host.tracks.clear();
    p.getNumberOfTracksBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    EXPECT_EQ(host.tracks, std::vector<int>({6}));
    p.getBufferSizeBox().setText("32,768 " + localized("samples"), juce::sendNotificationSync);
    EXPECT_EQ(setting->getAudioDeviceBufferSize(), 32768) << sizes.joinIntoString("|");
    EXPECT_EQ(p.getBufferSizeBox().getText(), "32,768 " + localized("samples"));
    ASSERT_TRUE(runTurnsUntil([&] { return host.tracks.size() >= 2; }));
    EXPECT_EQ(host.tracks.back(), 6);
    EXPECT_EQ(p.getNumberOfTracksBox().getText(), "6 " + localized("tracks"));

    // Another rate from its list reopens the device at it.
    p.getSampleRateBox().setText("11,289,600 Hz", juce::sendNotificationSync);
    EXPECT_EQ(setting->getAudioDeviceFS(), 11289600);
    EXPECT_EQ(p.getSampleRateBox().getText(), "11,289,600 Hz");
    // The eight-input interface: four entries, the third still chosen.
    p.getDeviceNameBox().setText(kQx, juce::sendNotificationSync);
    EXPECT_EQ(setting->getAudioDeviceName(), kQx);
    EXPECT_EQ(p.getNumberOfTracksBox().getNumItems(), 4);
    EXPECT_EQ(p.getNumberOfTracksBox().getSelectedId(), 3);
    snapshot(p, "panel-interface");

    // "---" closes the device: every list shows its first entry, the button is off, and the
    // listeners hear nothing of a missing device (it was chosen).
    p.deselectAudioDevice();
    ASSERT_TRUE(runTurnsUntil([&] { return !setting->isDeviceAvailable(); }));
    EXPECT_EQ(p.getDeviceNameBox().getText(), "---");
    EXPECT_EQ(p.getSampleRateBox().getText(), "---");
    EXPECT_EQ(p.getBufferSizeBox().getText(), "---");
    EXPECT_FALSE(p.getControlPanelButton().isEnabled());
    EXPECT_FALSE(p.changeSampleRate(5644800)) << "nothing to reopen";
}

TEST_F(AudioSettingPanelTest, AFixedRateReopensTheDeviceBeforeTheListsFill) {
    Velna::VelnaComponent& c = open();
    AudioSetting* setting = c.getAudioSetting();
    ASSERT_EQ(setting->getAudioDeviceFS(), kRate);
    AudioSettingSlaveComponent& p = showPanel();
    ASSERT_TRUE(p.setupAudioSetting(setting, 2 * kRate));
    EXPECT_EQ(setting->getAudioDeviceFS(), 2 * kRate);
    EXPECT_EQ(host.rateShown, "5,644,800 Hz") << "the host is told after the lists show the new rate";
    EXPECT_EQ(p.getSampleRateBox().getText(), "5,644,800 Hz");
    // A second setup registers the panel once: one refill per device change.
    ASSERT_TRUE(p.setupAudioSetting(setting, 0));
    const int before = host.uiChanged;
    ASSERT_TRUE(p.changeSampleRate(4 * kRate));
    EXPECT_EQ(setting->getAudioDeviceFS(), 4 * kRate);
    EXPECT_EQ(host.uiChanged, before + 1);
    EXPECT_EQ(p.getSampleRateBox().getText(), "11,289,600 Hz");
    p.clearFixedFS();
}

TEST_F(AudioSettingPanelTest, ADevicePluggedInBeforeTheClickIsInTheListThatOpens) {
    Velna::VelnaComponent& c = open();
    AudioSettingSlaveComponent& p = showPanel();
    ASSERT_TRUE(p.setupAudioSetting(c.getAudioSetting(), 0));
    ASSERT_FALSE(itemsOf(p.getDeviceNameBox()).contains(kDac));
    hal->addDevice(platform::sim::DeviceSpec::Dac())->setClockMode(platform::sim::ClockMode::FreeRunning);
    click(p.getDeviceNameBox());
    // The press waits for the rescan's report; the list opens with the fresh entries.
    EXPECT_FALSE(p.getDeviceNameBox().isPopupActive());
    ASSERT_TRUE(runTurnsUntil([&] { return p.getDeviceNameBox().isPopupActive(); }, 20000));
    EXPECT_FALSE(p.getDeviceNameBox().hasPendingMouseDown());
    EXPECT_TRUE(itemsOf(p.getDeviceNameBox()).contains(kDac));
    EXPECT_EQ(c.getAudioSetting()->getAudioDeviceName(), kQx) << "the open device stays";
    p.getDeviceNameBox().hidePopup();
    // Without a setting (a panel not yet attached) a press opens the list at once.
    AudioSettingSlaveComponent& q = showPanel();
    click(q.getDeviceNameBox());
    EXPECT_FALSE(q.getDeviceNameBox().hasPendingMouseDown());
    q.getDeviceNameBox().hidePopup();
}

TEST_F(AudioSettingPanelTest, TheWorkingDirectoryIsStoredAsTypedAndReadBackWithAFallback) {
    const juce::String documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
    const std::string chosen = dir.file("Aufnahmen \xc3\xa9t\xc3\xa9");
    fs::create_directories(chosen);
    const juce::String chosenText = juce::String::fromUTF8(chosen.c_str());
    struct Case {
        const char* what;
        juce::String stored;
        juce::String shown;
    } cases[] = {
        {"nothing stored", {}, documents},
        {"an existing folder", chosenText, chosenText},
        {"a folder that is gone", chosenText + "-gone", documents},
        {"a relative path", "Music", documents},
        {"a file", juce::String::fromUTF8(dir.file("file.txt").c_str()), documents},
    };
    testsupport::writeFile(dir.file("file.txt"), "x");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Preference::GetInstance()->writeString("WorkingDirectory", k.stored);
        AudioSettingSlaveComponent& p = showPanel();
        EXPECT_EQ(p.getWorkingDirectorySelector().getPathEditor().getText(), k.shown);
        EXPECT_EQ(p.getWorkingDirectory(), k.shown);
        EXPECT_EQ(host.directoryChanged, 0) << "reading sends no change";
    }
    // A change of the field is stored as it stands, even a path that does not exist; readers
    // fall back to the documents folder.
    AudioSettingSlaveComponent& p = showPanel();
    ASSERT_TRUE(p.getWorkingDirectorySelector().setTempPath(chosenText));
    ASSERT_TRUE(runTurnsUntil([&] { return host.directoryChanged == 1; }));
    EXPECT_EQ(Preference::GetInstance()->readString("WorkingDirectory", {}), chosenText);
    p.getWorkingDirectorySelector().getPathEditor().setText("/no/such/folder", true);
    ASSERT_TRUE(runTurnsUntil([&] { return host.directoryChanged == 2; }));
    EXPECT_EQ(Preference::GetInstance()->readString("WorkingDirectory", {}), "/no/such/folder");
    EXPECT_EQ(p.getWorkingDirectory(), documents);
    p.readWorkingDirectory();
    EXPECT_EQ(p.getWorkingDirectorySelector().getPathEditor().getText(), documents);
}

TEST_F(AudioSettingPanelTest, TheControlPanelButtonStartsTheInterfacesPanel) {
    Velna::VelnaComponent& c = open();
    AudioSettingSlaveComponent& p = showPanel();
    platform::Launcher::setRecording(true);
    platform::Launcher::clearRecordedRequests();
    // Unattached: nothing happens.
    click(p.getControlPanelButton());
    EXPECT_TRUE(platform::Launcher::recordedRequests().empty());
    ASSERT_TRUE(p.setupAudioSetting(c.getAudioSetting(), 0));
    ASSERT_TRUE(p.getControlPanelButton().isEnabled());
    click(p.getControlPanelButton());
    const auto requests = platform::Launcher::recordedRequests();
    platform::Launcher::setRecording(false);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "Ilo I Control Panel");
}

TEST_F(AudioSettingPanelTest, AnUnpluggedDeviceIsReportedToTheListeners) {
    Velna::VelnaComponent& c = open();
    AudioSettingSlaveComponent& p = showPanel();
    ASSERT_TRUE(p.setupAudioSetting(c.getAudioSetting(), 0));
    qx->unplug();
    // Reopening what is gone fails; the listeners hear of the missing device.
    EXPECT_FALSE(p.changeSampleRate(2 * kRate));
    EXPECT_GE(host.missed, 1);
    ASSERT_TRUE(velnatest::settle(c));
    EXPECT_EQ(p.getDeviceNameBox().getText(), "---");
    EXPECT_FALSE(p.getControlPanelButton().isEnabled());
}

}  // namespace
