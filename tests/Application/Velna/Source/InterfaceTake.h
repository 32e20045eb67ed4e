#pragma once
// A take on the simulated interface through the transport manager, with the main component as
// the manager sees it: shared by the manager's own tests and the track view's tests that draw
// a real take's waveform caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "CoreAudioIODevice.h"
#include "CoreAudioIODeviceType.h"
#include "TransportManager.h"
#include "VelnaDocument.h"
#include "common/velna/TrackFilesFixtures.h"
#include "library/tevo_juce/audio_devices/CoreAudioInternalSupport.h"

namespace velnatest {

using platform::sim::ClockMode;
using platform::sim::DeviceSpec;
using platform::sim::SimDevice;
using platform::sim::SimHal;
using trackfiles::Bytes;

// The window's main component as the manager sees it: the project, the device, the messages.
struct Component : TransportManagerComponent {
    VelnaDocument* getDocument() override { return doc; }
    juce::AudioIODevice* getCurrentAudioDevice() override { return device; }
    float deviceDcOffsetLevel(juce::AudioIODevice*) override { return 0.0f; }
    void recFinished(int64_t length) override
    {
        ++finished;
        recorded = length;
        if (doc != nullptr) {
            doc->setInitialSong(length);
            saved = doc->save();
        }
    }
    void stopByStorageFull() override { ++storageFull; }
    void stopByFilesystemLimit() override { ++fileLimit; }
    void stopByDropData() override { ++dropData; }
    void forceTerminateAudioDevice() override { ++terminate; }
    VelnaDocument* doc = nullptr;
    juce::AudioIODevice* device = nullptr;
    int finished = 0, storageFull = 0, fileLimit = 0, dropData = 0, terminate = 0;
    int64_t recorded = -1;
    bool saved = false;
};

// A take on the simulated interface through the manager, the inputs fed a pattern of their own.
class InterfaceTake {
public:
    InterfaceTake(SimHal& hal, double rate, size_t fedBytes) : rate(rate)
    {
        sim = hal.addDevice(DeviceSpec::Interface(true));
        sim->setClockMode(ClockMode::RealTime);
        for (int c = 0; c < 8; ++c)
            fed.push_back(trackfiles::dsdBytes(fedBytes, unsigned(rate) / 1000 + unsigned(c)));
        type.scanForDevices();
        device.reset(type.createDevice("TEVO Qx Audio Device", "TEVO Qx Audio Device"));
    }
    ~InterfaceTake()
    {
        if (device)
            device->close();
    }
    void Open(TransportManager& manager, Component& component)
    {
        ASSERT_NE(device, nullptr);
        ASSERT_EQ(device->open(internaltest::Bits(0xFF), internaltest::Bits(0xFF), rate, 0), "");
        ASSERT_TRUE(sim->feedInput(0, platform::sim::EncodeNative32(fed)));
        component.device = device.get();
        device->start(&manager);
        ASSERT_NE(manager.getRecorder(), nullptr);
    }
    // The track's sound data is one unbroken run of what its input was fed.
    bool Matches(int track, const Bytes& sound) const
    {
        const Bytes& source = fed[size_t(track)];
        if (sound.size() < 64)
            return false;
        const auto at = std::search(source.begin(), source.end(), sound.begin(), sound.begin() + 64);
        return at != source.end() && size_t(source.end() - at) >= sound.size()
               && std::equal(sound.begin(), sound.end(), at);
    }
    double rate;
    std::shared_ptr<SimDevice> sim;
    std::vector<Bytes> fed;
    juce::CoreAudioClasses::CoreAudioIODeviceType type;
    std::unique_ptr<juce::AudioIODevice> device;
};

}  // namespace velnatest
