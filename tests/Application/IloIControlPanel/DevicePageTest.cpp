// The device page against simulated interfaces: absent rows, the rows' layout, what the
// devices report shown in their rows, a slider move sent as the gain and held for 200 ms
// before one dump request, and a link closed by an unplugged interface and opened again.
#include <gtest/gtest.h>

#include "IloIViewComponent.h"
#include "IloTestSupport.h"

using namespace ilotest;

namespace {

class DevicePageTest : public SimFixture {
protected:
    void TearDown() override {
        page.reset();
        SimFixture::TearDown();
    }
    // The page with its own timer stopped: the test steps its ticks.
    void open() {
        page = std::make_unique<IloIViewComponent>();
        page->stopTimer();
    }
    void tick() { page->timerCallback(); }
    void settleAndTick() {
        settle(*IloIViewComponent::host);
        tick();
    }
    // The rows' texts: device number, input source, firmware.
    std::vector<juce::String> texts(int channel) {
        DeviceViewComponent& row = page->row(channel);
        return {row.deviceIdLabel().getText(), row.inputSourceLabel().getText(), row.firmwareLabel().getText()};
    }
    static std::vector<juce::String> Absent() { return {"-", "disconnected", "-. - .--"}; }
    // Moves a row's slider as the user would and lets the page take the posted command.
    void move(int channel, double level, const std::shared_ptr<SimIloI>& device, const Bytes& expected) {
        page->row(channel).slider().setValue(level, juce::sendNotificationSync);
        if (device) {
            ASSERT_TRUE(testsupport::pumpUntil([&] { return count(device->frames(), expected) > 0; }, 30000));
        }
    }

    std::unique_ptr<IloIViewComponent> page;
};

TEST_F(DevicePageTest, WithoutInterfacesEveryRowShowsAbsentAndEveryTickRescans) {
    open();
    EXPECT_EQ(page->getWidth(), 600);
    EXPECT_EQ(page->getHeight(), 360);
    const juce::Point<int> positions[] = {{53, 56}, {53, 129}, {53, 202}, {53, 273}};
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(page->row(channel).getBounds(), juce::Rectangle<int>(positions[channel].x, positions[channel].y, 510, 56));
        EXPECT_EQ(page->row(channel).getName(), "deviceView");
        EXPECT_EQ(IloIViewComponent::devices[channel], &page->row(channel));
        EXPECT_EQ(page->row(channel).slider().getName(), "input level");
        EXPECT_EQ(page->row(channel).slider().getRange(), juce::Range<double>(-95.0, 30.0));
    }
    EXPECT_EQ(IloIViewComponent::deviceStatus, -1);
    for (int t = 0; t < 3; ++t) {
        tick();
        EXPECT_EQ(IloIViewComponent::deviceStatus, -1);
        for (int channel = 0; channel < 4; ++channel) {
            EXPECT_EQ(texts(channel), Absent());
            EXPECT_EQ(page->row(channel).slider().getValue(), 0.0);
        }
    }
    // A slider moved with nobody there sends nothing and starts no hold.
    page->row(1).slider().setValue(-10.0, juce::sendNotificationSync);
    testsupport::pumpMessages(20);
    EXPECT_FALSE(page->row(1).sliderUpdateEnabled());
}

TEST_F(DevicePageTest, RowsShowWhatEachInterfaceReports) {
    auto first = sim.addIloI("Ilo I MIDI 1", 0);
    auto second = sim.addIloI("Ilo I MIDI 2", 2);
    second->setFirmware(2, 0, 11, '0', 'D');
    second->setInput(2);
    second->setGain(150);
    open();
    EXPECT_EQ(IloIViewComponent::deviceStatus, 0);
    settleAndTick();
    EXPECT_EQ(texts(0), (std::vector<juce::String>{"1", "LINE [XLR]", "1.2.3-AB"}));
    EXPECT_EQ(texts(2), (std::vector<juce::String>{"3", "PHONO [RIAA]", "2.0.11-0D"}));
    EXPECT_EQ(texts(1), Absent());
    EXPECT_EQ(texts(3), Absent());
    EXPECT_EQ(page->row(0).slider().getValue(), 0.0);
    EXPECT_EQ(page->row(2).slider().getValue(), -20.5);

    // Every input source id, and one the page does not know.
    const struct {
        int id;
        const char* text;
    } inputs[] = {{0, "LINE [XLR]"}, {1, "LINE [RCA]"}, {2, "PHONO [RIAA]"}, {3, "PHONO [FLAT]"}, {7, ""}};
    for (const auto& in : inputs) {
        second->setInput(in.id);
        IloIViewComponent::host->sendSystemInformationDumpRequest(2);
        settleAndTick();
        EXPECT_EQ(page->row(2).inputSourceLabel().getText(), in.text) << in.id;
    }
    // Reported gain codes: 191 is 0 dB, 0 is below the slider and shows at its minimum.
    const struct {
        int code;
        double shown;
    } gains[] = {{191, 0.0}, {0, -95.0}, {251, 30.0}, {1, -95.0}, {160, -15.5}};
    for (const auto& g : gains) {
        second->setGain(g.code);
        IloIViewComponent::host->sendSystemInformationDumpRequest(2);
        settleAndTick();
        EXPECT_EQ(page->row(2).slider().getValue(), g.shown) << g.code;
    }
    EXPECT_EQ(first->frames().size(), 2u);  // the search and one dump request
}

TEST_F(DevicePageTest, ASliderMoveSendsTheGainAndHoldsTheRowFor200Milliseconds) {
    auto device = sim.addIloI("Ilo I MIDI 1", 2);
    open();
    settleAndTick();
    device->clearFrames();
    DeviceViewComponent& row = page->row(2);

    move(2, -20.5, device, Gain(2, 0x01, 0x16));
    EXPECT_EQ(device->gain(), 150);
    EXPECT_FALSE(row.sliderUpdateEnabled());
    // The device reports another level meanwhile (its front panel): the slider stays.
    device->setGain(160);
    IloIViewComponent::host->sendSystemInformationDumpRequest(2);
    device->clearFrames();
    for (int t = 1; t <= 3; ++t) {
        settleAndTick();
        EXPECT_EQ(row.slider().getValue(), -20.5) << t;
        EXPECT_EQ(count(device->frames(), DumpRequest(2)), 0u) << t;
    }
    tick();  // the fourth: the hold ends and the dump request goes out
    EXPECT_TRUE(row.sliderUpdateEnabled());
    EXPECT_EQ(device->frames(), std::vector<Bytes>{DumpRequest(2)});
    settleAndTick();
    EXPECT_EQ(row.slider().getValue(), -15.5);

    // Two moves 100 ms apart: two gains, one dump request on the fourth tick after the second.
    device->clearFrames();
    move(2, -95.0, device, Gain(2, 0x00, 0x01));
    tick();
    tick();
    move(2, 30.0, device, Gain(2, 0x01, 0x7B));
    for (int t = 1; t <= 3; ++t) {
        tick();
        EXPECT_EQ(count(device->frames(), DumpRequest(2)), 0u) << t;
    }
    tick();
    EXPECT_EQ(device->frames(), (std::vector<Bytes>{Gain(2, 0x00, 0x01), Gain(2, 0x01, 0x7B), DumpRequest(2)}));
    settleAndTick();
    EXPECT_EQ(row.slider().getValue(), 30.0);
    EXPECT_EQ(device->gain(), 251);
}

TEST_F(DevicePageTest, AnUnpluggedInterfaceShowsAbsentAndTheLinkReopens) {
    auto first = sim.addIloI("Ilo I MIDI 1", 0);
    auto second = sim.addIloI("Ilo I MIDI 2", 1);
    open();
    settleAndTick();
    EXPECT_EQ(texts(1)[0], "2");

    second->unplug();
    tick();  // the watch closes the link
    EXPECT_EQ(IloIViewComponent::deviceStatus, -1);
    EXPECT_EQ(IloIViewComponent::host->midiManager(), nullptr);
    first->clearFrames();
    tick();  // every row absent, the link opened again on what is there
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(texts(channel), Absent()) << channel;
    EXPECT_EQ(IloIViewComponent::deviceStatus, 0);
    EXPECT_EQ(first->frames(), std::vector<Bytes>{Search(0x30)});
    settleAndTick();
    EXPECT_EQ(texts(0), (std::vector<juce::String>{"1", "LINE [XLR]", "1.2.3-AB"}));
    // The channel that went away keeps its number (it answered once) but no new values.
    EXPECT_EQ(texts(1), (std::vector<juce::String>{"2", "disconnected", "-. - .--"}));

}

}  // namespace
