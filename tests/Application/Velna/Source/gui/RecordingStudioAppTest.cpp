// The recording studio's application object and main window on the virtual X server, over the
// simulated interface: the start-up and shutdown order, the menus and the Quit command, the
// quit rule with the display assertion, projects handed over by later starts (and the command
// lines that open nothing), the window's size limits and the OpenGL preference.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "JuceUtils.h"
#include "PowerManager.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "gui/VelnaApplication.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaWindow.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Power.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_recording_studio_app {

namespace {

using namespace testsupport::gui;
using Velna::VelnaApplication;
using Velna::VelnaComponent;
using Velna::VelnaWindow;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
// 2822400 is 64 times 44100, the DSD64 rate. It also serves as a sample count: kRate / 4 is 705600
// samples, a quarter of a second of audio.
constexpr int kRate = 2822400;
// Typed as uint64_t so that 64 * kGiB, which is 68719476736, does not overflow a 32-bit product.
constexpr uint64_t kGiB = 1073741824;

// The content with its dialogs recorded and its start-up launcher held back.
class QuietComponent : public VelnaComponent {
public:
    // Set in the constructor, so the flag is already down before the start-up timer gets a chance
    // to fire.
    QuietComponent() { getStartupTimer()->launchOnFire = false; }
    void showQuickLauncher(int) override {}
    // Recorded instead of shown: a real message box would wait for an answer that nobody gives.
    // Tests read the list to prove that nothing was reported to the user.
    void showMessage(const juce::String& title, const juce::String& message) override {
        messages.add(title + " / " + message);
    }
    juce::StringArray messages;
};

// Overrides the points where the program would leave the test's control: ending the process,
// building its window and writing its log. The rest of the start-up, quit and shutdown code runs
// as it is.
class TestApplication : public VelnaApplication {
public:
    int quits = 0;
    juce::StringArray logs;
    // Null when there is no main window or when its component is of another type. The pointer
    // belongs to the running application, so don't keep it past stop().
    QuietComponent* content() const {
        return mainWindow() ? dynamic_cast<QuietComponent*>(mainWindow()->component()) : nullptr;
    }

protected:
    // Only counts, so the application and its window stay alive after an accepted quit and the
    // tests can inspect them. A test must still call stop() to get the shutdown.
    void quitNow() override { ++quits; }
    std::unique_ptr<VelnaWindow> makeMainWindow() override {
        return std::make_unique<VelnaWindow>(getApplicationName(), commandManager(),
                                             [] { return new QuietComponent(); });
    }
    void log(const juce::String& line) override { logs.add(line); }
};

// Type, level and reason must all match, so assertions taken for other purposes are not counted.
// Each match adds one; the tests expect 1 while the program runs and 0 once a quit is accepted.
int displayAssertions() {
    int n = 0;
    for (const auto& a : platform::PowerAssertions::active())
        n += a.type == "NoDisplaySleepAssertion" && a.level == 255 && a.reason == "Firstrow PowerManager";
    return n;
}

class RecordingStudioAppTest : public GuiFixture {
protected:
    // Clears what an earlier test may have left in the process-wide objects, then points resources
    // and preferences at known folders. This must be finished before start(), because the
    // application loads both while it initialises.
    void SetUp() override {
        GuiFixture::SetUp();
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        platform::Preferences::setFolder(prefs.path());
        qx = hal->addDevice(platform::sim::DeviceSpec::Interface(true));
        // Tests that record switch to RealTime themselves before they choose the device.
        qx->setClockMode(platform::sim::ClockMode::FreeRunning);
        platform::simulateVolume(dir.path(), platform::kExtMagic, 64 * kGiB);
        // The counter is static and outlives a test. A leftover above zero would make the next
        // quit request or handed-over project be refused.
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
        // The window's real OpenGL context is tried by the program test; here the seam records.
        VelnaWindow::openGLAttacher() = [](juce::Component&) {};
    }
    // Stops the application first, while the services it uses still exist. That matters when a
    // failed ASSERT leaves a test before its own stop().
    void TearDown() override {
        if (app) stop();
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
        PowerManager::deleteInstance();
        // A test may have installed a lambda that captures its own local counter by reference.
        // Left in place, the next window would call it after that local is gone.
        VelnaWindow::openGLAttacher() = [](juce::Component&) {};
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        platform::Preferences::setFolder("");
        platform::clearSimulatedVolumes();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder("");
        GuiFixture::TearDown();
    }
    // Assigning to app destroys a previous application without calling its shutdown(), so call
    // stop() before starting again. The returned reference is valid until then.
    TestApplication& start(const juce::String& commandLine = {}) {
        app = std::make_unique<TestApplication>();
        app->initialise(commandLine);
        return *app;
    }
    // shutdown() has to run while the object still exists. The reset leaves app null, which tells
    // TearDown that there is nothing more to stop.
    void stop() {
        app->shutdown();
        app.reset();
    }
    // A project with a short take on the simulated interface, closed again, in a folder whose
    // name holds blanks and non-ASCII letters.
    juce::String project(const juce::String& name) {
        // Needs a started application. The checks here are EXPECT rather than ASSERT because
        // gtest's ASSERT macros can only be used in functions that return void.
        QuietComponent& c = *app->content();
        qx->setClockMode(platform::sim::ClockMode::RealTime);
        AudioSetting* setting = c.getAudioSetting();
        EXPECT_TRUE(setting->setDevice(kQx, 512, kRate));
        const fs::path folder = fs::path(dir.path()) / "Mes projets été";
        fs::create_directories(folder);
        auto* d = new VelnaDocument(juce::String::fromUTF8(folder.c_str()), name, "DSD", 2, kQx,
                                    setting->getAudioDeviceBufferSize(), kRate);
        // Read before the document is handed over, since the path is still needed after
        // cleanupDocument() has closed the project.
        const juce::String path = d->getFullPath();
        c.setDocument(d);
        EXPECT_TRUE(settle(c));
        EXPECT_TRUE(recordUntil(c, kRate / 4));
        c.performStop();
        EXPECT_TRUE(settle(c));
        // Saved before the cleanup, so that the file on disk holds the take and a later open finds
        // a complete project.
        EXPECT_TRUE(c.getDocument()->save());
        c.cleanupDocument();
        EXPECT_TRUE(fs::exists(path.toStdString()));
        return path;
    }
    static bool settle(VelnaComponent& c) { return velnatest::settle(c); }
    static bool recordUntil(VelnaComponent& c, int64_t samples) { return velnatest::recordUntil(c, samples); }
    // An empty string means that no project is open, which lets the tests compare one value for
    // both states. The content must exist.
    juce::String openPath() const {
        VelnaDocument* d = app->content()->getDocument();
        return d ? d->getFullPath() : juce::String();
    }

    platform::sim::SimHal* hal = nullptr;
    std::shared_ptr<platform::sim::SimDevice> qx;
    // Declaration order matters here: data must come before xdg, whose initialiser reads its path.
    // Members are destroyed in reverse, so the application goes first, then the environment
    // variable, then the folders.
    testsupport::TempDir dir, prefs, data;
    // Sends the program's history file into the temporary folder instead of the home folder of
    // whoever runs the tests.
    ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
    std::unique_ptr<TestApplication> app;
};

// Uses the window's static functions only, so it needs neither the fixture nor a real display.
TEST(VelnaWindowSize, LimitsFromTheDisplaysUserAreas) {
    struct Case {
        const char* what;
        std::vector<juce::Rectangle<int>> areas;
        juce::Point<int> maximum;
    };
    // Width and height are taken separately as the largest over the displays, and never fall below
    // 1200 x 640. In the last case 3440 comes from the first display and 1880 from the second,
    // although no single display offers both. The offset of the second area does not count.
    const Case cases[] = {
        {"no display", {}, {1200, 640}},
        {"one small display", {{0, 0, 1024, 600}}, {1200, 640}},
        {"one large display", {{0, 24, 2560, 1416}}, {2560, 1416}},
        {"a wide and a tall display", {{0, 0, 3440, 1400}, {3440, 0, 1080, 1880}}, {3440, 1880}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(VelnaWindow::maximumSize(k.areas), k.maximum);
    }
    // The wanted 1280 x 822 is cut to the user area, then raised to the minimum. An area of 1024 x
    // 600 gives 1200 x 640, one of 1920 x 1050 leaves the size alone, and one of 1250 x 700 gives
    // 1250 x 700.
    EXPECT_EQ(VelnaWindow::initialSize({1280, 822}, {0, 0, 1024, 600}), juce::Point<int>(1200, 640));
    EXPECT_EQ(VelnaWindow::initialSize({1280, 822}, {0, 0, 1920, 1050}), juce::Point<int>(1280, 822));
    EXPECT_EQ(VelnaWindow::initialSize({1280, 822}, {0, 0, 1250, 700}), juce::Point<int>(1250, 700));
}

TEST_F(RecordingStudioAppTest, StartsAndShutsDownInOrderWithItsNameAndMenus) {
    TestApplication& a = start();
    EXPECT_EQ(a.getApplicationName(), "Tonehaven Recording Studio");
    EXPECT_EQ(a.getApplicationVersion(), "1.0.3");
    // The one instance per user is the InstanceChannel's (main), not the framework's machine-wide lock.
    EXPECT_TRUE(a.moreThanOneInstanceAllowed());
    // The joined trace fixes the whole sequence: a step that is added, dropped or moved changes
    // the string. Update it together with a deliberate change of the start-up order.
    EXPECT_EQ(a.trace().joinIntoString(","),
              "locale,resource,preference,device rules,command manager,recent projects,menu model,"
              "power assertion,main window,menu bar");
    EXPECT_EQ(displayAssertions(), 1);
    ASSERT_NE(a.mainWindow(), nullptr);
    EXPECT_EQ(a.mainWindow()->getName(), "Tonehaven Recording Studio");
    EXPECT_NE(a.mainWindow()->getMenuBarComponent(), nullptr);

    EXPECT_EQ(a.menuModel()->getMenuBarNames().joinIntoString("|"), "Tonehaven Recording Studio|File|Edit|View|Help");
    // Writes a menu as one line, with command IDs in hexadecimal and a dash for each separator, so
    // that order and grouping are compared at once. Entries inside submenus are not visited.
    auto items = [](const juce::PopupMenu& menu) {
        juce::StringArray ids;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            ids.add(it.getItem().isSeparator ? juce::String("-") : juce::String::toHexString(it.getItem().itemID));
        return ids.joinIntoString(",");
    };
    const juce::StringArray names = a.menuModel()->getMenuBarNames();
    EXPECT_EQ(items(a.menuModel()->getMenuForIndex(0, names[0])), "200000,-,200100,-");
    EXPECT_EQ(items(a.menuModel()->getMenuForIndex(1, names[1])),
              "200001,200002,200003,-,200004,200005,200006,-,200007,200008");
    EXPECT_EQ(items(a.menuModel()->getMenuForIndex(2, names[2])), "201000,201001,-,201002,201003");
    EXPECT_EQ(items(a.menuModel()->getMenuForIndex(3, names[3])), "202000,202001,202002,202003,202004");
    EXPECT_EQ(items(a.menuModel()->getMenuForIndex(4, names[4])), "");
    // The keys as each line shows them: no quoted letter, no raw key code.
    auto keys = [](const juce::PopupMenu& menu) {
        // An item without a key adds an empty field, so positions stay aligned with the commands.
        // The Edit line ends in a bar because its fourth command has no key.
        juce::StringArray lines;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator) lines.add(it.getItem().shortcutKeyDescription);
        return lines.joinIntoString("|");
    };
    EXPECT_EQ(keys(a.menuModel()->getMenuForIndex(2, names[2])),
              "ctrl + Z|ctrl + shift + Z|B, numpad enter|");
    EXPECT_EQ(keys(a.menuModel()->getMenuForIndex(3, names[3])),
              "|T, ctrl + [|R, ctrl + ]|ctrl + alt + [|ctrl + alt + ]");
    EXPECT_EQ(keys(a.menuModel()->getMenuForIndex(1, names[1])),
              "ctrl + N||ctrl + O||ctrl + S|||");
    juce::PopupMenu context;
    // The context menu nests the menus as submenus and leaves out the one named after the
    // application.
    a.createMenu(context);
    juce::StringArray submenus;
    for (juce::PopupMenu::MenuItemIterator it(context); it.next();) {
        // Checked first because the next line dereferences it.
        ASSERT_NE(it.getItem().subMenu, nullptr);
        EXPECT_EQ(it.getItem().isEnabled, it.getItem().subMenu->getNumItems() > 0);  // Help is empty
        submenus.add(it.getItem().text);
    }
    EXPECT_EQ(submenus.joinIntoString("|"), "File|Edit|View|Help");

    // The application's own command, and Ctrl+Q reaching it through the window's keys.
    juce::ApplicationCommandManager& commands = *a.commandManager();
    const juce::ApplicationCommandInfo* quit = commands.getCommandForID(0x200200);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortName, "Quit");
    EXPECT_EQ(quit->description, "Quit Application");
    EXPECT_EQ(quit->categoryName, "File");
    EXPECT_EQ(commands.getKeyMappings()->findCommandForKeyPress(
                  juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)),
              0x200200);
    // Together these two checks pin the path of a command: from the application to the window, and
    // from the window to its component.
    EXPECT_EQ(a.mainWindow()->getNextCommandTarget(), static_cast<juce::ApplicationCommandTarget*>(a.content()));
    EXPECT_EQ(a.getNextCommandTarget(), static_cast<juce::ApplicationCommandTarget*>(a.mainWindow()));
    ASSERT_NE(a.mainWindow()->getPeer(), nullptr);
    // Sent through the native peer, as a real key would be, so focus and key mappings take part.
    // The command may be carried out on a later message turn, hence the loop that follows.
    a.mainWindow()->getPeer()->handleKeyPress(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0));
    EXPECT_TRUE(runTurnsUntil([&] { return a.quits == 1; }, 20000));
    // The assertion is dropped by the quit itself; shutdown() has not run yet at this point.
    EXPECT_EQ(displayAssertions(), 0);

    // A long history is trimmed when it is written at shutdown.
    for (int i = 0; i < 130; ++i) {
        const std::string path = dir.file("p" + std::to_string(i) + ".thprj");
        ASSERT_TRUE(testsupport::writeFile(path, std::string("<Project/>")));
        // 130 entries are put straight into the list, well above the 100 lines that the written
        // file may hold.
        a.recentFiles()->paths.insert(juce::String::fromUTF8(path.c_str()));
    }
    stop();
    std::ifstream history(data.path() + "/TonehavenRecordingStudio/.DocHistory");
    int lines = 0;
    for (std::string line; std::getline(history, line);) ++lines;
    // Guards the next check: if the file were missing, the loop would read no lines and the upper
    // limit would pass for the wrong reason.
    EXPECT_GT(lines, 0);
    EXPECT_LE(lines, 100);
}

TEST_F(RecordingStudioAppTest, QuitIsRefusedWhileADialogIsOpenOrTheComponentRefuses) {
    TestApplication& a = start();
    const juce::String path = project("Quit Rule");
    // Quoted because the path contains blanks and would otherwise be split into several arguments.
    a.anotherInstanceStarted(path.quoted());
    ASSERT_EQ(openPath(), path);
    // Raises the counter by hand, so the rule is tested without a real dialog that would have to
    // be driven.
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 1;
    a.systemRequestedQuit();
    a.mainWindow()->closeButtonPressed();  // no application instance is running here
    EXPECT_EQ(a.quits, 0);
    EXPECT_EQ(displayAssertions(), 1);
    EXPECT_EQ(openPath(), path);  // the component was not asked to close the project
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;

    // The component refuses: Cancel on its save question keeps the program, the project and
    // the display assertion.
    a.content()->getDocument()->setExportAlbum("Changed");
    // Without an unsaved change there would be no save question, and the driver below would wait
    // for a dialog that does not come.
    ASSERT_TRUE(a.content()->getDocument()->isChangedFromStored());
    ModalDriver driver;
    driver.then([](juce::Component& modal) { click(*find(modal, JuceUtils::localizedString("Cancel"))); });
    // Started before the quit request, because that call does not return until the save question
    // has been answered. The driver works from inside the dialog's own message loop.
    driver.start();
    a.systemRequestedQuit();
    EXPECT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 20000));
    EXPECT_EQ(a.quits, 0);
    EXPECT_EQ(displayAssertions(), 1);
    EXPECT_EQ(openPath(), path);

    // Asked again, No discards the change and the program quits.
    ModalDriver again;
    again.then([](juce::Component& modal) { click(*find(modal, JuceUtils::localizedString("No"))); });
    again.start();
    a.systemRequestedQuit();
    EXPECT_TRUE(runTurnsUntil([&] { return again.finished(); }, 20000));
    EXPECT_EQ(a.quits, 1);
    EXPECT_EQ(displayAssertions(), 0);
    // The project is closed, yet the content can still be asked, because the test's quitNow()
    // leaves the application standing.
    EXPECT_EQ(a.content()->getDocument(), nullptr);
}

// ffprobe's count of samples of a file's first audio stream; -1 when it reads none.
int64_t probedSamples(const juce::String& path) {
    // ffprobe counts a DSD stream in bytes at an eighth of the rate: scaled to the rate here.
    const std::string command = "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,duration_ts "
                                "-of default=noprint_wrappers=1 '" + path.toStdString() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    // These starting values mean "not read". If ffprobe is absent, fails or prints no number, at
    // least one of them stays and the result is -1, which fails the comparison with the recorded
    // length.
    int64_t rate = 0, duration = -1;
    char line[128] = {};
    // Each line is tried against both patterns, so the order in which ffprobe prints the two
    // fields does not matter.
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        long long value = 0;
        if (std::sscanf(line, "sample_rate=%lld", &value) == 1) rate = value;
        if (std::sscanf(line, "duration_ts=%lld", &value) == 1) duration = value;
    }
    pclose(pipe);
    if (rate <= 0 || duration < 0) return -1;
    // Multiplied before dividing, so that nothing is lost to integer division. Half a second gives
    // a duration of 176400 at a rate of 352800, and 176400 * 2822400 / 352800 is 1411200 samples.
    return duration * kRate / rate;
}

TEST_F(RecordingStudioAppTest, QuittingDuringATakeStopsItAndKeepsEverySample) {
    // The menu's and the window's quit request, and the session's SIGTERM through the
    // message loop.
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit request");
        TestApplication& a = start();
        QuietComponent& c = *a.content();
        qx->setClockMode(platform::sim::ClockMode::RealTime);
        ASSERT_TRUE(c.getAudioSetting()->setDevice(kQx, 512, kRate));
        // Both passes use the same project name, so each needs a folder of its own.
        const fs::path folder = fs::path(dir.path()) / (bySignal ? "signal" : "request");
        fs::create_directories(folder);
        auto* d = new VelnaDocument(juce::String::fromUTF8(folder.c_str()), "Take at Quit", "DSD", 2, kQx,
                                    c.getAudioSetting()->getAudioDeviceBufferSize(), kRate);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, kRate / 2));
        int64_t recorded = 0;
        {
            // The take is still running, so the position is read under the transport lock. It is a
            // lower bound: samples keep arriving until the quit stops the take, which is why the
            // files are later checked with "at least".
            TransportManager& m = *c.getTransportManager();
            const juce::ScopedLock lock(m.transportLock);
            recorded = m.getTransport()->GetCurTime().m_position;
        }
        // Paths are collected now because the quit closes the document, after which d must not be
        // used.
        std::vector<juce::String> tracks;
        for (int i = 0; i < d->getNumberOfTracks(); ++i) tracks.push_back(d->getTrackFullpath(i));

        // The take ends inside the quit request, before anything closes: the project is
        // stored with its take (so nothing is asked) and the program quits.
        const juce::String project = d->getFullPath();
        if (bySignal) {
            // The signal is answered through the message loop, so turns have to be run until the
            // quit arrives. The direct request in the other branch has finished when it returns.
            ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
            EXPECT_TRUE(runTurnsUntil([&] { return a.quits == 1; }, 200000));
        } else {
            a.systemRequestedQuit();
        }
        EXPECT_EQ(a.quits, 1);
        EXPECT_FALSE(c.getTransportManager()->isRecording());
        EXPECT_EQ(c.getDocument(), nullptr);
        EXPECT_EQ(displayAssertions(), 0);
        // The files are examined only after the full shutdown, when the program has finished with
        // them.
        stop();
        EXPECT_TRUE(fs::is_regular_file(project.toStdString()));
        for (const juce::String& track : tracks) {
            SCOPED_TRACE(track);
            EXPECT_GE(probedSamples(track), recorded);
        }
        // Gives the second pass a fresh power manager; TearDown does this only once, at the end of
        // the test.
        PowerManager::deleteInstance();
    }
}

// SIGTERM while a dialog waits for its answer (a dialog of the program's, or the save question
// of a quit request): the dialog ends as Cancel, the take is stopped and kept, nothing is
// asked, and the program quits within a few seconds.
TEST_F(RecordingStudioAppTest, ASignalClosesOpenDialogsKeepsTheTakeAndQuits) {
    struct Case {
        const char* what;
        bool questionOfAQuit;  // else the About box
    };
    for (const Case& k : {Case{"about box", false}, Case{"save question of a quit", true}}) {
        SCOPED_TRACE(k.what);
        TestApplication& a = start();
        QuietComponent& c = *a.content();
        qx->setClockMode(platform::sim::ClockMode::RealTime);
        ASSERT_TRUE(c.getAudioSetting()->setDevice(kQx, 512, kRate));
        const fs::path folder = fs::path(dir.path()) / (k.questionOfAQuit ? "question" : "about");
        fs::create_directories(folder);
        auto* d = new VelnaDocument(juce::String::fromUTF8(folder.c_str()), "Signal", "DSD", 2, kQx,
                                    c.getAudioSetting()->getAudioDeviceBufferSize(), kRate);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        const juce::String project = d->getFullPath();
        std::vector<juce::String> tracks;
        for (int i = 0; i < d->getNumberOfTracks(); ++i) tracks.push_back(d->getTrackFullpath(i));
        if (k.questionOfAQuit) {
            // A stored take with an unsaved change: a quit request asks whether to save.
            ASSERT_TRUE(recordUntil(c, kRate / 4));
            c.performStop();
            ASSERT_TRUE(settle(c));
            // Changed after the take was stored, so the change exists in memory only. The file
            // comparison at the end relies on this.
            d->setExportAlbum("Unsaved");
            ASSERT_TRUE(d->isChangedFromStored());
        } else {
            ASSERT_TRUE(recordUntil(c, kRate / 2));
        }
        int64_t recorded = 0;
        {
            TransportManager& m = *c.getTransportManager();
            const juce::ScopedLock lock(m.transportLock);
            recorded = m.getTransport()->GetCurTime().m_position;
        }
        // Taken before the dialog opens. It is compared only in the question case, where the take
        // is already stored; in the other case the quit itself stores the running take.
        const std::vector<uint8_t> storedProject = testsupport::readFile(project.toStdString());

        juce::String dialog;
        ModalDriver driver;
        // Answers with a signal instead of a click. The name and description are kept to prove
        // that a dialog really was open at that moment.
        driver.then([&](juce::Component& modal) {
            dialog = modal.getName() + "|" + modal.getDescription();
            ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
        });
        driver.start();
        // The clock starts before the dialog opens, so the five seconds cover its appearance, its
        // closing and the quit.
        const auto sent = std::chrono::steady_clock::now();
        if (k.questionOfAQuit)
            a.systemRequestedQuit();  // returns once the question was closed as Cancel
        else
            c.showAbout();  // returns once the box was closed
        EXPECT_TRUE(driver.finished());
        EXPECT_TRUE(dialog.isNotEmpty());
        EXPECT_TRUE(runTurnsUntil([&] { return a.quits == 1; }, 20000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        EXPECT_LT(seconds, 5.0);
        EXPECT_EQ(a.quits, 1);
        // Both counts must return to zero: JUCE's own stack of modal components and the program's
        // counter, which would otherwise block later quits.
        EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
        EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
        EXPECT_FALSE(c.getTransportManager()->isRecording());
        EXPECT_EQ(c.getDocument(), nullptr);
        EXPECT_EQ(displayAssertions(), 0);
        stop();
        if (k.questionOfAQuit) {
            EXPECT_EQ(testsupport::readFile(project.toStdString()), storedProject) << "nothing asked, nothing saved";
        }
        // Loads the project again from disk, so the check covers what was stored and not what was
        // in memory.
        VelnaDocument stored(project);
        EXPECT_EQ(stored.getRecorded(), 1);
        for (const juce::String& track : tracks) {
            SCOPED_TRACE(track);
            EXPECT_GE(probedSamples(track), recorded);
        }
        PowerManager::deleteInstance();
    }
}

TEST_F(RecordingStudioAppTest, HandedOverCommandLines) {
    TestApplication& a = start();
    const juce::String path = project("My Take");
    // Makes sure the quoting is really exercised; a path without blanks would pass even if quotes
    // were ignored.
    ASSERT_TRUE(path.containsChar(' '));

    // Nothing opens while a confirming dialog waits for its answer.
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 1;
    a.anotherInstanceStarted(path.quoted() + " second");
    EXPECT_EQ(openPath(), "");
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;

    // Only the first argument is opened. The two that follow are passed over, even though one of
    // them looks like a project.
    a.anotherInstanceStarted(path.quoted() + " \"/another one.thprj\" third");
    EXPECT_EQ(openPath(), path);

    struct Case {
        const char* what;
        juce::String line;
    };
    const Case bad[] = {
        {"only quotes", "\"\" \"\""},
        {"an unterminated quote", "\"" + path},
        {"10 KB of text", juce::String::repeatedString("x", 10240)},
        {"a path that does not exist", juce::String::fromUTF8(dir.file("gone/Gone.thprj").c_str()).quoted()},
        {"a relative path", "Gone.thprj"},
    };
    for (const Case& k : bad) {
        SCOPED_TRACE(k.what);
        // Counted afresh for each line, so every bad command line must add exactly one log entry,
        // neither silence nor a repeat.
        const int logged = a.logs.size();
        a.anotherInstanceStarted(k.line);
        EXPECT_EQ(openPath(), path);  // the open project stays
        EXPECT_EQ(a.logs.size(), logged + 1);
    }
    // Refused command lines are logged and do not raise a message box.
    EXPECT_TRUE(a.content()->messages.isEmpty()) << a.content()->messages.joinIntoString("\n");
}

TEST_F(RecordingStudioAppTest, TheFirstCommandLineOpensItsProject) {
    juce::String path;
    {
        // The project has to exist before the start under test, so a first application records it
        // and is shut down again.
        start();
        path = project("First Launch");
        stop();
    }
    TestApplication& a = start(path.quoted());
    EXPECT_EQ(openPath(), path);
    // An empty path is refused with false, and the project that is already open stays.
    EXPECT_FALSE(a.mainWindow()->openDocumentFile({}));
    EXPECT_EQ(openPath(), path);
}

TEST_F(RecordingStudioAppTest, WindowSizeAndOpenGLPreference) {
    struct Case {
        const char* what;
        const char* value;  // nullptr: not set
        bool openGL;
    };
    // Only an unset or empty value keeps OpenGL on. Any other text turns it off, even "0", so the
    // value is not read as a number.
    const Case cases[] = {{"not set", nullptr, true}, {"empty", "", true}, {"0", "0", false}, {"yes", "yes", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The value must be written before start(), because the window decides about OpenGL while
        // it is created. The instance is therefore made here rather than left to the application.
        Preference::CreateInstance();
        if (k.value != nullptr) Preference::GetInstance()->writeString("DisableOpenGL", k.value);
        int attached = 0;
        // Replaces the fixture's empty attacher and counts the calls, so no real OpenGL context is
        // needed.
        VelnaWindow::openGLAttacher() = [&](juce::Component&) { ++attached; };
        TestApplication& a = start();
        EXPECT_EQ(attached, k.openGL ? 1 : 0);
        EXPECT_EQ(a.mainWindow()->usesOpenGL(), k.openGL);

        VelnaWindow& w = *a.mainWindow();
        auto* limits = w.getConstrainer();
        ASSERT_NE(limits, nullptr);
        EXPECT_EQ(limits->getMinimumWidth(), 1200);
        EXPECT_EQ(limits->getMinimumHeight(), 640);
        // The expected maximum is computed from the displays present, so the test does not depend
        // on the screen size of the X server.
        std::vector<juce::Rectangle<int>> areas;
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays) areas.push_back(d.userArea);
        EXPECT_EQ(juce::Point<int>(limits->getMaximumWidth(), limits->getMaximumHeight()),
                  VelnaWindow::maximumSize(areas));
        EXPECT_GE(w.getWidth(), 1200);
        EXPECT_GE(w.getHeight(), 640);
        EXPECT_TRUE(w.isResizable());
        stop();
        // Cleared while the instance still exists, because all passes share one preferences
        // folder. The references are then released so that the next pass creates its own instance.
        Preference::GetInstance()->writeString("DisableOpenGL", "");
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
    }
}

}  // namespace

}  // namespace th_test_velna_gui_recording_studio_app
