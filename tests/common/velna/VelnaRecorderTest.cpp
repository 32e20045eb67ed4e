// The multitrack recorder with its block calls made here: monitoring before, during and after a
// take; the ring and its drop-outs; the writer's blocks, its priority and its drain at stop; a
// failed write, and a full disk mid-take leaving track files of every byte written; a writer
// that will not end; the DC removal of the meters; no lock or allocation
// on the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "MemoryFile.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "RealTimeProbe.h"
#include "RecorderFixtures.h"
#include "TrackFilesFixtures.h"
#include "VelnaRecorder.h"
#include "platform/system/RealTime.h"
#include "support/AudioPeers.h"

namespace {

using trackfiles::Bytes;
using recorderfixtures::CaptureOutput;
using recorderfixtures::CountingListener;

// Blocks of the device: per channel the input and an output whose bytes are known.
struct Block {
    Block(int channels, size_t bytes, unsigned seed, int outputs)
    {
        for (int c = 0; c < channels; ++c)
            in.push_back(trackfiles::dsdBytes(bytes, seed + unsigned(c)));
        for (int c = 0; c < outputs; ++c)
            out.emplace_back(bytes, uint8_t(0x11 * (c + 1)));
        for (auto& b : in)
            inPointers.push_back(reinterpret_cast<float*>(b.data()));
        for (auto& b : out)
            outPointers.push_back(reinterpret_cast<float*>(b.data()));
    }
    unsigned Process(VelnaRecorder& recorder, unsigned samples)
    {
        return recorder.Process(inPointers.data(), outPointers.data(), samples);
    }
    std::vector<Bytes> in, out;
    std::vector<float*> inPointers, outPointers;
};

// Feeds `bytes` per channel in blocks of `blockBytes`, the data of one seed per channel.
std::vector<Bytes> Feed(VelnaRecorder& recorder, int channels, size_t bytes, size_t blockBytes, unsigned seed)
{
    std::vector<Bytes> fed(channels);
    for (size_t at = 0; at < bytes; at += blockBytes) {
        const size_t n = std::min(blockBytes, bytes - at);
        Block block(channels, n, seed + unsigned(at), channels);
        EXPECT_EQ(block.Process(recorder, unsigned(n * 8)), n * 8);
        for (int c = 0; c < channels; ++c)
            fed[c].insert(fed[c].end(), block.in[c].begin(), block.in[c].end());
    }
    return fed;
}

bool WaitFor(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(VelnaRecorder, MonitorsEveryBlockAndLeavesOtherOutputsAlone)
{
    VelnaRecorder recorder(2);
    CaptureOutput output(2, 2822400);
    auto check = [&](const char* when) {
        // Blocks of 0, 8 and 8192 samples and sizes that change between callbacks.
        for (unsigned samples : {0u, 8u, 8192u, 4096u * 8, 8u * 1001, 13u}) {
            Block block(2, 4096, samples, 3);
            const unsigned written = block.Process(recorder, samples);
            const size_t copied = samples / 8;
            for (int c = 0; c < 2; ++c) {
                EXPECT_TRUE(std::equal(block.in[c].begin(), block.in[c].begin() + copied, block.out[c].begin()))
                    << when << " " << samples;
                EXPECT_TRUE(std::all_of(block.out[c].begin() + copied, block.out[c].end(),
                                        [&](uint8_t b) { return b == 0x11 * (c + 1); }))
                    << when << " " << samples;
            }
            EXPECT_EQ(block.out[2], Bytes(4096, 0x33)) << "beyond the recorder's channels";
            EXPECT_EQ(written, std::string(when) == "recording" ? copied * 8 : 0u) << when;
        }
    };
    check("without output");
    recorder.SetRecorderOutput(&output);
    check("before Play");
    recorder.Play();
    ASSERT_TRUE(recorder.IsRecording());
    check("recording");
    recorder.Stop();
    check("after Stop");
    EXPECT_TRUE(recorder.IsStopped());
    recorder.EjectOutputFile();
    EXPECT_EQ(output.tracks[0].size(), size_t(8192 + 4096 * 8 + 8 * 1001 + 8) / 8 + 1);
}

TEST(VelnaRecorder, StopDrainsTheRingWithItsLastPartialBlock)
{
    const struct {
        size_t bytes, blockBytes;
    } takes[] = {{102400, 4096}, {102400 + 1000, 4096}, {1000, 1000}, {4096, 4096}, {50000, 8192}, {0, 4096}};
    for (const auto& t : takes) {
        VelnaRecorder recorder(3);
        EXPECT_EQ(VelnaRecorder::kRingBytes, 8u << 20);
        EXPECT_EQ(VelnaRecorder::kStopTimeoutMs, 5000);
        CaptureOutput output(3, 2822400);
        recorder.SetRecorderOutput(&output);
        ASSERT_TRUE(recorder.IsThreadRunning());
        if (recorder.GetSchedulingPolicy() == SCHED_FIFO) {
            EXPECT_EQ(recorder.GetNativePriority(), CThread::NativePriority(VelnaRecorder::kWriterPriority));
        }
        recorder.Play();
        const auto fed = Feed(recorder, 3, t.bytes, t.blockBytes, 100);
        EXPECT_EQ(recorder.GetCurTime().m_position, int64_t(t.bytes * 8));
        recorder.Stop();
        EXPECT_FALSE(recorder.IsThreadRunning());
        EXPECT_TRUE(recorder.IsWriterReleased());
        EXPECT_EQ(recorder.GetSamplesInOutput(), int64_t(t.bytes * 8));
        EXPECT_EQ(recorder.GetSamplesDropped(), 0);
        EXPECT_EQ(output.tracks, fed) << t.bytes << ": every byte taken reached the output, the 25 blocks of 102400 too";
        // Whole blocks of 4096 bytes, the last partial one last.
        for (size_t i = 0; i + 1 < output.writes.size(); ++i)
            EXPECT_EQ(output.writes[i], 4096u * 8);
        EXPECT_EQ(recorder.GetRecordingError(), VelnaRecorder::kNoError);
        EXPECT_EQ(recorder.GetCurTime().m_position, 0);
        // A second stop changes nothing.
        recorder.Stop();
        EXPECT_TRUE(recorder.IsStopped());
    }
}

TEST(VelnaRecorder, ABlockTheRingCannotTakeIsCutAndReportedOnce)
{
    VelnaRecorder recorder(2, 16384);  // 16382 bytes usable
    CaptureOutput output(2, 2822400);
    CountingListener first, second;
    recorder.AddListener(&first);
    recorder.AddListener(&second);
    recorder.SetRecorderOutput(&output);
    output.Hold();
    recorder.Play();
    // The writer takes one block and is then held by the output: the ring is empty again.
    Feed(recorder, 2, 4097, 4097, 1);
    ASSERT_TRUE(output.WaitEntered(1));
    const int64_t before = recorder.GetCurTime().m_position;
    const auto fed = Feed(recorder, 2, 12288, 4096, 7);  // 12288 of 16382, one byte of the first block left
    EXPECT_EQ(first.dropped.load(), 0);
    Block block(2, 8192, 99, 2);
    {
        rtprobe::reset();
        platform::RealTimeSection section;
        EXPECT_EQ(block.Process(recorder, 8192 * 8), (16382u - 12288u - 1u) * 8);
    }
    EXPECT_EQ(rtprobe::counts().total(), 0u);
    EXPECT_EQ(first.dropped.load(), 1);
    EXPECT_EQ(second.dropped.load(), 1);
    EXPECT_EQ(recorder.GetCurTime().m_position, before + int64_t(12288 + 16382 - 12288 - 1) * 8);
    EXPECT_EQ(recorder.GetSamplesDropped(), int64_t(8192 - (16382 - 12288 - 1)) * 8);
    // The full ring takes nothing: one more event each.
    EXPECT_EQ(block.Process(recorder, 64), 0u);
    EXPECT_EQ(first.dropped.load(), 2);
    output.Release();
    recorder.Stop();
    // The take is shorter than what was offered by exactly what was dropped.
    EXPECT_EQ(int64_t(output.tracks[0].size()) * 8 + recorder.GetSamplesDropped(), (4097 + 12288 + 8192 + 8) * 8);
    EXPECT_EQ(first.storage.load(), 0);
}

TEST(VelnaRecorder, AFailedWriteEndsTheTakeKeepingWhatWasWritten)
{
    VelnaRecorder recorder(2);
    CaptureOutput output(2, 5644800);
    output.limit = 3 * 4096 + 100;
    CountingListener listener;
    recorder.AddListener(&listener);
    recorder.SetRecorderOutput(&output);
    // The disk is held until every block was taken, so that the failure cannot come while the
    // take is still being fed, however the threads are scheduled.
    output.Hold();
    recorder.Play();
    const auto fed = Feed(recorder, 2, 40000, 2048, 3);
    output.Release();
    ASSERT_TRUE(WaitFor([&] { return listener.storage.load() > 0; }));
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(recorder.GetRecordingError(), VelnaRecorder::kStorageFailed);
    EXPECT_EQ(recorder.GetSamplesInOutput(), int64_t(output.limit) * 8);
    EXPECT_TRUE(std::equal(output.tracks[1].begin(), output.tracks[1].end(), fed[1].begin()));
    EXPECT_EQ(output.tracks[1].size(), output.limit);
    // Later blocks are monitored, not recorded; Play does not resume a failed take.
    Block block(2, 512, 5, 2);
    EXPECT_EQ(block.Process(recorder, 4096), 0u);
    EXPECT_EQ(block.out[0], block.in[0]);
    recorder.Play();
    EXPECT_FALSE(recorder.IsRecording());
    recorder.Stop();
    EXPECT_EQ(listener.storage.load(), 1);
    EXPECT_EQ(listener.dropped.load(), 0);
}

TEST(VelnaRecorder, AFullDiskMidTakeLeavesTracksOfEveryByteWritten)
{
    testsupport::TempDir dir;
    const uint32_t rate = 5644800;
    VelnaRecorder recorder(2);
    MultipleMonoDsdiffFileWrite writer(rate);
    const std::vector<std::string> names = {"Prise_\u00e9t\u00e9_0.dff", "Prise_\u00e9t\u00e9_1.dff"};
    std::vector<Bytes> fed(2);
    CountingListener listener;
    {
        // The disk fills during the fourth block of each track.
        testsupport::FileSizeLimit limit(3 * 4096 + 1000);
        for (const auto& name : names)
            ASSERT_TRUE(writer.OpenNewChannel(dir.wfile(name)));
        recorder.AddListener(&listener);
        recorder.SetRecorderOutput(&writer);
        recorder.Play();
        // What the ring took is what was fed; the blocks after the failure are not recorded.
        for (unsigned at = 0; at < 40000; at += 2048) {
            Block block(2, 2048, 7 + at, 2);
            const unsigned took = block.Process(recorder, 2048 * 8) / 8;
            for (int c = 0; c < 2; ++c)
                fed[size_t(c)].insert(fed[size_t(c)].end(), block.in[size_t(c)].begin(),
                                      block.in[size_t(c)].begin() + took);
        }
        ASSERT_TRUE(WaitFor([&] { return listener.storage.load() > 0; }));
        recorder.Stop();
        recorder.EjectOutputFile();
        ASSERT_TRUE(recorder.IsWriterReleased());
        // Completing the tracks needs no more space: the disk stays full.
        EXPECT_FALSE(writer.CloseAllFiles());
    }
    EXPECT_EQ(listener.storage.load(), 1);
    const int64_t written = recorder.GetSamplesInOutput() / 8;
    EXPECT_GT(written, 2 * 4096);
    EXPECT_LT(written, 3 * 4096 + 1000);
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE("track " + std::to_string(t));
        const std::string path = dir.file(names[size_t(t)]);
        ASSERT_TRUE(std::filesystem::exists(path));
        const Bytes sound = trackfiles::soundData(testsupport::readFile(path));
        ASSERT_EQ(int64_t(sound.size()), written);
        ASSERT_GE(fed[size_t(t)].size(), size_t(written));
        const std::string chunk = dir.file("chunk.bin"), first = dir.file("fed.bin");
        ASSERT_TRUE(testsupport::writeFile(chunk, sound));
        ASSERT_TRUE(testsupport::writeFile(first, Bytes(fed[size_t(t)].begin(), fed[size_t(t)].begin() + long(written))));
        const auto same = testsupport::run("cmp " + testsupport::shellQuote(chunk) + " " + testsupport::shellQuote(first));
        EXPECT_EQ(same.exitCode, 0) << same.output;
        if (testsupport::haveProgram("ffprobe")) {
            const auto p = testsupport::probeAudioStream(path);
            EXPECT_EQ(p.count("codec_name") ? p.at("codec_name") : "", "dsd_msbf");
            EXPECT_EQ(p.count("channels") ? p.at("channels") : "", "1");
            EXPECT_EQ(p.count("sample_rate") ? p.at("sample_rate") : "", std::to_string(rate / 8));
        }
    }
}

TEST(VelnaRecorder, AWriterThatWillNotEndIsReportedAndTheRecorderCarriesOnStopped)
{
    CaptureOutput output(1, 2822400);
    CountingListener listener;
    {
        VelnaRecorder recorder(1);
        recorder.AddListener(&listener);
        recorder.SetStopTimeoutMs(300);  // the test's bound in place of the 5000 ms
        recorder.SetRecorderOutput(&output);
        output.Hold();
        recorder.Play();
        Feed(recorder, 1, 3 * 4096, 4096, 11);
        ASSERT_TRUE(output.WaitEntered(1));
        recorder.Stop();
        EXPECT_EQ(recorder.GetRecordingError(), VelnaRecorder::kWriterNotStopped);
        EXPECT_EQ(listener.storage.load(), 1);
        EXPECT_FALSE(recorder.IsRecording());
        EXPECT_TRUE(recorder.IsThreadRunning()) << "left running, never cancelled";
        EXPECT_FALSE(recorder.IsWriterReleased());
        Block block(1, 64, 1, 1);
        EXPECT_EQ(block.Process(recorder, 512), 0u);
        EXPECT_EQ(block.out[0], block.in[0]);
        // Released, the writer finishes the drain and ends; nothing was lost.
        output.Release();
        ASSERT_TRUE(WaitFor([&] { return recorder.IsWriterReleased(); }));
        EXPECT_EQ(output.Bytes0(), 3u * 4096);
    }
    // A recorder destroyed while its writer is held lets the writer go; it touches nothing of
    // the recorder when the output releases it.
    CaptureOutput held(1, 2822400);
    {
        VelnaRecorder recorder(1);
        recorder.SetStopTimeoutMs(100);
        recorder.SetRecorderOutput(&held);
        held.Hold();
        recorder.Play();
        Feed(recorder, 1, 8192, 8192, 12);
        ASSERT_TRUE(held.WaitEntered(1));
    }
    held.Release();
    ASSERT_TRUE(WaitFor([&] { return held.Bytes0() == 4096; }));
}

TEST(VelnaRecorder, StopBeforePlayPlayWithoutOutputAndDcRemoval)
{
    VelnaRecorder recorder(2);
    recorder.Stop();
    recorder.Play();
    EXPECT_FALSE(recorder.IsRecording()) << "no output";
    EXPECT_TRUE(recorder.IsStopped());
    CaptureOutput output(2, 2822400);
    recorder.SetRecorderOutput(&output);
    recorder.Stop();
    recorder.Stop();
    EXPECT_TRUE(recorder.IsStopped());
    recorder.Play();
    EXPECT_FALSE(recorder.IsRecording()) << "a stopped recorder is not restarted";

    // The meters' expected DC: on from the start; off takes it away, on brings it back once.
    EXPECT_TRUE(recorder.IsRemovingDC());
    recorder.SetExpectedDcOffsetLevel(0.5f);
    const DsdWaveformWriter& meters = recorder.GetWaveformWriter();
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.5f);
    recorder.RemoveDCFromPeakMeter(true);
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.5f);
    recorder.RemoveDCFromPeakMeter(false);
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.0f);
    recorder.SetExpectedDcOffsetLevel(0.25f);
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.0f) << "kept for later while off";
    recorder.RemoveDCFromPeakMeter(true);
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.25f);
    recorder.RemoveDCFromPeakMeter(true);
    EXPECT_EQ(meters.GetExpectedDcOffsetLevel(), 0.25f);

    // The levels come from the waveform writer: all ones reads +6 dB less the expected DC.
    Block ones(2, 8192, 0, 2);
    std::fill(ones.in[0].begin(), ones.in[0].end(), 0xFF);
    std::fill(ones.in[1].begin(), ones.in[1].end(), 0x96);
    for (int i = 0; i < 30; ++i)
        ones.Process(recorder, 8192 * 8);
    float levels[2];
    recorder.GetPeakLeveldB(levels);
    ones.Process(recorder, 8192 * 8);
    recorder.GetPeakLeveldB(levels);
    EXPECT_NEAR(levels[0], 20 * std::log10(1.9945 - 0.25), 0.01);
}

TEST(VelnaRecorder, ProcessNeitherLocksNorAllocatesAndTheCachesHoldTheTake)
{
    constexpr int kTracks = 4;
    VelnaRecorder recorder(kTracks);
    CaptureOutput output(kTracks, 2822400);
    std::vector<std::unique_ptr<CMemoryFile>> caches;
    std::vector<CAbstractFile*> files;
    for (int t = 0; t < kTracks; ++t) {
        caches.push_back(std::make_unique<CMemoryFile>(true, 2880000));
        caches.back()->Open(int64_t(30240000));
        files.push_back(caches.back().get());
    }
    recorder.SetRecorderOutput(&output);
    ASSERT_TRUE(recorder.SetWaveformFiles(files));
    recorder.SetMeterSampleRate(2822400);
    recorder.Play();
    constexpr size_t kBytes = 1764 * 200 + 5;
    std::vector<Block> blocks;
    for (size_t at = 0; at < kBytes; at += 3000)
        blocks.emplace_back(kTracks, std::min<size_t>(3000, kBytes - at), unsigned(at), kTracks + 2);
    rtprobe::reset();
    for (auto& b : blocks) {
        platform::RealTimeSection section;
        b.Process(recorder, unsigned(b.in[0].size() * 8));
    }
    const auto counts = rtprobe::counts();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.locks, 0u);
    EXPECT_EQ(counts.sleeps, 0u);
    recorder.Stop();
    float dc[kTracks];
    recorder.GetActualDcOffsetLevels(dc);
    recorder.EjectOutputFile();
    ASSERT_EQ(output.tracks[0].size(), kBytes);
    for (int t = 0; t < kTracks; ++t) {
        Bytes cache(size_t(caches[t]->GetFileSize()));
        caches[t]->copyTo(cache.data(), 0, -1);
        ASSERT_EQ(cache.size(), 52u + 4 * 200) << t;
        EXPECT_EQ(testsupport::getLE(cache, 24, 4), 200u);
        EXPECT_NEAR(dc[t], 0.0, 0.05);
    }
    EXPECT_EQ(recorder.GetWaveformWriter().GetLostPoints(), 0u);
}
