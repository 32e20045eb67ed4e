// PX-CONV-7 Setting Tool against the simulated DAC: the exact bytes it sends, the replies it
// reads and drops, the gain hold-off, port matching, unplugging and replugging, and the
// window's controls.
#include <gtest/gtest.h>

#include "DacSettingTestSupport.h"

using namespace dacsettingtest;

namespace {

class DacSettingToolTest : public ToolFixture {};

TEST_F(DacSettingToolTest, SearchThenDumpRequestThenGainCodesAsPairs) {
    start();
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{Search()});  // right after the input opened
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(dac->frames(), (std::vector<Bytes>{Search(), DumpRequest()}));
    EXPECT_EQ(versionText(), "1.2.3-AB");

    // −60…+20 in steps of 0.5; the code is (v + 95.5) × 2, truncated.
    EXPECT_EQ(slider().getMinimum(), -60.0);
    EXPECT_EQ(slider().getMaximum(), 20.0);
    EXPECT_EQ(slider().getInterval(), 0.5);
    dac->clearFrames();
    const struct {
        double value;
        Bytes frame;
        int code;
    } cases[] = {{0.0, Gain(0x01, 0x3F), 191}, {-60.0, Gain(0x00, 0x47), 71}, {-20.5, Gain(0x01, 0x16), 150},
                 {20.0, Gain(0x01, 0x67), 231}};
    for (const auto& c : cases) {
        slider().setValue(c.value, juce::sendNotificationSync);
        EXPECT_EQ(dac->frames().back(), c.frame) << c.value;
        EXPECT_EQ(PxConv7::MainComponent::inputGaintoSend, c.code);
        EXPECT_EQ(dac->gain(), c.code);
    }
    EXPECT_EQ(dac->frames().size(), 4u);
}

TEST_F(DacSettingToolTest, TypedLevelsAreTakenOnlyWhenTheyAreNumbers) {
    start();
    settleAndTick();
    ASSERT_TRUE(component->host().isConnected);
    slider().setValue(-10.0, juce::sendNotificationSync);
    juce::Label* box = nullptr;
    for (juce::Component* c : slider().getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(c)) box = label;
    ASSERT_NE(box, nullptr);
    // Typed into the box as a person does: each text replaces the box's text and is committed.
    const struct {
        const char* typed;
        double level;  // the level afterwards; -10 is the level before
    } cases[] = {{"abc", -10.0}, {"", -10.0}, {"-", -10.0}, {"1e3", -10.0}, {"5x", -10.0}, {"nan", -10.0},
                 {"-3.5", -3.5},  {"+2 dB", 2.0}, {" 4 ", 4.0},  {"-200", -60.0}, {"7.3", 7.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        slider().setValue(-10.0, juce::sendNotificationSync);
        dac->clearFrames();
        box->setText(c.typed, juce::sendNotificationSync);
        EXPECT_EQ(slider().getValue(), c.level);
        EXPECT_EQ(box->getText(), slider().getTextFromValue(slider().getValue())) << "the box shows the level";
        if (c.level == -10.0) {
            EXPECT_TRUE(dac->frames().empty()) << "nothing is sent";
            EXPECT_EQ(dac->gain(), 171);
        } else {
            EXPECT_EQ(dac->gain(), int((c.level + 95.5) * 2.0));
        }
    }
}

TEST_F(DacSettingToolTest, OpenButUnconnectedSendsNoGainAndRepeatsTheSearchEverySecond) {
    dac->setAnswering(false);
    start();
    settleAndTick();
    EXPECT_FALSE(component->host().isConnected);
    slider().setValue(-10.0, juce::sendNotificationSync);
    EXPECT_EQ(PxConv7::MainComponent::inputGaintoSend, 171);  // kept, not sent
    EXPECT_EQ(component->host().updateDisable(), 0);
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{Search()});

    // 20 ticks of 50 ms (one was taken above): one more search, and so on until it answers.
    for (int i = 2; i < PxConv7Host::kSearchRepeatTicks; ++i)
        tick();
    EXPECT_EQ(dac->frames().size(), 1u);
    tick();
    EXPECT_EQ(dac->frames(), (std::vector<Bytes>{Search(), Search()}));
    dac->setAnswering(true);
    for (int i = 0; i < PxConv7Host::kSearchRepeatTicks; ++i)
        tick();
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(dac->frames().back(), DumpRequest());
    EXPECT_EQ(versionText(), "1.2.3-AB");
    EXPECT_TRUE(otherFrames().empty());
}

TEST_F(DacSettingToolTest, RepliesAreReadOrDroppedByTheirBytes) {
    dac->setAnswering(false);
    dac->setFirmware(4, 200, 0, 'x', 'Z');
    start();
    settleAndTick();
    const Bytes goodSearch = dac->searchReply();
    ASSERT_EQ(goodSearch.size(), 19u);

    // Search replies that must not connect the tool.
    Bytes no55 = goodSearch;
    no55[9] = 0x54;
    Bytes otherMaker = goodSearch;
    otherMaker[1] = 0x43;
    Bytes otherModel = goodSearch;
    otherModel[5] = 0x52;
    const Bytes cut(goodSearch.begin(), goodSearch.begin() + 17);
    for (const Bytes& bad : {no55, otherMaker, otherModel, cut, Bytes{0xF0}, Bytes{0x90, 0x40, 0x7F}}) {
        dac->send(bad);
        settleAndTick();
        EXPECT_FALSE(component->host().isConnected);
    }
    EXPECT_EQ(versionText(), "--.--.--");
    EXPECT_EQ(dac->frames(), std::vector<Bytes>{Search()});

    // Exactly 18 bytes (no F7) is long enough.
    dac->send(Bytes(goodSearch.begin(), goodSearch.begin() + 18));
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(versionText(), "4.200.0-xZ");

    // Dumps: byte 8 the input, 9-10 the gain; short ones, other functions and headers dropped.
    const struct {
        Bytes dump;
        const char* input;
        double level;
    } dumps[] = {
        {Frame({0x51, 0x00, 0x01, 0x01, 0x3F}), "Phono", 0.0},
        {Frame({0x51, 0x00, 0x00, 0x01, 0x67}), "Line", 20.0},
        {Frame({0x51, 0x00, 0x02, 0x00, 0x47}), "", -60.0},
        {Frame({0x51, 0x00, 0x01}), "", -60.0},              // 10 bytes: dropped
        {Frame({0x52, 0x00, 0x01, 0x01, 0x3F}), "", -60.0},  // another function
        {Bytes{0xF0, 0x7D, 0x30, 0x00, 0x02, 0x51, 0x51, 0x00, 0x01, 0x01, 0x3F, 0xF7}, "", -60.0},
    };
    for (const auto& d : dumps) {
        dac->send(d.dump);
        settleAndTick();
        EXPECT_EQ(inputText(), d.input);
        EXPECT_EQ(slider().getValue(), d.level);
    }
    // Showing what the DAC reported sent nothing back.
    EXPECT_EQ(dac->frames(), (std::vector<Bytes>{Search(), DumpRequest()}));
}

TEST_F(DacSettingToolTest, MessagesArrivingTogetherAreAllParsedInOrder) {
    dac->setAnswering(false);
    dac->setInput(1);
    start();
    settleAndTick();
    // A dump overtaking the search reply before the message thread looked: both count.
    dac->send(dac->searchReply());
    dac->send(dac->dumpReply());
    sim.waitIdle();
    component->host().handleMessages();
    tick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(versionText(), "1.2.3-AB");
    EXPECT_EQ(inputText(), "Phono");

    // Longer than any reply: dropped, and the messages around it still read.
    dac->setInput(0);
    Bytes huge(300, 0x11);
    huge.front() = 0xF0;
    huge.back() = 0xF7;
    dac->send(huge);
    dac->send(dac->dumpReply());
    settleAndTick();
    EXPECT_EQ(inputText(), "Line");
}

TEST_F(DacSettingToolTest, GainHoldOffIgnoresFiveReportedGainsAndEndsWithASearchReply) {
    start();
    settleAndTick();
    ASSERT_TRUE(component->host().isConnected);
    slider().setValue(-10.0, juce::sendNotificationSync);  // code 171
    EXPECT_EQ(component->host().updateDisable(), 5);
    dac->setGain(100);  // as if changed on the device meanwhile

    for (int dump = 1; dump <= 6; ++dump) {
        dac->setInput(dump % 2);
        dac->send(dac->dumpReply());
        settleAndTick();
        EXPECT_EQ(inputText(), dump % 2 ? "Phono" : "Line") << dump;
        EXPECT_EQ(slider().getValue(), dump < 6 ? -10.0 : -45.5) << dump;
    }
    EXPECT_EQ(component->host().updateDisable(), 0);

    // An accepted search reply in between ends the hold-off.
    slider().setValue(5.0, juce::sendNotificationSync);
    dac->send(dac->dumpReply());
    settleAndTick();
    EXPECT_EQ(slider().getValue(), 5.0);
    dac->send(dac->searchReply());
    dac->setGain(60);  // −65.5 dB: shown as −60 and never sent back
    settleAndTick();   // the search reply's dump request brings the dump
    EXPECT_EQ(component->host().updateDisable(), 0);
    EXPECT_EQ(slider().getValue(), -60.0);
    EXPECT_EQ(dac->gain(), 60);
    const std::vector<Bytes> gains = otherFrames();
    EXPECT_EQ(gains, (std::vector<Bytes>{Gain(0x01, 0x2B), Gain(0x01, 0x49)}));
}

TEST_F(DacSettingToolTest, PortsMatchTheWordAsAWholeWordAndTheFirstListedIsUsed) {
    const struct {
        const char* name;
        bool matches;
    } table[] = {{"PX-CONV-7", true},   {"my px-conv-7 port", true}, {"PX-CONV-71", false},
                 {"XPX-CONV-7", false}, {"PX-CONV-7B", false},       {"Other DAC", false}};
    for (const auto& row : table) {
        sim.reset();
        auto device = sim.addPxConv7(row.name);
        PxConv7Host host;
        EXPECT_EQ(host.initialize(), row.matches) << row.name;
        EXPECT_EQ(device->frames().size(), row.matches ? 1u : 0u) << row.name;
    }

    sim.reset();
    auto other = sim.addDevice("Keyboard");
    auto first = sim.addPxConv7("USB PX-CONV-7 one");
    auto second = sim.addPxConv7("PX-CONV-7");
    PxConv7Host host;
    ASSERT_TRUE(host.initialize());
    EXPECT_EQ(first->frames(), std::vector<Bytes>{Search()});
    EXPECT_TRUE(second->frames().empty());
    EXPECT_TRUE(other->frames().empty());
    EXPECT_TRUE(host.deviceManager()->isMidiInputDeviceEnabled(first->inputIdentifier()));
    EXPECT_FALSE(host.deviceManager()->isMidiInputDeviceEnabled(second->inputIdentifier()));
}

TEST_F(DacSettingToolTest, UnplugClosesWithinTwoTicksAndReplugSearchesAndDumpsAgain) {
    dac->setInput(1);
    start();
    settleAndTick();
    ASSERT_TRUE(component->host().isConnected);
    EXPECT_EQ(inputText(), "Phono");

    dac->unplug();
    tick();
    tick();
    EXPECT_FALSE(component->host().isConnected);
    EXPECT_EQ(versionText(), "Disconnected");
    EXPECT_EQ(inputText(), "--------");
    slider().setValue(3.0, juce::sendNotificationSync);  // not connected: not sent

    dac->clearFrames();
    dac->replug();
    tick();
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(dac->frames(), (std::vector<Bytes>{Search(), DumpRequest()}));
    EXPECT_EQ(versionText(), "1.2.3-AB");
    EXPECT_EQ(inputText(), "Phono");

    // Unplugged before it answered: the open link is watched too and reopens on replug.
    dac->setAnswering(false);
    dac->unplug();
    tick();
    tick();
    dac->replug();
    tick();
    EXPECT_EQ(dac->frames().back(), Search());
    dac->setAnswering(true);
    dac->unplug();
    tick();
    tick();
    dac->replug();
    tick();
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
}

TEST_F(DacSettingToolTest, WithoutTheDacTheWindowShowsDisconnectedAndTheSliderSendsNothing) {
    sim.reset();
    start();
    tick();
    EXPECT_EQ(versionText(), "Disconnected");
    EXPECT_EQ(inputText(), "--------");
    EXPECT_EQ(slider().getValue(), 0.0);
    EXPECT_EQ(component->getWidth(), 350);
    EXPECT_EQ(component->getHeight(), 344);
    // The DAC plugged in later is found by the timer.
    dac = sim.addPxConv7();
    tick();
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
}

TEST_F(DacSettingToolTest, TheRunningTimerAndChangeMessagesBringTheValues) {
    dac->setInput(1);
    dac->setGain(231);
    start();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return slider().getValue() == 20.0 && inputText() == "Phono"; }, 30000));
    EXPECT_EQ(versionText(), "1.2.3-AB");
    EXPECT_TRUE(otherFrames().empty());
}

}  // namespace
