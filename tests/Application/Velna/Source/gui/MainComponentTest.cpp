// The recording studio's main component in a real window on the virtual X server, over the
// simulated interface: its layout, loading, closing and switching projects, the save question,
// what discarding an unrecorded project removes, the recording core's reports and their order,
// drop-outs turned into song splits, a real take that ends and re-opens, and the flag word set
// from eight threads while the message thread takes it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "gui/OKCancelComponent.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace testsupport::gui;
using Velna::VelnaComponent;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr int kRate = 2822400;
constexpr uint64_t kGiB = 1073741824;

// The component with its dialog sequences recorded; messages and the launcher are not shown
// unless realDialogs asks for the stock boxes.
class RecordingComponent : public VelnaComponent {
public:
    void showQuickLauncher(int page) override { events.add("launcher " + juce::String(page)); }
    void showDropDataList(const std::vector<int64_t>& positions) override {
        events.add("drop list " + juce::String(int(positions.size())));
        listed = positions;
    }
    void showMessage(const juce::String& title, const juce::String& message) override {
        events.add(title + " / " + message);
        if (realDialogs) VelnaComponent::showMessage(title, message);
    }
    void asyncFlagTaken(uint32_t bit) override {
        for (int i = 0; i < 16; ++i)
            if (bit == (1u << i)) taken[size_t(i)]++;
    }
    juce::StringArray events;
    std::vector<int64_t> listed;
    bool realDialogs = false;
    std::array<std::atomic<int>, 16> taken{};
};

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

class MainComponentTest : public GuiFixture {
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
        platform::simulateVolume(dir.path(), platform::kExtMagic, 64 * kGiB);
        VelnaComponent::setApplicationServices(nullptr, &recent);
    }
    void TearDown() override {
        window.reset();
        VelnaComponent::setApplicationServices(nullptr, nullptr);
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
    // A new component in a window of its own, its start-up launcher held back unless asked.
    // Takes run at the interface's real pace; without one its clock runs free, so that closing
    // the device does not wait out its stop handshake in real time.
    RecordingComponent& open(bool keepLauncher = false, bool records = false) {
        qx->setClockMode(records ? platform::sim::ClockMode::RealTime : platform::sim::ClockMode::FreeRunning);
        window = std::make_unique<juce::DocumentWindow>("Tonehaven Recording Studio", juce::Colours::black, 0);
        auto* c = new RecordingComponent();
        if (!keepLauncher) c->getStartupTimer()->launchOnFire = false;
        window->setContentOwned(c, true);
        window->setVisible(true);
        // The interface opened once at the projects' rate: projects ask for the buffer size it
        // chose, so that loading one does not open the device again.
        if (c->getAudioSetting()->setDevice(kQx, 512, kRate)) buffer = c->getAudioSetting()->getAudioDeviceBufferSize();
        return *c;
    }
    RecordingComponent& component() { return *dynamic_cast<RecordingComponent*>(window->getContentComponent()); }
    VelnaDocument* newProject(const juce::String& name, int tracks, const juce::String& device = kQx,
                              const std::string& folder = {}) {
        return new VelnaDocument(juce::String::fromUTF8((folder.empty() ? dir.path() : folder).c_str()), name, "DSD",
                                 tracks, device, buffer, kRate);
    }
    static bool settle(VelnaComponent& c) { return velnatest::settle(c); }
    static bool recordUntil(VelnaComponent& c, int64_t samples) { return velnatest::recordUntil(c, samples); }
    static int songs(VelnaComponent& c) {
        int n = 0;
        for (auto* s : c.getTrackViewPanel()->getSongListBar()->getSongList()) n += s->isSentinel() ? 0 : 1;
        return n;
    }

    platform::sim::SimHal* hal = nullptr;
    std::shared_ptr<platform::sim::SimDevice> qx;
    testsupport::TempDir dir, prefs;
    RecentFiles recent{10, "MainComponentTestHistory"};
    std::unique_ptr<juce::DocumentWindow> window;
    int buffer = 512;
};

TEST_F(MainComponentTest, LayoutAtTheWindowSizeFollowsTheTrackCount) {
    RecordingComponent& c = open();
    ASSERT_EQ(c.getWidth(), 1280);
    ASSERT_EQ(c.getHeight(), 800);
    const auto check = [&](int n, const juce::String& name) {
        SCOPED_TRACE(n);
        const int w = 1280, h = 800;
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), n);
        EXPECT_EQ(c.getButton(0)->getBounds(), juce::Rectangle<int>(w / 2 - 595, 45, 28, 28));
        EXPECT_EQ(c.getButton(8)->getBounds(), juce::Rectangle<int>(w / 2 - 299, 45, 28, 28));
        EXPECT_EQ(c.getButton(9)->getBounds(), juce::Rectangle<int>(w / 2 + 316, 45, 28, 28));
        EXPECT_EQ(c.getButton(13)->getBounds(), juce::Rectangle<int>(w / 2 + 476, 45, 28, 28));
        EXPECT_EQ(c.getLocationLabel()->getBounds(), juce::Rectangle<int>(w / 2 - 128, 44, 256, 36));
        EXPECT_EQ(c.getLevelMeterPanel()->getBounds(), juce::Rectangle<int>(w - 39 * n - 54, 110, 39 * n + 54, h - 110));
        EXPECT_EQ(c.getTrackViewPanel()->getBounds(), juce::Rectangle<int>(0, 96, w - 39 * n - 56, h - 96));
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        c.paint(g);
        EXPECT_EQ(probe(image, 5, 5), juce::Colour(0xff3c3c3c));
        EXPECT_EQ(probe(image, 5, 94), juce::Colours::black);          // the rule under the strip
        EXPECT_EQ(probe(image, w / 2, 20), juce::Colours::black);      // the display field
        EXPECT_EQ(probe(image, w - 39 * n - 55, 500), juce::Colours::black);  // tracks | meters
        EXPECT_EQ(probe(image, w - 39 * n - 57, 500), juce::Colour(0xff3c3c3c));
        snapshot(c, name);
    };
    check(2, "empty");
    c.setDocument(newProject("Layout", 5));
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(c.getTrackViewPanel()->getNumOfTrack(), 5);
    check(5, "five-tracks");
}

TEST_F(MainComponentTest, SetDocumentLoadsTheProjectAndSetsTheFileLimitByFileSystem) {
    struct Case {
        const char* what;
        uint64_t magic;
        int64_t limit;
    } cases[] = {
        {"FAT", platform::kMsdosMagic, 0x7FF800000},
        {"exFAT has no per-file limit", platform::kExfatMagic, -1},
        {"ext4", platform::kExtMagic, -1},
    };
    RecordingComponent& c = open();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string volume = dir.file("volume " + std::to_string(n++));
        fs::create_directories(volume);
        platform::simulateVolume(volume, k.magic, 64 * kGiB);
        VelnaDocument* d = newProject(juce::String::fromUTF8("Pr\xc3\xb8ject ") + juce::String(n), 3, kQx, volume);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(c.getDocument(), d);
        EXPECT_EQ(c.getTransportManager()->fileLimitSamples.load(), k.limit);
        EXPECT_NE(c.getTransportManager()->getRecorder(), nullptr);
        EXPECT_EQ(c.getAudioSetting()->getAudioDeviceName(), kQx);
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 3);
        EXPECT_EQ(recent.paths.count(d->getFullPath()), 1u);
        EXPECT_TRUE(c.events.isEmpty()) << c.events.joinIntoString("|");
        EXPECT_EQ(songs(c), 1);
        EXPECT_TRUE(fs::exists(d->getFullPath().toStdString())) << "the first song is saved";
    }
}

TEST_F(MainComponentTest, ADeviceThatWillNotOpenIsSwitchedOffAndTheUserAsked) {
    RecordingComponent& c = open();
    juce::String title;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        if (auto* label = dynamic_cast<juce::Label*>(find(modal, "title"))) title = label->getText();
        EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable()) << "switched off before the question";
        click(*find(modal, localized("Cancel")));
    });
    driver.start();
    c.setDocument(newProject("Missing device", 2, "No Such Device"));
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
    EXPECT_EQ(title, localized("Message_UnableToOpenDevice"));
    EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable());
    EXPECT_NE(c.getDocument(), nullptr);
}

TEST_F(MainComponentTest, StopMessagesComeInOrderBeforeTheDropOutList) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Order", 2));
    ASSERT_TRUE(settle(c));
    c.setSoundLength(true, 10 * int64_t(kRate), false, false);
    c.onAudioTransportRecordingDropped(3 * int64_t(kRate));
    // All reports before the message thread runs: one update takes them in its own order.
    c.postAsyncFlags(VelnaComponent::asyncRecordingFinished);
    c.stopByDropData();
    c.stopByFilesystemLimit();
    c.stopByStorageFull();
    c.stopByStorageFull();  // collapses with the first
    ASSERT_TRUE(settle(c));
    const juce::String title = localized("ErrMsgTitle_RecTerminated");
    ASSERT_TRUE(title.isNotEmpty());
    EXPECT_EQ(c.events.joinIntoString("|"),
              title + " / " + localized("ErrMsg_InsufficientDiskSpage") + "|" + title + " / " +
                  localized("ErrMsg_FileSizeExceededRec") + "|" + title + " / " + localized("ErrMsg_CannotWriteInTime") +
                  "|drop list 1");
    EXPECT_EQ(songs(c), 2);
}

TEST_F(MainComponentTest, DropOutsSplitOncePerPositionWhileTheTakeGoesOn) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject(juce::String::fromUTF8("Drop \xe9\x9f\xb3"), 2));
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(recordUntil(c, kRate / 4));
    const int64_t first = 2 * int64_t(kRate), second = 4 * int64_t(kRate);
    // Reported from another thread, as the recorder does; the same position three times.
    std::thread reporter([&] {
        for (int i = 0; i < 3; ++i) c.onAudioTransportRecordingDropped(first);
    });
    reporter.join();
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 2);
    EXPECT_EQ(c.getDropPositions().all(), std::vector<int64_t>({first}));
    c.onAudioTransportRecordingDropped(second);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 3);
    EXPECT_TRUE(c.getTransportManager()->isRecording()) << "the take goes on";
    c.performStop();
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(c.events.joinIntoString("|"), "drop list 2");
    EXPECT_EQ(c.listed, std::vector<int64_t>({first, second}));
}

TEST_F(MainComponentTest, DropOutsAtTheEdgesAndInBulkGiveOneListAndBoundedSplits) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Bulk", 2));
    ASSERT_TRUE(settle(c));
    const int64_t length = 20 * int64_t(kRate);
    c.setSoundLength(false, length, false, false);
    c.onAudioTransportRecordingDropped(0);
    c.onAudioTransportRecordingDropped(length - 1);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 1) << "no song shorter than a second";
    // 10000 drop-outs spread over the take, from another thread.
    std::thread reporter([&] {
        for (int64_t i = 0; i < 10000; ++i) c.onAudioTransportRecordingDropped(1 + i * (length / 10000));
    });
    reporter.join();
    c.postAsyncFlags(VelnaComponent::asyncRecordingFinished);
    ASSERT_TRUE(settle(c));
    EXPECT_LE(songs(c), 20);
    EXPECT_GE(songs(c), 10);
    EXPECT_EQ(c.listed.size(), 10002u);
    for (auto* s : c.getTrackViewPanel()->getSongListBar()->getSongList())
        if (!s->isSentinel()) EXPECT_GE(s->getDuration(), kRate) << s->getPosition();
}

TEST_F(MainComponentTest, ReportsAfterTheProjectClosedAreHarmless) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Closed", 2));
    ASSERT_TRUE(settle(c));
    c.deleteDocument();
    c.recFinished(kRate);
    c.onAudioTransportRecordingDropped(kRate / 2);
    c.onAudioTransportStopped();
    c.onAudioTransportPaused();
    c.stopByStorageFull();
    c.aggregateDeviceChanged(nullptr);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(c.getDocument(), nullptr);
    EXPECT_EQ(c.events.size(), 1);  // the message still tells why a take stopped
    // And with the component gone while reports were still posted.
    c.stopByDropData();
    c.onAudioTransportRecordingDropped(1);
    window.reset();
    for (int i = 0; i < 20; ++i) runLoopTurn();
}

TEST_F(MainComponentTest, DiscardingAnUnrecordedProjectRemovesOnlyWhatItMade) {
    struct Case {
        const char* what;
        bool folderExists;
        std::vector<std::string> before;  // files in the project folder before the project
        bool folderStays;
    } cases[] = {
        {"a new folder", false, {}, false},
        {"a chosen folder with the user's files", true, {"notes.txt", "take.dff"}, true},
        {"an older project replaced", true, {"P_0.dff", "P_0.wvform", "P_1.dff"}, true},
        {"an empty folder that was there", true, {}, true},
    };
    RecordingComponent& c = open();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string base = dir.file("case" + std::to_string(n++));
        const std::string folder = base + "/P";
        fs::create_directories(k.folderExists ? folder : base);
        for (const std::string& f : k.before) ASSERT_TRUE(testsupport::writeFile(folder + "/" + f, "user data " + f));
        VelnaDocument* d = newProject("P", 2, kQx, base);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(fs::exists(folder + "/P.thprj"));
        c.cleanupDocument();
        EXPECT_EQ(c.getDocument(), nullptr);
        EXPECT_EQ(fs::exists(folder), k.folderStays);
        EXPECT_FALSE(fs::exists(folder + "/P.thprj"));
        for (const std::string& f : k.before) {
            const std::string content = "user data " + f;
            EXPECT_EQ(testsupport::readFile(folder + "/" + f), std::vector<uint8_t>(content.begin(), content.end())) << f;
        }
        if (k.folderStays) {
            juce::StringArray left;
            for (auto& e : fs::directory_iterator(folder)) left.add(e.path().filename().string());
            EXPECT_EQ(left.size(), int(k.before.size())) << "nothing of the discarded take stays: "
                                                         << left.joinIntoString(" ");
        }
        EXPECT_TRUE(fs::exists(base));
    }
}

TEST_F(MainComponentTest, ATakeEndsSavedAndReopensWithItsSongs) {
    RecordingComponent& c = open(false, true);
    VelnaDocument* d = newProject("Take", 2);
    const juce::String path = d->getFullPath();
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(recordUntil(c, int64_t(kRate) * 5 / 2));
    c.onAudioTransportRecordingDropped(int64_t(kRate) * 3 / 2);
    ASSERT_TRUE(settle(c));
    c.performStop();
    ASSERT_TRUE(settle(c));
    ASSERT_NE(c.getTransportManager()->getPlayer(), nullptr);
    const int64_t total = c.getTrackViewPanel()->getSoundLength();
    EXPECT_GE(total, int64_t(kRate) * 5 / 2);
    EXPECT_EQ(c.events.joinIntoString("|"), "drop list 1");
    ASSERT_EQ(songs(c), 2);
    EXPECT_FALSE(d->isChangedFromStored());
    if (d->isChangedFromStored()) d->save();  // so that closing asks nothing
    VelnaDocument stored(path);
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ(stored.getRecorded(), 1);
    EXPECT_EQ(int64_t(stored.getFadeInPosition()), 0);
    EXPECT_EQ(int64_t(stored.getFadeOutPosition()), total);
    ASSERT_EQ(stored.getSongList().size(), 3u);  // two songs and the end marker
    EXPECT_EQ(stored.getSongList()[1]->position, int64_t(kRate) * 3 / 2);

    ASSERT_TRUE(c.shutdown());
    window.reset();
    RecordingComponent& again = open();
    ASSERT_TRUE(again.openDocumentFile(path));
    ASSERT_TRUE(settle(again));
    EXPECT_EQ(songs(again), 2);
    EXPECT_NE(again.getTransportManager()->getPlayer(), nullptr);
    EXPECT_EQ(again.getTrackViewPanel()->getSoundLength(), total);
}

TEST_F(MainComponentTest, TheSaveQuestionWhenSwitchingAndEscapeCancels) {
    // A recorded project to start from, and a copy of it in another folder to switch to.
    juce::String first, second;
    {
        RecordingComponent& c = open(false, true);
        VelnaDocument* d = newProject("First", 2);
        first = d->getFullPath();
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, kRate / 2));
        c.performStop();
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(c.shutdown());
        window.reset();
        const fs::path from = fs::path(first.toStdString()).parent_path();
        fs::create_directories(dir.file("copy"));
        fs::copy(from, dir.file("copy/First"), fs::copy_options::recursive);
        second = juce::String::fromUTF8(dir.file("copy/First/First.thprj").c_str());
    }
    struct Case {
        const char* what;
        std::function<void(juce::Component&)> answer;
        bool switched, saved;
    } cases[] = {
        {"Escape cancels", [](juce::Component& m) { pressEscape(&m); }, false, false},
        {"Cancel", [](juce::Component& m) { click(*find(m, localized("Cancel"))); }, false, false},
        {"No", [](juce::Component& m) { click(*find(m, localized("No"))); }, true, false},
        {"Yes", [](juce::Component& m) { click(*find(m, localized("Yes"))); }, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingComponent& c = open();
        ASSERT_TRUE(c.openDocumentFile(first));
        ASSERT_TRUE(settle(c));
        VelnaDocument* d = c.getDocument();
        d->setExportAlbum("Changed");
        ASSERT_TRUE(d->isChangedFromStored());
        juce::String title;
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            if (auto* label = dynamic_cast<juce::Label*>(find(modal, "title"))) title = label->getText();
            k.answer(modal);
        });
        driver.start();
        EXPECT_EQ(c.openDocumentFile(second), k.switched);
        ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_EQ(title, localized("Message_ClosingDocument"));
        EXPECT_EQ(VelnaDocument(first).getExportAlbum() == "Changed", k.saved);
        if (!k.switched) {
            EXPECT_EQ(c.getDocument(), d) << "the project stays, unchanged";
            EXPECT_EQ(d->getExportAlbum(), "Changed");
        } else {
            EXPECT_EQ(c.getDocument()->getFullPath(), second);
        }
        ASSERT_TRUE(settle(c));
        EXPECT_FALSE(c.events.contains("launcher 0"));
        // Closed without a question: a recorded project's object goes, its files stay as stored.
        c.deleteDocument();
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
}

TEST_F(MainComponentTest, AProjectOpenedAtStartSuppressesTheLauncher) {
    juce::String path;
    {
        RecordingComponent& c = open(false, true);
        VelnaDocument* d = newProject("Start", 2);
        path = d->getFullPath();
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, kRate / 4));
        c.performStop();
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
    for (bool withProject : {true, false}) {
        SCOPED_TRACE(withProject);
        RecordingComponent& c = open(true);
        if (withProject) ASSERT_TRUE(c.openDocumentFile(path));
        ASSERT_TRUE(runTurnsUntil([&] { return c.getStartupTimer() == nullptr; }, 200000));
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(c.events.contains("launcher 0"), !withProject) << c.events.joinIntoString("|");
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
}

TEST_F(MainComponentTest, AnInvalidProjectFileIsRefusedAndTheOpenProjectStays) {
    RecordingComponent& c = open();
    VelnaDocument* d = newProject("Kept", 2);
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    const std::string broken = dir.file("broken.thprj");
    ASSERT_TRUE(testsupport::writeFile(broken, "<VelnaDocument><Tracks"));
    EXPECT_FALSE(c.openDocumentFile(juce::String::fromUTF8(broken.c_str())));
    EXPECT_FALSE(c.openDocumentFile(juce::String::fromUTF8(dir.file("missing.thprj").c_str())));
    EXPECT_EQ(c.getDocument(), d);
    EXPECT_EQ(c.events.size(), 2);
    EXPECT_TRUE(c.events[0].startsWith(localized("ErrMsg_OpenFile")));
}

TEST_F(MainComponentTest, TheDeviceUnpluggedWhileAStopMessageIsOpenLeavesTheTakeComplete) {
    RecordingComponent& c = open(false, true);
    c.realDialogs = true;
    VelnaDocument* d = newProject("Unplugged", 2);
    const juce::String path = d->getFullPath();
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(recordUntil(c, kRate / 4));
    bool messageShown = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        messageShown = true;
        qx->unplug();
        // The device's reports are handled inside the message's loop.
        for (int i = 0; i < 50; ++i) runLoopTurn();
        ASSERT_NE(find(modal, "OK"), &modal);
        click(*find(modal, "OK"));
    }, 200000);
    driver.start();
    // The disk fills: the guard stops the take and the stop message opens.
    platform::simulateVolume(d->getWorkingDirectory().toStdString(), platform::kExtMagic, kGiB / 2);
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 200000));
    ASSERT_TRUE(settle(c));
    EXPECT_TRUE(messageShown);
    EXPECT_TRUE(c.events.contains(localized("ErrMsgTitle_RecTerminated") + " / " +
                                  localized("ErrMsg_InsufficientDiskSpage")));
    VelnaDocument stored(path);
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ(stored.getRecorded(), 1);
    const int64_t total = int64_t(stored.getFadeOutPosition());
    EXPECT_GE(total, kRate / 4);
    for (int t = 0; t < 2; ++t) EXPECT_GE(int64_t(fs::file_size(stored.getTrackFullpath(t).toStdString())), total / 8);
}

TEST_F(MainComponentTest, EightThreadsSettingFlagsWhileTheMessageThreadTakesThemLoseNone) {
    RecordingComponent& c = open();
    // Bits whose actions open nothing here (the messages and the launcher are recorded).
    const uint32_t bits[8] = {0x1, 0x4, 0x8, 0x10, 0x20, 0x80, 0x100, 0x200};
    constexpr int kRounds = 300;
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const uint32_t bit = bits[t];
            const int index = __builtin_ctz(bit);
            for (int r = 0; r < kRounds && !failed; ++r) {
                c.postAsyncFlags(bit);
                // Each set must reach an update; until then it may collapse with nothing.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (c.taken[size_t(index)].load() <= r) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        failed = true;
                        break;
                    }
                    std::this_thread::yield();
                }
            }
            ++done;
        });
    const bool finished = runTurnsUntil([&] { return done.load() == 8; }, 10000000);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(failed);
    for (uint32_t bit : bits) EXPECT_EQ(c.taken[size_t(__builtin_ctz(bit))].load(), kRounds) << bit;
    EXPECT_EQ(c.pendingAsyncFlags(), 0u);
}

}  // namespace
