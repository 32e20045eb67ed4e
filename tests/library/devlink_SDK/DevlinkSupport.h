#pragma once
// What the Devlink tests share: the layer's run loop flushed, the simulated service's log
// searched, a receiver that counts the queue messages, and a gate that holds the run loop.
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "DevlinkDriver.h"
#include "SerialQueue.h"
#include "SimDevlinkService.h"

namespace devlinktest {

using platform::sim::SimDevlinkService;

// Runs everything queued on the layer's run loop so far.
inline void Flush() { GetDevlinkRunLoop().sync([] {}); }

inline int Count(const std::vector<std::string>& log, const std::string& line) {
    return int(std::count(log.begin(), log.end(), line));
}

inline SimDevlinkService::Options Dac(const std::string& serial = "TH-DAC-0001") {
    SimDevlinkService::Options options;
    options.serial = serial;
    return options;
}

struct Receiver : DevlinkDeviceReceiver {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> midi;
    std::atomic<int> configuration{0}, volume{0}, connections{0};
    void OnMidiReceived(const uint8_t* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex);
        midi.emplace_back(data, data + size);
    }
    void OnMixerConfigurationChanged() override { ++configuration; }
    void OnMixerOutputVolumeChanged() override { ++volume; }
    void OnMixerConnectionsChanged() override { ++connections; }
    size_t MidiCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return midi.size();
    }
};

struct Callback : DevlinkDriverCallbackInterface {
    std::mutex mutex;
    std::vector<std::string> events;
    void AddDevice(const DevlinkDeviceID& id) override { add("add ", id); }
    void RemoveDevice(const DevlinkDeviceID& id) override { add("remove ", id); }
    void add(const char* what, const DevlinkDeviceID& id) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(what + std::string(id.serial, strnlen(id.serial, DevlinkDeviceID::kSerialLength)));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// Holds the run loop busy until Release, so that notifications pile up behind it.
class RunLoopGate {
public:
    RunLoopGate() {
        std::shared_future<void> open = m_open.get_future().share();
        GetDevlinkRunLoop().async([open] { open.wait(); });
    }
    ~RunLoopGate() { Release(); }
    void Release() {
        if (!m_released) {
            m_released = true;
            m_open.set_value();
        }
    }

private:
    std::promise<void> m_open;
    bool m_released = false;
};

}  // namespace devlinktest
