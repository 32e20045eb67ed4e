// Hostile input from the simulated DAC: random system-exclusive and short messages, a lone
// F0, 300-byte frames and unplugging in the middle of it all. Nothing crashes or reads out
// of bounds (the host runs under AddressSanitizer here), nothing but the search and the dump
// request is ever sent, and the link comes back.
#include <gtest/gtest.h>

#include <random>

#include "DacSettingTestSupport.h"

using namespace dacsettingtest;

namespace {

class DacSettingBadInputTest : public ToolFixture {};

Bytes randomMessage(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), data(0, 127);
    switch (kind(random)) {
        case 0:
            return {0xF0};
        case 1: {  // a huge frame
            Bytes b(300);
            for (uint8_t& x : b)
                x = uint8_t(data(random));
            b.front() = 0xF0;
            b.back() = 0xF7;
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
        case 5: {  // the DAC's header, a reply's function and random, often short, data
            Bytes b = {0xF0, 0x7D, 0x30, 0x00, 0x01, 0x51};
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

TEST_F(DacSettingBadInputTest, TenThousandHostileMessagesAndUnplugsLeaveTheLinkWorking) {
    start();
    settleAndTick();
    ASSERT_TRUE(component->host().isConnected);

    std::mt19937 random(20261215);
    int unplugs = 0;
    for (int i = 0; i < 10000; ++i) {
        const Bytes message = randomMessage(random);
        // A search reply that carries 55 at 9 is a real one; the rest must send nothing.
        dac->send(message);
        if (i % 97 == 0) {
            sim.waitIdle();
            component->host().handleMessages();
            tick();
        }
        if (i % 1000 == 500) {  // pulled out while messages are on their way
            dac->unplug();
            tick();
            tick();
            EXPECT_FALSE(component->host().isConnected);
            dac->replug();
            tick();
            ++unplugs;
        }
    }
    settleAndTick();
    EXPECT_EQ(unplugs, 10);
    for (const Bytes& frame : dac->frames())
        EXPECT_TRUE(frame == Search() || frame == DumpRequest()) << frame.size();

    // The link still works: a clean reply connects and a gain reaches the DAC.
    dac->send(dac->searchReply());
    settleAndTick();
    EXPECT_TRUE(component->host().isConnected);
    EXPECT_EQ(versionText(), "1.2.3-AB");
    dac->clearFrames();
    child<juce::Slider>(*component, "sliderInputGain")->setValue(0.0, juce::sendNotificationSync);
    child<juce::Slider>(*component, "sliderInputGain")->setValue(-60.0, juce::sendNotificationSync);
    EXPECT_EQ(dac->frames().back(), Gain(0x00, 0x47));
}

}  // namespace
