// Writing a take: 60 s of 8-track DSD128 through the track set writer (one mono DSDIFF file
// per track, blocks of 4096 bytes per track as the recorder's writer thread hands them over,
// files completed and renamed at the end) beside plain POSIX write calls of the same blocks to
// 8 files in the same folder, opened, written and closed the same way. Runs alternate; each
// run's files are removed before the next. Prints the medians with min-max and ours / write.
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 8;
constexpr uint32_t kRate = 5644800;
constexpr size_t kBlock = 4096;
constexpr size_t kBytesPerTrack = size_t{kRate} / 8 * 60;

struct Spread {
    double median, minimum, maximum;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]), v.front(), v.back()};
}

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
            blocks[t] = material[t].data() + done % material[t].size();
        if (writer.WriteAudioData(blocks, static_cast<uint32_t>(8 * n)) != 8 * n) {
            std::fprintf(stderr, "short write\n");
            std::exit(1);
        }
    }
    if (!writer.CloseAllFiles()) {
        std::fprintf(stderr, "track files not completed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Reference(const fs::path& folder, const std::vector<std::vector<uint8_t>>& material)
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
            if (write(fds[t], material[t].data() + done % material[t].size(), n) != static_cast<ssize_t>(n)) {
                std::perror("write");
                std::exit(1);
            }
        }
    }
    for (int fd : fds)
        close(fd);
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

    // One second of material per track, of a fixed seed, cycled through the minute.
    std::mt19937 random(2026);
    std::vector<std::vector<uint8_t>> material(kTracks, std::vector<uint8_t>(kRate / 8));
    for (auto& track : material)
        for (auto& b : track)
            b = static_cast<uint8_t>(random());

    std::vector<double> ours, reference, ratios;
    for (int r = 0; r < runs; ++r) {
        ours.push_back(Ours(folder, material));
        RemoveFiles(folder);
        reference.push_back(Reference(folder, material));
        RemoveFiles(folder);
        ratios.push_back(ours.back() / reference.back());
    }
    fs::remove_all(folder);

    const Spread o = SpreadOf(ours), w = SpreadOf(reference), q = SpreadOf(ratios);
    std::printf("Writing 60 s of 8-track DSD128 (%zu MB) in %s, %d runs\n", kTracks * kBytesPerTrack >> 20,
                folder.parent_path().c_str(), runs);
    std::printf("  track set writer   median %.3f s  [%.3f - %.3f]\n", o.median, o.minimum, o.maximum);
    std::printf("  plain write        median %.3f s  [%.3f - %.3f]\n", w.median, w.minimum, w.maximum);
    std::printf("  ours / write       %.2f  (median of the medians; run ratios %.2f - %.2f, median %.2f)\n",
                o.median / w.median, q.minimum, q.maximum, q.median);
    return 0;
}
