#pragma once
// What the tests of the Recording Studio's screens start from: the simulated hardware with the
// Qx interface plugged in, the application's texts, preferences in a folder of the test's own
// and the audio settings' start-up. Fixtures add their windows on top and undo them first.
#include <memory>
#include <string>

#include "AudioSetting.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "gui/VelnaComponent.h"
#include "tevo_juce/TJEResource.h"

namespace velnatest {

class StudioTestBase : public testsupport::gui::GuiFixture {
protected:
    static constexpr uint64_t kVolumeBytes = uint64_t(64) << 30;

    void SetUp() override {
        GuiFixture::SetUp();
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        useResources(std::string(thSourceDir) + "/resources");
        platform::Preferences::setFolder(prefs.path());
        Preference::CreateInstance();
        AudioSetting::startup();
        qx = hal->addDevice(platform::sim::DeviceSpec::Interface(true));
    }
    void TearDown() override {
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        platform::Preferences::setFolder("");
        platform::clearSimulatedVolumes();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        useResources("");
        GuiFixture::TearDown();
    }
    // The folder as a local (non-FAT) volume with room for any project.
    static void simulateLargeVolume(const std::string& folder) {
        platform::simulateVolume(folder, platform::kExtMagic, kVolumeBytes);
    }
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }

    platform::sim::SimHal* hal = nullptr;
    std::shared_ptr<platform::sim::SimDevice> qx;
    testsupport::TempDir dir, prefs;
};

// The main component in a window of its own on top of the base, with a recent-projects list of
// the test's own handed to it; the window goes first at the end.
class StudioWindowFixture : public StudioTestBase {
protected:
    static constexpr const char* kQx = "TEVO Qx Audio Device";
    static constexpr int kRate = 2822400;

    explicit StudioWindowFixture(const char* historyName) : recent(10, historyName) {}
    void SetUp() override {
        StudioTestBase::SetUp();
        simulateLargeVolume(dir.path());
        Velna::VelnaComponent::setApplicationServices(nullptr, &recent);
    }
    void TearDown() override {
        window.reset();
        Velna::VelnaComponent::setApplicationServices(nullptr, nullptr);
        StudioTestBase::TearDown();
    }
    // A new component in the window with the interface's clock in that mode, its start-up
    // launcher held back unless asked, and the interface opened at the size and rate (`buffer`
    // then holds the size it chose: projects ask for it, so that loading one does not open the
    // device again).
    template <typename Component = Velna::VelnaComponent>
    Component& openComponent(platform::sim::ClockMode mode, bool keepLauncher, int bufferSize = 512,
                             int rate = kRate) {
        qx->setClockMode(mode);
        window = std::make_unique<juce::DocumentWindow>("Tonehaven Recording Studio", juce::Colours::black, 0);
        auto* c = new Component();
        if (!keepLauncher) c->getStartupTimer()->launchOnFire = false;
        window->setContentOwned(c, true);
        window->setVisible(true);
        AudioSetting& setting = *c->getAudioSetting();
        if (setting.setDevice(kQx, bufferSize, rate)) buffer = setting.getAudioDeviceBufferSize();
        return *c;
    }
    template <typename Component = Velna::VelnaComponent>
    Component& component() { return *dynamic_cast<Component*>(window->getContentComponent()); }

    RecentFiles recent;
    std::unique_ptr<juce::DocumentWindow> window;
    int buffer = 512;
};

}  // namespace velnatest
