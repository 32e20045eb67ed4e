// The buffer-size page and the settings dialog against the real plug-in and libtonecraft: in
// this process behind the call recorder (order of calls, scripted refusals and answers) and
// through the audio server, read back by another client.
#include <gtest/gtest.h>

#include <random>

#include "LCPreference.h"
#include "LCSettingComponent.h"
#include "LatencyAdjustViewComponent.h"
#include "VividTestSupport.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"

using namespace vividtest;

namespace {

// Drives the latency page and the settings dialog by hand and checks two things: the calls that
// reach the plug-in, and what a second link then reads back. In the in-process fixture the
// components talk through m_control while m_reader sets up and verifies the plug-in's state, so a
// value cached on one side cannot pass for a stored one. Tests usually prepare state, clear the
// recorder, act, then compare its log. The poll timer is stopped and stepped by the test, whereas
// button clicks and the slider's queued notifications need the message loop pumped. The server
// fixture repeats the main path with a separate reader client.
size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return size_t(std::count(lines.begin(), lines.end(), line));
}

// Preferences in a folder of the test's own.
struct PreferencesFolder {
    PreferencesFolder() {
        std::filesystem::create_directories(path);
        platform::Preferences::setFolder(path);
    }
    // A failed assertion can leave a test holding a store reference, so the loop releases until no
    // instance remains. Only then is the folder setting cleared. The members are destroyed after
    // this body, so the temporary directory still exists while the store shuts down.
    ~PreferencesFolder() {
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
    }
    // Takes and gives back its own reference, so that no store instance is left over from here
    // when the dialog opens.
    void set(const juce::String& json) {
        LCPreference::CreateInstance()->writeString(LCPreference::kSettingParameterJSON, json);
        LCPreference::ReleaseInstance();
    }
    juce::String get() {
        const juce::String text = LCPreference::CreateInstance()->readString(LCPreference::kSettingParameterJSON, "<none>");
        LCPreference::ReleaseInstance();
        return text;
    }
    testsupport::TempDir dir;
    // Must stay declared after dir, because members are initialised in declaration order and this
    // one calls dir.path().
    std::string path = dir.path() + "/prefs";
};

// The dialog in a window that notes its closing.
class DialogWindow : public juce::DocumentWindow {
public:
    explicit DialogWindow(LCSettingComponent* content)
        : juce::DocumentWindow("Settings", juce::Colours::grey, 0, false) {  // never on the desktop
        // The window takes ownership of the content and resizes to fit it, so the dialog is
        // deleted together with the window.
        setContentOwned(content, true);
    }
    // Only sets the flag. The window stays alive, so a test can go on polling closed from its pump
    // loop and decides itself when to destroy it.
    void closeButtonPressed() override { closed = true; }
    bool closed = false;
};

class LatencyAndSettings : public InProcessPlugIn {
protected:
    void SetUp() override {
        // The base goes first because the links created below look for the plug-in as they are
        // constructed.
        InProcessPlugIn::SetUp();
        testsupport::useAsMessageThread();
        m_prefs = std::make_unique<PreferencesFolder>();
        m_control = std::make_shared<VividControl>();
        m_reader = std::make_unique<VividControl>();
    }
    // Page and window go before the link and the preferences, because the preferences helper drops
    // whatever store references are left. The base comes last, so the components are destroyed
    // while its plug-in environment still stands.
    void TearDown() override {
        m_page.reset();
        m_window.reset();
        m_control.reset();
        m_prefs.reset();
        InProcessPlugIn::TearDown();
    }
    void openPage() {
        m_page = std::make_unique<LatencyAdjustViewComponent>(m_control);
        // Without this, pumping messages could run extra polls, and the exact call counts in the
        // tests would depend on timing.
        m_page->stopTimer();
    }
    // The returned reference belongs to m_window and dangles once that is reset or replaced.
    LCSettingComponent& openDialog() {
        auto* content = new LCSettingComponent(m_control);
        m_window = std::make_unique<DialogWindow>(content);
        return *content;
    }
    void tick() { m_page->timerCallback(); }
    // The plug-in registered again under a new ID, which the second link finds at once; the
    // page's link only when asked.
    void reregister(bool searchPageLink = true) {
        // The same recorder is registered each time, so values the plug-in holds survive the round
        // trip: an offset of 64 set before unregistering is read as 64 afterwards.
        m_plugInID = m_hal.registerPlugIn(kBundle, m_recorder->ref());
        if (searchPageLink)
            m_control->searchDriver();
        m_reader->searchDriver();
    }

    std::unique_ptr<PreferencesFolder> m_prefs;
    std::shared_ptr<VividControl> m_control;
    std::unique_ptr<VividControl> m_reader;
    std::unique_ptr<LatencyAdjustViewComponent> m_page;
    std::unique_ptr<DialogWindow> m_window;
};

TEST_F(LatencyAndSettings, ThePageFollowsThePlugInAndWritesWhatIsDragged) {
    m_reader->setDriverSampleOffset(64);
    m_hal.unregisterPlugIn(kBundle);
    // The link has to search again to notice the loss. The page therefore opens disabled, and the
    // first tick after the return has a change to react to.
    m_control->searchDriver();
    openPage();
    EXPECT_FALSE(m_page->isEnabled());
    EXPECT_EQ(m_page->slider().getName(), "Magnification");
    EXPECT_EQ(m_page->slider().getBounds(), juce::Rectangle<int>(50, 88, 472, 88));
    EXPECT_EQ(m_page->slider().getMinimum(), 1);
    EXPECT_EQ(m_page->slider().getMaximum(), 127);
    EXPECT_EQ(m_page->slider().getInterval(), 1);
    EXPECT_EQ(m_page->unitLabel().getText(), "mSec");

    reregister();
    ASSERT_TRUE(m_control->foundDriver());
    m_recorder->clear();
    tick();
    EXPECT_TRUE(m_page->isEnabled());
    EXPECT_EQ(m_page->latencyLabel().getText(), "64");
    // The label is already right after the tick, but the slider's notification is queued and its
    // write back happens while messages are pumped.
    testsupport::pumpMessages(50);
    EXPECT_EQ(m_page->slider().getValue(), 64);
    EXPECT_EQ(Count(log(), "set TVO3"), 1u);  // the notification writes the same value back once
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 64);

    // A synchronous notification runs the page's listener inside setValue, so the results can be
    // checked at once without pumping.
    m_page->slider().setValue(127, juce::sendNotificationSync);
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 127);
    EXPECT_EQ(m_page->latencyLabel().getText(), "127");

    // Idle ticks read nothing.
    m_recorder->clear();
    for (int i = 0; i < 20; ++i)
        tick();
    EXPECT_TRUE(log().empty());

    // Gone: disabled on the next tick; back: read again.
    m_hal.unregisterPlugIn(kBundle);
    m_control->searchDriver();
    tick();
    EXPECT_FALSE(m_page->isEnabled());
    reregister();
    m_recorder->clear();
    tick();
    EXPECT_TRUE(m_page->isEnabled());
    // One read for the reappearance, in contrast to the idle ticks above, which log nothing.
    EXPECT_EQ(Count(log(), "get TVO3"), 1u);
}

TEST_F(LatencyAndSettings, AFailedReadWritesNothingButAZeroFromThePlugInBecomesOne) {
    m_reader->setDriverSampleOffset(30);
    m_hal.unregisterPlugIn(kBundle);
    m_control->searchDriver();
    openPage();
    reregister();
    // Armed after the re-registration and just before the tick, so that the page's own read is the
    // one that meets the refusal.
    m_recorder->failGets("TVO3", kAudioHardwareUnspecifiedError);
    m_recorder->clear();
    tick();
    EXPECT_EQ(m_page->latencyLabel().getText(), "-");
    testsupport::pumpMessages(50);
    // Pumping first gives a queued slider notification its chance to write. The count shows that a
    // failed read does not end up overwriting the 30.
    EXPECT_EQ(Count(log(), "set TVO3"), 0u);
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 30);
    tick();  // the read is tried again
    EXPECT_EQ(m_page->latencyLabel().getText(), "30");
    testsupport::pumpMessages(50);
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 30);

    // A working plug-in answering 0: corrected to 1.
    m_hal.unregisterPlugIn(kBundle);
    m_control->searchDriver();
    tick();
    reregister();
    // Scripts the answer to one read; the plug-in itself still holds 30. Zero lies below the
    // slider's minimum of 1, so the page shows 1 and writes it during the tick. Reading 1 back
    // therefore proves a write took place.
    m_recorder->answerNextOffset(0);
    tick();
    EXPECT_EQ(m_page->latencyLabel().getText(), "1");
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 1);
}

TEST_F(LatencyAndSettings, RefusedWritesVanishingPlugInsAndRandomDragsEndAsAFreshRead) {
    m_reader->setDriverSampleOffset(64);
    openPage();
    ASSERT_TRUE(m_page->isEnabled());
    m_recorder->failSets("TVO3", kAudioHardwareUnspecifiedError);
    m_page->slider().setValue(100, juce::sendNotificationSync);
    // The listener runs synchronously, so by now the write of 100 has been refused and the page
    // has gone back to the 64 it read.
    EXPECT_EQ(m_reader->getDriverSampleOffset(), 64);
    EXPECT_EQ(m_page->slider().getValue(), 64);  // what the plug-in holds, not the refused value
    // The fixed seed gives the same sequence of drags and refusals on each run, so a failure can
    // be reproduced.
    std::mt19937 random(116);
    for (int i = 0; i < 10000; ++i) {
        // Arms zero, one or two refusals at i = 0, 997, 1994 and so on. The period does not line
        // up with the 1500-step cycle below, so refusals fall at varying points of it.
        if (i % 997 == 0)
            m_recorder->failSets("TVO3", kAudioHardwareUnspecifiedError, int(random() % 3));
        // In each cycle of 1500 the plug-in is absent from step 300 up to step 899. The last
        // return is at 9900, so the loop ends with it registered.
        if (i % 1500 == 300) {
            m_hal.unregisterPlugIn(kBundle);
            m_control->searchDriver();
        } else if (i % 1500 == 900) {
            reregister();
        }
        // Yields 1 to 127, exactly the slider's range, so no drag is clipped.
        m_page->slider().setValue(1 + int(random() % 127), juce::sendNotificationSync);
        if (i % 10 == 0)
            tick();
    }
    // The last drags may have been refused, so the final value cannot be predicted. A new
    // registration and one tick bring the page up to date, and it is then compared with the
    // plug-in itself.
    reregister();
    tick();
    testsupport::pumpMessages(50);
    // A link created now has seen none of the earlier failures, so it reports what the plug-in
    // holds.
    VividControl fresh;
    EXPECT_EQ(m_page->slider().getValue(), fresh.getDriverSampleOffset());
    EXPECT_EQ(m_page->latencyLabel().getText(), juce::String(fresh.getDriverSampleOffset()));
}

TEST_F(LatencyAndSettings, TheDialogOpensAtThePlugInsChoiceAndOkSendsItAroundASwitchOff) {
    {
        // With no plug-in to ask, the dialog falls back to the first rate but still lists all
        // three.
        m_hal.unregisterPlugIn(kBundle);
        m_control->searchDriver();
        LCSettingComponent& none = openDialog();
        EXPECT_EQ(none.getWidth(), 400);
        EXPECT_EQ(none.getHeight(), 250);
        EXPECT_EQ(none.rateBox().getSelectedItemIndex(), 0);
        ASSERT_EQ(none.rateBox().getNumItems(), 3);
        EXPECT_EQ(none.rateBox().getItemText(0), "2.8224MHz/3.0720MHz");
        EXPECT_EQ(none.rateBox().getItemText(1), "5.6448MHz/6.1440MHz");
        EXPECT_EQ(none.rateBox().getItemText(2), "11.2896MHz/12.2880MHz");
        EXPECT_EQ(none.label().getName(), "vividOutputSampleRateLabel");
        // The dialog opened without a plug-in must be gone before the plug-in returns and the next
        // one is opened.
        m_window.reset();
        reregister();
    }
    // Settings the switch-off's reset must leave alone.
    m_reader->setPreset(CorvanaRemasteringPresetType(7));
    m_reader->setInputLeveldB(-6.5f);
    m_reader->setEqLowGain(1.5f);
    // This enumerator corresponds to index 1 in the box, as the check after opening shows.
    m_reader->setOutputSampleRate(VividControl::VividOutputSampleRate128);
    ASSERT_EQ(m_reader->setRemasteringState(VividControl::RemasteringStateOn), 0);

    LCSettingComponent& dialog = openDialog();
    EXPECT_EQ(dialog.rateBox().getSelectedItemIndex(), 1);
    dialog.rateBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    m_recorder->clear();
    // triggerClick posts the click instead of running it, so the loop has to be pumped until the
    // window reports its closing.
    dialog.okButton().triggerClick();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_window->closed; }, 5000));
    std::vector<std::string> sets;
    // Reads are dropped from the log, so the comparison fixes the order of the writes without
    // depending on how often the dialog asks.
    for (const auto& line : log())
        if (line.rfind("set", 0) == 0)
            sets.push_back(line);
    // The first TVO2 switches remastering off and the last switches it on again, with the rate
    // sent in between. The 2 in both 13:2 entries is the index picked in the box; the second
    // dialog below picks 0 and sends 13:0.
    EXPECT_EQ(sets, (std::vector<std::string>{"set TVO2", "set TVO6 15:0", "set TVO6 13:2", "set TVO8 13:2", "set TVO2"}));
    EXPECT_EQ(m_reader->getRemasteringState(), 1);
    EXPECT_EQ(m_reader->getOutputSampleRate(), 2);
    EXPECT_EQ(m_reader->getPreset(), 7);
    EXPECT_FLOAT_EQ(m_reader->getInputLeveldB(), -6.5f);
    EXPECT_FLOAT_EQ(m_reader->getEqLowGain(), 1.5f);
    // What is stored: no combo box.
    const juce::var stored = juce::JSON::parse(m_prefs->get());
    // Asserted rather than expected, since the next line dereferences the object.
    ASSERT_TRUE(stored.getProperty("ComboBox", juce::var()).isObject());
    EXPECT_EQ(stored.getProperty("ComboBox", juce::var()).getDynamicObject()->getProperties().size(), 0);
    EXPECT_EQ(juce::JSON::toString(stored, true), "{\"ComboBox\": {}}");
    m_window.reset();

    // Remastering off: only the rate pair.
    ASSERT_EQ(m_reader->setRemasteringState(VividControl::RemasteringStateOff), 0);
    LCSettingComponent& second = openDialog();
    second.rateBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    m_recorder->clear();
    second.okButton().triggerClick();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_window->closed; }, 5000));
    sets.clear();
    for (const auto& line : log())
        if (line.rfind("set", 0) == 0)
            sets.push_back(line);
    // With remastering already off there is nothing to switch, so both TVO2 writes and the 15:0
    // write are absent.
    EXPECT_EQ(sets, (std::vector<std::string>{"set TVO6 13:0", "set TVO8 13:0"}));
    m_window.reset();

    // Cancel after a change sends nothing.
    LCSettingComponent& third = openDialog();
    // Differs from the 0 the plug-in now holds, so a cancel that sent the choice would show in the
    // final read.
    third.rateBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    m_recorder->clear();
    third.cancelButton().triggerClick();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_window->closed; }, 5000));
    EXPECT_TRUE(logOf("set").empty());
    EXPECT_EQ(m_reader->getOutputSampleRate(), 0);
}

TEST_F(LatencyAndSettings, StoredSettingsNeverOverrideThePlugInsChoice) {
    // The plug-in holds index 1 while the first stored text says 2, so the two sources cannot be
    // confused. That text also names a one-entry list, which must not replace the three rates. The
    // other texts are empty, unparsable, or valid JSON that is not an object.
    m_reader->setOutputSampleRate(VividControl::VividOutputSampleRate128);
    for (const juce::String& json :
         {juce::String("{\"ComboBox\": {\"vividOutputSampleRateComboBox(Index)\": 2, "
                       "\"vividOutputSampleRateComboBox(Array)\": [\"a\"], \"otherBox(Index)\": 0}}"),
          juce::String(""), juce::String("not json"), juce::String("[1, 2]")}) {
        m_prefs->set(json);
        LCSettingComponent& dialog = openDialog();
        EXPECT_EQ(dialog.rateBox().getSelectedItemIndex(), 1) << json;
        EXPECT_EQ(dialog.rateBox().getNumItems(), 3) << json;
        m_window.reset();
    }
}

TEST_F(LatencyAndSettings, APlugInVanishingDuringOkLeavesRemasteringOff) {
    ASSERT_EQ(m_reader->setRemasteringState(VividControl::RemasteringStateOn), 0);
    LCSettingComponent& dialog = openDialog();
    dialog.rateBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    m_recorder->clear();
    // Runs after each recorded write. The first TVO2 is the switch-off, so the plug-in has
    // accepted it before it disappears, and the later writes of the OK sequence find nothing
    // there.
    m_recorder->afterSet = [this](const std::string& line) {
        if (line == "set TVO2")
            m_hal.unregisterPlugIn(kBundle);  // gone right after the switch-off
    };
    dialog.okButton().triggerClick();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_window->closed; }, 5000));
    // Removed before the plug-in returns, so that later writes cannot unregister it again.
    m_recorder->afterSet = nullptr;
    EXPECT_EQ(Count(log(), "set TVO2"), 1u);  // the switch-on never reached it
    // Only the second link searches. The dialog's link is left alone, so the state read next is
    // the one the plug-in was left in.
    reregister(false);
    ASSERT_TRUE(m_reader->foundDriver());
    EXPECT_EQ(m_reader->getRemasteringState(), 0);
}

// ---- through the audio server --------------------------------------------------------------

class LatencyAndSettingsServer : public ServerPlugIn {
protected:
    // Starts no server and creates no link; the test calls Start() itself and builds its control
    // afterwards.
    void SetUp() override {
        ServerPlugIn::SetUp();
        testsupport::useAsMessageThread();
        m_prefs = std::make_unique<PreferencesFolder>();
    }
    // Page and dialog are destroyed while the server environment is still up, and the base takes
    // that down last.
    void TearDown() override {
        m_page.reset();
        m_window.reset();
        m_prefs.reset();
        ServerPlugIn::TearDown();
    }
    std::unique_ptr<PreferencesFolder> m_prefs;
    std::unique_ptr<LatencyAdjustViewComponent> m_page;
    std::unique_ptr<DialogWindow> m_window;
};

TEST_F(LatencyAndSettingsServer, OffsetAndRateReadBackByAnotherClient) {
    Start();
    auto control = std::make_shared<VividControl>();
    ASSERT_TRUE(control->foundDriver());
    Reader reader(SocketPath());
    // Set before the page exists, so the constructor's own read shows 64 and no tick is needed.
    control->setDriverSampleOffset(64);
    m_page = std::make_unique<LatencyAdjustViewComponent>(control);
    m_page->stopTimer();
    EXPECT_EQ(m_page->latencyLabel().getText(), "64");
    m_page->slider().setValue(127, juce::sendNotificationSync);
    EXPECT_EQ(reader.offset(), 127);
    // The poll asks the server nothing while the plug-in stays found.
    const UInt64 before = RemotePlugIn::Shared().Requests();
    for (int i = 0; i < 20; ++i)
        m_page->timerCallback();
    // The bound leaves room for one request per poll on average: 20 polls, at most 20 requests.
    EXPECT_LE(RemotePlugIn::Shared().Requests() - before, 20u);

    // Switched on first so that OK takes the longer path, off and on again around the rate change.
    // The last check confirms that it ends switched on.
    ASSERT_EQ(control->setRemasteringState(VividControl::RemasteringStateOn), 0);
    auto* content = new LCSettingComponent(control);
    m_window = std::make_unique<DialogWindow>(content);
    content->rateBox().setSelectedItemIndex(2, juce::sendNotificationSync);
    content->okButton().triggerClick();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_window->closed; }, 5000));
    // Matches the index chosen in the box, read by a client that took no part in setting it.
    EXPECT_EQ(reader.read<int32_t>(14), 2);
    EXPECT_EQ(control->getRemasteringState(), 1);
}

}  // namespace
