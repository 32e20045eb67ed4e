#pragma once
// What the recorder's tests hand it: an output that keeps what the writer thread writes (and can
// stand for a full disk or a disk that holds every write until released), and a listener that
// counts its events.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "AudioRecorderOutput.h"
#include "AudioTransport.h"

namespace recorderfixtures {

using Bytes = std::vector<uint8_t>;

// Keeps what the writer hands over per channel and the size of every write; can take only the
// first `limit` bytes per channel (a full disk) or hold every write until opened.
class CaptureOutput : public CAudioRecorderOutput {
public:
    CaptureOutput(uint16_t channels, uint32_t rate) : tracks(channels), m_rate(rate) {}
    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return uint16_t(tracks.size()); }
    uint16_t GetBitsPerSample() const override { return 1; }
    using CAudioRecorderOutput::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !closed; });
        const size_t room = tracks[0].size() >= limit ? 0 : limit - tracks[0].size();
        const size_t bytes = std::min<size_t>(count / 8, room);
        for (size_t c = 0; c < tracks.size(); ++c)
            tracks[c].insert(tracks[c].end(), channels[c], channels[c] + bytes);
        writes.push_back(count);
        return uint32_t(bytes * 8);
    }
    void Hold()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closed = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        closed = false;
        m_changed.notify_all();
    }
    bool WaitEntered(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered >= count; });
    }
    size_t Bytes0()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return tracks[0].size();
    }

    std::vector<Bytes> tracks;
    std::vector<uint32_t> writes;
    size_t limit = SIZE_MAX;
    int entered = 0;
    bool closed = false;

private:
    uint32_t m_rate;
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

struct CountingListener : AudioTransportListener {
    void OnAudioTransportRecordingDropped(AudioTransport*) override { ++dropped; }
    void OnAudioTransportStorageFailed(AudioTransport*) override { ++storage; }
    std::atomic<int> dropped{0}, storage{0};
};

}  // namespace recorderfixtures
