#pragma once
// What the tests of the Recording Studio's screens start from: the simulated hardware with the
// Qx interface plugged in, the application's texts, preferences in a folder of the test's own
// and the audio settings' start-up. Fixtures add their windows on top and undo them first.
#include <memory>
#include <string>

#include "AudioSetting.h"
#include "Preference.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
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

}  // namespace velnatest
