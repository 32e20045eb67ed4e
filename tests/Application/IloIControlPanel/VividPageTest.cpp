// The remastering page against the real plug-in and libtonecraft in this process: what the
// controls send (read back by a second link, as another program would), the preset change and
// bypass release, the set lists, the timers stepped by the test, the meter's hold and fall,
// and a refused switch.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <random>

#include "LCPreference.h"
#include "VividTestSupport.h"
#include "VividViewComponent.h"
#include "corvana/CorvanaRemasteringPreset.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"

using namespace vividtest;

namespace {

// Stands in for the page's dialogs: each call answers at once from the script and records what it
// was given, so a test can walk through name, warning and confirm steps without a window waiting
// for a user.
class ScriptedDialogs : public VividViewComponent::Dialogs {
public:
    // Answers of the name dialog in order: a text for OK, nothing for Cancel.
    std::deque<std::optional<juce::String>> names;
    std::vector<juce::String> offered;  // the default text each name dialog showed
    std::vector<juce::String> warnings;  // "title/message"
    bool confirmAnswer = true;
    int confirms = 0;

    // The name is both input and output: it arrives holding the default text and is overwritten on
    // OK alone, so after Cancel the caller still has what it passed in.
    bool askName(const juce::String& title, const juce::String&, juce::String& name) override {
        EXPECT_EQ(title, "CreateNewSetlist");
        offered.push_back(name);
        // An exhausted script counts as Cancel. The page asks again after a name clash, and this
        // ends that loop when the test queued no further answer.
        if (names.empty())
            return false;
        auto answer = names.front();
        names.pop_front();
        if (!answer)
            return false;
        name = *answer;
        return true;
    }
    void warn(const juce::String& title, const juce::String& message) override {
        warnings.push_back(title + "/" + message);
    }
    bool confirm(const juce::String&, const juce::String&) override {
        ++confirms;
        return confirmAnswer;
    }
};

// Holds the page and a second, independent link to the same plug-in. Assertions through m_reader
// therefore show what reached the plug-in, not what the page remembers.
class VividPage : public InProcessPlugIn {
protected:
    // The order matters: the base class registers the plug-in before either VividControl is made,
    // because a control looks for its driver on construction. The preference and set list folders
    // are redirected before open() builds the page.
    void SetUp() override {
        InProcessPlugIn::SetUp();
        testsupport::useAsMessageThread();
        std::filesystem::create_directories(m_prefs);
        platform::Preferences::setFolder(m_prefs);
        VividSetlist::setApplicationDataFolder(juce::File(juce::String::fromUTF8((m_dir.path() + "/data").c_str())));
        m_control = std::make_shared<VividControl>();
        m_reader = std::make_unique<VividControl>();
    }
    // The page goes before the test's hold on the control it shares, and both go before the base
    // class takes the plug-in down.
    void TearDown() override {
        m_page.reset();
        m_control.reset();
        // One release need not drop the last hold on the shared preferences, so this repeats until
        // no instance is left. Otherwise the next test would meet an instance made for this test's
        // folder.
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
        VividSetlist::setApplicationDataFolder(juce::File());
        InProcessPlugIn::TearDown();
    }
    // The page with its timers stopped: the test steps them.
    void open() {
        auto dialogs = std::make_unique<ScriptedDialogs>();
        // The pointer has to be taken before the move on the next line empties the unique_ptr. The
        // page owns the dialogs from then on.
        m_dialogs = dialogs.get();
        m_page = std::make_unique<VividViewComponent>(m_control, std::move(dialogs));
        // With the timers stopped, pumping messages in a test cannot slip in an extra update. The
        // page can still start one itself, as it does with the restore timer when the interface
        // returns.
        for (int id : {0, 1, 2})
            m_page->stopTimer(id);
    }
    void tick(int id) { m_page->timerCallback(id); }
    // triggerClick posts the click instead of running it, so the page's handler runs while
    // messages are pumped. The extra listener tells when the click was delivered; without the
    // wait, assertions would look at the state before it.
    void click(juce::Button& button) {
        bool clicked = false;
        struct Seen : juce::Button::Listener {
            bool& flag;
            explicit Seen(bool& f) : flag(f) {}
            void buttonClicked(juce::Button*) override { flag = true; }
        } seen(clicked);
        button.addListener(&seen);
        button.triggerClick();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return clicked; }, 5000));
        // The listener lives on this stack frame, so it must be taken off the button before the
        // function returns.
        button.removeListener(&seen);
    }
    static int32_t PresetInputLevelCase() { return 20; }

    testsupport::TempDir m_dir;
    // Built from m_dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string m_prefs = m_dir.path() + "/prefs";
    // Shared with the page, which uses this same link rather than one of its own.
    std::shared_ptr<VividControl> m_control;
    std::unique_ptr<VividControl> m_reader;  // another program's view of the plug-in
    std::unique_ptr<VividViewComponent> m_page;
    // Borrowed from m_page, so it is valid from open() until the page is reset.
    ScriptedDialogs* m_dialogs = nullptr;
};

TEST_F(VividPage, ControlsSendTheirMappedValuesAndShowTheInverse) {
    open();
    EXPECT_TRUE(m_page->isEnabled());
    EXPECT_EQ(m_page->enableSwitch().getName(), "enableVividButton");
    // One row for each preset number from 0 to 101; the row index is the number sent.
    EXPECT_EQ(m_page->presetBox().getNumItems(), 102);
    EXPECT_EQ(m_page->inputSlider().getName(), "inputLevelSlider");
    // The slider's lowest position is a special case: -60 is sent as -100 dB, while -59.99, one
    // hundredth above it, goes out unchanged.
    m_page->inputSlider().setValue(-60.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(m_reader->getInputLeveldB(), -100.0f);
    m_page->inputSlider().setValue(-59.99, juce::sendNotificationSync);
    EXPECT_NEAR(m_reader->getInputLeveldB(), -59.99f, 1e-4);
    // Each knob's gain is its position plus a fixed offset. At 3.0 the three send 5.35, -1.93 and
    // 5.27 dB.
    const float offsets[3] = {2.35f, -4.93f, 2.27f};
    for (int i = 0; i < 3; ++i)
        m_page->knob(i).setValue(3.0, juce::sendNotificationSync);
    EXPECT_NEAR(m_reader->getEqLowGain(), 3.0f + offsets[0], 1e-4);
    EXPECT_NEAR(m_reader->getEqTone1Gain(), 3.0f + offsets[1], 1e-4);
    EXPECT_NEAR(m_reader->getEqHighGain(), 3.0f + offsets[2], 1e-4);

    // Read back when the plug-in comes back: -100 dB shows as -60, gains less their offsets.
    m_reader->setInputLeveldB(-100.0f);
    m_reader->setEqLowGain(-1.0f);
    m_reader->setEqTone1Gain(-1.0f);
    m_reader->setEqHighGain(-1.0f);
    // Stepping the restore timer makes the page read the plug-in again; the values the other link
    // just wrote do not show before that.
    tick(VividViewComponent::TimerID_RestoreVividUI);
    EXPECT_EQ(m_page->inputSlider().getValue(), -60.0);
    // The inverse mapping with numbers: a gain of -1 puts the knobs at -3.35, 3.93 and -3.27.
    EXPECT_NEAR(m_page->knob(0).getValue(), -1.0 - offsets[0], 0.006);
    EXPECT_NEAR(m_page->knob(1).getValue(), -1.0 - offsets[1], 0.006);
    EXPECT_NEAR(m_page->knob(2).getValue(), -1.0 - offsets[2], 0.006);
}

TEST_F(VividPage, APresetBringsItsLevelResetsTheKnobsAndEndsBypassAndSetlist) {
    open();
    // Moves the knob away from 0 first, so that the preset's reset is a real change and sends a
    // gain.
    m_page->knob(0).setValue(4.0, juce::sendNotificationSync);
    click(m_page->bypassSwitch());
    EXPECT_EQ(m_reader->getBypassRemastering(), 1);
    // The preset box's highlight follows bypass: on while remastering is bypassed, off again once
    // something ends it.
    EXPECT_TRUE(m_page->presetBox().m_highlight);
    m_page->presetBox().setSelectedItemIndex(20, juce::sendNotificationSync);
    EXPECT_EQ(m_reader->getPreset(), 20);
    // The slider takes the level the plug-in reports after the preset change, not the one the page
    // had before.
    EXPECT_NEAR(m_page->inputSlider().getValue(), m_reader->getInputLeveldB(), 0.006);
    EXPECT_EQ(m_page->setlistBox().getSelectedItemIndex(), -1);
    EXPECT_EQ(m_reader->getBypassRemastering(), 0);
    EXPECT_FALSE(m_page->bypassSwitch().m_isOn);
    EXPECT_FALSE(m_page->presetBox().m_highlight);
    // The knobs move to 0 asynchronously; the one that moved sends its default gain.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return m_page->knob(0).getValue() == 0.0; }, 5000));
    // Gives the change notification that follows the knob's move time to be handled before the
    // gains are read.
    testsupport::pumpMessages(50);
    // A knob at 0 means its bare offset, so the low gain is 0 + 2.35 and the tone gain 0 - 4.93.
    EXPECT_NEAR(m_reader->getEqLowGain(), 2.35f, 1e-4);
    EXPECT_NEAR(m_reader->getEqTone1Gain(), -4.93f, 1e-4);

    // With bypass on, a knob or the slider ends it too.
    for (juce::Slider* control : {static_cast<juce::Slider*>(&m_page->knob(2)),
                                  static_cast<juce::Slider*>(&m_page->inputSlider())}) {
        click(m_page->bypassSwitch());
        ASSERT_EQ(m_reader->getBypassRemastering(), 1);
        // A step of one from the current value guarantees a change; a slider set to the value it
        // already has sends no notification.
        control->setValue(control->getValue() - 1.0, juce::sendNotificationSync);
        EXPECT_EQ(m_reader->getBypassRemastering(), 0);
        EXPECT_FALSE(m_page->presetBox().m_highlight);
    }
}

TEST_F(VividPage, SetlistsAreMadeChosenAndDeleted) {
    open();
    m_page->presetBox().setSelectedItemIndex(3, juce::sendNotificationSync);
    m_page->inputSlider().setValue(-60.0, juce::sendNotificationSync);
    // One answer is enough here: the name is still free, so the dialog is not shown a second time.
    m_dialogs->names = {juce::String("Setlist")};
    m_page->processCreateNewSetlist("Setlist");
    ASSERT_EQ(m_page->setlist().m_setlists.size(), 1u);
    EXPECT_EQ(m_page->setlist().m_setlists[0].inputLevel, -60.0f);  // the slider's value, not -100
    EXPECT_EQ(m_page->setlistBox().getText(), "Setlist");

    // A name already used: the warning, then the dialog again with the typed name; Cancel.
    m_dialogs->offered.clear();
    m_dialogs->names = {juce::String("Setlist"), std::nullopt};
    m_page->processCreateNewSetlist("Setlist 2");
    EXPECT_EQ(m_dialogs->warnings,
              (std::vector<juce::String>{"CannotCreateSetlist/Message_AlreadyExistsSetlistName"}));
    EXPECT_EQ(m_dialogs->offered, (std::vector<juce::String>{"Setlist 2", "Setlist"}));
    EXPECT_EQ(m_page->setlist().m_setlists.size(), 1u);

    // Each new list stores the preset selected at that moment, which gives the order Setlist (3),
    // P7 (7), P9 (9) that the index checks below depend on.
    for (int preset : {7, 9}) {
        m_page->presetBox().setSelectedItemIndex(preset, juce::sendNotificationSync);
        m_dialogs->names = {juce::String("P") + juce::String(preset)};
        m_page->processCreateNewSetlist("Setlist");
    }
    ASSERT_EQ(m_page->setlist().m_setlists.size(), 3u);
    // Choosing one sends it.
    m_page->setlistBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    EXPECT_EQ(m_reader->getPreset(), 3);
    // The stored -60 passes through the same mapping as the slider on its way out and arrives as
    // -100.
    EXPECT_FLOAT_EQ(m_reader->getInputLeveldB(), -100.0f);
    EXPECT_EQ(m_page->presetBox().getSelectedItemIndex(), 3);
    // Deleting the current one selects and sends the next.
    m_page->processDeleteSetlist();
    EXPECT_EQ(m_page->setlistBox().getText(), "P7");
    EXPECT_EQ(m_reader->getPreset(), 7);
    // Two lists are left, so index 1 is now P9.
    m_page->setlistBox().setSelectedItemIndex(1, juce::sendNotificationSync);
    EXPECT_EQ(m_reader->getPreset(), 9);
    // Deleting the last leaves "Manual".
    m_page->processDeleteSetlist();
    // P9 was at the end and has no successor, so nothing is selected, although P7 is still in the
    // list.
    EXPECT_EQ(m_page->setlistBox().getSelectedItemIndex(), -1);
    EXPECT_EQ(m_page->setlistBox().getTextWhenNothingSelected(), "Manual");
    EXPECT_EQ(m_page->setlist().m_setlists.size(), 1u);
    // A refused confirmation must leave the lists as they are; the same call with a yes then
    // empties them.
    m_dialogs->confirmAnswer = false;
    m_page->processDeleteAllSetlist();
    EXPECT_EQ(m_page->setlist().m_setlists.size(), 1u);
    m_dialogs->confirmAnswer = true;
    m_page->processDeleteAllSetlist();
    EXPECT_TRUE(m_page->setlist().m_setlists.empty());
    EXPECT_EQ(m_page->setlistBox().getSelectedItemIndex(), -1);
}

TEST_F(VividPage, TheInterfaceGoingAndComingBackDisablesAndRestoresThePage) {
    open();
    // Counts the page's notifications: one when the interface goes, and two more over the two
    // ticks that bring it back.
    int commandChanges = 0;
    m_page->onCommandStatesChanged = [&] { ++commandChanges; };
    click(m_page->enableSwitch());
    ASSERT_TRUE(m_page->remasteringOn());
    m_page->presetBox().setSelectedItemIndex(12, juce::sendNotificationSync);

    m_interface->unplug();
    tick(VividViewComponent::TimerID_RefreshDriverState);
    EXPECT_FALSE(m_page->isEnabled());
    // Losing the interface also turns the displayed switch off, although remastering was on a
    // moment before.
    EXPECT_FALSE(m_page->enableSwitch().m_isOn);
    EXPECT_EQ(commandChanges, 1);
    tick(VividViewComponent::TimerID_LevelMeter);
    // -200 is the meter's empty value, well below the -120 dB the meter test uses for silence.
    EXPECT_EQ(m_page->heldPeak(0), -200.0f);
    EXPECT_EQ(m_page->meter().bar(0).displayedLevel(), -200.0);

    m_interface = m_hal.addDevice(sim::DeviceSpec::Interface(false));
    // Coming back takes two refresh ticks. The first finds the plug-in and starts the 3000 ms
    // restore timer but leaves the page disabled; the second enables it. No messages are pumped in
    // between, so the restore timer cannot fire by itself.
    tick(VividViewComponent::TimerID_RefreshDriverState);
    EXPECT_FALSE(m_page->isEnabled());
    EXPECT_TRUE(m_page->isTimerRunning(VividViewComponent::TimerID_RestoreVividUI));
    EXPECT_EQ(m_page->getTimerInterval(VividViewComponent::TimerID_RestoreVividUI), 3000);
    tick(VividViewComponent::TimerID_RefreshDriverState);
    EXPECT_TRUE(m_page->isEnabled());
    EXPECT_EQ(commandChanges, 3);

    // A plug-in answering no valid preset gets the page's settings.
    std::vector<UInt8> noPreset(12, 0);
    // The first body word starts at byte 4, so this record reads as preset 200, outside 0 to 101.
    noPreset[4] = 200;
    m_recorder->answerNext(noPreset);
    // Makes the plug-in differ from the page, so finding 12 afterwards proves that the page wrote
    // its own setting. The scripted answer stays queued for the restore step, because the recorder
    // hands it out on a get.
    m_reader->setPreset(CorvanaRemasteringPresetType(40));
    // Choosing preset 12 earlier already logged the same "2:12" line, so the log must be emptied
    // for the last check to mean anything.
    m_recorder->clear();
    tick(VividViewComponent::TimerID_RestoreVividUI);
    EXPECT_FALSE(m_page->isTimerRunning(VividViewComponent::TimerID_RestoreVividUI));
    EXPECT_EQ(m_reader->getPreset(), 12);
    EXPECT_FALSE(logOf("set TVO6 2:12").empty());
}

TEST_F(VividPage, TheMeterHoldsAndFallsFromOneSelectedRead) {
    open();
    click(m_page->enableSwitch());
    ASSERT_TRUE(m_page->remasteringOn());
    // Enabling the page has left calls in the log; the counts at the end must cover the 14 updates
    // alone.
    m_recorder->clear();
    // A 0 dBFS peak, then silence.
    m_recorder->answerNext(std::vector<UInt8>(12, 0));
    std::vector<double> shown, held;
    for (int i = 0; i < 14; ++i) {
        if (i > 0) {
            // The two peaks are floats at bytes 4 and 8. A scripted answer serves a single get, so
            // each silent update needs its own.
            std::vector<UInt8> quiet(12, 0);
            const float silent = -120.0f;
            std::memcpy(quiet.data() + 4, &silent, 4);
            std::memcpy(quiet.data() + 8, &silent, 4);
            m_recorder->answerNext(quiet);
        }
        tick(VividViewComponent::TimerID_LevelMeter);
        shown.push_back(m_page->meter().bar(0).displayedLevel());
        held.push_back(m_page->heldPeak(0));  // what the next update shows unless the signal is louder
    }
    // The fall speeds up: five steps of 1.5 dB down to -7.5, two of 3 to -13.5, two of 6 to -25.5,
    // then 12 at a time.
    const std::vector<double> expected = {0,     -1.5,  -3,    -4.5,  -6,    -7.5,  -10.5,
                                          -13.5, -19.5, -25.5, -37.5, -49.5, -61.5, -73.5};
    // The bar shows down to its floor; the held value goes on falling by 12 dB an update until
    // it meets the current peak (-120 dB).
    for (size_t i = 0; i < 11; ++i)
        EXPECT_NEAR(shown[i], expected[i], 1e-6) << i;
    // The held value is already lowered for the next update: after the first one the bar shows 0
    // while -1.5 is held.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_NEAR(held[i], expected[i + 1], 1e-6) << i;
    // One more step of 12 below the last entry: -73.5 - 12 = -85.5.
    EXPECT_NEAR(held.back(), -85.5, 1e-6);
    EXPECT_EQ(logOf("set TVO6").size(), 1u);  // one select for every read
    EXPECT_EQ(logOf("get TVO6").size(), 14u);  // one read an update, both channels
}

TEST_F(VividPage, ARefusedSwitchIsReportedAndSendsNothingMore) {
    open();
    // The recorder answers the next set of this selector with the error itself, so the plug-in
    // never sees the request.
    m_recorder->failSets("TVO2", kAudioHardwareUnspecifiedError);
    m_recorder->clear();
    click(m_page->enableSwitch());
    EXPECT_EQ(m_dialogs->warnings, (std::vector<juce::String>{"CannotChangeVividState/Message_CannotChangeVividState"}));
    // The whole log is compared, so any retry or further setting sent after the refusal would fail
    // here.
    EXPECT_EQ(log(), (std::vector<std::string>{"get TVO2", "set TVO2"}));
    EXPECT_FALSE(m_page->remasteringOn());
}

// ---- through the audio server --------------------------------------------------------------

class VividPageServer : public ServerPlugIn {
protected:
    // Makes no control yet: the server is not running at this point. Each test calls Start() and
    // then open().
    void SetUp() override {
        ServerPlugIn::SetUp();
        testsupport::useAsMessageThread();
        std::filesystem::create_directories(m_prefs);
        platform::Preferences::setFolder(m_prefs);
        VividSetlist::setApplicationDataFolder(juce::File(juce::String::fromUTF8((m_dir.path() + "/data").c_str())));
    }
    // The page and its control are released while the server may still be up; the base class kills
    // it afterwards.
    void TearDown() override {
        m_page.reset();
        m_control.reset();
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
        VividSetlist::setApplicationDataFolder(juce::File());
        ServerPlugIn::TearDown();
    }
    void open() {
        // Created here and not in SetUp, because the control looks for the plug-in on construction
        // and the server has to be answering by then.
        m_control = std::make_shared<VividControl>();
        auto dialogs = std::make_unique<ScriptedDialogs>();
        m_dialogs = dialogs.get();
        m_page = std::make_unique<VividViewComponent>(m_control, std::move(dialogs));
        for (int id : {0, 1, 2})
            m_page->stopTimer(id);
    }
    void tick(int id) { m_page->timerCallback(id); }
    // Ticks the search until the page is enabled again after the plug-in came back; false
    // when it does not within the number of ticks.
    bool tickUntilEnabled(int ticks = 20) {
        for (int i = 0; i < ticks && !m_page->isEnabled(); ++i) {
            tick(VividViewComponent::TimerID_RefreshDriverState);
            // The first successful search starts the restore timer. Stepping it by hand saves
            // waiting out its interval, and the next refresh tick can then enable the page.
            if (m_page->isTimerRunning(VividViewComponent::TimerID_RestoreVividUI))
                tick(VividViewComponent::TimerID_RestoreVividUI);
        }
        return m_page->isEnabled();
    }

    testsupport::TempDir m_dir;
    std::string m_prefs = m_dir.path() + "/prefs";
    std::shared_ptr<VividControl> m_control;
    std::unique_ptr<VividViewComponent> m_page;
    ScriptedDialogs* m_dialogs = nullptr;
};

TEST_F(VividPageServer, ValuesReachTheServedPlugInAndTheServerGoingAwayDisablesThePage) {
    Start();
    open();
    // Has its own connection to the server, so its answers come from the served plug-in and not
    // from anything the page holds.
    Reader reader(SocketPath());
    ASSERT_TRUE(m_page->isEnabled());
    m_page->inputSlider().setValue(-60.0, juce::sendNotificationSync);
    // Compared as an optional: a server that does not answer gives no value, which fails the check
    // just as a wrong level would.
    EXPECT_EQ(reader.read<float>(5), -100.0f);
    m_page->knob(1).setValue(2.0, juce::sendNotificationSync);
    EXPECT_NEAR(*reader.read<float>(9), 2.0f - 4.93f, 1e-4);
    m_page->presetBox().setSelectedItemIndex(30, juce::sendNotificationSync);
    EXPECT_EQ(reader.read<int32_t>(3), 30);
    // The slider ends at -60, so a lower level in the plug-in, such as -100, is expected to show
    // as -60.
    EXPECT_NEAR(m_page->inputSlider().getValue(), juce::jmax(-60.0f, *reader.read<float>(5)), 0.006);
    m_dialogs->names = {juce::String("Setlist")};
    m_page->processCreateNewSetlist("Setlist");
    m_page->presetBox().setSelectedItemIndex(31, juce::sendNotificationSync);
    m_page->setlistBox().setSelectedItemIndex(0, juce::sendNotificationSync);
    // The set list was made while preset 30 was current, so choosing it takes the plug-in back
    // from 31 to 30.
    EXPECT_EQ(reader.read<int32_t>(3), 30);

    // Killed outright, the server has no chance to announce its end; the page has to notice on its
    // next refresh tick.
    Stop(SIGKILL);
    tick(VividViewComponent::TimerID_RefreshDriverState);
    EXPECT_FALSE(m_page->isEnabled());
    tick(VividViewComponent::TimerID_LevelMeter);
    EXPECT_EQ(m_page->heldPeak(0), -200.0f);
    Start();
    EXPECT_TRUE(tickUntilEnabled());
}

TEST_F(VividPageServer, AMonkeyWhileTheServerRestartsAndTheInterfaceComesAndGoes) {
    Start();
    open();
    // The fixed seed makes the sequence of random draws repeat from run to run, though its timing
    // against the restarting thread still varies.
    std::mt19937 random(115);
    std::atomic<bool> done{false};
    // Kills and restarts the server up to three times, 400 ms apart. Start(false) does not wait
    // for an answer, so the page also meets a server that is still coming up.
    std::thread restarter([&] {
        for (int i = 0; i < 3 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            Stop(SIGKILL);
            Start(false);
        }
    });
    std::shared_ptr<sim::SimDevice> interface = m_hal.deviceNamed(kInterfaceName);
    for (int i = 0; i < 10000; ++i) {
        // The interface leaves at step 700 of every 1500 and returns at step 1100. The last
        // departure is at 9700 and its return would be at 10100, past the end, so the loop
        // finishes with it unplugged.
        if (i % 1500 == 700 && interface) {
            interface->unplug();
            interface.reset();
        } else if (i % 1500 == 1100 && !interface) {
            interface = m_hal.addDevice(sim::DeviceSpec::Interface(true));
        }
        switch (random() % 12) {
            case 0: m_page->enableSwitch().triggerClick(); break;
            case 1: m_page->bypassSwitch().triggerClick(); break;
            // Draws hundredths from -60.00 to 0.00, so the special bottom position is among the
            // possible values.
            case 2: m_page->inputSlider().setValue(-60.0 + double(random() % 6001) / 100.0, juce::sendNotificationSync); break;
            case 3: m_page->knob(int(random() % 3)).setValue(-10.0 + double(random() % 2001) / 100.0, juce::sendNotificationSync); break;
            case 4:
                m_page->knob(int(random() % 3))
                    .applyKey(juce::KeyPress(random() % 2 ? juce::KeyPress::upKey : juce::KeyPress::pageDownKey));
                break;
            case 5: m_page->presetBox().setSelectedItemIndex(int(random() % 102), juce::sendNotificationSync); break;
            case 6:
                // Needed before the modulo below, which would divide by zero while no set list
                // exists.
                if (m_page->setlistBox().getNumItems() > 0)
                    m_page->setlistBox().setSelectedItemIndex(int(random() % unsigned(m_page->setlistBox().getNumItems())),
                                                              juce::sendNotificationSync);
                break;
            case 7:
                // Only eight names exist, so clashes come up often; the queued Cancel then closes
                // the second dialog.
                m_dialogs->names = {juce::String("S") + juce::String(int(random() % 8)), std::nullopt};
                m_page->processCreateNewSetlist("Setlist");
                break;
            case 8:
                m_dialogs->confirmAnswer = random() % 2;
                m_page->processDeleteSetlist();
                break;
            case 9: tick(VividViewComponent::TimerID_RefreshDriverState); break;
            case 10: tick(VividViewComponent::TimerID_LevelMeter); break;
            default: tick(VividViewComponent::TimerID_RestoreVividUI); break;
        }
        // Clicks from triggerClick wait in the message queue, so they reach the page in bursts,
        // every 50 steps.
        if (i % 50 == 0)
            testsupport::pumpMessages(1);
    }
    // The flag keeps the thread from starting another round. It must be joined before the checks
    // below, or both threads could stop and start the server at once.
    done = true;
    restarter.join();
    if (!interface)
        interface = m_hal.addDevice(sim::DeviceSpec::Interface(true));
    if (!Running())
        Start();
    RemotePlugIn probe(SocketPath());
    ASSERT_TRUE(WaitFor([&] { return probe.TranslateBundleID(kBundle) != 0; })) << Log();
    ASSERT_TRUE(WaitForInterface(probe)) << Log();
    // Delivers clicks still queued from the loop; arriving later, they could change the plug-in
    // between the page's read and the fresh one.
    testsupport::pumpMessages(50);
    // The page, once it read the plug-in again, shows what a fresh read gives.
    for (int i = 0; i < 20 && !m_page->isEnabled(); ++i)
        tick(VividViewComponent::TimerID_RefreshDriverState);
    // Retried for up to 5 seconds, since the page's link may still be tied to a server that was
    // killed and needs a new search to find the present one.
    ASSERT_TRUE(WaitFor([&] { return m_control->searchDriver(); }, 5));
    // Forces a full read. If the page is already enabled, tickUntilEnabled() returns without a
    // tick and would leave older values on show.
    tick(VividViewComponent::TimerID_RestoreVividUI);
    ASSERT_TRUE(tickUntilEnabled());
    VividControl fresh;
    ASSERT_TRUE(fresh.foundDriver());
    const int32_t preset = fresh.getPreset();
    // A number outside the list has no row to compare with, so the check is left out for it.
    if (preset >= 0 && preset <= 101) {
        EXPECT_EQ(m_page->presetBox().getSelectedItemIndex(), preset);
    }
    EXPECT_NEAR(m_page->inputSlider().getValue(), juce::jmax(-60.0f, fresh.getInputLeveldB()), 0.006);
    // The knobs stop at 10 either way: a low gain of 15 would give 12.65 and show as 10. The tone
    // knob adds 4.93 because its offset is negative.
    EXPECT_NEAR(m_page->knob(0).getValue(), juce::jlimit(-10.0f, 10.0f, fresh.getEqLowGain() - 2.35f), 0.006);
    EXPECT_NEAR(m_page->knob(1).getValue(), juce::jlimit(-10.0f, 10.0f, fresh.getEqTone1Gain() + 4.93f), 0.006);
    EXPECT_NEAR(m_page->knob(2).getValue(), juce::jlimit(-10.0f, 10.0f, fresh.getEqHighGain() - 2.27f), 0.006);
    EXPECT_EQ(m_page->bypassSwitch().m_isOn, fresh.getBypassRemastering() == 1);
    EXPECT_EQ(m_page->enableSwitch().m_isOn, fresh.getRemasteringState() == 1);
    // Every question should have gone to the scripted dialogs, so an open modal window here would
    // mean the page had bypassed them.
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

}  // namespace
