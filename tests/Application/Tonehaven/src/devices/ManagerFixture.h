#pragma once
// The device manager on the simulated hardware: a fresh manager per test, its preferences and
// resources in temporary folders, this thread as the message thread; and a player played on a
// device whose clock the test steps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "AudioFileTransport.h"
#include "THAudioDeviceManager.h"
#include "library/tevo_juce/audio_devices/SimHardwareFixture.h"
#include "platform/system/Resources.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

// Steps the device's clock a few cycles at a time until done (false after 20 s), each time
// once the player's reader has refilled half its ring or 20 ms have passed (the song's end
// drains it): the IO never outruns the reader, however loaded the machine is.
inline bool PlayUntil(platform::sim::SimDevice& device, CAudioFileTransport& player, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        const auto wait = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (player.GetBufferFilledPercent() < 50.0 && std::chrono::steady_clock::now() < wait)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::chrono::steady_clock::now() > end || !device.step(4))
            return false;
    }
    return true;
}

// The framework's timer thread (started by the first timer) ends before the process's statics
// go, so that it never waits on a destroyed lock at exit.
class FrameworkShutdown : public ::testing::Environment {
public:
    void TearDown() override
    {
        juce::DeletedAtShutdown::deleteAll();
        juce::MessageManager::deleteInstance();
    }
};
inline const auto* const g_frameworkShutdown = ::testing::AddGlobalTestEnvironment(new FrameworkShutdown);

class ManagerOnSimHardwareTest : public SimHardwareTest {
protected:
    void SetUp() override
    {
        SimHardwareTest::SetUp();
        testsupport::useAsMessageThread();
        platform::setResourcesFolder(resources.path());
        manager = CTHAudioDeviceManager::getInstance();
    }
    void TearDown() override
    {
        LetClocksRun();
        delete CTHAudioDeviceManager::getInstanceWithoutCreating();
        platform::setResourcesFolder("");
        SimHardwareTest::TearDown();
    }

    // Stepped clocks run at the real pace again before the devices are stopped: a stepped
    // device that nobody steps never answers the muted stop of the maker's devices, which would
    // then wait out its whole bound.
    void LetClocksRun()
    {
        for (const auto& device : hal->devices())
            if (device->clockMode() == platform::sim::ClockMode::Stepped)
                device->setClockMode(platform::sim::ClockMode::RealTime);
    }

    testsupport::TempDir preferences, resources;
    ScopedEnv preferencesEnv{"TONEHAVEN_PREFERENCES", preferences.path().c_str()};
    CTHAudioDeviceManager* manager = nullptr;
};
