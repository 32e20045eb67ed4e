// The input monitors: transport and thread, pass-through, held peaks, and the DSD monitor's
// level chain (bit for bit when neutral, re-modulated with a gain).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "AudioFileInputMonitorDsdDynamicControl.h"
#include "AudioFileInputMonitorPcmDynamicControl.h"
#include "DsdUtil.h"
#include "DynamicControl.h"
#include "PcmUtil.h"
#include "RecorderTestSupport.h"
#include "RealTime.h"
#include "RealTimeProbe.h"
#include "Sdm5thCIFB.h"
#include "TestSupport.h"

namespace {

// Polls the condition with 1 ms sleeps. A sleep may take longer than asked, so ms limits the
// number of attempts and is only a lower bound for the timeout.
template <typename Pred>
bool waitFor(Pred pred, int ms = 5000)
{
    for (int i = 0; i < ms && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Evaluates the condition once more, so it must be free of side effects; success after the
    // last sleep still counts.
    return pred();
}

}  // namespace

// Both monitors go through the same sequence by way of their common base class. The order matters,
// as each expectation depends on the calls before it: setting the rate starts the thread, and only
// Stop ends it.
TEST(AudioFileInputMonitor, TransportAndThread) {
    CAudioFileInputMonitorPcmDynamicControl pcm(2);
    CAudioFileInputMonitorDsdDynamicControl dsd(2);
    for (CAudioFileInputMonitorBase* monitor : {static_cast<CAudioFileInputMonitorBase*>(&pcm),
                                                static_cast<CAudioFileInputMonitorBase*>(&dsd)}) {
        EXPECT_EQ(monitor->GetState(), 0);
        EXPECT_FALSE(monitor->IsThreadRunning());
        // The first sample rate starts the thread but not the monitoring, so the state remains 0
        // until Play.
        monitor->SetSampleRate(96000);
        EXPECT_EQ(monitor->GetState(), 0);
        EXPECT_TRUE(monitor->IsThreadRunning());
        EXPECT_EQ(monitor->GetThreadPriority(), 3);
        monitor->Play();
        EXPECT_EQ(monitor->GetState(), CAudioFileTransport::kStateMonitoring);
        EXPECT_TRUE(monitor->IsPlaying());
        monitor->SetSampleRate(48000);  // back to 0, the same thread keeps running
        EXPECT_EQ(monitor->GetState(), 0);
        monitor->Play();
        monitor->Pause();
        EXPECT_EQ(monitor->GetState(), 0);
        EXPECT_TRUE(monitor->IsThreadRunning());
        monitor->Stop();
        EXPECT_FALSE(monitor->IsThreadRunning());
        EXPECT_EQ(monitor->GetCurTimeSecond(), 0.0);
        EXPECT_EQ(monitor->GetMarkerPtr()->GetNumMarkers(), 0);
    }
    EXPECT_NE(pcm.GetDynamicControlParamsPtr(), nullptr);
    EXPECT_NE(dsd.GetDynamicControlParamsPtr(), nullptr);
}

// Output = input; the held peak is the largest 1024-frame block peak since the last reading.
TEST(AudioFileInputMonitorPcm, PassesThroughAndHoldsTheLargestBlockPeak) {
    CAudioFileInputMonitorPcm monitor(2);
    monitor.SetSampleRate(44100);
    monitor.Play();
    // Both channels hold the quiet value and only channel 1 gets a single loud frame, so mixed up
    // channels would show in the levels. The 8192 frames are eight peak blocks: frame 2500 lies in
    // the third, frame 8000 in the last.
    auto run = [&](float quiet, float loud, uint32_t loudAt) {
        std::vector<std::vector<float>> in(2, std::vector<float>(8192, quiet)), out(2, std::vector<float>(8192));
        in[1][loudAt] = loud;
        const float* ip[2] = {in[0].data(), in[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        EXPECT_EQ(monitor.Process(ip, op, 8192), 8192u);
        EXPECT_EQ(out, in);
        // The peaks are not complete when Process returns. The buffer has to drain first, or the
        // reading could miss the loud block.
        EXPECT_TRUE(waitFor([&] { return monitor.GetBufferFilledPercent() == 0.0; }));
    };
    run(0.01f, 0.9f, 2500);
    float levels[2];
    monitor.GetPeakLeveldB(levels);
    EXPECT_EQ(levels[0], CPcmUtil::AbsMaxSignalTodB(0.01f));
    EXPECT_EQ(levels[1], CPcmUtil::AbsMaxSignalTodB(0.9f));
    // A reading clears the held peaks, so with no new input in between the second one gives the
    // floor of -200 dB.
    monitor.GetPeakLeveldB(levels);
    EXPECT_EQ(levels[0], -200.0f);
    EXPECT_EQ(levels[1], -200.0f);
    // The 0.1 peak is lower than the earlier 0.9, so a peak that survived the reading would hide
    // it and fail the check.
    run(0.001f, 0.1f, 8000);  // a quieter period after the reading
    monitor.GetPeakLeveldB(levels);
    EXPECT_EQ(levels[1], CPcmUtil::AbsMaxSignalTodB(0.1f));
    monitor.Stop();
}

// The second value starts at 7 as a marker: a one-channel monitor must write one level and leave
// the rest of the caller's array alone. Play is not called, so the level has to arrive without it.
TEST(AudioFileInputMonitorPcm, MonoMonitorWritesOneValue) {
    CAudioFileInputMonitorPcm monitor(1);
    monitor.SetSampleRate(44100);
    std::vector<float> in(2048, 0.25f), out(2048);
    const float* ip[1] = {in.data()};
    float* op[1] = {out.data()};
    monitor.Process(ip, op, 2048);
    ASSERT_TRUE(waitFor([&] { return monitor.GetBufferFilledPercent() == 0.0; }));
    float levels[2] = {7.0f, 7.0f};
    monitor.GetPeakLeveldB(levels);
    EXPECT_EQ(levels[0], CPcmUtil::AbsMaxSignalTodB(0.25f));
    EXPECT_EQ(levels[1], 7.0f);
    monitor.Stop();
}

// With 0 dB the output must equal the input bits. With -6 dB the bits cannot simply be scaled, so
// the result is compared with the helper's re-modulation of the same input at the same rate and
// gain.
TEST(AudioFileInputMonitorDsd, NeutralPassesBitsAndAGainRemodulates) {
    for (float gain : {0.0f, -6.0f}) {
        SCOPED_TRACE(gain);
        CAudioFileInputMonitorDsdDynamicControl monitor(2);
        monitor.SetSampleRate(2822400);
        monitor.GetDynamicControlParamsPtr()->SetGaindB(gain);
        monitor.Play();
        const auto in = randomDsd(4096, 5);
        const auto device = in;  // the device's buffers, which must stay as they are
        std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(4096));
        // The interface takes float pointers for DSD too, so the casts only relabel the byte
        // buffers. The length is in one-bit samples: 4096 bytes are passed as 32768.
        const float* ip[2] = {reinterpret_cast<const float*>(in[0].data()),
                              reinterpret_cast<const float*>(in[1].data())};
        float* op[2] = {reinterpret_cast<float*>(out[0].data()), reinterpret_cast<float*>(out[1].data())};
        EXPECT_EQ(monitor.Process(ip, op, 4096 * 8), 4096u * 8);
        EXPECT_EQ(in, device);
        if (gain == 0.0f)
            EXPECT_EQ(out, in);
        else
            EXPECT_EQ(out, remodulated(in, 2822400, gain));
        float levels[2];
        monitor.GetPeakLeveldB(levels);
        // Random bits have no fixed level to compare with, so it is enough that the reading is
        // above the -200 dB floor. It is taken straight after Process, without the wait of the PCM
        // tests.
        EXPECT_GT(levels[0], -200.0f);
        monitor.Stop();
    }
}

// Blocks longer than the work buffers are processed in chunks, with the same result.
TEST(AudioFileInputMonitorDsd, BlocksBeyondTheWorkBufferAreChunked) {
    CAudioFileInputMonitorDsdDynamicControl monitor(2);
    monitor.SetSampleRate(11289600);
    monitor.GetDynamicControlParamsPtr()->SetGaindB(-3.0f);
    // A work buffer holds 0x80000 samples, or 65536 bytes, so 132072 bytes need two full chunks
    // and a short one of 1000 bytes. Modulator state lost at a chunk border would make the output
    // differ from the expected bytes.
    const uint32_t bytes = 0x80000 / 8 * 2 + 1000;  // two work buffers and a bit
    const auto in = randomDsd(bytes, 6);
    std::vector<std::vector<uint8_t>> out(2, std::vector<uint8_t>(bytes));
    const float* ip[2] = {reinterpret_cast<const float*>(in[0].data()), reinterpret_cast<const float*>(in[1].data())};
    float* op[2] = {reinterpret_cast<float*>(out[0].data()), reinterpret_cast<float*>(out[1].data())};
    monitor.Process(ip, op, bytes * 8);
    EXPECT_EQ(out, remodulated(in, 11289600, -3.0f));
}

// Runs both monitors inside a real-time section and counts allocations, locks and sleeps. The
// gains 0 and -4 dB cover both the neutral path and the one that changes the signal.
TEST(AudioFileInputMonitor, ProcessIsRealTimeSafe) {
    CAudioFileInputMonitorPcmDynamicControl pcm(2);
    CAudioFileInputMonitorDsdDynamicControl dsd(2);
    pcm.SetSampleRate(48000);
    dsd.SetSampleRate(5644800);
    pcm.Play();
    dsd.Play();
    std::vector<std::vector<float>> pin(2, std::vector<float>(512, 0.1f)), pout = pin;
    const auto din = randomDsd(512, 1);
    auto dout = din;
    const float* pi[2] = {pin[0].data(), pin[1].data()};
    float* po[2] = {pout[0].data(), pout[1].data()};
    const float* di[2] = {reinterpret_cast<const float*>(din[0].data()), reinterpret_cast<const float*>(din[1].data())};
    float* dO[2] = {reinterpret_cast<float*>(dout[0].data()), reinterpret_cast<float*>(dout[1].data())};
    for (float gain : {0.0f, -4.0f}) {
        // The gains are set before the counters are reset, so only the Process calls are measured
        // and not the parameter change.
        pcm.GetDynamicControlParamsPtr()->SetGaindB(gain);
        dsd.GetDynamicControlParamsPtr()->SetGaindB(gain);
        rtprobe::reset();
        {
            platform::RealTimeSection section;
            for (int i = 0; i < 20; ++i) {
                pcm.Process(pi, po, 512);
                // 512 bytes per channel, given as 4096 samples, while the PCM call above counts
                // 512 float frames.
                dsd.Process(di, dO, 512 * 8);
            }
        }
        // Read after the section has closed and before the message is built, since building the
        // failure text may itself allocate.
        const auto counts = rtprobe::counts();
        EXPECT_EQ(counts.total(), 0u) << gain << ": " << counts.allocations << " " << counts.locks << " " << counts.sleeps;
    }
    pcm.Stop();
    dsd.Stop();
}
