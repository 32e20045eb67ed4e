#pragma once
// What the tests of the recording studio's project dialogs start from: the simulated interface,
// the application's texts, preferences in a folder of the test's own, a large simulated volume
// for the projects, and the main component in a window (its start-up launcher held back).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
#include "VelnaDocument.h"
#include "gui/VelnaComponent.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace velnatest {

inline juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

// Closes a dialog window as its close button would (the window asks the body's confirmer).
inline void pressCloseButton(juce::Component& modal) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(&modal)) window->closeButtonPressed();
}

// The body of a modal dialog window (or null).
template <typename Body>
Body* bodyOf(juce::Component& modal) {
    auto* window = dynamic_cast<juce::DocumentWindow*>(&modal);
    return window != nullptr ? dynamic_cast<Body*>(window->getContentComponent()) : nullptr;
}

class StudioFixture : public StudioWindowFixture {
protected:
    StudioFixture() : StudioWindowFixture("StudioDialogTestHistory") {}
    // The main component in a window, with the interface open at the rate, its clock at the
    // real pace (a free-running clock takes a whole core, which starves the other threads of
    // a loaded machine) unless the test steps it.
    Velna::VelnaComponent& open(platform::sim::ClockMode mode = platform::sim::ClockMode::RealTime,
                                int bufferSize = 512, int rate = kRate) {
        return openComponent(mode, false, bufferSize, rate);
    }
    // A new project in the test's folder (not yet on disk), on the interface at the buffer
    // size it chose.
    VelnaDocument* newProject(const juce::String& name, int tracks, int rate = kRate) {
        return new VelnaDocument(juce::String::fromUTF8(dir.path().c_str()), name, "DSD", tracks, kQx, buffer, rate);
    }
    // Gives the project the files a recorded project has (empty ones), so that it is valid.
    static void makeTrackFiles(const VelnaDocument& d) {
        for (int i = 0; i < d.getNumberOfTracks(); ++i)
            for (const juce::String& path : {d.getTrackFullpath(i), d.getTrackWaveFullpath(i)})
                std::ofstream(path.toStdString(), std::ios::binary).put('\0');
    }
};

}  // namespace velnatest
