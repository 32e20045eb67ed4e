// The control panel as an application in this process, against tonehaven-audio-server hosting
// the plug-in: the window, its tabs and menus, the commands and their states, the modal
// dialogs, the quit rule, what is written at the end, and a start by the suite's launcher.
#include <signal.h>

#include <dirent.h>

#include "AboutBoxComponent.h"
#include "IloIControlPanelApplication.h"
#include "LCPreference.h"
#include "LCSettingComponent.h"
#include "LCSubTabs.h"
#include "MainViewComponent.h"
#include "VIVID/VividSetlist.h"
#include "VividTestSupport.h"
#include "platform/system/Launcher.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/XErrorSupport.h"

using namespace vividtest;
using namespace testsupport::gui;

namespace {

// The application with its quit counted instead of ending the test.
class TestApplication : public IloIControlPanelApplication {
public:
    int quits = 0;

protected:
    void quitNow() override { ++quits; }
};

class ControlPanelApplication : public ServerPlugIn {
protected:
    void SetUp() override {
        ServerPlugIn::SetUp();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        testsupport::tolerateXErrors();
        std::filesystem::create_directories(m_dir.file("prefs"));
        platform::Preferences::setFolder(m_dir.file("prefs"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        VividSetlist::setApplicationDataFolder(juce::File(juce::String::fromUTF8(m_dir.file("data").c_str())));
    }
    void TearDown() override {
        while (juce::Component* modal = frontModal())
            modal->exitModalState(0);
        if (m_app) {
            m_app->shutdown();
            m_app.reset();
        }
        platform::Preferences::setFolder("");
        platform::setResourcesFolder("");
        VividSetlist::setApplicationDataFolder(juce::File());
        ServerPlugIn::TearDown();
    }
    TestApplication& start() {
        m_app = std::make_unique<TestApplication>();
        m_app->initialise({});
        return *m_app;
    }
    MainViewComponent& view() { return m_app->mainWindow()->mainView(); }
    juce::ApplicationCommandManager& commands() { return *m_app->commandManager(); }
    bool enabled(juce::CommandID id) {
        juce::ApplicationCommandInfo info(id);
        juce::ApplicationCommandTarget* target = commands().getTargetForCommand(id, info);
        return target != nullptr && (info.flags & juce::ApplicationCommandInfo::isDisabled) == 0;
    }
    static std::vector<int> menuCommands(const juce::PopupMenu& menu) {
        std::vector<int> ids;  // 0 for a separator
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            ids.push_back(it.getItem().isSeparator ? 0 : it.getItem().itemID);
        return ids;
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<TestApplication> m_app;
};

constexpr int kSetlistCommands[] = {MainViewComponent::kCreateNewSetlist, MainViewComponent::kDeleteSetlist,
                                    MainViewComponent::kDeleteAllSetlist};
constexpr int kQuit = juce::StandardApplicationCommandIDs::quit;

}  // namespace

TEST_F(ControlPanelApplication, OneWindowWithThreeTabsAndTheMenuBar) {
    Start();
    TestApplication& app = start();
    auto* window = app.mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Ilo I Control Panel");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_FALSE(window->getWantsKeyboardFocus());
    MainViewComponent& main = view();
    EXPECT_EQ(main.getWidth(), 604);
    EXPECT_EQ(main.getHeight(), 445);
    EXPECT_EQ(window->getContentComponent(), &main);
    juce::TabbedComponent& tabs = main.tabs();
    EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"V.I.V.I.D.", "BUFFER SIZE", "Ilo I"}));
    EXPECT_EQ(tabs.getTabBarDepth(), 40);
    EXPECT_EQ(tabs.getCurrentTabIndex(), 0);
    EXPECT_NE(dynamic_cast<LCVividViewSubTab*>(tabs.getTabContentComponent(0)), nullptr);
    EXPECT_NE(dynamic_cast<LCLatencyAdjustViewComponentSubTab*>(tabs.getTabContentComponent(1)), nullptr);
    EXPECT_NE(dynamic_cast<LCIloIViewSubTab*>(tabs.getTabContentComponent(2)), nullptr);
    EXPECT_EQ(tabs.getTabContentComponent(0)->getChildComponent(0)->getBounds(), juce::Rectangle<int>(15, 15, 604, 453));
    ASSERT_NE(main.vividPage(), nullptr);

    // The window's own bar: the application's menu (About, a separator, Settings), then File.
    ASSERT_NE(window->getMenuBarComponent(), nullptr);
    auto* model = app.menuModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getMenuBarNames(), juce::StringArray({"Ilo I Control Panel", "File"}));
    EXPECT_EQ(menuCommands(model->getMenuForIndex(0, "Ilo I Control Panel")),
              (std::vector<int>{MainViewComponent::kShowAbout, 0, MainViewComponent::kShowSettings}));
    EXPECT_EQ(menuCommands(model->getMenuForIndex(1, "File")),
              (std::vector<int>{kSetlistCommands[0], kSetlistCommands[1], kSetlistCommands[2]}));
    juce::PopupMenu edit, help;
    app.createMenu(edit, "Edit");
    app.createMenu(help, "Help");
    EXPECT_TRUE(menuCommands(edit).empty());
    EXPECT_TRUE(menuCommands(help).empty());

    // Every command is known to the manager, with the localised texts and the quit key.
    for (int id : {kSetlistCommands[0], kSetlistCommands[1], kSetlistCommands[2], int(MainViewComponent::kShowSettings),
                   int(MainViewComponent::kShowAbout), int(MainViewComponent::kQuitMenuItem), kQuit})
        EXPECT_NE(commands().getCommandForID(id), nullptr) << std::hex << id;
    EXPECT_EQ(commands().getNameOfCommand(MainViewComponent::kShowSettings), "Settings");
    EXPECT_EQ(commands().getCommandForID(kSetlistCommands[0])->categoryName, "File");
    EXPECT_TRUE(commands().getKeyMappings()->containsMapping(
        kQuit, juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)));

    // The end writes the set lists and the preferences.
    app.shutdown();
    m_app.reset();
    EXPECT_TRUE(VividSetlist::setlistFile().existsAsFile());
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("prefs") + "/org.tonehaven.iloIcontrolpanel.xml"));
    EXPECT_EQ(LCPreference::GetInstance(), nullptr);
}

TEST_F(ControlPanelApplication, SetlistCommandsFollowTheShownTabAndThePlugIn) {
    Start();
    start();
    for (int id : kSetlistCommands)
        EXPECT_TRUE(enabled(id)) << std::hex << id;
    for (int tab : {1, 2, 0}) {
        view().tabs().setCurrentTabIndex(tab);
        for (int id : kSetlistCommands)
            EXPECT_EQ(enabled(id), tab == 0) << "tab " << tab << " command " << std::hex << id;
        EXPECT_TRUE(enabled(MainViewComponent::kShowSettings));
        EXPECT_TRUE(enabled(MainViewComponent::kShowAbout));
    }
    // The set-list commands reach the remastering page: its delete-all asks first.
    bool asked = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        asked = true;
        modal.exitModalState(0);  // Cancel: nothing deleted
    });
    driver.start();
    EXPECT_TRUE(commands().invokeDirectly(MainViewComponent::kDeleteAllSetlist, false));
    EXPECT_TRUE(asked);
}

TEST_F(ControlPanelApplication, WithoutThePlugInTheSetlistCommandsAreDisabledEverywhere) {
    start();  // no server
    EXPECT_FALSE(view().vividControl()->foundDriver());
    for (int tab : {0, 1, 2}) {
        view().tabs().setCurrentTabIndex(tab);
        for (int id : kSetlistCommands)
            EXPECT_FALSE(enabled(id)) << "tab " << tab << " command " << std::hex << id;
        EXPECT_TRUE(enabled(MainViewComponent::kShowSettings));
        EXPECT_TRUE(enabled(MainViewComponent::kShowAbout));
    }
    // Quitting without the plug-in is allowed at once.
    EXPECT_TRUE(commands().invokeDirectly(kQuit, false));
    EXPECT_EQ(m_app->quits, 1);
}

TEST_F(ControlPanelApplication, SettingsAndAboutAreModalAndTheirContentsGoAfterwards) {
    Start();
    start();
    ModalDriver driver;
    bool sawSettings = false, sawAbout = false;
    driver.then([&](juce::Component& modal) {
        EXPECT_EQ(modal.getName(), "Settings");
        EXPECT_NE(dynamic_cast<juce::DialogWindow*>(&modal), nullptr);
        EXPECT_NE(view().settingComponent(), nullptr);
        sawSettings = true;
        pressEscape(&modal);
    });
    driver.start();
    EXPECT_TRUE(commands().invokeDirectly(MainViewComponent::kShowSettings, false));
    EXPECT_TRUE(sawSettings);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(view().settingComponent(), nullptr);

    ModalDriver about;
    about.then([&](juce::Component& modal) {
        EXPECT_EQ(modal.getName(), "About Ilo I Control Panel");
        auto* version = dynamic_cast<juce::Label*>(find(modal, "versionLabel"));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->getText(), AboutBoxComponent::versionText("1.0.2", AboutBoxComponent::kBuildRevision));
        EXPECT_NE(view().aboutBox(), nullptr);
        juce::Component* ok = find(modal, "okButton");
        ASSERT_NE(ok, nullptr);
        sawAbout = true;
        click(*ok);
    });
    about.start();
    EXPECT_TRUE(commands().invokeDirectly(MainViewComponent::kShowAbout, false));
    EXPECT_TRUE(sawAbout);
    EXPECT_EQ(view().aboutBox(), nullptr);

    // The box as made, before a dialog holds it.
    AboutBoxComponent box;
    EXPECT_EQ(box.getLocalBounds(), juce::Rectangle<int>(0, 0, 330, 128));
    const std::pair<const char*, juce::Rectangle<int>> kPlaces[] = {{"okButton", {128, 96, 80, 24}},
        {"appNameLabel", {8, 8, 150, 24}}, {"versionLabel", {8, 32, 304, 24}}, {"copyrightLabel", {8, 56, 304, 24}}};
    for (const auto& [name, bounds] : kPlaces) {
        juce::Component* c = find(box, name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->getBounds(), bounds) << name;
    }
    EXPECT_EQ(dynamic_cast<juce::Label*>(find(box, "appNameLabel"))->getText(), "Ilo I Control Panel");

    // The version text: trailing "M"s of the revision dropped, its leading blank kept.
    struct Case {
        const char* revision;
        const char* text;
    };
    for (const Case& c : {Case{" 3104M", "Version 1.0.2 (build  3104)"}, Case{" 3104", "Version 1.0.2 (build  3104)"},
                          Case{" 3104MM", "Version 1.0.2 (build  3104)"}, Case{"M", "Version 1.0.2 (build )"}})
        EXPECT_EQ(AboutBoxComponent::versionText("1.0.2", c.revision), c.text) << c.revision;
}

TEST_F(ControlPanelApplication, QuittingIsRefusedWhileRemasteringIsOn) {
    Start();
    TestApplication& app = start();
    auto control = view().vividControl();
    ASSERT_TRUE(control->foundDriver());
    ASSERT_EQ(control->setRemasteringState(VividControl::RemasteringStateOn), 0);

    // Every quit request meets the warning while remastering is on: the quit command, the
    // quit key, the window's close button.
    std::vector<juce::String> warnings;
    auto warned = [&](juce::Component& modal) {
        warnings.push_back(modal.getDescription());
        juce::Component* ok = find(modal, "OK");
        ASSERT_NE(ok, nullptr);
        click(*ok);
    };
    const std::function<void()> requests[] = {
        [&] { EXPECT_TRUE(commands().invokeDirectly(kQuit, false)); },
        [&] { pressKey(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0), app.mainWindow()); },
        [&] { app.mainWindow()->closeButtonPressed(); },
    };
    for (const auto& request : requests) {
        ModalDriver driver;
        driver.then(warned);
        driver.start();
        request();
        EXPECT_TRUE(driver.finished());
    }
    const juce::String expected =
        "Turn off V.I.V.I.D.. V.I.V.I.D. is on. Turn it off on the V.I.V.I.D. page before quitting Ilo I Control Panel.";
    EXPECT_EQ(warnings, std::vector<juce::String>(3, expected));
    EXPECT_EQ(app.quits, 0);

    // The File menu's own quit entry is accepted and does nothing.
    EXPECT_TRUE(commands().invokeDirectly(MainViewComponent::kQuitMenuItem, false));
    EXPECT_EQ(app.quits, 0);

    // Switched off, each of them quits.
    ASSERT_EQ(control->setRemasteringState(VividControl::RemasteringStateOff), 0);
    for (const auto& request : requests)
        request();
    EXPECT_EQ(app.quits, 3);
    EXPECT_EQ(frontModal(), nullptr);
}

TEST_F(ControlPanelApplication, WithThePlugInGoneQuittingGoesAhead) {
    Start();
    TestApplication& app = start();
    ASSERT_EQ(view().vividControl()->setRemasteringState(VividControl::RemasteringStateOn), 0);
    Stop(SIGKILL);
    EXPECT_TRUE(commands().invokeDirectly(kQuit, false));
    EXPECT_EQ(app.quits, 1);
    EXPECT_EQ(frontModal(), nullptr);
}

// The suite's launcher starts the built program from the programs folder by its name; the
// program ends at SIGTERM (a quit request) and leaves neither its lock nor its socket.
TEST(ControlPanelProgram, TheLauncherStartsItByName) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X server";
    testsupport::TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config").c_str());
    ScopedEnv socket("TONEHAVEN_AUDIO_SERVER_SOCKET", dir.file("none.sock").c_str());
    ScopedEnv hal("TONEHAVEN_HAL", "sim");
    ScopedEnv midi("TONEHAVEN_MIDI", "sim");
    platform::Launcher::setProgramsFolder(TH_ILOI_PROGRAMS);
    ASSERT_TRUE(platform::Launcher::launch("Ilo I Control Panel"));
    platform::Launcher::setProgramsFolder("");

    const std::string folder = dir.file("data") + "/Ilo I Control Panel";
    const std::string lock = folder + "/Ilo I Control Panel.lock", socketFile = folder + "/Ilo I Control Panel.socket";
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(socketFile); })) << "the program did not start";
    // Its process: the one running the program with this test's data folder.
    const std::string program = std::filesystem::canonical(std::string(TH_ILOI_PROGRAMS) + "/Ilo I Control Panel/Ilo I Control Panel");
    const std::string marker = "XDG_DATA_HOME=" + dir.file("data");
    pid_t pid = -1;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error).string() != program)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(environ)), {});
        if (text.find(marker + '\0') != std::string::npos)
            pid = std::stoi(name);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; })) << "the program did not end";
    EXPECT_FALSE(std::filesystem::exists(lock));
    EXPECT_FALSE(std::filesystem::exists(socketFile));
    EXPECT_TRUE(std::filesystem::exists(dir.file("config") + "/org.tonehaven.iloIcontrolpanel.xml"));
}
