// The PCM and DSD recorders: states, pass-through, meters, ring sizes, draining at Stop, and
// the faults a recording must report: overruns, failed writes, a writer that hangs at Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "AudioFileRecorderDsd.h"
#include "AudioFileRecorderPcm.h"
#include "RecorderTestSupport.h"
#include "PcmUtil.h"
#include "RealTimeProbe.h"
#include "RealTime.h"
#include "TestSupport.h"

namespace th_test_daw_recorder {

namespace {

// Two channels of float frames with the pointer arrays Process wants.
struct PcmBlock {
    // Channel c is seeded with seed + c, so the channels differ. The pointer arrays refer to this
    // object's own vectors; a copied block would still point into the original's buffers.
    PcmBlock(uint32_t frames, unsigned seed, float scale = 0.5f) : data(2)
    {
        for (int c = 0; c < 2; ++c) {
            data[c] = testsupport::noise(frames, seed + c);
            for (float& s : data[c])
                s *= scale;
        }
        // The output starts at a constant 9.0, so a Process that leaves it untouched fails the
        // pass-through comparison.
        out.assign(2, std::vector<float>(frames, 9.0f));
        for (int c = 0; c < 2; ++c) {
            in[c] = data[c].data();
            outp[c] = out[c].data();
        }
    }
    std::vector<std::vector<float>> data, out;
    const float* in[2];
    float* outp[2];
};

// The DSD counterpart: sizes here are bytes per channel, while Process counts samples, so callers
// pass bytes * 8. The casts just relabel the byte pointers.
struct DsdBlock {
    DsdBlock(uint32_t bytes, unsigned seed) : data(randomDsd(bytes, seed)), out(2, std::vector<uint8_t>(bytes))
    {
        for (int c = 0; c < 2; ++c) {
            in[c] = reinterpret_cast<const float*>(data[c].data());
            outp[c] = reinterpret_cast<float*>(out[c].data());
        }
    }
    std::vector<std::vector<uint8_t>> data, out;
    const float* in[2];
    float* outp[2];
};

// Polls about once a millisecond until pred holds or the time is up, and returns whether it held.
// It is for results that the writer thread produces on its own schedule.
template <typename Pred>
bool waitFor(Pred pred, int ms = 30000)
{
    // Bounded on the clock, generously for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return pred();
}

}  // namespace

TEST(AudioFileRecorderPcm, ReadyStatePassesThroughMetersAndWritesNothing) {
    CAudioFileRecorderPcm recorder(2);
    EXPECT_EQ(recorder.GetState(), CAudioFileTransport::kStateRecorderReady);
    FakeRecorderOutput output(48000, 2);
    recorder.SetRecorderOutput(&output, 10.0);
    EXPECT_TRUE(recorder.IsThreadRunning());
    EXPECT_EQ(recorder.GetThreadPriority(), 3);

    PcmBlock block(4096, 1);
    // The return value is the number of frames accepted for recording, not the number passed
    // through: it is 0 here although the output is filled.
    EXPECT_EQ(recorder.Process(block.in, block.outp, 4096), 0u);
    EXPECT_EQ(block.out, block.data);
    float levels[2];
    recorder.GetPeakLeveldB(levels);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ(levels[c], CPcmUtil::GetPeakLeveldB(block.data[c].data(), 4096));
    // No block since the reading.
    recorder.GetPeakLeveldB(levels);
    // Reading the meter resets it, so a second reading with no block in between gives the floor of
    // -200 dB.
    EXPECT_EQ(levels[0], -200.0f);
    EXPECT_EQ(levels[1], -200.0f);

    recorder.Stop();
    EXPECT_EQ(recorder.GetState(), CAudioFileTransport::kStateStopped);
    EXPECT_EQ(output.Accepted(), 0u);
    EXPECT_EQ(recorder.GetSamplesInOutput(), 0);
}

TEST(AudioFileRecorderPcm, TransportMovesOnlyBetweenReadyAndWriting) {
    CAudioFileRecorderPcm recorder(2);
    FakeRecorderOutput output(44100, 2);
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Pause();  // not writing: nothing changes
    // The bare numbers in this test are the states: 2 is ready, 3 is writing and 0 is stopped.
    EXPECT_EQ(recorder.GetState(), 2);
    recorder.Play();
    EXPECT_EQ(recorder.GetState(), 3);
    EXPECT_TRUE(recorder.IsRecording());
    recorder.Pause();
    EXPECT_EQ(recorder.GetState(), 2);
    recorder.Play();
    recorder.Stop();
    EXPECT_EQ(recorder.GetState(), 0);
    recorder.Play();  // stopped: a new output is needed
    EXPECT_EQ(recorder.GetState(), 0);
    EXPECT_FALSE(recorder.IsThreadRunning());
    // The same output may be attached again after Stop; that brings the recorder back to ready.
    recorder.SetRecorderOutput(&output, 0.0);
    EXPECT_EQ(recorder.GetState(), 2);
    recorder.Stop();
}

// Frames pushed while writing reach the output in order, the last partial block included, and
// a Pause in between neither drops frames counted as written nor writes frames from the pause.
TEST(AudioFileRecorderPcm, WritesExactlyTheFramesPushedWhileWritingAndDrainsAtStop) {
    CAudioFileRecorderPcm recorder(2);
    FakeRecorderOutput output(96000, 2);
    recorder.SetRecorderOutput(&output, 1.0);
    std::vector<std::vector<float>> expected(2);
    // Pushes one block and checks that it is taken whole while writing or refused whole otherwise.
    // Just the kept blocks join expected, which is compared with the output at the end.
    auto push = [&](uint32_t frames, unsigned seed, bool kept) {
        PcmBlock block(frames, seed);
        const uint32_t taken = recorder.Process(block.in, block.outp, frames);
        EXPECT_EQ(taken, kept ? frames : 0u);
        if (kept)
            for (int c = 0; c < 2; ++c)
                expected[c].insert(expected[c].end(), block.data[c].begin(), block.data[c].end());
    };
    push(700, 1, false);
    recorder.Play();
    push(3000, 2, true);
    push(513, 3, true);
    recorder.Pause();
    push(999, 4, false);
    recorder.Play();
    // This adds 44487 frames, which with 3000 and 513 makes 48000: half a second at 96 kHz and 50
    // percent of the expected 1.0 s. The 999 frames from the pause count towards neither.
    push(48000 - 4013 + 500, 5, true);  // ends mid-block
    const int64_t frames = int64_t(expected[0].size());
    EXPECT_DOUBLE_EQ(recorder.GetCurTimeSecond(), double(frames) / 96000.0);
    EXPECT_DOUBLE_EQ(recorder.GetCurPositionPercent(), 100.0 * double(frames) / 96000.0 > 100.0
                                                          ? 100.0
                                                          : 100.0 * double(frames) / 96000.0);
    // The time has to be read before this call, which clears it, and the output after it, once the
    // writer has drained the ring. The counts of written and lost samples outlast Stop.
    recorder.Stop();
    EXPECT_TRUE(recorder.IsWriterReleased());
    EXPECT_EQ(output.pcm, expected);
    EXPECT_EQ(recorder.GetSamplesInOutput(), frames);
    EXPECT_EQ(recorder.GetSamplesLost(), 0);
    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kNoError);
    EXPECT_EQ(recorder.GetCurTimeSecond(), 0.0);  // Stop clears the count
}

// A writer stalled for 15 s of 192 kHz: the ring takes 2097150 frames beside the block the
// writer holds, the rest is counted lost and reported, and file + lost = pushed.
TEST(AudioFileRecorderPcm, StalledWriterOverrunIsCountedAndReported) {
    CAudioFileRecorderPcm recorder(2);
    ErrorCounter errors;
    recorder.AddListener(&errors);
    FakeRecorderOutput output(192000, 2);
    // Stalling before the recorder starts makes sure that the very first write is held.
    output.Stall();
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    // This block goes through the ring into the held write. Waiting for that leaves the ring
    // empty, so the number of frames it takes below is exact.
    PcmBlock first(1024, 7);
    ASSERT_EQ(recorder.Process(first.in, first.outp, 1024), 1024u);
    ASSERT_TRUE(output.WaitUntilHeld());  // the writer holds that block

    // 2880000 frames, which is exactly 5625 blocks of 512, so the loop pushes no more than
    // kFrames.
    const uint32_t kFrames = 15 * 192000;
    const uint32_t kBlock = 512;
    PcmBlock block(kBlock, 8);
    uint64_t taken = 0;
    for (uint32_t done = 0; done < kFrames; done += kBlock)
        taken += recorder.Process(block.in, block.outp, kBlock);
    // 4095 whole blocks make 2096640 frames, leaving room for 510 of the next one. A block that
    // does not fit is thus taken in part, and the remaining 782850 frames are counted as lost.
    EXPECT_EQ(taken, 2097150u);
    EXPECT_EQ(recorder.GetSamplesLost(), int64_t(kFrames - taken));
    EXPECT_NEAR(recorder.GetBufferFilledPercent(), 100.0, 0.001);

    output.Release();
    ASSERT_TRUE(waitFor([&] { return errors.errors.load() > 0; }));
    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kOverrun);
    recorder.Stop();
    // The held block counts as well: 1024 + 2097150 frames written and 782850 lost make 2881024.
    EXPECT_EQ(recorder.GetSamplesInOutput() + recorder.GetSamplesLost(), int64_t(kFrames) + 1024);
    EXPECT_EQ(int64_t(output.pcm[0].size()), recorder.GetSamplesInOutput());
    EXPECT_EQ(errors.errors.load(), 1);  // one report per recording
}

TEST(AudioFileRecorderPcm, FailedWriteEndsTheRecordingAndIsReported) {
    CAudioFileRecorderPcm recorder(2);
    ErrorCounter errors;
    recorder.AddListener(&errors);
    FakeRecorderOutput output(44100, 2);
    // With a block of 8192 frames the write comes back 3192 short, and a short count is how the
    // output signals failure.
    output.FailAfter(5000);  // a full disk part-way through a block
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    PcmBlock block(8192, 9);
    uint64_t pushed = recorder.Process(block.in, block.outp, 8192);
    // No Stop is called here: the writer thread has to end the recording by itself. The error
    // count is checked as soon as the state reads 0, so the report must come before the state
    // change.
    ASSERT_TRUE(waitFor([&] { return recorder.GetState() == 0; }));
    EXPECT_EQ(errors.errors.load(), 1);
    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kWriteFailed);
    // Nothing more enters once the recording ended.
    EXPECT_EQ(recorder.Process(block.in, block.outp, 8192), 0u);
    recorder.Stop();
    EXPECT_EQ(recorder.GetSamplesInOutput(), 5000);
    // The refused second block is not added to the losses. If the first was taken whole, 5000
    // written and 3192 lost make its 8192 frames.
    EXPECT_EQ(recorder.GetSamplesInOutput() + recorder.GetSamplesLost(), int64_t(pushed));
}

// Stop with a writer that hangs: the bounded wait reports it, the thread keeps the output and
// its buffers; once the writer comes back the thread drains everything and ends.
TEST(AudioFileRecorderPcm, StopWithHungWriterReportsAndKeepsTheOutput) {
    CAudioFileRecorderPcm recorder(2);
    // A short limit, so that the test does not sit out the default wait; the write stays held far
    // longer than this.
    recorder.SetStopTimeoutMs(100);
    ErrorCounter errors;
    recorder.AddListener(&errors);
    FakeRecorderOutput output(44100, 2);
    output.Stall();
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    PcmBlock block(3000, 10);
    ASSERT_EQ(recorder.Process(block.in, block.outp, 3000), 3000u);
    ASSERT_TRUE(output.WaitUntilHeld());
    recorder.Stop();
    EXPECT_EQ(recorder.GetRecordingError(), CAudioFileRecorderBase::kStopTimedOut);
    EXPECT_EQ(errors.errors.load(), 1);
    // While this is false the writer thread may still use the output, so the owner must neither
    // close nor destroy it.
    EXPECT_FALSE(recorder.IsWriterReleased());
    output.Release();
    // Stop has already returned, so this flag is what tells that output.pcm is complete and no
    // longer being written. It also matters for cleanup: output is declared after recorder and is
    // destroyed first.
    ASSERT_TRUE(waitFor([&] { return recorder.IsWriterReleased(); }));
    EXPECT_EQ(output.pcm, block.data);
}

TEST(AudioFileRecorderPcm, MonoRecorderWritesOneChannel) {
    CAudioFileRecorderPcm recorder(1);
    FakeRecorderOutput output(44100, 1);
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    PcmBlock block(2000, 11);
    EXPECT_EQ(recorder.Process(block.in, block.outp, 2000), 2000u);
    // The second entry is a marker: a mono recorder must fill one level and leave the rest of the
    // caller's array alone.
    float levels[2] = {1.0f, 1.0f};
    recorder.GetPeakLeveldB(levels);
    EXPECT_EQ(levels[1], 1.0f);
    recorder.Stop();
    EXPECT_EQ(output.pcm[0], block.data[0]);
}

TEST(AudioFileRecorderDsd, ReadyStateMetersWithoutFillingTheRing) {
    CAudioFileRecorderDsd recorder(2);
    FakeRecorderOutput output(2822400, 2);
    recorder.SetRecorderOutput(&output, 0.0);
    float levels[2];
    recorder.GetPeakLeveldB(levels);
    DsdBlock block(8192, 1);
    EXPECT_EQ(recorder.Process(block.in, block.outp, 8192 * 8), 0u);
    EXPECT_EQ(block.out, block.data);
    // Metering in the ready state must work without the ring; otherwise data from before Play
    // could end up in the recording.
    EXPECT_EQ(recorder.GetRingFilledBytes(), 0u);
    recorder.GetPeakLeveldB(levels);
    // Just checked to be above the floor, since the test has no independent value for the DSD
    // level.
    EXPECT_GT(levels[0], -200.0f);
    EXPECT_GT(levels[1], -200.0f);
    recorder.Stop();
    EXPECT_EQ(output.Accepted(), 0u);
}

TEST(AudioFileRecorderDsd, WritesTheBytesPushedWhileWritingAndDrainsAtStop) {
    CAudioFileRecorderDsd recorder(2);
    FakeRecorderOutput output(5644800, 2);
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    std::vector<std::vector<uint8_t>> expected(2);
    // Block sizes of 3000 to 3004 bytes keep the writes uneven. Together they are 15010 bytes, or
    // 120080 samples per channel.
    for (unsigned i = 0; i < 5; ++i) {
        DsdBlock block(3000 + i, i);
        EXPECT_EQ(recorder.Process(block.in, block.outp, (3000 + i) * 8), (3000 + i) * 8);
        for (int c = 0; c < 2; ++c)
            expected[c].insert(expected[c].end(), block.data[c].begin(), block.data[c].end());
    }
    const int64_t samples = int64_t(expected[0].size()) * 8;
    EXPECT_DOUBLE_EQ(recorder.GetCurTimeSecond(), double(samples) / 5644800.0);
    recorder.Stop();
    EXPECT_EQ(output.dsd, expected);
    EXPECT_EQ(recorder.GetSamplesInOutput(), samples);
}

TEST(AudioFileRecorderDsd, RingHoldsItsSizeLessTwoBytesWhileTheWriterStalls) {
    CAudioFileRecorderDsd recorder(2);
    FakeRecorderOutput output(2822400, 2);
    output.Stall();
    recorder.SetRecorderOutput(&output, 0.0);
    recorder.Play();
    DsdBlock first(4096, 3);
    ASSERT_EQ(recorder.Process(first.in, first.outp, 4096 * 8), 4096u * 8);
    ASSERT_TRUE(output.WaitUntilHeld());
    // 130 blocks of 65536 bytes offer 8519680 bytes per channel, which has to exceed the ring for
    // the limit to show.
    DsdBlock block(65536, 4);
    uint64_t taken = 0;
    for (int i = 0; i < 130; ++i)
        taken += recorder.Process(block.in, block.outp, 65536 * 8);
    // The ring is sized in bytes per channel but Process reports samples, hence the factor of 8.
    EXPECT_EQ(taken, uint64_t(CAudioFileRecorderDsd::kRingBytes - 2) * 8);
    output.Release();
    // The output must be released first, or Stop would wait on the held write instead of draining
    // the ring.
    recorder.Stop();
    EXPECT_EQ(recorder.GetSamplesInOutput() + recorder.GetSamplesLost(), int64_t(4096 + 130 * 65536) * 8);
}

// The audio thread's entry neither allocates, locks nor sleeps, in every state.
TEST(Recorders, ProcessIsRealTimeSafe) {
    CAudioFileRecorderPcm pcm(2);
    CAudioFileRecorderDsd dsd(2);
    FakeRecorderOutput pcmOut(48000, 2), dsdOut(2822400, 2);
    pcm.SetRecorderOutput(&pcmOut, 0.0);
    dsd.SetRecorderOutput(&dsdOut, 0.0);
    PcmBlock p(512, 1);
    DsdBlock d(512, 2);
    // Reset after the setup, so that allocations made by constructors and by SetRecorderOutput are
    // not counted.
    rtprobe::reset();
    // The first round runs in the ready state and the next two while writing, after Play. 25600
    // frames per round go to the PCM recorder.
    for (int round = 0; round < 3; ++round) {
        {
            // The inner scope ends the section before Play, which belongs to the controlling
            // thread and is not held to the real-time rules.
            platform::RealTimeSection section;
            for (int i = 0; i < 50; ++i) {
                pcm.Process(p.in, p.outp, 512);
                dsd.Process(d.in, d.outp, 512 * 8);
            }
        }
        pcm.Play();
        dsd.Play();
    }
    // Taken before the Stop calls, which wait for the writer threads and would spoil the count.
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.total(), 0u) << counts.allocations << " " << counts.locks << " " << counts.sleeps;
    pcm.Stop();
    dsd.Stop();
}

}  // namespace th_test_daw_recorder
