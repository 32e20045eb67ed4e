// Hostile input from four simulated interfaces: random system-exclusive frames, a lone F0,
// channel bytes 0x34-0x7E, frames longer than the parse buffer and replies cut short, with
// interfaces unplugged while messages are on their way. Nothing crashes or reads out of
// bounds (the link and the page run under AddressSanitizer here), nothing but searches and
// dump requests is ever sent, and the page shows every interface again afterwards.
#include <gtest/gtest.h>

#include <random>

#include "IloIViewComponent.h"
#include "IloTestSupport.h"

using namespace ilotest;

namespace {

Bytes randomFrame(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), data(0, 127);
    switch (kind(random)) {
        case 0:
            return {0xF0};
        case 1: {  // the interface's header and a reply's function, longer than the parse buffer
            Bytes b = {0xF0, 0x7D, uint8_t(0x30 + data(random) % 4), 0x00, 0x01, 0x52,
                       uint8_t(std::uniform_int_distribution<int>(0x50, 0x51)(random))};
            for (int n = std::uniform_int_distribution<int>(100, 400)(random); n > 0; --n)
                b.push_back(uint8_t(data(random)));
            b.push_back(0xF7);
            return b;
        }
        case 2: {  // a short message: status and up to two bytes
            Bytes b = {uint8_t(0x80 | byte(random))};
            for (int n = std::uniform_int_distribution<int>(0, 2)(random); n > 0; --n)
                b.push_back(uint8_t(data(random)));
            return b;
        }
        case 3:
        case 4:
        case 5:
        case 6: {  // the interface's header, any channel byte up to 0x7E, a reply's function, often short
            Bytes b = {0xF0, 0x7D, uint8_t(std::uniform_int_distribution<int>(0x30, 0x7E)(random)), 0x00, 0x01, 0x52};
            b.push_back(std::uniform_int_distribution<int>(0, 1)(random) ? 0x50 : 0x51);
            for (int n = std::uniform_int_distribution<int>(0, 14)(random); n > 0; --n)
                b.push_back(uint8_t(byte(random)));
            return b;
        }
        default: {  // random bytes of random length behind F0
            Bytes b = {0xF0};
            for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n)
                b.push_back(uint8_t(byte(random)));
            return b;
        }
    }
}

bool searchOrDumpRequest(const Bytes& f) {
    if (f.size() == 10 && f[2] == 0x7F)
        return f == Search(f[8]) && (f[8] & 0xF0) == 0x30;
    return f.size() == 9 && f[2] >= 0x30 && f[2] <= 0x33 && f == DumpRequest(f[2] - 0x30);
}

class IloBadInputTest : public SimFixture {
protected:
    void TearDown() override {
        page.reset();
        SimFixture::TearDown();
    }
    void settleAndTick() {
        settle(*IloIViewComponent::host);
        page->timerCallback();
    }
    std::unique_ptr<IloIViewComponent> page;
};

TEST_F(IloBadInputTest, TenThousandHostileFramesAndUnplugsLeaveThePageWorking) {
    std::vector<std::shared_ptr<SimIloI>> devices;
    for (int channel = 0; channel < 4; ++channel)
        devices.push_back(sim.addIloI("Ilo I MIDI " + juce::String(channel + 1), channel));
    page = std::make_unique<IloIViewComponent>();
    page->stopTimer();
    settleAndTick();
    for (int channel = 0; channel < 4; ++channel)
        ASSERT_EQ(page->row(channel).firmwareLabel().getText(), "1.2.3-AB");

    std::mt19937 random(20261215);
    int unplugs = 0;
    for (int i = 0; i < 10000; ++i) {
        devices[size_t(i % 4)]->send(randomFrame(random));
        if (i % 97 == 0) {
            sim.waitIdle();
            IloIViewComponent::host->changeListenerCallback(nullptr);
            page->timerCallback();
        }
        if (i % 1000 == 500) {  // pulled out while messages are on their way
            auto& device = devices[size_t(unplugs % 4)];
            device->unplug();
            page->timerCallback();
            IloIViewComponent::host->changeListenerCallback(nullptr);  // late: the manager is gone
            page->timerCallback();
            device->replug();
            ++unplugs;
        }
        if (i % 2500 == 0)
            devices[size_t(i % 4)]->sendMalformedBurst();
    }
    EXPECT_EQ(unplugs, 10);
    for (const auto& device : devices)
        for (const Bytes& frame : device->frames())
            EXPECT_TRUE(searchOrDumpRequest(frame)) << frame.size();

    // The page recovers: closed and opened again, every interface shows its own values.
    for (const auto& device : devices) {
        device->setInput(1);
        device->clearFrames();
    }
    devices[0]->unplug();
    page->timerCallback();
    devices[0]->replug();
    for (int t = 0; t < 3; ++t)
        settleAndTick();
    for (int channel = 0; channel < 4; ++channel) {
        EXPECT_EQ(page->row(channel).deviceIdLabel().getText(), juce::String(channel + 1));
        EXPECT_EQ(page->row(channel).firmwareLabel().getText(), "1.2.3-AB") << channel;
        EXPECT_EQ(page->row(channel).inputSourceLabel().getText(), "LINE [RCA]") << channel;
    }
    page->row(3).slider().setValue(-20.5, juce::sendNotificationSync);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return count(devices[3]->frames(), Gain(3, 0x01, 0x16)) == 1; }, 30000));
}

}  // namespace
