// The DAC's control under ThreadSanitizer: replies arrive on the MIDI input thread while the
// tick, the sends and the reports run on the message thread. The input callback only writes
// the shared flags, and the tick reads them under the callback lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "CONV7Control.h"
#include "MasterVolumeParameter.h"
#include "RecSettingParameter.h"
#include "platform/midi/SimMidi.h"
#include "platform/system/Preferences.h"

using platform::sim::SimMidi;

TEST(Conv7ThreadTest, RepliesWhileTicksAndSendsRun) {
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    char folder[] = "/tmp/conv7-tsan-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    platform::Preferences::setFolder(folder);
    SimMidi& sim = SimMidi::Install();
    sim.reset();
    CONV7Control::ResetSharedState();
    auto dac = sim.addPxConv7();
    std::vector<int> gains, inputs;
    MasterVolumeParameter::setInputGainHandler([&](int g) { gains.push_back(g); });
    RecSettingParameter::setInputTypeHandler([&](int i) { inputs.push_back(i); });
    {
        platform::MidiDeviceManager manager;
        CONV7Control control;
        ASSERT_TRUE(control.initialize(&manager));
        sim.waitIdle();
        ASSERT_TRUE(CONV7Control::m_isRightDevice);

        std::atomic<bool> stop{false};
        // The device side replies until the control side has taken enough, however the two
        // threads are scheduled.
        std::thread device([&] {
            for (int i = 0; !stop; ++i) {
                dac->setGain(i % 256);
                dac->setInput(i & 1);
                dac->send(dac->dumpReply());
                if (i % 7 == 0)
                    dac->send(platform::sim::SimPxConv7::SearchReply());
                if (i % 5 == 0)
                    dac->sendMalformedBurst();
                std::this_thread::yield();
            }
        });
        // At least 300 rounds of ticks and sends, then on until replies have changed both the
        // gain and the input (bounded generously for a loaded machine).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 300 || ((gains.empty() || inputs.empty()) && std::chrono::steady_clock::now() < deadline);
             ++i) {
            control.timerCallback();
            control.sendInputGainVolume(i % 256);
            control.sendInputSelect(i & 1);
            control.sendRecordingStatus(i % 3);
        }
        stop = true;
        device.join();
        sim.waitIdle();
        control.timerCallback();
    }
    EXPECT_FALSE(gains.empty());
    EXPECT_FALSE(inputs.empty());
    for (int g : gains)
        EXPECT_TRUE(g >= 0 && g <= 255);
    for (int i : inputs)
        EXPECT_TRUE(i == 0 || i == 1);
    EXPECT_GT(dac->frames().size(), 300u);
    MasterVolumeParameter::setInputGainHandler(nullptr);
    RecSettingParameter::setInputTypeHandler(nullptr);
    sim.reset();
    platform::Preferences::setFolder("");
    std::filesystem::remove_all(folder);
}
