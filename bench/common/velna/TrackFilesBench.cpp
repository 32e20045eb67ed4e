// Writing a take: 60 s of 8-track DSD128 through the track set writer (one mono DSDIFF file
// per track, blocks of 4096 bytes per track as the recorder's writer thread hands them over,
// files completed and renamed at the end) beside plain POSIX write calls of the same blocks to
// 8 files in the same folder, opened, written and closed the same way: once as they are
// (the data may still be in the page cache when the clock stops) and once with an fsync before
// each close, since the file layer puts a completed file on the disk before it takes its name.
// Each run's files are removed before the next. Prints the medians with min-max and the ratios
// ours / reference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "MultipleMonoDsdiffFileWrite.h"

#include "PeerBench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 8;
constexpr uint32_t kRate = 5644800;
constexpr size_t kBlock = 4096;
constexpr size_t kBytesPerTrack = size_t{kRate} / 8 * 60;
// About a second of material per track, in whole blocks, cycled through the minute.
constexpr size_t kMaterialBytes = kRate / 8 / kBlock * kBlock;

using benchsupport::Spread;
using benchsupport::SpreadOf;

double Ours(const fs::path& folder, const std::vector<std::vector<uint8_t>>& material)
{
    const auto start = Clock::now();
    MultipleMonoDsdiffFileWrite writer(kRate);
    for (int t = 0; t < kTracks; ++t) {
        const fs::path path = folder / ("take_" + std::to_string(t) + ".dff");
        if (!writer.OpenNewChannel(path.wstring())) {
            std::fprintf(stderr, "cannot create %s\n", path.c_str());
            std::exit(1);
        }
    }
    const uint8_t* blocks[kTracks];
    for (size_t done = 0; done < kBytesPerTrack; done += kBlock) {
        const size_t n = std::min(kBlock, kBytesPerTrack - done);
        for (int t = 0; t < kTracks; ++t)
            blocks[t] = material[t].data() + done % kMaterialBytes;
        if (writer.WriteAudioData(blocks, static_cast<uint32_t>(8 * n)) != 8 * n) {
            std::perror("short write");
            std::exit(1);
        }
    }
    if (!writer.CloseAllFiles()) {
        std::fprintf(stderr, "track files not completed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// sync: each file is flushed to the disk (fsync) before it is closed, as the file layer does
// before a completed file takes its name.
double Reference(const fs::path& folder, const std::vector<std::vector<uint8_t>>& material, bool sync)
{
    const auto start = Clock::now();
    int fds[kTracks];
    for (int t = 0; t < kTracks; ++t) {
        const fs::path path = folder / ("plain_" + std::to_string(t) + ".raw");
        fds[t] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fds[t] < 0) {
            std::perror("open");
            std::exit(1);
        }
    }
    for (size_t done = 0; done < kBytesPerTrack; done += kBlock) {
        const size_t n = std::min(kBlock, kBytesPerTrack - done);
        for (int t = 0; t < kTracks; ++t) {
            if (write(fds[t], material[t].data() + done % kMaterialBytes, n) != static_cast<ssize_t>(n)) {
                std::perror("write");
                std::exit(1);
            }
        }
    }
    for (int fd : fds) {
        if (sync && fsync(fd) != 0) {
            std::perror("fsync");
            std::exit(1);
        }
        close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void RemoveFiles(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove(entry.path());
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    const char* base = std::getenv("TONEHAVEN_BENCH_DIR");
    fs::path folder = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                      ("th-trackfiles-" + std::to_string(getpid()));
    fs::create_directories(folder);

    std::mt19937 random(2026);
    std::vector<std::vector<uint8_t>> material(kTracks, std::vector<uint8_t>(kMaterialBytes));
    for (auto& track : material)
        for (auto& b : track)
            b = static_cast<uint8_t>(random());

    std::vector<double> ours, plain, synced, plainRatios, syncedRatios;
    // The three jobs run in turn, each round starting with the next one, so that none always
    // meets another's write-back.
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0: ours.push_back(Ours(folder, material)); break;
            case 1: plain.push_back(Reference(folder, material, false)); break;
            default: synced.push_back(Reference(folder, material, true)); break;
            }
            RemoveFiles(folder);
        }
        plainRatios.push_back(ours.back() / plain.back());
        syncedRatios.push_back(ours.back() / synced.back());
    }
    fs::remove_all(folder);

    const Spread o = SpreadOf(ours), p = SpreadOf(plain), f = SpreadOf(synced);
    const Spread qp = SpreadOf(plainRatios), qf = SpreadOf(syncedRatios);
    std::printf("Writing 60 s of 8-track DSD128 (%zu MB) in %s, %d runs\n", kTracks * kBytesPerTrack >> 20,
                folder.parent_path().c_str(), runs);
    std::printf("  track set writer        median %.3f s  [%.3f - %.3f]\n", o.median, o.min, o.max);
    std::printf("  plain write             median %.3f s  [%.3f - %.3f]\n", p.median, p.min, p.max);
    std::printf("  write, fsync, close     median %.3f s  [%.3f - %.3f]\n", f.median, f.min, f.max);
    std::printf("  ours / plain write      %.2f  (ratios of the rounds %.2f - %.2f)\n", o.median / p.median,
                qp.min, qp.max);
    std::printf("  ours / write and fsync  %.2f  (ratios of the rounds %.2f - %.2f)\n", o.median / f.median,
                qf.min, qf.max);
    return 0;
}
