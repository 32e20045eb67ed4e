#pragma once
// What the recorder and monitor tests share: a sink that keeps what it is given and can stall,
// hang or fail on demand, a listener that counts error reports, random DSD and the DSD level
// chain written out by hand.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <chrono>
#include <mutex>
#include <vector>

#include "AudioFileTransport.h"
#include "AudioRecorderOutput.h"
#include "DsdUtil.h"
#include "DynamicControl.h"
#include "Sdm5thCIFB.h"

class FakeRecorderOutput : public CAudioRecorderOutput {
public:
    FakeRecorderOutput(uint32_t rate, uint16_t channels) : pcm(channels), dsd(channels), m_rate(rate), m_channels(channels) {}

    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return m_channels; }
    uint16_t GetBitsPerSample() const override { return 32; }

    uint32_t WriteAudioData(const float* const* channels, uint32_t count) override
    {
        const uint32_t n = Admit(count);
        for (uint16_t c = 0; c < m_channels; ++c)
            pcm[c].insert(pcm[c].end(), channels[c], channels[c] + n);
        return n;
    }
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        const uint32_t n = Admit(count);
        for (uint16_t c = 0; c < m_channels; ++c)
            dsd[c].insert(dsd[c].end(), channels[c], channels[c] + n / 8);
        return n;
    }

    // While stalled, a write waits inside the output (as a slow or hung disk does).
    void Stall()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stalled = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stalled = false;
        }
        m_cv.notify_all();
    }
    // Waits until a write is held by Stall; false when none came within 30 s.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    // Accepts this many more samples, then writes short (a full disk).
    void FailAfter(uint64_t samples) { m_failAfter = samples; }
    uint64_t Accepted() const { return m_accepted; }

    std::vector<std::vector<float>> pcm;
    std::vector<std::vector<uint8_t>> dsd;

private:
    uint32_t Admit(uint32_t count)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_stalled) {
                m_held = true;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return !m_stalled; });
                m_held = false;
            }
        }
        uint64_t n = count;
        if (m_accepted + n > m_failAfter)
            n = m_failAfter > m_accepted ? m_failAfter - m_accepted : 0;
        m_accepted += n;
        return uint32_t(n);
    }

    uint32_t m_rate;
    uint16_t m_channels;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stalled = false;
    bool m_held = false;
    std::atomic<uint64_t> m_failAfter{UINT64_MAX};
    std::atomic<uint64_t> m_accepted{0};
};

// Counts the listener calls of a transport (they come from the writer thread too).
class ErrorCounter : public CAudioFileTransportListener {
public:
    void OnAudioFileTransportErrorOccured(CAudioFileTransport*) override { errors.fetch_add(1); }
    std::atomic<int> errors{0};
};

// Two channels of random DSD bytes from a seed.
inline std::vector<std::vector<uint8_t>> randomDsd(uint32_t bytes, unsigned seed)
{
    std::vector<std::vector<uint8_t>> data(2, std::vector<uint8_t>(bytes));
    uint32_t x = seed * 747796405u + 1;
    for (auto& ch : data)
        for (auto& b : ch) {
            x = x * 1664525u + 1013904223u;
            b = uint8_t(x >> 24);
        }
    return data;
}

// The DSD level chain by hand: bits expanded, a fresh CDynamicControl at the rate with the
// gain, a fresh fifth-order modulator.
inline std::vector<std::vector<uint8_t>> remodulated(const std::vector<std::vector<uint8_t>>& in, uint32_t rate,
                                                     float gaindB)
{
    const uint32_t bytes = uint32_t(in[0].size());
    CDynamicControl control(2);
    control.SetSampleRate(rate);
    control.SetGaindB(gaindB);
    CSdm5thCIFB modulator(2);
    std::vector<std::vector<float>> work(2, std::vector<float>(bytes * 8));
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(bytes));
    const uint8_t* src[2] = {in[0].data(), in[1].data()};
    float* w[2] = {work[0].data(), work[1].data()};
    uint8_t* o[2] = {out[0].data(), out[1].data()};
    CDsdUtil::ByteToFloatSamples(src, w, bytes, 2, 0);
    modulator.Process(w, o, int(control.Process(w, bytes * 8)));
    return out;
}
