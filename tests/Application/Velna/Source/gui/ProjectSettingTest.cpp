// The project settings dialog through the main component on the simulated interface: the
// project's values shown over the device settings panel, OK writing the device into the
// project only where it changed and storing the set-up, Cancel and the window's close button
// re-opening the project's device only where it changed and freeing the rate again, a device
// that cannot run at the project's rate, and the device unplugged while the dialog is open.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "StudioFixture.h"
#include "gui/ProjectSettingComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"

namespace th_test_velna_gui_project_setting {

namespace {

using namespace testsupport::gui;
using Velna::ProjectSettingComponent;
using velnatest::localized;

// Twice the fixture's kRate, which is 2,822,400 Hz. With two rates a test can load a project at
// one and ask the device for the other, as rateIsFree does in both directions.
constexpr int kRate2 = 5644800;

// Binary mode keeps the bytes as they lie on disk, so two reads compare exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string readAll(const juce::String& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the device openings that reach the device manager.
struct OpenCounter : AudioSetting::Listener {
    // The count runs on through a whole test, so a test sets it to 0 right before the action whose
    // openings it wants to see.
    void audioDevicesChanged(AudioSetting*) override { ++opened; }
    void audioDeviceIsMissed() override { ++missed; }
    void refreshAudioDevices(AudioSetting*) override {}
    int opened = 0, missed = 0;
};

class ProjectSettingTest : public velnatest::StudioFixture {
protected:
    // A saved project at the rate on the interface, loaded by the main component, whose
    // settings match the open device exactly.
    VelnaDocument& openProject(int tracks, int rate) {
        Velna::VelnaComponent& c = open(platform::sim::ClockMode::RealTime, 512, rate);
        VelnaDocument* d = newProject("Settings", tracks, rate);
        // The type is taken from the live settings so that project and device agree in every
        // field; a difference here would count as a change when the dialog closes.
        d->setAudioDeviceType(c.getAudioSetting()->getAudioDeviceType());
        // Saving first makes isChangedFromStored start out false and puts a file on disk that a
        // test can compare with later.
        EXPECT_TRUE(d->save());
        c.setDocument(d);
        EXPECT_TRUE(velnatest::settle(c));
        // Added only after the component has settled, so openings caused by loading the project
        // are not counted.
        c.getAudioSetting()->addListener(&counter);
        return *d;
    }
    void TearDown() override {
        // The window is null when a test ended before opening the component. The counter has to be
        // unregistered while the audio settings still exist, hence before the base class tears
        // down.
        if (window != nullptr) component().getAudioSetting()->removeListener(&counter);
        StudioFixture::TearDown();
    }
    // The driver is started before the dialog is shown because the steps run while
    // showProjectSettings has not yet returned. A step therefore has to close the dialog itself,
    // and results it wants checked afterwards go into captured variables.
    void runSettings(std::initializer_list<ModalDriver::Step> steps) {
        ModalDriver driver;
        for (const auto& step : steps) driver.then(step);
        driver.start();
        component().showProjectSettings();
        EXPECT_TRUE(driver.finished());
        // The count is back at zero only if no dialog is left, including one opened on top of the
        // settings.
        EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
    }
    static ProjectSettingComponent& body(juce::Component& modal) {
        ProjectSettingComponent* b = velnatest::bodyOf<ProjectSettingComponent>(modal);
        EXPECT_NE(b, nullptr);
        return *b;
    }
    // Picks another buffer size in the panel, as the user would: the device re-opens with it.
    static int pickOtherBufferSize(ProjectSettingComponent& b) {
        juce::ComboBox& box = b.getPanel().getBufferSizeBox();
        // Read before the selection below, which re-opens the device and so changes this value.
        const int current = b.getPanel().getAudioSetting()->getAudioDeviceBufferSize();
        for (int i = 0; i < box.getNumItems(); ++i) {
            // Only the digits count: an entry reading "256 samples" would give 256. An entry
            // without digits gives 0 and is passed over.
            const int size = box.getItemText(i).retainCharacters("0123456789").getIntValue();
            if (size > 0 && size != current) {
                // The synchronous notification makes the panel react before this call returns, so
                // callers can look at the device straight away.
                box.setSelectedItemIndex(i, juce::sendNotificationSync);
                return size;
            }
        }
        // Zero means that no other size was on offer; callers check for a value above 0.
        return 0;
    }
    // Whether the rate is free again: the device can be opened at another one.
    bool rateIsFree() {
        AudioSetting& s = *component().getAudioSetting();
        // From kRate the other rate is kRate2; from anything else it is kRate.
        const int other = s.getAudioDeviceFS() == kRate ? kRate2 : kRate;
        // The return value alone is not enough, since setDevice can succeed while the rate stays
        // fixed at the project's. On success the device is left at the other rate, so a caller
        // that goes on has to set it back.
        const bool free = s.setDevice(kQx, s.getAudioDeviceBufferSize(), other) && s.getAudioDeviceFS() == other;
        return free;
    }

    OpenCounter counter;
};

TEST_F(ProjectSettingTest, ShowsTheProjectOverTheGreyedPanelAndCancelWithoutChangesOpensNothing) {
    VelnaDocument& d = openProject(6, kRate2);
    // Each of these starts at a value the checks after the dialog reject, so a step that never ran
    // cannot pass.
    bool okEnabled = false, fixedInside = false;
    int trackEntry = -1, opensAtCancel = -1;
    bool trackBoxEnabled = true, folderShown = true, rateBoxShown = true, nameShown = false;
    juce::String rate, tracks, name, folder;
    runSettings({[&](juce::Component& modal) {
        EXPECT_EQ(modal.getName(), localized("ProjectSettingDialogTitle"));
        ProjectSettingComponent& b = body(modal);
        // The panel may fill its boxes from the message loop, so turns are run first. The entries
        // count pairs of tracks: 6 tracks are entry 3.
        runTurnsUntil([&] { return b.getPanel().getNumberOfTracksBox().getSelectedId() == 3; });
        EXPECT_EQ(b.getWidth(), 700);
        EXPECT_EQ(b.getHeight(), 300);
        EXPECT_EQ(b.getPanel().getBounds(), juce::Rectangle<int>(16, 8, 632, 240));
        EXPECT_EQ(b.getRateValue().getBounds(), juce::Rectangle<int>(160, 176, 480, 24));
        EXPECT_EQ(b.getTrackCountValue().getBounds(), juce::Rectangle<int>(160, 216, 480, 24));
        // The right edge lines up with the value rows above: 500 + 140 = 640 and 160 + 480 = 640.
        EXPECT_EQ(b.getOkButton().getBounds(), juce::Rectangle<int>(500, 262, 140, 24));
        trackEntry = b.getPanel().getNumberOfTracksBox().getSelectedId();
        trackBoxEnabled = b.getPanel().getNumberOfTracksBox().isEnabled();
        folderShown = b.getPanel().getWorkingDirectorySelector().isVisible();
        rateBoxShown = b.getPanel().getSampleRateBox().isVisible();
        nameShown = b.getPanel().projectNameEditor.isVisible();
        rate = b.getRateValue().getLabel().getText();
        tracks = b.getTrackCountValue().getLabel().getText();
        name = b.getNameValue().getLabel().getText();
        folder = b.getFolderValue().getLabel().getText();
        EXPECT_FALSE(b.getRateValue().isEnabled());
        okEnabled = b.getOkButton().isEnabled();
        // While the dialog is open the project's rate is fixed: another rate is not taken.
        AudioSetting& s = *component().getAudioSetting();
        // The request for kRate is accepted, yet the device stays at kRate2: a fixed rate
        // overrides the one asked for and is not reported as a failure.
        fixedInside = s.setDevice(kQx, s.getAudioDeviceBufferSize(), kRate) && s.getAudioDeviceFS() == kRate2;
        const juce::Image image = snapshot(b, "project-settings");
        EXPECT_EQ(probe(image, 2, 2), juce::Colour(0xff3c3c3c));
        // Reset here because the setDevice call above may have opened the device.
        counter.opened = 0;
        click(b.getCancelButton());
        // Taken at once, because rateIsFree opens the device again later.
        opensAtCancel = counter.opened;
    }});
    EXPECT_EQ(trackEntry, 3);
    EXPECT_FALSE(trackBoxEnabled);
    EXPECT_FALSE(folderShown);
    EXPECT_FALSE(rateBoxShown);
    EXPECT_TRUE(nameShown);
    EXPECT_EQ(rate, "5,644,800 Hz");
    EXPECT_EQ(tracks, "6");
    EXPECT_EQ(name, "Settings");
    EXPECT_EQ(folder, d.getWorkingDirectory());
    EXPECT_TRUE(okEnabled);
    EXPECT_TRUE(fixedInside);
    EXPECT_EQ(opensAtCancel, 0) << "nothing changed: the device is not opened again";
    EXPECT_FALSE(d.isChangedFromStored());
    EXPECT_TRUE(rateIsFree());
}

TEST_F(ProjectSettingTest, OKStoresOnlyTheChangedBufferSizeInTheProjectUntilItIsSaved) {
    VelnaDocument& d = openProject(2, kRate);
    const std::string stored = readAll(d.getFullPath());
    const int before = d.getAudioDeviceBufferSize();
    int picked = 0;
    runSettings({[&](juce::Component& modal) {
        ProjectSettingComponent& b = body(modal);
        picked = pickOtherBufferSize(b);
        EXPECT_TRUE(b.getOkButton().isEnabled());
        click(b.getOkButton());
    }});
    ASSERT_GT(picked, 0);
    ASSERT_NE(picked, before);
    AudioSetting& s = *component().getAudioSetting();
    EXPECT_EQ(s.getAudioDeviceBufferSize(), picked);
    EXPECT_EQ(d.getAudioDeviceBufferSize(), picked);
    EXPECT_EQ(d.getAudioDeviceName(), kQx);
    EXPECT_EQ(d.getAudioDeviceFS(), kRate);
    EXPECT_TRUE(d.isChangedFromStored());
    EXPECT_EQ(readAll(d.getFullPath()), stored) << "the file changes only when the project is saved";
    EXPECT_EQ(Preference::GetInstance()->readInteger("AudioBufferSize", -1), picked);
    EXPECT_EQ(Preference::GetInstance()->readString("AudioDevice", ""), kQx);
    EXPECT_TRUE(rateIsFree());

    // OK again without a change writes nothing.
    ASSERT_TRUE(d.save());
    // rateIsFree left the device at kRate2. Without this the second OK would not meet a device
    // equal to the project.
    ASSERT_TRUE(s.setDevice(kQx, picked, kRate));
    runSettings({[&](juce::Component& modal) { click(body(modal).getOkButton()); }});
    EXPECT_FALSE(d.isChangedFromStored());
}

TEST_F(ProjectSettingTest, CancelAndTheCloseButtonReopenTheProjectsDeviceAndFreeTheRate) {
    VelnaDocument& d = openProject(2, kRate);
    const int projectBuffer = d.getAudioDeviceBufferSize();
    struct Case {
        const char* how;
        // Each case closes the dialog its own way; everything before and after is the same for
        // both.
        std::function<void(juce::Component&)> close;
    };
    const Case cases[] = {
        {"Cancel", [](juce::Component& modal) { click(body(modal).getCancelButton()); }},
        {"the window's close button", [](juce::Component& modal) { velnatest::pressCloseButton(modal); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int picked = 0, opensAtClose = 0;
        runSettings({[&](juce::Component& modal) {
            picked = pickOtherBufferSize(body(modal));
            // Picking the size has already re-opened the device; only openings made by the closing
            // are to count.
            counter.opened = 0;
            c.close(modal);
            opensAtClose = counter.opened;
        }});
        EXPECT_GT(picked, 0);
        EXPECT_GT(opensAtClose, 0);
        AudioSetting& s = *component().getAudioSetting();
        EXPECT_EQ(s.getAudioDeviceName(), kQx);
        EXPECT_EQ(s.getAudioDeviceBufferSize(), projectBuffer);
        EXPECT_EQ(s.getAudioDeviceFS(), kRate);
        EXPECT_EQ(d.getAudioDeviceBufferSize(), projectBuffer);
        EXPECT_FALSE(d.isChangedFromStored());
        EXPECT_TRUE(rateIsFree()) << "no later choice is forced to the project's rate";
        // rateIsFree moved the device to kRate2, and the next round has to start from the
        // project's own set-up again.
        ASSERT_TRUE(s.setDevice(kQx, projectBuffer, kRate));
    }
}

TEST_F(ProjectSettingTest, ADeviceWithoutTheProjectsRateIsDeselectedAndOKDisabled) {
    platform::sim::DeviceSpec slow = platform::sim::DeviceSpec::Interface(false);
    // A name and uid of its own keep this device apart from the first; the name is also how its
    // entry is found in the list.
    slow.name = "TEVO Qx Audio Device (2)";
    slow.uid = "TEVO-QX-0002";
    slow.rates = {{44100, 44100}, {88200, 88200}, {176400, 176400}};  // 2,822,400 Hz only
    auto second = hal->addDevice(slow);
    second->setClockMode(platform::sim::ClockMode::RealTime);
    VelnaDocument& d = openProject(2, kRate2);
    // The second device has to be in the settings' list before the dialog opens, so the list is
    // refreshed and the component left to settle.
    component().getAudioSetting()->refreshAudioDevices();
    ASSERT_TRUE(velnatest::settle(component()));
    bool okAfter = true, listed = false;
    juce::String deviceAfter = "?";
    runSettings({[&](juce::Component& modal) {
        ProjectSettingComponent& b = body(modal);
        juce::ComboBox& devices = b.getPanel().getDeviceNameBox();
        for (int i = 0; i < devices.getNumItems(); ++i)
            if (devices.getItemText(i) == juce::String(slow.name)) {
                // Tells a device missing from the list apart from one that was chosen and then
                // refused.
                listed = true;
                devices.setSelectedItemIndex(i, juce::sendNotificationSync);
            }
        AudioSetting& s = *component().getAudioSetting();
        // What the device's opening set off (its own reports included) has run.
        Velna::VelnaComponent& c = component();
        // The device being gone is not enough: flags or updates still pending could change the
        // button after it is read.
        EXPECT_TRUE(runTurnsUntil(
            [&] { return !s.isDeviceAvailable() && c.pendingAsyncFlags() == 0 && !c.isUpdatePending(); }, 20000));
        okAfter = b.getOkButton().isEnabled();
        deviceAfter = s.getAudioDeviceName();
        click(b.getOkButton());  // disabled: nothing happens
        click(b.getCancelButton());
    }});
    EXPECT_TRUE(listed);
    EXPECT_FALSE(okAfter);
    // Only the slow device is ruled out here; what the name becomes instead is left open.
    EXPECT_NE(deviceAfter, juce::String(slow.name));
    // Cancel put the project's device back.
    AudioSetting& s = *component().getAudioSetting();
    EXPECT_EQ(s.getAudioDeviceName(), kQx);
    EXPECT_EQ(s.getAudioDeviceFS(), kRate2);
    EXPECT_EQ(d.getAudioDeviceName(), kQx);
    EXPECT_FALSE(d.isChangedFromStored());
}

TEST_F(ProjectSettingTest, TheDeviceUnpluggedWhileTheDialogIsOpenDisablesOK) {
    VelnaDocument& d = openProject(2, kRate);
    bool okBefore = false, okAfter = true;
    runSettings({[&](juce::Component& modal) {
        ProjectSettingComponent& b = body(modal);
        // Read before the unplugging, to show that OK was enabled until then.
        okBefore = b.getOkButton().isEnabled();
        qx->unplug();
        // The loss reaches the dialog through the message loop. The wait's own result is not
        // checked, since okAfter shows whether it succeeded.
        runTurnsUntil([&] { return !b.getOkButton().isEnabled(); }, 20000);
        okAfter = b.getOkButton().isEnabled();
        // Pressing the disabled button must leave the project as it was; Cancel then closes the
        // dialog.
        click(b.getOkButton());
        click(b.getCancelButton());
    }});
    EXPECT_TRUE(okBefore);
    EXPECT_FALSE(okAfter);
    // Cancel cannot bring back a device that is unplugged, but the project still names it and
    // counts as unchanged.
    EXPECT_FALSE(component().getAudioSetting()->isDeviceAvailable());
    EXPECT_EQ(d.getAudioDeviceName(), kQx);
    EXPECT_FALSE(d.isChangedFromStored());
}

}  // namespace

}  // namespace th_test_velna_gui_project_setting
