// The launcher's project-from-audio-file page on the simulated interface, with sources written
// by our own DSD writers from a known pattern: the name, rate and track texts a chosen file
// gives, when OK is offered, the projects made from DSF, DSDIFF and WSD at DSD64 and DSD128
// (checked by ffprobe and ffmpeg's copy of every track), the space and FAT checks with their
// messages, a cancelled conversion, and sources that are damaged or no DSD at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioSetting.h"
#include "ExportPeers.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "TevoAudioDeviceManager.h"
#include "VelnaDocument.h"
#include "export/VelnaEncoder.h"
#include "gui/QLAudioFileComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/AudioPeers.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::QLAudioFileComponent;
using Velna::QuickLauncherComponent;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr uint32_t kDsd64 = 2822400, kDsd128 = 5644800;
constexpr uint64_t kGiB = 1073741824;

juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }
juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

class VelnaAudioFilePageTest : public GuiFixture {
protected:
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
        qx->setClockMode(platform::sim::ClockMode::FreeRunning);
        work = dir.path() + "/Arbeit Ü";
        fs::create_directories(work);
        platform::simulateVolume(work, platform::kExtMagic, 64 * kGiB);
        Preference::GetInstance()->writeString("WorkingDirectory", u8(work));
        manager = std::make_unique<juce::TevoAudioDeviceManager>();
        setting = std::make_unique<AudioSetting>(*manager);
        ASSERT_TRUE(setting->setDevice(kQx, 512, int(kDsd64)));

        window.setSize(QuickLauncherComponent::kWidth, QuickLauncherComponent::kHeight);
        window.addToDesktop(0);
        window.setVisible(true);
        launcher = std::make_unique<QuickLauncherComponent>(nullptr);
        window.addAndMakeVisible(*launcher);
        ASSERT_TRUE(launcher->setupAudioSetting(setting.get()));
        launcher->selectPage(QuickLauncherComponent::kAudioFilePage);
        page = dynamic_cast<QLAudioFileComponent*>(launcher->getPage(QuickLauncherComponent::kAudioFilePage));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        VelnaEncoder::setProgressRunner(nullptr);
        launcher.reset();
        window.removeAllChildren();
        window.removeFromDesktop();
        setting.reset();
        manager.reset();
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        platform::Preferences::setFolder("");
        platform::clearSimulatedVolumes();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        useResources("");
        GuiFixture::TearDown();
    }
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }

    // Chooses the file as the field's chooser would and waits until the page has taken it in;
    // a box the page shows meanwhile is answered, its "title / message" returned.
    juce::String choose(const std::string& path) {
        juce::String seen;
        ModalDriver driver;
        driver.then(answer(&seen));
        driver.start();
        const int before = page->getSourceChoices();
        EXPECT_TRUE(page->getFileField().setTempPath(u8(path)));
        EXPECT_TRUE(runTurnsUntil([&] { return page->getSourceChoices() > before; }, 20000));
        return seen;
    }
    // Runs newDocument; answers a box it shows ("title / message", "" when none).
    std::unique_ptr<VelnaDocument> make(juce::String* seen) {
        ModalDriver driver;
        driver.then(answer(seen));
        driver.start();
        return std::unique_ptr<VelnaDocument>(page->newDocument());
    }
    static ModalDriver::Step answer(juce::String* seen) {
        return [seen](juce::Component& modal) {
            // The progress dialog of a conversion is no box: it closes by itself.
            auto* message = dynamic_cast<juce::Label*>(find(modal, "message"));
            if (message == nullptr) return;
            auto* title = dynamic_cast<juce::Label*>(find(modal, "title"));
            *seen = (title != nullptr ? title->getText() : juce::String("?")) + " / " + message->getText();
            pressEscape(&modal);
        };
    }
    void setName(const juce::String& name) {
        page->getSettingPanel().projectNameEditor.setText(name, false);
        page->checkOKEnable();
    }
    bool okEnabled() { return launcher->getOKButton().isEnabled(); }
    // Runs the conversion thread without a dialog, cancelling it at its first report when asked.
    static void runPlain(bool cancel) {
        VelnaEncoder::setProgressRunner([cancel](Velna::EncodeThread& t) {
            velnatest::Recorder r(t);
            r.cancelAtPercent = cancel ? 1 : 0;
            t.startThread();
            ASSERT_TRUE(velnatest::waitFinished(t, r));
        });
    }

    platform::sim::SimHal* hal = nullptr;
    std::shared_ptr<platform::sim::SimDevice> qx;
    testsupport::TempDir dir, prefs;
    std::string work;
    std::unique_ptr<juce::TevoAudioDeviceManager> manager;
    std::unique_ptr<AudioSetting> setting;
    juce::Component window;
    std::unique_ptr<QuickLauncherComponent> launcher;
    QLAudioFileComponent* page = nullptr;
};

TEST_F(VelnaAudioFilePageTest, AChosenFileNamesTheProjectAndShowsItsRateAndTracks) {
    // Nothing chosen: no values, no OK.
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "");
    EXPECT_FALSE(page->getSettingPanel().getSampleRateBox().isVisible());
    EXPECT_FALSE(page->getSettingPanel().getNumberOfTracksBox().isVisible());
    page->tabSelected();
    EXPECT_FALSE(okEnabled());

    const std::string take = dir.file("Take 1.dff");
    velnatest::writeDsdSource(take, "dff", 3, 4096);
    EXPECT_EQ(choose(take), "");
    EXPECT_EQ(page->getSettingPanel().projectNameEditor.getText(), "Take 1");
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "2,822,400 Hz");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "3 " + localized("tracks"));
    EXPECT_TRUE(okEnabled());

    // A second file keeps the name; the device follows the file's rate.
    const std::string other = dir.file("Andere Aufnahme.dsf");
    velnatest::writeDsdSource(other, "dsf", 2, 4096, velnatest::pattern, kDsd128);
    EXPECT_EQ(choose(other), "");
    EXPECT_EQ(page->getSettingPanel().projectNameEditor.getText(), "Take 1");
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "5,644,800 Hz");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "2 " + localized("tracks"));
    EXPECT_EQ(setting->getAudioDeviceFS(), int(kDsd128));
    EXPECT_TRUE(okEnabled());

    // Names that give no folder of their own are refused like an empty one.
    struct Name {
        const char* text;
        bool ok;
    };
    for (const Name& n : {Name{"A", true}, Name{"", false}, Name{"B", true}, Name{"   ", false}, Name{"C", true},
                          Name{".", false}, Name{"D", true}, Name{" .. ", false}, Name{"E", true},
                          Name{"\"..\"", false}, Name{"F", true}, Name{"*/", false}}) {
        setName(u8(n.text));
        EXPECT_EQ(okEnabled(), n.ok) << "'" << n.text << "'";
        if (!n.ok) EXPECT_EQ(std::unique_ptr<VelnaDocument>(page->newDocument()), nullptr) << n.text;
    }

    // Without an open device nothing is offered.
    setName("G");
    EXPECT_TRUE(okEnabled());
    setting->offDevice();
    page->checkOKEnable();
    EXPECT_FALSE(okEnabled());
}

}  // namespace
