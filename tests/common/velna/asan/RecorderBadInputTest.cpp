// The multitrack recorder's awkward calls under the address and undefined-behaviour
// sanitizers: blocks of 0, 8 and 8192 samples and sizes that change, null arrays, Stop twice and
// before Play, an output that fails, and a recorder destroyed while its writer is held in its
// output, which lets the writer go without it touching the recorder again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../RecorderFixtures.h"
#include "VelnaRecorder.h"

namespace {

using recorderfixtures::Bytes;
using recorderfixtures::CaptureOutput;

unsigned Feed(VelnaRecorder& recorder, int channels, unsigned samples, uint8_t value)
{
    std::vector<Bytes> in(size_t(channels), Bytes(samples / 8 + 1, value));
    std::vector<Bytes> out(size_t(channels), Bytes(samples / 8 + 1, 0));
    std::vector<float*> inPointers, outPointers;
    for (auto& b : in)
        inPointers.push_back(reinterpret_cast<float*>(b.data()));
    for (auto& b : out)
        outPointers.push_back(reinterpret_cast<float*>(b.data()));
    return recorder.Process(inPointers.data(), outPointers.data(), samples);
}

}  // namespace

TEST(VelnaRecorderBadInput, AwkwardBlocksAndCallsStayInsideTheirBuffers)
{
    VelnaRecorder recorder(3, 1u << 14);
    CaptureOutput output(3, 11289600);
    output.limit = 20000;
    recorder.Stop();
    EXPECT_EQ(recorder.Process(nullptr, nullptr, 8192), 0u);
    recorder.SetRecorderOutput(&output);
    recorder.Play();
    unsigned total = 0;
    for (unsigned samples : {0u, 8u, 8192u, 7u, 65536u, 8u * 4095, 1u, 8u * 16384, 8u * 20000})
        total += Feed(recorder, 3, samples, uint8_t(samples));
    EXPECT_EQ(recorder.Process(nullptr, nullptr, 64), 0u);
    recorder.Stop();
    recorder.Stop();
    EXPECT_LE(output.tracks[0].size() * 8, total);
    recorder.EjectOutputFile();
    VelnaRecorder none(0);
    EXPECT_EQ(Feed(none, 0, 8192, 1), 0u);
    none.Stop();
}

TEST(VelnaRecorderBadInput, ARecorderDestroyedWhileItsWriterIsHeldLetsItGo)
{
    CaptureOutput held(2, 2822400);
    {
        auto recorder = std::make_unique<VelnaRecorder>(2);
        recorder->SetStopTimeoutMs(50);
        recorder->SetRecorderOutput(&held);
        held.Hold();
        recorder->Play();
        Feed(*recorder, 2, 8 * 12000, 0x5A);
        ASSERT_TRUE(held.WaitEntered(1));
        recorder->Stop();  // reported, left running
        EXPECT_EQ(recorder->GetRecordingError(), VelnaRecorder::kWriterNotStopped);
    }
    held.Release();
    // The writer returns into a recorder that is gone and leaves at once.
    ASSERT_TRUE(held.WaitEntered(1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (held.Bytes0() < 4096 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(held.Bytes0(), 4096u);
}
