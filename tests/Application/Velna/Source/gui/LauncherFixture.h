#pragma once
// The launcher's and the settings panel's tests: the main component in a window on the
// virtual X server over the simulated interface, its own start-up launcher held back, with
// preferences, resources and a working folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "StudioTestBase.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "gui/VelnaComponent.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace velnatest {

class LauncherFixture : public StudioWindowFixture {
protected:
    static constexpr const char* kDac = "TEVO 2ch 1bit Audio Device";
    static constexpr uint64_t kGiB = 1073741824;

    LauncherFixture() : StudioWindowFixture("LauncherTestHistory") {}
    // The main component in a window of its own, its start-up launcher held back unless
    // asked, the interface open at the lowest DSD rate. Takes run at the interface's real
    // pace; otherwise its clock runs free.
    Velna::VelnaComponent& open(bool keepLauncher = false, bool records = false) {
        return openComponent(records ? platform::sim::ClockMode::RealTime : platform::sim::ClockMode::FreeRunning,
                             keepLauncher);
    }
    static juce::String localized(const char* key) { return JuceUtils::localizedString(key); }
    juce::String folder() const { return juce::String::fromUTF8(dir.path().c_str()); }
};

}  // namespace velnatest
