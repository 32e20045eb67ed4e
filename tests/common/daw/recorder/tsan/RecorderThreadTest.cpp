// Recorders and monitors under ThreadSanitizer: an IO thread calling Process without pause, the
// writer and measuring threads, and a control thread that records, pauses, plays, stops,
// starts again, changes the level and reads the meters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AudioFileInputMonitorDsdDynamicControl.h"
#include "AudioFileInputMonitorPcmDynamicControl.h"
#include "AudioFileRecorderDsdDynamicControl.h"
#include "AudioFileRecorderPcmDynamicControl.h"
#include "../RecorderTestSupport.h"

// An IO thread feeds the same small blocks to two recorders and two monitors while the test's own
// thread runs the transport, changes gains and reads meters, so ThreadSanitizer sees both sides
// touch the shared state at once. Each recorder writes to its own fake output, and one error
// counter listens to both recorders. The flag done ends the IO loop. The checks come after the
// join: both outputs took data and no error was reported.
TEST(RecorderThreads, RecordPausePlayStopWithWriterAndMonitorThreads) {
    CAudioFileRecorderPcmDynamicControl pcm(2);
    CAudioFileRecorderDsdDynamicControl dsd(2);
    CAudioFileInputMonitorPcmDynamicControl pcmMonitor(2);
    CAudioFileInputMonitorDsdDynamicControl dsdMonitor(2);
    ErrorCounter errors;
    pcm.AddListener(&errors);
    dsd.AddListener(&errors);
    FakeRecorderOutput pcmOut(48000, 2), dsdOut(2822400, 2);
    pcm.SetRecorderOutput(&pcmOut, 0.0);
    dsd.SetRecorderOutput(&dsdOut, 0.0);
    pcmMonitor.SetSampleRate(48000);
    dsdMonitor.SetSampleRate(2822400);
    pcmMonitor.Play();
    dsdMonitor.Play();

    std::atomic<bool> done{false};
    std::atomic<uint64_t> pcmTaken{0}, dsdTaken{0};
    std::thread io([&] {
        std::vector<std::vector<float>> in(2, std::vector<float>(256, 0.25f)), out = in;
        // 256 bytes a channel hold 2048 one-bit samples, which is why the DSD calls pass 256 * 8
        // as their count while the PCM calls pass 256.
        std::vector<std::vector<uint8_t>> din(2, std::vector<uint8_t>(256, 0x69)), dout = din;
        const float* ip[2] = {in[0].data(), in[1].data()};
        float* op[2] = {out[0].data(), out[1].data()};
        const float* di[2] = {reinterpret_cast<const float*>(din[0].data()), reinterpret_cast<const float*>(din[1].data())};
        float* dO[2] = {reinterpret_cast<float*>(dout[0].data()), reinterpret_cast<float*>(dout[1].data())};
        while (!done.load()) {
            pcmTaken += pcm.Process(ip, op, 256);
            dsdTaken += dsd.Process(di, dO, 256 * 8);
            pcmMonitor.Process(ip, op, 256);
            dsdMonitor.Process(di, dO, 256 * 8);
            std::this_thread::yield();
        }
    });
    float levels[2];
    for (int round = 0; round < 20; ++round) {
        pcm.Play();
        dsd.Play();
        pcm.GetDynamicControlParamsPtr()->SetGaindB(round % 2 ? -3.0f : 0.0f);
        dsdMonitor.GetDynamicControlParamsPtr()->SetGaindB(round % 2 ? 0.0f : -2.0f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pcm.Pause();
        dsd.Pause();
        pcm.GetPeakLeveldB(levels);
        dsd.GetPeakLeveldB(levels);
        pcmMonitor.GetPeakLeveldB(levels);
        dsdMonitor.GetPeakLeveldB(levels);
        (void)pcm.GetCurTimeSecond();
        (void)pcm.GetBufferFilledPercent();
        // True in rounds 4, 9, 14 and 19. The output is handed over again after each stop, before
        // the next Play.
        if (round % 5 == 4) {
            pcm.Stop();
            dsd.Stop();
            pcm.SetRecorderOutput(&pcmOut, 0.0);
            dsd.SetRecorderOutput(&dsdOut, 0.0);
        }
    }
    pcm.Play();
    dsd.Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pcm.Stop();
    dsd.Stop();
    // Set only after both recorders have stopped, so Process also runs against stopped recorders.
    // The monitors stop after the join, when no Process call can be under way.
    done = true;
    io.join();
    pcmMonitor.Stop();
    dsdMonitor.Stop();
    EXPECT_GT(pcmOut.Accepted(), 0u);
    EXPECT_GT(dsdOut.Accepted(), 0u);
    EXPECT_EQ(errors.errors.load(), 0);
}
