// The DAC's MIDI control against the simulated PX-CONV-7: the exact bytes it sends, the
// replies it reads (and the ones it refuses), confirmation, the 1000 ms tick with its dump
// requests and reports, unplugging and replugging, shutdown, and hostile devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "CONV7Control.h"
#include "Conv7Frames.h"
#include "MasterVolumeParameter.h"
#include "RecSettingParameter.h"
#include "platform/midi/SimMidi.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"
#include "util/MakerIds.h"

using namespace conv7test;
using platform::sim::SimMidi;
using platform::sim::SimPxConv7;

namespace {

juce::MidiMessage Raw(const Bytes& bytes) { return juce::MidiMessage(bytes.data(), int(bytes.size())); }

class Conv7ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::useAsMessageThread();
        platform::Preferences::setFolder(m_prefs.path());
        sim.reset();
        CONV7Control::ResetSharedState();
        dac = sim.addPxConv7();
        manager = std::make_unique<platform::MidiDeviceManager>();
        MasterVolumeParameter::setInputGainHandler([this](int gain) { reported("gain", gain); });
        RecSettingParameter::setInputTypeHandler([this](int input) { reported("input", input); });
    }
    void TearDown() override {
        control.reset();
        manager.reset();
        MasterVolumeParameter::setInputGainHandler(nullptr);
        RecSettingParameter::setInputTypeHandler(nullptr);
        sim.reset();
        CONV7Control::ResetSharedState();
        platform::Preferences::setFolder("");
    }

    // Records a report and whether the callback lock was free meanwhile (another thread
    // can take it).
    void reported(const char* what, int value) {
        bool lockFree = false;
        std::thread([&] {
            lockFree = manager->getMidiCallbackLock().tryEnter();
            if (lockFree)
                manager->getMidiCallbackLock().exit();
        }).join();
        reports.push_back({what, value, lockFree});
    }

    // A control that found the DAC and got its answer to the search.
    void connectAndConfirm() {
        control = std::make_unique<CONV7Control>();
        ASSERT_TRUE(control->initialize(manager.get()));
        sim.waitIdle();
        ASSERT_TRUE(CONV7Control::m_isRightDevice);
    }
    void tick() {
        control->timerCallback();
        sim.waitIdle();
    }
    size_t count(const Bytes& frame) const {
        const auto frames = dac->frames();
        return size_t(std::count(frames.begin(), frames.end(), frame));
    }

    struct Report {
        std::string what;
        int value;
        bool lockFree;
    };

    testsupport::TempDir m_prefs;
    SimMidi& sim = SimMidi::Install();
    std::shared_ptr<SimPxConv7> dac;
    std::unique_ptr<platform::MidiDeviceManager> manager;
    std::unique_ptr<CONV7Control> control;
    std::vector<Report> reports;
};

}  // namespace

TEST_F(Conv7ControlTest, InitializeFindsThePortsSendsTheSearchAndTheAnswerConfirms) {
    control = std::make_unique<CONV7Control>();
    EXPECT_FALSE(control->initialize(nullptr));  // no device manager yet
    EXPECT_TRUE(control->isTimerRunning());
    EXPECT_EQ(control->getTimerInterval(), 1000);
    ASSERT_TRUE(control->initialize(manager.get()));
    EXPECT_TRUE(control->isConnected());
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{Search()});
    sim.waitIdle();
    EXPECT_TRUE(CONV7Control::m_isRightDevice);
    EXPECT_TRUE(CONV7Control::m_needToSendSystemInformationDumpRequest);
}

TEST_F(Conv7ControlTest, TheSettingsGoOutAsExactBytes) {
    connectAndConfirm();
    dac->clearFrames();
    control->sendInputSelect(1);
    control->sendInputSelect(0);
    control->sendRecordingStatus(0);
    control->sendRecordingStatus(1);
    control->sendRecordingStatus(2);
    struct GainCase {
        int code;
        uint8_t h, l;
    };
    const GainCase gains[] = {{200, 0x01, 0x48}, {0, 0x00, 0x00},   {127, 0x00, 0x7F}, {128, 0x01, 0x00},
                              {255, 0x01, 0x7F}, {300, 0x01, 0x7F}, {-5, 0x00, 0x00}};
    for (const GainCase& g : gains)
        control->sendInputGainVolume(g.code);
    std::vector<Bytes> expected = {InputSelect(1),     InputSelect(0),     RecordingStatus(0),
                                   RecordingStatus(1), RecordingStatus(2)};
    for (const GainCase& g : gains)
        expected.push_back(Gain(g.h, g.l));
    EXPECT_EQ(dac->frames(), expected);
    // A code beyond 255 no longer wraps round to a low gain (300 once went out as 2C).
    EXPECT_EQ(dac->gain(), 0);
    control->sendInputGainVolume(300);
    EXPECT_EQ(dac->gain(), 255);
}

TEST_F(Conv7ControlTest, NothingIsSentBeforeTheDacAnswersTheSearch) {
    dac->setAnswering(false);
    control = std::make_unique<CONV7Control>();
    ASSERT_TRUE(control->initialize(manager.get()));
    sim.waitIdle();
    control->sendInputSelect(1);
    control->sendInputGainVolume(200);
    control->sendRecordingStatus(2);
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{Search()});
}

// A DAC that does not answer the first search (still starting) is searched again at each tick
// and found once it answers; until then it gets nothing but searches.
TEST_F(Conv7ControlTest, ADacThatAnswersLateIsFoundAtALaterTick) {
    dac->setAnswering(false);
    control = std::make_unique<CONV7Control>();
    ASSERT_TRUE(control->initialize(manager.get()));
    sim.waitIdle();
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    tick();
    tick();
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    EXPECT_EQ(dac->frames(), (std::vector<Bytes>{Search(), Search(), Search()}));
    dac->setAnswering(true);
    tick();
    EXPECT_TRUE(CONV7Control::m_isRightDevice);
    EXPECT_TRUE(control->isConnected());
    tick();
    EXPECT_EQ(dac->frames().back(), DumpRequest());
}

TEST_F(Conv7ControlTest, RepliesAreReadByteForByte) {
    struct Case {
        const char* what;
        Bytes frame;
        int input, gain;
        bool confirmed;
    };
    const Case cases[] = {
        {"dump: bit 0 of byte 9 is the gain's bit 7", Frame({0x51, 0x00, 0x01, 0x01, 0x05}), 1, 133, false},
        {"dump: byte 9 = 02 counts 0", Frame({0x51, 0x00, 0x00, 0x02, 0x05}), 0, 5, false},
        {"dump: full gain", Frame({0x51, 0x00, 0x00, 0x01, 0x7F}), 0, 255, false},
        {"search reply with 55", Frame({0x50, 0x00, 0x00, 0x55}), 0, 0, true},
        {"search reply without 55", Frame({0x50, 0x00, 0x00, 0x54}), 0, 0, false},
        {"byte 5 not the model: function from byte 5",
         Bytes{0xF0, 0x7D, 0x30, 0x00, 0x01, 0x50, 0x00, 0x00, 0x00, 0x55, 0xF7}, 0, 0, true},
        {"another model: function 52 is nobody's",
         Bytes{0xF0, 0x7D, 0x30, 0x00, 0x01, 0x52, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7}, 0, 0, false},
        {"another maker", Bytes{0xF0, 0x43, 0x30, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7}, 0, 0, false},
        {"another format", Bytes{0xF0, 0x7D, 0x10, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01, 0x05, 0xF7}, 0, 0, false},
        {"not a SysEx", Bytes{0x90, 0x7D, 0x30}, 0, 0, false},
        // Too short for what the function needs: refused, never read past the end (the
        // end mark F7 once stood in for the gain's low bits).
        {"dump without byte 10", Frame({0x51, 0x00, 0x01, 0x01}), 0, 0, false},
        {"dump without end mark or byte 10", Bytes{0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51, 0x51, 0x00, 0x01, 0x01}, 0, 0,
         false},
        {"search reply without byte 9", Frame({0x50, 0x00, 0x00}), 0, 0, false},
        {"model byte then nothing", Frame({}), 0, 0, false},
        {"header cut", Bytes{0xF0, 0x7D, 0x30, 0xF7}, 0, 0, false},
        {"lone start", Bytes{0xF0}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CONV7Control::ResetSharedState();
        CONV7Control::process(Raw(c.frame));
        EXPECT_EQ(CONV7Control::m_currentInput, c.input);
        EXPECT_EQ(CONV7Control::m_currentInputGain, c.gain);
        EXPECT_EQ(CONV7Control::m_isInputSelectUpdated, c.input != 0);
        EXPECT_EQ(CONV7Control::m_isInputGainUpdated, c.gain != 0);
        EXPECT_EQ(CONV7Control::m_isRightDevice, c.confirmed);
        EXPECT_EQ(CONV7Control::m_needToSendSystemInformationDumpRequest, c.confirmed);
    }
}

TEST_F(Conv7ControlTest, PortsMatchTheWholeWordInAnyCase) {
    const std::pair<const char*, bool> names[] = {
        {"PX-CONV-7", true},        {"px-conv-7 MIDI 1", true}, {"TEVO PX-CONV-7 Port 1", true},
        {"PX-CONV-7:0", true},      {"PX-CONV-70", false},      {"XPX-CONV-7", false},
        {"PX-CONV-77 MIDI", false}, {"PX-CONV", false},
    };
    for (const auto& [name, found] : names) {
        SCOPED_TRACE(name);
        control.reset();
        sim.reset();
        CONV7Control::ResetSharedState();
        dac = sim.addPxConv7(name);
        control = std::make_unique<CONV7Control>();
        EXPECT_EQ(control->initialize(manager.get()), found);
        EXPECT_EQ(dac->frames().size(), found ? 1u : 0u);
    }
}

TEST_F(Conv7ControlTest, TheTickReportsChangesOutsideTheLockAndRequestsOneDumpPerTick) {
    dac->setInput(1);
    dac->setGain(200);
    connectAndConfirm();
    dac->clearFrames();

    tick();  // sends the due request; the reply sets the flags
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{DumpRequest()});
    EXPECT_TRUE(reports.empty());
    tick();  // reports, and requests again
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].what, "gain");
    EXPECT_EQ(reports[0].value, 200);
    EXPECT_EQ(reports[1].what, "input");
    EXPECT_EQ(reports[1].value, 1);
    EXPECT_TRUE(reports[0].lockFree && reports[1].lockFree);
    EXPECT_EQ(count(DumpRequest()), 2u);

    tick();  // nothing changed: nothing reported
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(count(DumpRequest()), 3u);

    // After a gain is sent the next tick asks for no dump, whose reply could carry the old
    // gain; the one after asks again.
    control->sendInputGainVolume(64);
    tick();
    EXPECT_EQ(count(DumpRequest()), 3u);
    tick();
    EXPECT_EQ(count(DumpRequest()), 4u);
    tick();  // the DAC's answer to that request is reported
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].what, "gain");
    EXPECT_EQ(reports[2].value, 64);
    EXPECT_EQ(dac->frames().back(), DumpRequest());
}

TEST_F(Conv7ControlTest, AnUnpluggedDacIsSearchedAgainWithinOneTickOfItsReturn) {
    connectAndConfirm();
    tick();
    dac->unplug();
    tick();  // the watch finds the port gone
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    EXPECT_FALSE(control->isConnected());
    EXPECT_FALSE(manager->isMidiInputDeviceEnabled(dac->inputIdentifier()));
    tick();  // still gone: a new port search finds nothing
    EXPECT_FALSE(control->isConnected());
    control->sendInputSelect(1);  // unconfirmed: nothing
    dac->clearFrames();

    dac->replug();
    tick();
    EXPECT_TRUE(control->isConnected());
    EXPECT_EQ(dac->frames().back(), Search());
    EXPECT_EQ(count(InputSelect(1)), 0u);
    EXPECT_TRUE(CONV7Control::m_isRightDevice);
    EXPECT_TRUE(manager->isMidiInputDeviceEnabled(dac->inputIdentifier()));
    tick();
    EXPECT_EQ(dac->frames().back(), DumpRequest());
}

TEST_F(Conv7ControlTest, ShutdownStoresTheInputAndReturnsTheDacToInputZero) {
    dac->setInput(1);
    connectAndConfirm();
    tick();  // dump request; the reply reports input 1
    EXPECT_EQ(CONV7Control::m_currentInput, 1);
    control.reset();
    EXPECT_EQ(dac->frames().back(), InputSelect(0));
    EXPECT_EQ(dac->input(), 0);
    CGfcPreferences prefs;
    ASSERT_TRUE(prefs.Open(MakerIds::PreferenceDomain("Tonehaven").c_str()));
    EXPECT_EQ(prefs.ReadInteger("PXCONV7InputIndex", -1), 1);

    // The destroyed control's callback is no longer registered: replies reach nobody.
    CONV7Control::ResetSharedState();
    dac->send(SimPxConv7::SearchReply());
    sim.waitIdle();
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
}

TEST_F(Conv7ControlTest, TheSingletonIsMadeOnceAndDestroyed) {
    CONV7Control* first = Conv7ControlSingleton::GetInstance();
    EXPECT_EQ(Conv7ControlSingleton::GetInstance(), first);
    Conv7ControlSingleton::DestroyInstance();
    EXPECT_EQ(Conv7ControlSingleton::m_pInstance, nullptr);
}

// ---- hostile devices ---------------------------------------------------------------------

TEST_F(Conv7ControlTest, APortThatVanishesBetweenListingAndUseLeavesAConsistentState) {
    // Gone right after the output list: the output cannot be opened.
    sim.setListingHook([this](bool input) {
        if (!input)
            dac->unplug();
    });
    control = std::make_unique<CONV7Control>();
    EXPECT_FALSE(control->initialize(manager.get()));
    EXPECT_FALSE(control->isConnected());
    sim.setListingHook(nullptr);

    // Gone right after the input list: the input cannot be enabled, the search goes nowhere.
    dac->replug();
    sim.setListingHook([this](bool input) {
        if (input)
            dac->unplug();
    });
    EXPECT_FALSE(control->initialize(manager.get()));
    sim.waitIdle();
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    EXPECT_TRUE(dac->frames().empty());
    sim.setListingHook(nullptr);

    // Confirmed, then gone before a send: the sends find a dead port.
    dac->replug();
    tick();
    ASSERT_TRUE(CONV7Control::m_isRightDevice);
    dac->unplug();
    control->sendInputGainVolume(10);
    control->sendInputSelect(1);
    tick();
    EXPECT_FALSE(CONV7Control::m_isRightDevice);
    dac->replug();
    tick();
    EXPECT_TRUE(CONV7Control::m_isRightDevice);
    EXPECT_EQ(count(Gain(0, 10)), 0u);
}

TEST_F(Conv7ControlTest, BurstsOfMalformedFramesChangeNothing) {
    dac->setInput(1);
    dac->setGain(133);
    connectAndConfirm();
    tick();
    tick();
    ASSERT_EQ(reports.size(), 2u);
    for (int i = 0; i < 50; ++i) {
        dac->sendMalformedBurst();
        if (i % 10 == 0)
            control->timerCallback();
    }
    sim.waitIdle();
    tick();
    EXPECT_EQ(CONV7Control::m_currentInput, 1);
    EXPECT_EQ(CONV7Control::m_currentInputGain, 133);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(CONV7Control::m_isRightDevice);
    EXPECT_TRUE(control->isConnected());
}
