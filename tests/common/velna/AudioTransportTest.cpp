#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AudioTransport.h"
#include "DSDTransport.h"

namespace {

// A transport of a fixed channel count that passes its input through and meters the first
// byte of each channel, as the real transports do with their DSD blocks.
class PassThroughTransport : public AudioTransport {
public:
    explicit PassThroughTransport(uint16_t channels) : m_channels(channels) {}
    unsigned Process(float** inputs, float** outputs, unsigned n) override
    {
        for (uint16_t c = 0; c < m_channels; ++c) {
            const uint8_t* in = DsdBytes(inputs[c]);
            uint8_t* out = DsdBytes(outputs[c]);
            // The bound is in bytes while n is in samples: for n = 4096 each channel copies 512
            // bytes.
            for (unsigned i = 0; i < DsdBlockBytes(n); ++i)
                out[i] = in[i];
        }
        return n;
    }
    // Play, Pause and Stop only send their event and change no state, so IsStopped stays true even
    // after Play.
    void Play() override { SendEvent(&AudioTransportListener::OnAudioTransportPreBufferingStarted); }
    void Pause() override { SendEvent(&AudioTransportListener::OnAudioTransportPaused); }
    void Stop() override { SendEvent(&AudioTransportListener::OnAudioTransportStopped); }
    bool IsStopped() override { return true; }
    AudioTime GetCurTime() override { return AudioTime(0); }
    AudioTime GetTotalTime() override { return AudioTime(0); }
    void GetPeakLeveldB(float* levels) override
    {
        // Writes m_channels floats, so the caller's array must hold that many. Levels run from
        // -200 for channel 0 to -193 for channel 7, which keeps them distinct.
        for (uint16_t c = 0; c < m_channels; ++c)
            levels[c] = -200.0f + c;
    }
    double GetBufferFilledPercent() override { return 0.0; }
    void Drop() { SendEvent(&AudioTransportListener::OnAudioTransportRecordingDropped); }

private:
    uint16_t m_channels;
};

class Recorder : public AudioTransportListener {
public:
    // The log is held by reference and shared between recorders, so it must outlive them.
    Recorder(std::string name, std::vector<std::string>& log) : m_name(std::move(name)), m_log(log) {}
    void OnAudioTransportPreBufferingStarted(AudioTransport*) override { m_log.push_back(m_name + ":prebuffer"); }
    void OnAudioTransportPaused(AudioTransport*) override { m_log.push_back(m_name + ":paused"); }
    void OnAudioTransportStopped(AudioTransport* t) override
    {
        m_log.push_back(m_name + ":stopped");
        // Keeps the sender without owning it, so a test can check which transport the event names.
        last = t;
    }
    void OnAudioTransportRecordingDropped(AudioTransport*) override { m_log.push_back(m_name + ":dropped"); }
    AudioTransport* last = nullptr;

private:
    std::string m_name;
    std::vector<std::string>& m_log;
};

TEST(AudioTransport, ListenersAreToldInInsertionOrder)
{
    std::vector<std::string> log;
    Recorder b("b", log), a("a", log), c("c", log);
    PassThroughTransport transport(2);
    // Added as b, a, c so that a list sorted by name would fail the comparison below.
    transport.AddListener(&b);
    transport.AddListener(&a);
    transport.AddListener(&c);
    transport.Play();
    transport.Stop();
    transport.Drop();
    EXPECT_EQ(log, (std::vector<std::string>{"b:prebuffer", "a:prebuffer", "c:prebuffer", "b:stopped", "a:stopped",
                                             "c:stopped", "b:dropped", "a:dropped", "c:dropped"}));
    EXPECT_EQ(a.last, &transport);

    // Without listeners the same calls send nothing and do not fail.
    PassThroughTransport alone(2);
    alone.Play();
    alone.Pause();
    alone.Stop();
    alone.Drop();
    // Still the nine entries from before, three events times three listeners.
    EXPECT_EQ(log.size(), 9u);
}

TEST(AudioTransport, BaseDefaults)
{
    PassThroughTransport transport(1);
    EXPECT_FALSE(transport.IsPlaying());
    EXPECT_FALSE(transport.IsRecording());
    EXPECT_TRUE(transport.IsRemovingDC());
    transport.RemoveDCFromPeakMeter(false);
    EXPECT_FALSE(transport.IsRemovingDC());
    AudioTime t(-5);
    EXPECT_EQ(t.m_position, -5);
}

// A block of n samples is n / 8 bytes of each channel array, most significant bit first: the
// transport touches nothing beyond them.
TEST(AudioTransport, DsdBlockFillsAnEighthOfTheSamples)
{
    const unsigned n = 4096;
    std::vector<uint8_t> in(n / 8 + 16), out(n / 8 + 16, 0xEE);
    // The 16 input bytes past the block never equal 0xEE, so copying too far would change the
    // output guard.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 37 + 1);
    // Process takes float pointers, but the arrays hold packed DSD bytes, which DsdBytes gets
    // back.
    float* inputs[1] = {reinterpret_cast<float*>(in.data())};
    float* outputs[1] = {reinterpret_cast<float*>(out.data())};
    PassThroughTransport transport(1);
    EXPECT_EQ(transport.Process(inputs, outputs, n), n);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + n / 8, out.begin()));
    for (size_t i = n / 8; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(AudioTransport::DsdBlockBytes(8), 1u);
}

TEST(AudioTransport, ChannelCountOfTheManagersTransports)
{
    for (const uint16_t channels : {uint16_t{1}, uint16_t{2}, uint16_t{8}}) {
        DSDTransportOf<PassThroughTransport> transport(channels, channels);
        IDSDTransport& dsd = transport;
        EXPECT_EQ(dsd.getNumChannels(), channels);
        // One level per channel, the guard past them untouched.
        std::vector<float> levels(channels + 1, 12345.0f);
        transport.GetPeakLeveldB(levels.data());
        // A channel left unwritten would still hold 12345.
        for (uint16_t c = 0; c < channels; ++c)
            EXPECT_NE(levels[c], 12345.0f);
        EXPECT_EQ(levels[channels], 12345.0f);
    }
}

}  // namespace
