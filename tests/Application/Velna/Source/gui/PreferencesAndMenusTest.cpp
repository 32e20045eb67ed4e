// The Preferences dialog of the recording studio and the window's menu bar, on the virtual X
// server: what the stored values select, what OK, Cancel and the close button commit, the
// restart notice for a new keyboard layout, the Japanese resources' layout, the values read
// back from the preference file after a normal quit, and menu items choosing the same commands
// as their keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "StudioTestBase.h"
#include "JuceUtils.h"
#include "PowerManager.h"
#include "Preference.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "gui/PreferenceComponent.h"
#include "gui/VelnaApplication.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaWindow.h"
#include "gui/controls/LevelMeterPanel.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_preferences_and_menus {

namespace {

using namespace testsupport::gui;
using Velna::PreferenceComponent;
using Velna::VelnaApplication;
using Velna::VelnaComponent;
using Velna::VelnaWindow;
using juce::KeyPress;
using juce::ModifierKeys;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr uint64_t kGiB = 1073741824;
// The order matters: the last test walks this array in step with its array of expected numbers. A
// key added here needs a value at the same place there.
const char* const kKeys[] = {"PeakIndicatorDispType", "MeterHoldDurationMS", "LevelMeterDispType", "ShowPopupHelp",
                             "KeyboardType"};

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

// The two directions are not inverses. A duration is cut down to whole seconds and then to the
// nearest choice below it, so 2500 gives ID 3, and ID 3 gives back 2000; 9999 still falls to the
// 4-second choice. Negative durations share the endless choice 7, and an ID outside 1 to 7 yields
// the default of 2000.
TEST(PreferenceHoldChoices, MillisecondsAndChoicesMapBothWays) {
    const std::pair<int, int> toChoice[] = {{-1, 7},   {-5000, 7}, {0, 1},    {999, 1},    {1000, 2},  {1999, 2},
                                            {2000, 3}, {2500, 3},  {3999, 4}, {9999, 5},   {10000, 6}, {86400000, 6}};
    for (const auto& [ms, id] : toChoice) EXPECT_EQ(PreferenceComponent::holdChoiceId(ms), id) << ms;
    const std::pair<int, int> toMs[] = {{1, 0},    {2, 1000},  {3, 2000}, {4, 3000}, {5, 4000},
                                        {6, 10000}, {7, -1},   {0, 2000}, {8, 2000}, {-1, 2000}};
    for (const auto& [id, ms] : toMs) EXPECT_EQ(PreferenceComponent::holdMilliseconds(id), ms) << id;
}

// The main screen's content with its launcher held back and its other dialogs recorded; the
// Preferences dialog is the real one.
class QuietComponent : public VelnaComponent {
public:
    // The timer itself still runs, which matters to the program tests: they wait for it to
    // disappear before they act.
    QuietComponent() { getStartupTimer()->launchOnFire = false; }
    void showAbout() override { dialogs.add("about"); }
    void showQuickLauncher(int page) override { dialogs.add("launcher " + juce::String(page)); }
    void showProjectSettings() override { dialogs.add("project settings"); }
    void showMessage(const juce::String& title, const juce::String& message) override {
        dialogs.add(title + " / " + message);
    }
    // One list in order of calls, so a test can check both which dialogs were asked for and that
    // nothing else was.
    juce::StringArray dialogs;
};

// The dialog with its restart notice counted instead of shown.
class CountingPreferences : public PreferenceComponent {
public:
    // A running total over all showings of the same dialog; tests compare it with the sum so far,
    // not with the count of the last showing.
    int notices = 0;

protected:
    void showRestartMessage() override { ++notices; }
};

// Fixture for the dialog inside a real window. A test opens the main content, hands
// showPreferences a step that acts on the modal dialog, and checks the committed settings once the
// dialog has gone.
class PreferenceDialogTest : public velnatest::StudioTestBase {
protected:
    void SetUp() override {
        StudioTestBase::SetUp();
        qx->setClockMode(platform::sim::ClockMode::FreeRunning);
        simulateLargeVolume(dir.path());
        // The count is static and outlives a test, so it is cleared on both sides: one left over
        // from a failed test would make the next one believe that a dialog is open.
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
    }
    void TearDown() override {
        // The window owns the content, and the preference body writes its values to the store when
        // it is destroyed. It therefore has to go while the base fixture is still set up.
        window.reset();
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
        StudioTestBase::TearDown();
    }
    // The resources with the Japanese language text.
    void useJapaneseResources() {
        std::ifstream in(std::string(thSourceDir) + "/resources/LocalizableStrings");
        std::stringstream all;
        all << in.rdbuf();
        std::string text = all.str();
        const std::string en = "<Common_Language Text=\"en\"/>";
        const size_t at = text.find(en);
        // Without this check a changed resource file would make replace() throw for a position of
        // npos. The assertion leaves this helper only; the calling test runs on.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, en.size(), "<Common_Language Text=\"ja\"/>");
        ASSERT_TRUE(testsupport::writeFile(japanese.file("LocalizableStrings"), text));
        useResources(japanese.path());
    }
    // With the keys gone, the next component built falls back to its defaults. This is also needed
    // between components, because each one leaves its values in the store when it is destroyed.
    static void clearStore() {
        for (const char* key : kKeys) Preference::GetInstance()->removeKey(key);
    }
    QuietComponent& open() {
        window = std::make_unique<juce::DocumentWindow>("Tonehaven Recording Studio", juce::Colours::black, 0);
        auto* c = new QuietComponent();
        // Ownership passes to the window, so the returned reference is good until the window is
        // reset or replaced.
        window->setContentOwned(c, true);
        window->setVisible(true);
        return *c;
    }
    // Runs the preference sequence of the main screen; the step acts on the dialog's window.
    void showPreferences(QuietComponent& c, const std::function<void(juce::DocumentWindow&, PreferenceComponent&)>& act,
                         std::vector<ModalDriver::Step> more = {}) {
        // The steps are queued and the driver started before the dialog is asked for, so that they
        // are waiting when it appears. The callbacks are held by reference, which is sound because
        // this method waits for the driver to finish before it returns.
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            auto* w = dynamic_cast<juce::DocumentWindow*>(&modal);
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->getName(), localized("PreferenceDialogTitle"));
            auto* body = dynamic_cast<PreferenceComponent*>(w->getContentComponent());
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(body->getDialogWindow(), w);
            act(*w, *body);
        });
        // These steps meet the modal windows that follow, such as the restart notice opened by the
        // OK of the first step.
        for (auto& step : more) driver.then(step);
        driver.start();
        c.showPreference();
        EXPECT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 20000));
        // Back at zero means that the dialog, and a notice nested over it, have both signed off.
        EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
    }
    static void choose(PreferenceComponent& p, PreferenceComponent::Choice which, int id) {
        // The synchronous notification runs the dialog's reaction inside this call, so a test may
        // check dependent controls, such as the playback lines, on its very next line.
        p.choice(which).setSelectedId(id, juce::sendNotificationSync);
    }

    testsupport::TempDir japanese;
    std::unique_ptr<juce::DocumentWindow> window;
};

TEST_F(PreferenceDialogTest, StoredValuesSelectTheChoices) {
    // One row gives the stored input, the IDs the five combo boxes must show, and the settings the
    // component must hold.
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> numbers;
        bool strings;  // every key holds a text instead
        int peak, hold, level, popup, keyboard;  // the selected IDs
        PreferenceComponent::Settings committed;
    };
    // IDs start at 1 while stored numbers start at 0: a stored indicator or keyboard type of 1
    // selects ID 2. The hold shows its nearest choice but keeps the exact number, so 2500 selects
    // ID 3 and stays 2500. Unknown numbers differ by key: an indicator type of 7 falls back to 0,
    // a level meter type of 2 selects the second choice just as 1 does, and a popup help of 9
    // counts as on.
    const Case cases[] = {
        {"nothing stored", {}, false, 1, 3, 1, 2, 1, {0, 2000, true, true, 0}},
        {"a hold of 2500", {{"MeterHoldDurationMS", 2500}}, false, 1, 3, 1, 2, 1, {0, 2500, true, true, 0}},
        {"all set the other way",
         {{"PeakIndicatorDispType", 1}, {"MeterHoldDurationMS", -1}, {"LevelMeterDispType", 1}, {"ShowPopupHelp", 0},
          {"KeyboardType", 1}},
         false, 2, 7, 2, 1, 2, {1, -1, false, false, 1}},
        {"unknown numbers", {{"PeakIndicatorDispType", 7}, {"LevelMeterDispType", 2}, {"ShowPopupHelp", 9}},
         false, 1, 3, 2, 2, 1, {0, 2000, false, true, 0}},
        {"texts for the five keys", {}, true, 1, 3, 1, 2, 1, {0, 2000, true, true, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The component of the previous pass wrote its values as it went, so without this a row
        // would start from the row before it.
        clearStore();
        for (const auto& [key, value] : k.numbers) Preference::GetInstance()->writeInteger(key, value);
        if (k.strings)
            for (const char* key : kKeys) Preference::GetInstance()->writeString(key, "2500 ms");
        // The stored values are read during construction, so they must be written before this
        // point.
        auto p = std::make_unique<PreferenceComponent>();
        EXPECT_EQ(p->getWidth(), 410);
        EXPECT_EQ(p->getHeight(), 420);
        EXPECT_EQ(p->choice(PreferenceComponent::kPeakIndicator).getSelectedId(), k.peak);
        EXPECT_EQ(p->choice(PreferenceComponent::kHold).getSelectedId(), k.hold);
        EXPECT_EQ(p->choice(PreferenceComponent::kLevelMeter).getSelectedId(), k.level);
        EXPECT_EQ(p->choice(PreferenceComponent::kPopupHelp).getSelectedId(), k.popup);
        EXPECT_EQ(p->choice(PreferenceComponent::kKeyboard).getSelectedId(), k.keyboard);
        EXPECT_TRUE(p->getCommitted() == k.committed);
        EXPECT_EQ(p->playbackDescription(1).isVisible(), k.peak == 2);
        EXPECT_EQ(p->playbackDescription(2).isVisible(), k.peak == 2);
        // getItemText takes an index from 0, not an ID: index 6 is ID 7, the endless hold, and
        // index 2 is ID 3.
        EXPECT_EQ(p->choice(PreferenceComponent::kHold).getItemText(6), "oo");
        EXPECT_EQ(p->choice(PreferenceComponent::kHold).getItemText(2), "2.0");
        EXPECT_TRUE(p->resetButton().isVisible());
        EXPECT_FALSE(p->resetButton().isEnabled());
    }
    // The component writes only what it holds, when it goes: texts become the defaults.
    EXPECT_EQ(Preference::GetInstance()->readInteger("MeterHoldDurationMS", 0), 2000);
    // The fallback of 7, like the 0 for the hold above, differs from the expected value, so a key
    // that was never written would fail here.
    EXPECT_EQ(Preference::GetInstance()->readInteger("ShowPopupHelp", 7), 1);
}

TEST_F(PreferenceDialogTest, OKCommitsWhatIsShownCancelAndCloseDropIt) {
    // Stored before open(), because both the body built with the main content and the counting one
    // that replaces it read the store as they are made.
    Preference::GetInstance()->writeInteger("MeterHoldDurationMS", 2500);
    QuietComponent& c = open();
    auto counting = std::make_unique<CountingPreferences>();
    CountingPreferences& p = *counting;
    // The content takes over the counting body, and p stays a valid reference while it holds it.
    // The body replaced here writes its own values as it goes, which is what the store checks
    // further down find.
    c.preferenceComponent = VelnaComponent::PreferenceBody::of(std::move(counting));
    const Velna::LevelMeterPanel& meters = *c.getLevelMeterPanel();
    ASSERT_EQ(p.choice(PreferenceComponent::kHold).getSelectedId(), 3);
    ASSERT_EQ(p.getCommitted().meterHoldDurationMS, 2500);

    const auto ok = [](juce::DocumentWindow&, PreferenceComponent& body) { click(body.okButton()); };
    // "2.0" chosen commits 2000 (a combo box tells nothing when its shown item is chosen
    // again: the user comes to it from another), and the meters hold for that long at once.
    showPreferences(c, [&](juce::DocumentWindow& w, PreferenceComponent& body) {
        choose(body, PreferenceComponent::kHold, 4);
        choose(body, PreferenceComponent::kHold, 3);
        EXPECT_EQ(body.getCommitted().meterHoldDurationMS, 2500) << "not before OK";
        ok(w, body);
    });
    // The result tells the ways out apart: 1 after OK, 0 after Cancel or the close button.
    EXPECT_EQ(p.getResult(), 1);
    EXPECT_EQ(p.getCommitted().meterHoldDurationMS, 2000);
    EXPECT_EQ(meters.strip(0).bar->getHoldMs(), 2000);
    EXPECT_EQ(p.notices, 0);

    // "oo" holds for ever; the expert indicator shows the extra playback lines; no notice for
    // anything but the layout.
    showPreferences(c, [&](juce::DocumentWindow& w, PreferenceComponent& body) {
        choose(body, PreferenceComponent::kHold, 7);
        choose(body, PreferenceComponent::kPeakIndicator, 2);
        EXPECT_TRUE(body.playbackDescription(2).isVisible());
        choose(body, PreferenceComponent::kLevelMeter, 2);
        choose(body, PreferenceComponent::kPopupHelp, 1);
        ok(w, body);
    });
    EXPECT_EQ(p.getCommitted().meterHoldDurationMS, -1);
    EXPECT_EQ(p.getCommitted().peakIndicatorDispType, 1);
    EXPECT_EQ(meters.strip(0).bar->getHoldMs(), -1);
    EXPECT_TRUE(meters.getSignalTypeMode());
    // The new settings have to reach the running parts and not just the Settings record, so the
    // component's flag is checked together with the copy held by the transport manager.
    EXPECT_FALSE(c.getRemoveDC());
    EXPECT_FALSE(c.getTransportManager()->removeDc.load());
    EXPECT_FALSE(c.hasTooltipWindow());
    EXPECT_EQ(p.notices, 0);

    // The layout: a notice at every OK while it differs from the stored one, none once back.
    for (const auto& [layoutId, notices] : {std::pair{2, 1}, std::pair{2, 2}, std::pair{1, 2}}) {
        SCOPED_TRACE(layoutId);
        // The ID is copied into a capture of its own because a C++17 lambda cannot capture a
        // structured binding directly.
        showPreferences(c, [&, id = layoutId](juce::DocumentWindow& w, PreferenceComponent& body) {
            choose(body, PreferenceComponent::kKeyboard, id);
            ok(w, body);
        });
        // The comparison is with the stored layout 0, not with the last committed one. Choosing ID
        // 2 twice gives notices 1 and 2, since the store still holds 0; going back to ID 1 matches
        // the store and leaves the total at 2.
        EXPECT_EQ(p.notices, notices);
        EXPECT_EQ(p.getCommitted().keyboardType, layoutId - 1);
    }
    // Nothing reaches the store before the end (it holds what the first body held when it went).
    EXPECT_EQ(Preference::GetInstance()->readInteger("KeyboardType", 9), 0);
    EXPECT_EQ(Preference::GetInstance()->readInteger("MeterHoldDurationMS", 0), 2500);

    // Cancel and the window's close button leave the committed values.
    const PreferenceComponent::Settings before = p.getCommitted();
    struct Leave {
        const char* what;
        std::function<void(juce::DocumentWindow&, PreferenceComponent&)> leave;
    };
    const Leave leaves[] = {
        {"cancel", [](juce::DocumentWindow&, PreferenceComponent& body) { click(body.cancelButton()); }},
        {"close button", [](juce::DocumentWindow& w, PreferenceComponent&) { w.closeButtonPressed(); }},
    };
    for (const Leave& l : leaves) {
        SCOPED_TRACE(l.what);
        showPreferences(c, [&](juce::DocumentWindow& w, PreferenceComponent& body) {
            // On the second pass this also proves that the choices dropped by Cancel did not
            // linger in the controls: the first pass left the hold at ID 6, yet 7 is shown again.
            EXPECT_EQ(body.choice(PreferenceComponent::kHold).getSelectedId(), 7) << "shows the committed values";
            choose(body, PreferenceComponent::kHold, 6);
            choose(body, PreferenceComponent::kPopupHelp, 2);
            choose(body, PreferenceComponent::kKeyboard, 2);
            choose(body, PreferenceComponent::kPeakIndicator, 1);
            // The playback lines follow the choice at once, as a preview, although the committed
            // indicator type stays as it was.
            EXPECT_FALSE(body.playbackDescription(1).isVisible());
            l.leave(w, body);
        });
        EXPECT_TRUE(p.getCommitted() == before);
        EXPECT_EQ(p.getResult(), 0);
        EXPECT_EQ(meters.strip(0).bar->getHoldMs(), -1);
        EXPECT_FALSE(c.hasTooltipWindow());
    }
    // Still the total from the layout loop: a different keyboard was chosen in both passes, but a
    // dropped choice gives no notice.
    EXPECT_EQ(p.notices, 2);
    EXPECT_TRUE(c.dialogs.isEmpty()) << c.dialogs.joinIntoString("|");
}

// Uses the component's own notice instead of the counting one, so OK opens a second modal window,
// which the extra step answers.
TEST_F(PreferenceDialogTest, TheRestartNoticeIsAMessageBox) {
    QuietComponent& c = open();
    juce::String shown;
    showPreferences(
        c,
        [&](juce::DocumentWindow&, PreferenceComponent& body) {
            choose(body, PreferenceComponent::kKeyboard, 2);
            click(body.okButton());
        },
        {[&](juce::Component& modal) {
            if (auto* message = dynamic_cast<juce::Label*>(find(modal, "message"))) shown = message->getText();
            auto* w = dynamic_cast<juce::DocumentWindow*>(&modal);
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->getName().isEmpty());
            ASSERT_NE(find(modal, "OK"), nullptr);
            // Answered by Escape: a harness click on a box nested over another dialog does not
            // reach it on a server without a window manager.
            pressEscape(&modal);
        }});
    EXPECT_EQ(shown, localized("Message_NeedToRestart"));
    // Equal texts alone would not be enough, since the comparison would also hold if both were
    // empty.
    EXPECT_TRUE(shown.isNotEmpty());
}

TEST_F(PreferenceDialogTest, JapaneseResourcesChooseTheJISLayoutWhenNoneIsStored) {
    for (const bool ja : {false, true}) {
        SCOPED_TRACE(ja ? "Japanese" : "English");
        // English comes first because the Japanese resources stay in place once they are set.
        if (ja) useJapaneseResources();
        clearStore();
        EXPECT_EQ(PreferenceComponent::defaultKeyboardType(), ja ? 1 : 0);
        QuietComponent& c = open();
        // This cast borrows the body that the content made for itself; it dies with the window
        // below.
        auto* body = dynamic_cast<PreferenceComponent*>(c.preferenceComponent.component.get());
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->choice(PreferenceComponent::kKeyboard).getSelectedId(), ja ? 2 : 1);
        EXPECT_EQ(c.getKeyboardType(), ja ? 1 : 0);
        EXPECT_EQ(body->playbackDescription(0).getX(), ja ? 120 : 114);
        // The window must go before the layout is stored: its body writes its own layout while
        // being destroyed, and in the Japanese pass that 1 would replace the 0 written next.
        window.reset();
        // A stored layout wins over the language.
        Preference::GetInstance()->writeInteger("KeyboardType", 0);
        PreferenceComponent stored;
        // The Japanese pass is the telling one, as its default would be 1; in English the default
        // is 0 as well.
        EXPECT_EQ(stored.getCommitted().keyboardType, 0);
    }
}

// ---- the program: its menu bar and the preferences it leaves behind ---------------------------

class MenuComponent : public QuietComponent {
public:
    void showPreference() override {
        if (recordPreference)
            dialogs.add("preferences");
        else
            QuietComponent::showPreference();
    }
    // Set to true, Preferences is recorded like the other dialogs and opens no modal window; left
    // false, the real dialog is shown.
    bool recordPreference = false;
};

// The application with its quit counted instead of carried out, so that the test process lives on
// and the fixture decides when to shut down.
class TestApplication : public VelnaApplication {
public:
    int quits = 0;
    MenuComponent* content() const {
        // Null while there is no main window, or when its content is of another type.
        return mainWindow() ? dynamic_cast<MenuComponent*>(mainWindow()->component()) : nullptr;
    }

protected:
    void quitNow() override { ++quits; }
    std::unique_ptr<VelnaWindow> makeMainWindow() override {
        return std::make_unique<VelnaWindow>(getApplicationName(), commandManager(), [] { return new MenuComponent(); });
    }
    void log(const juce::String&) override {}
};

// Writes one entry per invoked command, the ID in hexadecimal and then its source: command
// 0x200001 chosen from a menu becomes "200001 menu".
struct CommandLog : juce::ApplicationCommandManagerListener {
    void applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo& info) override {
        entries.add(juce::String::toHexString(info.commandID) +
                    (info.invocationMethod == juce::ApplicationCommandTarget::InvocationInfo::fromMenu ? " menu"
                     : info.invocationMethod == juce::ApplicationCommandTarget::InvocationInfo::fromKeyPress
                         ? " key"
                         : " other"));
    }
    void applicationCommandListChanged() override {}
    juce::StringArray entries;
};

class StudioProgramTest : public PreferenceDialogTest {
protected:
    void TearDown() override {
        // A test that needs the state after a quit calls stop() itself, and then there is nothing
        // left to shut down here.
        if (app) stop();
        PowerManager::deleteInstance();
        PreferenceDialogTest::TearDown();
    }
    TestApplication& start() {
        app = std::make_unique<TestApplication>();
        app->initialise({});
        app->commandManager()->addListener(&log);
        // Waiting for the startup timer to be gone keeps the startup work from mixing with the
        // commands of the test.
        EXPECT_TRUE(runTurnsUntil([&] { return app->content()->getStartupTimer() == nullptr; }, 200000));
        return *app;
    }
    void stop() {
        // The listener leaves first because the command manager goes with the application, while
        // the log belongs to the fixture and lives on.
        app->commandManager()->removeListener(&log);
        app->shutdown();
        app.reset();
    }
    // Chooses the item `downs` places down one menu of the window's bar, counting only the
    // enabled items, and invokes it as the menu bar does when the item is clicked. (The popup
    // window itself is not driven: it closes when its program loses the X server's focus,
    // which the tests that run at once share.)
    void choose(int menu, int downs) {
        const juce::StringArray names = app->menuModel()->getMenuBarNames();
        // Kept as a local on purpose: the chosen item points into this menu and is used until the
        // command has been invoked.
        const juce::PopupMenu popup = app->menuModel()->getMenuForIndex(menu, names[menu]);
        const juce::PopupMenu::Item* chosen = nullptr;
        int seen = 0;
        for (juce::PopupMenu::MenuItemIterator it(popup); it.next();) {
            const juce::PopupMenu::Item& item = it.getItem();
            if (item.isSeparator || !item.isEnabled) continue;
            if (++seen == downs) {
                chosen = &item;
                break;
            }
        }
        ASSERT_NE(chosen, nullptr);
        ASSERT_EQ(chosen->commandManager, app->commandManager());
        // Taken before the invocation, so that the wait below looks for a new entry and is not
        // satisfied by an older one.
        const int logged = log.entries.size();
        juce::ApplicationCommandTarget::InvocationInfo info(chosen->itemID);
        info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromMenu;
        // The second argument makes the invocation asynchronous. The log entry shows that the
        // command was invoked, not that it has been performed, so callers also wait for its
        // effect, such as a new entry in dialogs.
        chosen->commandManager->invoke(info, true);
        ASSERT_TRUE(runTurnsUntil([&] { return log.entries.size() > logged; }, 20000));
    }

    // Declared before the application and therefore destroyed after it, so the data folder points
    // into the test's temporary folder for the whole life of the program.
    ScopedEnv xdg{"XDG_DATA_HOME", dir.path().c_str()};
    std::unique_ptr<TestApplication> app;
    CommandLog log;
};

TEST_F(StudioProgramTest, AMenuItemAndItsKeyPerformTheSameCommand) {
    TestApplication& a = start();
    MenuComponent& c = *a.content();
    // Otherwise the Preferences item chosen at the end would open the real modal dialog, which
    // nothing here answers.
    c.recordPreference = true;
    // The items show the commands' texts and keys.
    const juce::StringArray names = a.menuModel()->getMenuBarNames();
    const juce::PopupMenu fileMenu = a.menuModel()->getMenuForIndex(1, names[1]);
    juce::PopupMenu::MenuItemIterator file(fileMenu);
    ASSERT_TRUE(file.next());
    EXPECT_EQ(file.getItem().text, localized("Menu_NewProject"));
    EXPECT_EQ(a.commandManager()->getKeyMappings()->getKeyPressesAssignedToCommand(0x200001)[0].getTextDescription(),
              "ctrl + N");
    EXPECT_TRUE(file.getItem().isEnabled);
    const juce::PopupMenu editMenu = a.menuModel()->getMenuForIndex(2, names[2]);
    juce::PopupMenu::MenuItemIterator edit(editMenu);
    ASSERT_TRUE(edit.next());
    EXPECT_EQ(edit.getItem().text, localized("Menu_Undo"));
    EXPECT_FALSE(edit.getItem().isEnabled) << "no project";

    // The application menu follows the enablement too (its items are made for each showing).
    const juce::PopupMenu appMenu = a.menuModel()->getMenuForIndex(0, names[0]);
    juce::PopupMenu::MenuItemIterator about(appMenu);
    ASSERT_TRUE(about.next());
    EXPECT_EQ(about.getItem().itemID, 0x200000);
    EXPECT_TRUE(about.getItem().isEnabled);
    // Pretends that a dialog is open by setting the count which the enablement looks at. The menu
    // must be fetched again afterwards, since the one above keeps the state it was made with.
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 1;
    const juce::PopupMenu busyMenu = a.menuModel()->getMenuForIndex(0, names[0]);
    int busyItems = 0;
    for (juce::PopupMenu::MenuItemIterator it(busyMenu); it.next();) {
        if (it.getItem().isSeparator) continue;
        ++busyItems;
        EXPECT_FALSE(it.getItem().isEnabled) << "a dialog is open";
    }
    // Makes sure that the loop has looked at real items; an empty menu would pass it without a
    // single check.
    EXPECT_EQ(busyItems, 2);
    // Cleared before choosing: choose() skips disabled items and would find none in the
    // application menu.
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;

    choose(1, 1);  // File > New Project
    pressKey(KeyPress('n', ModifierKeys(ModifierKeys::ctrlModifier), 0), a.mainWindow());
    // The commands run from the message loop, so the test waits for both New Project entries
    // before going on; this keeps the order of the final lists fixed.
    ASSERT_TRUE(runTurnsUntil([&] { return c.dialogs.size() == 2; }, 20000));
    choose(0, 1);  // the application menu's About
    choose(0, 2);  // and its Preferences, past the separator
    ASSERT_TRUE(runTurnsUntil([&] { return c.dialogs.size() == 4; }, 20000));
    EXPECT_EQ(log.entries.joinIntoString(","), "200001 menu,200001 key,200000 menu,200100 menu");
    EXPECT_EQ(c.dialogs.joinIntoString(","), "launcher 0,launcher 0,about,preferences");
}

TEST_F(StudioProgramTest, ThePreferencesAreInTheFileAfterANormalQuit) {
    TestApplication& a = start();
    MenuComponent& c = *a.content();
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        auto* w = dynamic_cast<juce::DocumentWindow*>(&modal);
        ASSERT_NE(w, nullptr);
        auto* body = dynamic_cast<PreferenceComponent*>(w->getContentComponent());
        ASSERT_NE(body, nullptr);
        // The qualification is needed because the fixture's own choose(int, int) hides the
        // inherited one for combo boxes.
        PreferenceDialogTest::choose(*body, PreferenceComponent::kPeakIndicator, 2);
        PreferenceDialogTest::choose(*body, PreferenceComponent::kHold, 4);
        PreferenceDialogTest::choose(*body, PreferenceComponent::kLevelMeter, 2);
        PreferenceDialogTest::choose(*body, PreferenceComponent::kPopupHelp, 1);
        PreferenceDialogTest::choose(*body, PreferenceComponent::kKeyboard, 2);
        click(body->okButton());
    });
    driver.then([](juce::Component& modal) { pressEscape(&modal); });  // the restart notice
    driver.start();
    c.showPreference();
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 20000));
    a.systemRequestedQuit();
    // The quit request has been counted but nothing is torn down yet; the stop() that follows does
    // the shutting down, and the settings are written as the body is destroyed.
    ASSERT_EQ(a.quits, 1);
    stop();
    // Read again from the file alone.
    platform::Preferences::setFolder(prefs.path());
    // In the order of kKeys, from the IDs chosen above: indicator ID 2 is stored as 1, hold ID 4
    // as 3000, level meter ID 2 as 1, popup help ID 1 as 0 and keyboard ID 2 as 1.
    const int expected[] = {1, 3000, 1, 0, 1};
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const auto value = platform::Preferences::copyValue(kKeys[i], Preference::domain());
        ASSERT_TRUE(value.has_value()) << kKeys[i];
        // The value must have been stored as an integer; a text with the same digits gives null
        // here and fails.
        const auto* number = std::get_if<int64_t>(&*value);
        ASSERT_NE(number, nullptr) << kKeys[i];
        EXPECT_EQ(*number, expected[i]) << kKeys[i];
    }
}

}  // namespace

}  // namespace th_test_velna_gui_preferences_and_menus
