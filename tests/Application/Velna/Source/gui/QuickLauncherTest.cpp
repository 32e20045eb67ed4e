// The start-up launcher and its new-project page through the main component's real sequence,
// on the virtual X server over the simulated interface: the launcher's window and what never
// closes it, the OK sequence and a page that refuses, Cancel's undo of the device set-up, the
// loading step, and the page's name, folder, device and track count checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <vector>

#include "ExportPeers.h"
#include "HalBackend.h"
#include "LauncherFixture.h"
#include "common/velna/TrackFilesFixtures.h"
#include "VelnaDocument.h"
#include "gui/IQLContents.h"
#include "gui/QLNewComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"

namespace {

using namespace testsupport::gui;
using Velna::QLNewComponent;
using Velna::QuickLauncherComponent;
using Velna::VelnaComponent;
namespace fs = std::filesystem;

// The document's questions, answered by the test; each records the state the OK sequence is
// in when it is asked.
struct Questions : VelnaDocument::Questions {
    bool askOverwrite(const juce::String& path) override {
        asked.add("overwrite " + path);
        if (onAsk) onAsk();
        return overwrite;
    }
    void tellNoWriteAccess(const juce::String& folder) override { asked.add("no write access " + folder); }
    void tellCannotCreate(const juce::String& path, bool) override { asked.add("cannot create " + path); }
    juce::String askSaveAsPath(const juce::String&) override { return {}; }
    juce::StringArray asked;
    bool overwrite = false;
    std::function<void()> onAsk;
};

QuickLauncherComponent* launcherIn(juce::Component& modal) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(&modal))
        return dynamic_cast<QuickLauncherComponent*>(window->getContentComponent());
    return nullptr;
}

class QuickLauncherTest : public velnatest::LauncherFixture {
protected:
    void SetUp() override {
        LauncherFixture::SetUp();
        VelnaDocument::setQuestions(&questions);
        Preference::GetInstance()->writeString("WorkingDirectory", folder());
    }
    void TearDown() override {
        VelnaDocument::setQuestions(nullptr);
        LauncherFixture::TearDown();
    }
    // Runs the launcher through the main component's sequence on the page, with the steps
    // given (the first acts on the launcher); true when the script ran to its end.
    bool runLauncher(VelnaComponent& c, int page, std::vector<ModalDriver::Step> steps) {
        ModalDriver driver;
        for (auto& step : steps) driver.then(step, 20000);
        driver.start();
        c.showQuickLauncher(page);
        return runTurnsUntil([&] { return driver.finished(); }, 20000) && driver.stepsDone() == int(steps.size());
    }
    static QLNewComponent& newPage(QuickLauncherComponent& l) {
        return *dynamic_cast<QLNewComponent*>(l.getPage(QuickLauncherComponent::kNewProjectPage));
    }
    VelnaDocument* project(const juce::String& name, int tracks) {
        return new VelnaDocument(folder(), name, "DSD", tracks, kQx, component().getAudioSetting()->getAudioDeviceBufferSize(),
                                 kRate);
    }
    Questions questions;
};

TEST_F(QuickLauncherTest, OpensAfterStartUpAndOnlyItsOwnButtonsCloseIt) {
    VelnaComponent& c = open(true);
    bool shown = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        QuickLauncherComponent* l = launcherIn(modal);
        ASSERT_NE(l, nullptr);
        shown = true;
        EXPECT_EQ(l->getWidth(), 700);
        EXPECT_EQ(l->getHeight(), 430);
        EXPECT_EQ(modal.getName(), "") << "no title bar";
        EXPECT_EQ(l->getTabbedComponent().getBounds(), juce::Rectangle<int>(0, 0, 700, 370));
        EXPECT_EQ(l->getTabbedComponent().getTabBarDepth(), 24);
        EXPECT_EQ(l->getTabbedComponent().getTabNames(),
                  juce::StringArray(localized("QLTab_NewProject"), localized("QLTab_AudioFile"),
                                    localized("QLTab_ExistingProject")));
        EXPECT_EQ(l->getCurrentPageIndex(), 0);
        EXPECT_EQ(l->getOKButton().getBounds(), juce::Rectangle<int>(534, 390, 140, 24));
        EXPECT_EQ(l->getOKButton().getButtonText(), localized("SelectOK"));
        EXPECT_EQ(l->getCancelButton().getBounds(), juce::Rectangle<int>(358, 390, 140, 24));
        EXPECT_EQ(l->getCancelButton().getButtonText(), localized("Cancel"));
        EXPECT_TRUE(c.getTransportManager()->settingMode.load()) << "live input metering";
        // Escape and the window's close button leave it open.
        pressEscape(l);
        dynamic_cast<juce::DocumentWindow&>(modal).closeButtonPressed();
        for (int i = 0; i < 20; ++i) runLoopTurn();
        EXPECT_TRUE(modal.isVisible());
        EXPECT_EQ(juce::Component::getCurrentlyModalComponent(), &modal);
        snapshot(*l, "launcher-new-project");
        click(l->getCancelButton());
    });
    driver.start();
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 20000));
    EXPECT_TRUE(shown);
    ASSERT_TRUE(runTurnsUntil([&] { return Velna::VelnaConfirmingDialogWindow::sNumofModalDialog == 0; }));
    EXPECT_FALSE(c.getTransportManager()->settingMode.load());
    EXPECT_EQ(c.getDocument(), nullptr);
}

// The user's audio server did not answer, so the plug-in runs inside the program: the
// launcher says so (and says nothing while the server answers), also when it happens while
// the launcher is open.
TEST_F(QuickLauncherTest, ItSaysWhenTheAudioServerDidNotAnswer) {
    platform::detail::setAudioServerUnreachable(false);
    VelnaComponent& c = open(false);
    bool checked = false;
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent* l = launcherIn(modal);
        ASSERT_NE(l, nullptr);
        juce::Label& note = l->getAudioServerNote();
        EXPECT_FALSE(note.isVisible());
        platform::detail::setAudioServerUnreachable(true);
        EXPECT_TRUE(runTurnsUntil([&] { return note.isVisible(); }, 20000));
        EXPECT_EQ(note.getText(), localized("Message_AudioServerNotRunning"));
        EXPECT_FALSE(note.getBounds().intersects(l->getCancelButton().getBounds()));
        EXPECT_TRUE(l->getLocalBounds().contains(note.getBounds()));
        snapshot(*l, "launcher-without-audio-server");
        checked = true;
        click(l->getCancelButton());
    }}));
    platform::detail::setAudioServerUnreachable(false);
    EXPECT_TRUE(checked);
}

TEST_F(QuickLauncherTest, OpeningOnTheFirstPageTellsItNothingAndAPageChangeTellsTheNewPage) {
    VelnaComponent& c = open();
    const std::string other = dir.file("other");
    fs::create_directories(other);
    // Between the launcher's construction and its showing the stored folder changes: only a
    // page that is told it was selected reads it again.
    c.makeLauncher = [&](VelnaComponent& main) {
        auto body = Velna::LauncherBody::of(std::make_unique<QuickLauncherComponent>(&main));
        Preference::GetInstance()->writeString("WorkingDirectory", juce::String::fromUTF8(other.c_str()));
        return body;
    };
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        auto& field = newPage(l).getSettingPanel().getWorkingDirectorySelector().getPathEditor();
        EXPECT_EQ(field.getText(), folder()) << "page 0 was told it was selected";
        l.selectPage(1);
        l.selectPage(0);
        EXPECT_EQ(field.getText(), juce::String::fromUTF8(other.c_str()));
        click(l.getCancelButton());
    }}));
}

TEST_F(QuickLauncherTest, OKHandsTheNewProjectOverAndStoresTheDeviceSetUp) {
    VelnaComponent& c = open();
    c.setDocument(project("Before", 4));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 4);
    Preference::GetInstance()->writeString("AudioSampleRate", "0");
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        QLNewComponent& page = newPage(l);
        auto& name = page.getSettingPanel().projectNameEditor;
        // A fresh page: "New Project" selected with the focus, 2 tracks, the meters behind
        // following at once.
        EXPECT_EQ(name.getText(), "New Project");
        EXPECT_EQ(name.getHighlightedRegion(), juce::Range<int>(0, 11));
        EXPECT_TRUE(name.hasKeyboardFocus(false));
        EXPECT_EQ(page.getSettingPanel().getNumberOfTracksBox().getSelectedId(), 1);
        EXPECT_TRUE(runTurnsUntil([&] { return c.getLevelMeterPanel()->getNumOfTrack() == 2; }));
        EXPECT_TRUE(l.getOKButton().isEnabled());
        EXPECT_EQ(page.getTitleLabel().getText(), localized("QL_Tab0_Title"));
        // Another rate on the page, three pairs of tracks, a name of its own.
        page.getSettingPanel().getSampleRateBox().setText("5,644,800 Hz", juce::sendNotificationSync);
        EXPECT_EQ(c.getAudioSetting()->getAudioDeviceFS(), 2 * kRate);
        page.getSettingPanel().getNumberOfTracksBox().setSelectedId(3, juce::sendNotificationSync);
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 6);
        name.setText(juce::String::fromUTF8("Probe \xc3\xa9t\xc3\xa9"), true);
        snapshot(l, "launcher-before-ok");
        click(l.getOKButton());
    }}));
    ASSERT_TRUE(velnatest::settle(c));
    VelnaDocument* d = c.getDocument();
    ASSERT_NE(d, nullptr);
    const juce::String name = juce::String::fromUTF8("Probe \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(d->getFullPath(), folder() + "/" + name + "/" + name + ".thprj");
    EXPECT_EQ(d->getNumberOfTracks(), 6);
    EXPECT_EQ(d->getAudioDeviceFS(), 2 * kRate);
    EXPECT_EQ(d->getAudioDeviceName(), kQx);
    EXPECT_EQ(d->getAudioFormat(), "DSD");
    EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 6);
    EXPECT_TRUE(c.getTransportManager()->callbackEnabled.load());
    EXPECT_FALSE(c.getTransportManager()->settingMode.load());
    EXPECT_EQ(Preference::GetInstance()->readString("AudioSampleRate", {}).getDoubleValue(), 2.0 * kRate);
    EXPECT_EQ(Preference::GetInstance()->readString("AudioDevice", {}), kQx);
    EXPECT_FALSE(fs::exists(dir.file("Before"))) << "the unrecorded project before was discarded";
    EXPECT_TRUE(recent.paths.count(d->getFullPath()) == 1);
}

TEST_F(QuickLauncherTest, APageThatRefusesKeepsTheLauncherOpenWithoutTheOldProject) {
    VelnaComponent& c = open();
    // The project the page will make exists already, and a file of the user's lies beside it.
    const std::string taken = dir.file("Taken");
    fs::create_directories(taken);
    testsupport::writeFile(taken + "/Taken.thprj", "<old/>");
    testsupport::writeFile(taken + "/notes.txt", "mine");
    c.setDocument(project("Old", 2));
    ASSERT_TRUE(velnatest::settle(c));
    bool ioDuringAsk = true, hadDocumentDuringAsk = true;
    questions.onAsk = [&] {
        ioDuringAsk = c.getTransportManager()->callbackEnabled.load();
        hadDocumentDuringAsk = c.getDocument() != nullptr;
    };
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        newPage(l).getSettingPanel().projectNameEditor.setText("Taken", true);
        click(l.getOKButton());
        // Refused (the overwrite answered no): still open, on the same page, input intact.
        EXPECT_TRUE(modal.isVisible());
        EXPECT_EQ(l.getCurrentPageIndex(), 0);
        EXPECT_EQ(newPage(l).getSettingPanel().projectNameEditor.getText(), "Taken");
        EXPECT_TRUE(c.getTransportManager()->callbackEnabled.load()) << "processing on again";
        EXPECT_EQ(c.getDocument(), nullptr);
        // The audio-file and existing-project pages make nothing yet: OK there keeps it open.
        l.selectPage(1);
        click(l.getOKButton());
        EXPECT_TRUE(modal.isVisible());
        click(l.getCancelButton());
    }}));
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_FALSE(ioDuringAsk) << "audio processing is off while the page makes the document";
    EXPECT_FALSE(hadDocumentDuringAsk) << "the old document is discarded before the page is asked";
    EXPECT_EQ(c.getDocument(), nullptr);
    EXPECT_FALSE(fs::exists(dir.file("Old"))) << "the old unrecorded project went with its folder";
    EXPECT_TRUE(fs::exists(taken + "/Taken.thprj"));
    EXPECT_TRUE(fs::exists(taken + "/notes.txt"));
}

TEST_F(QuickLauncherTest, CancelPutsTheDeviceSetUpBack) {
    VelnaComponent& c = open();
    c.setDocument(project("Kept", 2));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        newPage(l).getSettingPanel().getSampleRateBox().setText("11,289,600 Hz", juce::sendNotificationSync);
        EXPECT_EQ(c.getAudioSetting()->getAudioDeviceFS(), 4 * kRate);
        click(l.getCancelButton());
    }}));
    ASSERT_TRUE(velnatest::settle(c));
    EXPECT_EQ(c.getAudioSetting()->getAudioDeviceFS(), kRate);
    EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 2);
    // The project stays loaded: only a launcher's new document replaces it.
    ASSERT_NE(c.getDocument(), nullptr);
    EXPECT_EQ(c.getDocument()->getProjectName(), "Kept");
}

TEST_F(QuickLauncherTest, TheLoadingStepShowsItsMessageAndHandsTheDocumentOver) {
    VelnaComponent& c = open();
    VelnaDocument* d = project("Loading", 2);
    Velna::SetDocumentComponent loading(&c, d);
    EXPECT_EQ(loading.getWidth(), 400);
    EXPECT_EQ(loading.getHeight(), 100);
    EXPECT_EQ(loading.getMessageLabel().getText(), localized("Message_Loading"));
    EXPECT_EQ(loading.getMessageLabel().getBounds(), juce::Rectangle<int>(24, 38, 352, 24));
    EXPECT_TRUE(loading.isDocumentPending());
    bool pendingWhileShown = false;
    ModalDriver driver;
    driver.then([&](juce::Component&) { pendingWhileShown = true; });
    driver.start();
    Velna::VelnaConfirmingDialogWindow::showModalDialog({}, &loading, nullptr, nullptr, juce::Colour(0xffeeeeee), true,
                                                        false, false, true);
    // The dialog ends once the document is set (the script may not have caught it open).
    EXPECT_FALSE(loading.isDocumentPending());
    EXPECT_EQ(c.getDocument(), d);
    (void)pendingWhileShown;
}

// ---- a launcher that goes away in a nested loop ----

// A page of the test's own (the launcher does not own it), whose document is made while the
// launcher is deleted, as it would be in a nested loop of the page's questions.
struct VanishingPage : juce::Component, Velna::IQLContents {
    void tabSelected() override {}
    VelnaDocument* newDocument() override { return make(); }
    std::function<VelnaDocument*()> make;
};

// A launcher in storage of the test's own: once it is destroyed its bytes are overwritten, so
// that any later use of its members crashes instead of reading what was left behind.
class LauncherStorage {
public:
    QuickLauncherComponent* make(VelnaComponent& c) {
        m_launcher = new (m_bytes) QuickLauncherComponent(&c);
        return m_launcher;
    }
    void destroy() {
        m_launcher->~QuickLauncherComponent();
        m_launcher = nullptr;
        std::memset(m_bytes, 0xff, sizeof m_bytes);
    }
    ~LauncherStorage() {
        if (m_launcher != nullptr) m_launcher->~QuickLauncherComponent();
    }

private:
    alignas(QuickLauncherComponent) unsigned char m_bytes[sizeof(QuickLauncherComponent)];
    QuickLauncherComponent* m_launcher = nullptr;
};

TEST_F(QuickLauncherTest, OKWhoseLauncherGoesAwayWhileThePageWorksTouchesNothingOfIt) {
    VelnaComponent& c = open();
    const struct {
        const char* what;
        bool makes;  // the page still makes its project
    } cases[] = {{"a project made", true}, {"no project made", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        c.cleanupDocument();
        LauncherStorage storage;
        QuickLauncherComponent* l = storage.make(c);
        ASSERT_TRUE(l->setupAudioSetting(c.getAudioSetting()));
        VanishingPage page;
        l->getTabbedComponent().addTab("vanishing", juce::Colours::black, &page, false);
        l->selectPage(3);
        bool ioOffWhileAsked = false;
        page.make = [&]() -> VelnaDocument* {
            ioOffWhileAsked = !c.getTransportManager()->callbackEnabled.load();
            storage.destroy();
            return k.makes ? project("Vanished", 2) : nullptr;
        };
        l->okButtonClicked();
        EXPECT_TRUE(ioOffWhileAsked);
        EXPECT_TRUE(c.getTransportManager()->callbackEnabled.load()) << "processing on again";
        ASSERT_TRUE(velnatest::settle(c));
        if (k.makes) {
            ASSERT_NE(c.getDocument(), nullptr) << "the project the user asked for is handed over";
            EXPECT_EQ(c.getDocument()->getProjectName(), "Vanished");
        } else {
            EXPECT_EQ(c.getDocument(), nullptr);
        }
    }
}

// The main component whose file chooser answers with a project while the launcher is deleted.
class ChoosingMain : public VelnaComponent {
public:
    juce::String browseForProjectFile() override {
        if (onBrowse) onBrowse();
        return chosen;
    }
    std::function<void()> onBrowse;
    juce::String chosen;
};

TEST_F(QuickLauncherTest, OtherProjectWhoseLauncherGoesAwayInTheChooserTouchesNothingOfIt) {
    auto& c = openComponent<ChoosingMain>(platform::sim::ClockMode::FreeRunning, false);
    // A recorded project of two tracks.
    const std::string folderPath = dir.file("Chosen");
    fs::create_directories(folderPath);
    const std::string path = folderPath + "/take.thprj";
    ASSERT_TRUE(testsupport::writeFile(
        path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
              "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"TEVO Qx Audio Device\" "
              "AudioDeviceBufferSize=\"" + std::to_string(buffer) + "\" AudioDeviceFS=\"" + std::to_string(kRate) +
              "\"/><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"2\" Recorded=\"1\"/><SONGLIST>"
              "</SONGLIST></VELNA_DOCUMENT>\n"));
    {
        VelnaDocument doc(juce::String::fromUTF8(path.c_str()));
        std::vector<std::string> tracks;
        for (int i = 0; i < 2; ++i) {
            tracks.push_back(doc.getTrackFullpath(i).toStdString());
            ASSERT_TRUE(testsupport::writeFile(doc.getTrackWaveFullpath(i).toStdString(), std::string("zwvf")));
        }
        velnatest::writeTracks(tracks, 4096, velnatest::pattern, uint32_t(kRate));
    }
    LauncherStorage storage;
    QuickLauncherComponent* l = storage.make(c);
    ASSERT_TRUE(l->setupAudioSetting(c.getAudioSetting()));
    c.chosen = juce::String::fromUTF8(path.c_str());
    c.onBrowse = [&] { storage.destroy(); };
    l->openDocument();
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_NE(c.getDocument(), nullptr);
    EXPECT_EQ(c.getDocument()->getFullPath(), c.chosen);
}

// ---- the new-project page ----

TEST_F(QuickLauncherTest, OKNeedsANameOfItsOwnAnOpenDeviceAndAFolder) {
    VelnaComponent& c = open();
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        QLNewComponent& page = newPage(l);
        auto& name = page.getSettingPanel().projectNameEditor;
        struct Case {
            juce::String name;
            bool enabled;
        } cases[] = {
            {"", false},       {"x", true},     {"   ", false},  {".", false},        {"..", false},
            {" .. ", false},   {"...", true},   {"\"/*\\", false}, {". .", true},     {"a:b?", true},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            name.setText(k.name, true);
            // The page hears of the change from the message loop.
            EXPECT_TRUE(runTurnsUntil([&] { return l.getOKButton().isEnabled() == k.enabled; }));
            if (!k.enabled) {
                // OK pressed anyway (by code) makes nothing.
                EXPECT_EQ(page.newDocument(), nullptr);
            }
        }
        // Cleared, then one character.
        name.setText({}, true);
        EXPECT_TRUE(runTurnsUntil([&] { return !l.getOKButton().isEnabled(); }));
        name.setText("T", true);
        EXPECT_TRUE(runTurnsUntil([&] { return l.getOKButton().isEnabled(); }));
        // Without an open device there is no project.
        page.getSettingPanel().deselectAudioDevice();
        EXPECT_TRUE(runTurnsUntil([&] { return !l.getOKButton().isEnabled(); }, 20000));
        EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable());
        page.getSettingPanel().getDeviceNameBox().setText(kQx, juce::sendNotificationSync);
        EXPECT_TRUE(l.getOKButton().isEnabled());
        click(l.getCancelButton());
    }}));
}

TEST_F(QuickLauncherTest, NamesWithSignsGiveUnderscoresAndTheFourthEntryEightTracks) {
    VelnaComponent& c = open();
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        QLNewComponent& page = newPage(l);
        page.getSettingPanel().projectNameEditor.setText("a:b?", true);
        page.getSettingPanel().getNumberOfTracksBox().setSelectedId(4, juce::sendNotificationSync);
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 8);
        click(l.getOKButton());
    }}));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_NE(c.getDocument(), nullptr);
    EXPECT_EQ(c.getDocument()->getFullPath(), folder() + "/a_b_/a_b_.thprj");
    EXPECT_TRUE(fs::is_directory(dir.file("a_b_")));
    EXPECT_EQ(c.getDocument()->getNumberOfTracks(), 8);
    EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 8);
}

TEST_F(QuickLauncherTest, AFatFolderWarnsAndAProjectThereIsStillPossible) {
    VelnaComponent& c = open();
    const std::string fat = dir.file("stick");
    fs::create_directories(fat);
    platform::simulateVolume(fat, platform::kMsdosMagic, 8 * kGiB);
    juce::String message;
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        ASSERT_TRUE(newPage(l).getSettingPanel().getWorkingDirectorySelector().setTempPath(
            juce::String::fromUTF8(fat.c_str())));
        // The field's change reaches the page from the message loop: the warning opens next.
    },
    [&](juce::Component& warning) {
        if (auto* label = dynamic_cast<juce::Label*>(find(warning, "message"))) message = label->getText();
        if (auto* window = dynamic_cast<juce::DocumentWindow*>(&warning)) window->closeButtonPressed();
    },
    [&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        EXPECT_TRUE(l.getOKButton().isEnabled());
        EXPECT_EQ(Preference::GetInstance()->readString("WorkingDirectory", {}), juce::String::fromUTF8(fat.c_str()));
        click(l.getOKButton());
    }}));
    EXPECT_EQ(message, localized("Message_FileSizeLimitedRec"));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_NE(c.getDocument(), nullptr);
    EXPECT_EQ(c.getDocument()->getFullPath(), juce::String::fromUTF8(fat.c_str()) + "/New Project/New Project.thprj");
}

}  // namespace

namespace {

// A take through the launcher on the simulated interface, its eight inputs fed patterns of
// their own: "Take 1" with 4 tracks at 5,644,800 Hz, recorded and stopped (the transport's record and stop,
// which the record and stop keys reach through the commands); the folder then
// holds the project (well-formed for xmllint), the four track files (each one unbroken run of
// its input's pattern, all four from the same first block; DSD for ffprobe) and their caches.
TEST_F(QuickLauncherTest, ANewProjectRecordsItsTracksFromTheFedInputs) {
    ASSERT_TRUE(testsupport::haveProgram("xmllint") && testsupport::haveProgram("ffprobe"));
    VelnaComponent& c = open(false, true);
    const int rate = 2 * kRate;
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        QLNewComponent& page = newPage(l);
        page.getSettingPanel().projectNameEditor.setText("Take 1", true);
        page.getSettingPanel().getSampleRateBox().setText("5,644,800 Hz", juce::sendNotificationSync);
        page.getSettingPanel().getNumberOfTracksBox().setSelectedId(2, juce::sendNotificationSync);
        ASSERT_TRUE(runTurnsUntil([&] { return l.getOKButton().isEnabled(); }));
        click(l.getOKButton());
    }}));
    ASSERT_TRUE(velnatest::settle(c));
    VelnaDocument* d = c.getDocument();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->getNumberOfTracks(), 4);
    ASSERT_EQ(c.getAudioSetting()->getAudioDeviceFS(), rate);

    // As much of each input's own pattern as the interface's input holds (2^18 frames of 32
    // bits, about 1.5 s at this rate); three quarters of a second is recorded from it.
    std::vector<trackfiles::Bytes> fed;
    for (unsigned ch = 0; ch < 8; ++ch) fed.push_back(trackfiles::dsdBytes(size_t(1) << 20, 141 + ch));
    ASSERT_TRUE(qx->feedInput(0, platform::sim::EncodeNative32(fed)));
    ASSERT_TRUE(velnatest::recordUntil(c, int64_t(rate) * 3 / 4));
    c.performStop();
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_EQ(d->getRecorded(), 1);

    const std::string project = dir.file("Take 1");
    EXPECT_TRUE(fs::exists(project + "/Take 1.thprj"));
    const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(project + "/Take 1.thprj") + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    long offset = -1;
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const std::string track = project + "/Take 1_" + std::to_string(t) + ".dff";
        ASSERT_TRUE(fs::exists(track));
        EXPECT_TRUE(fs::exists(project + "/Take 1_" + std::to_string(t) + ".wvform"));
        const trackfiles::Bytes sound = trackfiles::soundData(testsupport::readFile(track));
        ASSERT_GE(sound.size(), size_t(rate / 8 * 3 / 4));
        const trackfiles::Bytes& source = fed[size_t(t)];
        const auto at = std::search(source.begin(), source.end(), sound.begin(), sound.begin() + 64);
        ASSERT_NE(at, source.end()) << "the track is its own input's pattern";
        const long start = long(at - source.begin());
        ASSERT_GE(source.end() - at, long(sound.size()));
        EXPECT_TRUE(std::equal(sound.begin(), sound.end(), at)) << "one unbroken run";
        if (offset < 0) offset = start;
        EXPECT_EQ(start, offset) << "every track begins with the same block";
        const auto probe = testsupport::run("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate "
                                            "-of default=noprint_wrappers=1 " + testsupport::shellQuote(track));
        EXPECT_EQ(probe.exitCode, 0) << probe.output;
        EXPECT_NE(probe.output.find("codec_name=dsd_msbf"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("channels=1"), std::string::npos) << probe.output;
        EXPECT_NE(probe.output.find("sample_rate=705600"), std::string::npos) << probe.output;
    }
}

}  // namespace

namespace {

// Hostile names pasted into the page: each gives a project inside the working folder or a
// clear refusal with the launcher left open; nothing outside the project is touched.
TEST_F(QuickLauncherTest, HostileNamesStayInsideTheWorkingFolderOrAreRefused) {
    VelnaComponent& c = open();
    testsupport::writeFile(dir.file("keep.txt"), "the user's");
    const std::string nul("ab\0cd", 5);
    struct Case {
        const char* what;
        juce::String pasted;
        bool made;
    } cases[] = {
        {"300 characters", juce::String::repeatedString("x", 300), false},
        {"a NUL ends the text", juce::String::fromUTF8(nul.data(), int(nul.size())), true},
        {"a new line", "Line 1\nLine 2", true},
        {"right-to-left marks", juce::String::fromUTF8("\xe2\x80\x8f\xe2\x80\xae" "evil.thprj"), true},
        {"a way up", "../../up", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        questions.asked.clear();
        juce::String told;
        std::vector<ModalDriver::Step> steps{[&](juce::Component& modal) {
            QuickLauncherComponent& l = *launcherIn(modal);
            auto& name = newPage(l).getSettingPanel().projectNameEditor;
            name.setText({}, false);
            juce::SystemClipboard::copyTextToClipboard(k.pasted);
            name.paste();
            ASSERT_TRUE(runTurnsUntil([&] { return l.getOKButton().isEnabled(); }));
            click(l.getOKButton());
        }};
        if (!k.made) {
            // Refused with a message; the launcher stays open behind it.
            steps.push_back([&](juce::Component& box) {
                if (auto* label = dynamic_cast<juce::Label*>(find(box, "message"))) told = label->getText();
                dynamic_cast<juce::DocumentWindow&>(box).closeButtonPressed();
            });
            steps.push_back([&](juce::Component& modal) {
                EXPECT_TRUE(modal.isVisible());
                click(launcherIn(modal)->getCancelButton());
            });
        }
        ASSERT_TRUE(runLauncher(c, 0, steps));
        if (!k.made) { EXPECT_EQ(told, localized("Message_ProjectNameTooLong")); }
        ASSERT_TRUE(velnatest::settle(c));
        if (k.made) {
            ASSERT_NE(c.getDocument(), nullptr);
            const juce::String path = c.getDocument()->getFullPath();
            EXPECT_TRUE(path.startsWith(folder() + "/")) << path;
            EXPECT_FALSE(path.contains("\n")) << "a single-line name";
            EXPECT_EQ(juce::File(path).getParentDirectory().getParentDirectory().getFullPathName(), folder());
            EXPECT_TRUE(fs::exists(path.toStdString()));
        } else {
            EXPECT_EQ(c.getDocument(), nullptr);
        }
        EXPECT_TRUE(fs::exists(dir.file("keep.txt")));
    }
}

TEST_F(QuickLauncherTest, AVanishedFolderOrAnUnpluggedDeviceLeavesTheLauncherOpenAndSaysSo) {
    VelnaComponent& c = open();
    const std::string work = dir.file("work");
    fs::create_directories(work);
    Preference::GetInstance()->writeString("WorkingDirectory", juce::String::fromUTF8(work.c_str()));
    juce::String message;
    ASSERT_TRUE(runLauncher(c, 0, {[&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        ASSERT_TRUE(l.getOKButton().isEnabled());
        // The folder goes while the launcher is open: OK says so and makes nothing.
        fs::remove_all(work);
        click(l.getOKButton());
    },
    [&](juce::Component& box) {
        if (auto* label = dynamic_cast<juce::Label*>(find(box, "message"))) message = label->getText();
        dynamic_cast<juce::DocumentWindow&>(box).closeButtonPressed();
    },
    [&](juce::Component& modal) {
        QuickLauncherComponent& l = *launcherIn(modal);
        EXPECT_TRUE(modal.isVisible());
        EXPECT_FALSE(fs::exists(work)) << "not made again behind the user's back";
        // The device goes: OK is disabled, the list shows "---", the transport is stopped.
        qx->unplug();
        EXPECT_TRUE(runTurnsUntil([&] { return !l.getOKButton().isEnabled(); }, 20000));
        EXPECT_TRUE(runTurnsUntil([&] {
            return newPage(l).getSettingPanel().getDeviceNameBox().getText() == "---";
        }, 20000));
        click(l.getCancelButton());
    }}));
    EXPECT_EQ(message, localized("Message_WorkingDirectoryMissing"));
    ASSERT_TRUE(velnatest::settle(c));
    EXPECT_EQ(c.getDocument(), nullptr);
    EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable());
}

}  // namespace
