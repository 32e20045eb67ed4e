// The multitrack recorder's writer: 30 s of 8-track DSD128 put into the recorder's ring in
// blocks of 4096 bytes per track (as a device hands them over) while the disk is held, then
// written by the writer thread through the track set writer as fast as it goes, timed from the
// disk's release through Stop's drain to the completed files; beside plain POSIX write calls of
// the same blocks to 8 files in the same folder (files opened before the clock in both), once
// as they are and once with an fsync before each close (the file layer puts a completed track
// file on the disk before it takes its name). The jobs take turns; each run's files are removed
// before the next. Then the disk stall the 8 MiB ring absorbs at each DSD rate: the writer held
// in its first write while blocks arrive, the samples taken before the first drop-out over the
// rate. Medians with min-max; ratios ours / reference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioRecorderOutput.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "PeerBench.h"
#include "VelnaRecorder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr int kTracks = 8;
constexpr uint32_t kRate = 5644800;
constexpr size_t kBlock = 4096;
constexpr size_t kBytesPerTrack = size_t{kRate} / 8 * 30;
constexpr size_t kMaterialBytes = kRate / 8 / kBlock * kBlock;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Pointers into the material as the callback's channel arrays.
struct Blocks {
    explicit Blocks(std::vector<std::vector<uint8_t>>& material) : m(material) {}
    float** At(size_t offset)
    {
        for (int t = 0; t < kTracks; ++t)
            pointers[t] = reinterpret_cast<float*>(m[t].data() + offset % kMaterialBytes);
        return pointers;
    }
    std::vector<std::vector<uint8_t>>& m;
    float* pointers[kTracks] = {};
};

// An output held in its first write until released: a disk that stalls.
class StalledDisk : public CAudioRecorderOutput {
public:
    StalledDisk(uint32_t rate, CAudioRecorderOutput* inner = nullptr) : m_rate(rate), m_inner(inner) {}
    void RemoveFile() override {}
    uint32_t GetSampleRate() const override { return m_rate; }
    uint16_t GetNumChannels() const override { return m_inner != nullptr ? m_inner->GetNumChannels() : 1; }
    uint16_t GetBitsPerSample() const override { return 1; }
    using CAudioRecorderOutput::WriteAudioData;
    uint32_t WriteAudioData(const uint8_t* const* channels, uint32_t count) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_released; });
        }
        return m_inner != nullptr ? m_inner->WriteAudioData(channels, count) : count;
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    uint32_t m_rate;
    CAudioRecorderOutput* m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false, m_released = false;
};

// The writer's time: the whole take waits in a ring large enough to hold it (the disk held
// while the blocks arrive), then the clock runs from the disk's release through Stop's drain to
// the completed files. `feeding` gets the time the blocks took to arrive (the audio thread's
// share: the copy into the ring and the meters).
double Ours(const fs::path& folder, std::vector<std::vector<uint8_t>>& material, double& feeding)
{
    MultipleMonoDsdiffFileWrite writer(kRate);
    for (int t = 0; t < kTracks; ++t)
        if (!writer.OpenNewChannel((folder / ("take_" + std::to_string(t) + ".dff")).wstring()))
            Fail("cannot create a track file");
    StalledDisk disk(kRate, &writer);
    VelnaRecorder recorder(kTracks, 32u << 20);
    recorder.SetRecorderOutput(&disk);
    recorder.Play();
    Blocks blocks(material);
    const auto fed = Clock::now();
    for (size_t done = 0; done < kBytesPerTrack; done += kBlock) {
        const size_t n = std::min(kBlock, kBytesPerTrack - done);
        if (recorder.Process(blocks.At(done), nullptr, unsigned(8 * n)) != 8 * n)
            Fail("the ring refused a block");
    }
    feeding = std::chrono::duration<double>(Clock::now() - fed).count();
    disk.WaitEntered();
    const auto start = Clock::now();
    disk.Release();
    recorder.Stop();
    recorder.EjectOutputFile();
    if (recorder.GetSamplesInOutput() != int64_t(8 * kBytesPerTrack) || !writer.CloseAllFiles())
        Fail("the take was not written whole");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The files are opened before the clock starts, as ours are.
double Reference(const fs::path& folder, const std::vector<std::vector<uint8_t>>& material, bool sync)
{
    int fds[kTracks];
    for (int t = 0; t < kTracks; ++t) {
        fds[t] = open((folder / ("plain_" + std::to_string(t) + ".raw")).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644);
        if (fds[t] < 0)
            Fail("open");
    }
    const auto start = Clock::now();
    for (size_t done = 0; done < kBytesPerTrack; done += kBlock) {
        const size_t n = std::min(kBlock, kBytesPerTrack - done);
        for (int t = 0; t < kTracks; ++t)
            if (write(fds[t], material[t].data() + done % kMaterialBytes, n) != ssize_t(n))
                Fail("write");
    }
    for (int fd : fds) {
        if (sync && fsync(fd) != 0)
            Fail("fsync");
        close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds of input the recorder takes while its disk stalls, before the first drop-out.
double StallAbsorbed(uint32_t rate)
{
    StalledDisk disk(rate);
    VelnaRecorder recorder(1);
    recorder.SetRecorderOutput(&disk);
    recorder.Play();
    std::vector<uint8_t> block(kBlock, 0x96);
    float* pointers[1] = {reinterpret_cast<float*>(block.data())};
    int64_t taken = 0;
    bool first = true;
    for (;;) {
        const unsigned written = recorder.Process(pointers, nullptr, unsigned(8 * kBlock));
        taken += written;
        if (first) {
            disk.WaitEntered();  // the writer took the first block and now waits on the disk
            first = false;
        }
        if (written < 8 * kBlock)
            break;
    }
    disk.Release();
    recorder.Stop();
    return double(taken) / rate;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    const char* base = std::getenv("TONEHAVEN_BENCH_DIR");
    const fs::path folder = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                            ("th-recorder-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::mt19937 random(2026);
    std::vector<std::vector<uint8_t>> material(kTracks, std::vector<uint8_t>(kMaterialBytes));
    for (auto& track : material)
        for (auto& b : track)
            b = uint8_t(random());

    std::vector<double> ours, feeding, plain, synced, plainRatios, syncedRatios;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0: {
                double fed = 0;
                ours.push_back(Ours(folder, material, fed));
                feeding.push_back(fed);
                break;
            }
            case 1: plain.push_back(Reference(folder, material, false)); break;
            default: synced.push_back(Reference(folder, material, true)); break;
            }
            for (const auto& entry : fs::directory_iterator(folder))
                fs::remove(entry.path());
        }
        plainRatios.push_back(ours.back() / plain.back());
        syncedRatios.push_back(ours.back() / synced.back());
    }
    fs::remove_all(folder);

    const Spread o = SpreadOf(ours), p = SpreadOf(plain), f = SpreadOf(synced);
    const Spread qp = SpreadOf(plainRatios), qf = SpreadOf(syncedRatios), a = SpreadOf(feeding);
    const double mb = double(kTracks * kBytesPerTrack) / 1e6;
    std::printf("Writing 30 s of 8-track DSD128 (%.0f MB) from the recorder's ring through its writer in %s, %d runs\n",
                mb, folder.parent_path().c_str(), runs);
    std::printf("  recorder writer         median %.3f s  [%.3f - %.3f]  %.0f MB/s\n", o.median, o.min, o.max,
                mb / o.median);
    std::printf("  (the blocks' arrival: copy into the ring and meters, %.3f s [%.3f - %.3f], %.0fx real time)\n",
                a.median, a.min, a.max, 30.0 / a.median);
    std::printf("  plain write             median %.3f s  [%.3f - %.3f]  %.0f MB/s\n", p.median, p.min, p.max,
                mb / p.median);
    std::printf("  write, fsync, close     median %.3f s  [%.3f - %.3f]\n", f.median, f.min, f.max);
    std::printf("  ours / plain write      %.2f  (ratios of the rounds %.2f - %.2f)\n", o.median / p.median, qp.min,
                qp.max);
    std::printf("  ours / write and fsync  %.2f  (ratios of the rounds %.2f - %.2f)\n", o.median / f.median, qf.min,
                qf.max);
    std::printf("Disk stall the ring of %u MiB per channel absorbs before a drop-out\n", VelnaRecorder::kRingBytes >> 20);
    for (const uint32_t rate : {2822400u, 5644800u, 11289600u}) {
        std::vector<double> s;
        for (int r = 0; r < runs; ++r)
            s.push_back(StallAbsorbed(rate));
        const Spread st = SpreadOf(s);
        std::printf("  %8u Hz  median %.2f s  [%.2f - %.2f]  (ring capacity %.2f s)\n", rate, st.median, st.min, st.max,
                    double(VelnaRecorder::kRingBytes - 2) * 8 / rate);
    }
    return 0;
}
