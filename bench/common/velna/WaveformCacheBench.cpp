// The meters and waveform caches of a take: 60 s of 8-track DSD128 held in memory, fed in
// blocks of 4096 bytes per track as the recorder hands them over, through one waveform writer
// (a cache file per track, flushed after every block, the meters read every 200 ms), beside
// `ffmpeg -f null` decoding the same tracks wrapped as mono DSDIFF files (the one decoder of
// DSD at hand; it turns the whole stream into PCM, where the meters evaluate their filter only
// at the peaks). ffmpeg's start-up is measured on 0.1 s files of the same kind and taken off.
// The jobs alternate; median, min and max of 5 runs (--runs=N), ours / ffmpeg.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DsdWaveformWriter.h"
#include "file/DsdiffFileWrite.h"

#include "PeerBench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTracks = 8;
constexpr uint32_t kRate = 5644800;
constexpr size_t kBlock = 4096;
constexpr size_t kBytesPerTrack = size_t{kRate} / 8 * 60;

using benchsupport::Spread;
using benchsupport::SpreadOf;

double Ours(const fs::path& folder, const std::vector<std::vector<uint8_t>>& tracks)
{
    const auto start = Clock::now();
    DsdWaveformWriter writer(kTracks, 0);
    writer.SetSampleRate(kRate);
    std::vector<std::wstring> paths;
    for (int t = 0; t < kTracks; ++t)
        paths.push_back((folder / ("take_" + std::to_string(t) + ".wvform")).wstring());
    if (!writer.OpenWaveformFiles(paths) || !writer.StartRecording()) {
        std::fprintf(stderr, "cannot create the caches in %s\n", folder.c_str());
        std::exit(1);
    }
    const unsigned char* blocks[kTracks];
    float levels[kTracks];
    const size_t bytesPerPoll = size_t{kRate} / 8 / 5;  // 200 ms
    size_t nextPoll = bytesPerPoll;
    for (size_t done = 0; done < kBytesPerTrack; done += kBlock) {
        const size_t n = std::min(kBlock, kBytesPerTrack - done);
        for (int t = 0; t < kTracks; ++t)
            blocks[t] = tracks[t].data() + done;
        writer.SetAudioData(blocks, unsigned(8 * n));
        if (!writer.WriteWaveformToFile()) {
            std::fprintf(stderr, "cache write failed\n");
            std::exit(1);
        }
        if (done + n >= nextPoll) {
            writer.GetPeakLeveldB(levels);
            nextPoll += bytesPerPoll;
        }
    }
    if (!writer.StopRecording() || !writer.CloseWaveformFiles()) {
        std::fprintf(stderr, "cache write failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string FfmpegCommand(const fs::path& folder, const std::string& stem)
{
    std::string command = "ffmpeg -nostdin -v error";
    for (int t = 0; t < kTracks; ++t)
        command += " -i '" + (folder / (stem + std::to_string(t) + ".dff")).string() + "'";
    for (int t = 0; t < kTracks; ++t)
        command += " -map " + std::to_string(t) + ":a";
    return command + " -f null -";
}

double Timed(const std::string& command)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void WriteDsdiff(const fs::path& path, const std::vector<uint8_t>& bytes, size_t count)
{
    CDsdiffFileWrite writer(kBlock);
    if (writer.OpenFile(path.wstring(), kRate, 1, 1, 0) != 0) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    const uint8_t* channel[1] = {bytes.data()};
    const bool ok = writer.WriteAudioData(channel, uint32_t(8 * count)) == 8 * count;
    writer.CloseFile();
    if (!ok || writer.HasWriteError()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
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
                            ("th-waveform-" + std::to_string(getpid()));
    fs::create_directories(folder);

    // A 1 kHz tone of a different level per track under a little noise, as 1-bit DSD from a
    // first-order modulator: the meters and the decoder both see a real signal.
    std::vector<std::vector<uint8_t>> tracks(kTracks, std::vector<uint8_t>(kBytesPerTrack));
    std::mt19937 random(2026);
    std::uniform_real_distribution<double> dither(-0.01, 0.01);
    for (int t = 0; t < kTracks; ++t) {
        const double amplitude = 0.5 / (1 + t);
        double integrator = 0;
        for (size_t i = 0; i < kBytesPerTrack; ++i) {
            uint8_t byte = 0;
            for (int b = 0; b < 8; ++b) {
                const double x = amplitude * std::sin(2 * 3.14159265358979 * 1000.0 * double(8 * i + b) / kRate) + dither(random);
                const int bit = integrator >= 0 ? 1 : 0;
                integrator += x - (bit ? 1.0 : -1.0);
                byte = uint8_t(byte << 1 | bit);
            }
            tracks[t][i] = byte;
        }
        WriteDsdiff(folder / ("track_" + std::to_string(t) + ".dff"), tracks[t], kBytesPerTrack);
        WriteDsdiff(folder / ("tiny_" + std::to_string(t) + ".dff"), tracks[t], size_t{kRate} / 8 / 10);
    }
    const std::string full = FfmpegCommand(folder, "track_"), tiny = FfmpegCommand(folder, "tiny_");
    Timed(full);  // the files into the page cache

    std::vector<double> ours, ffmpeg, startup, ratios;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0: ours.push_back(Ours(folder, tracks)); break;
            case 1: ffmpeg.push_back(Timed(full)); break;
            default: startup.push_back(Timed(tiny)); break;
            }
        }
        ratios.push_back(ours.back() / std::max(1e-6, ffmpeg.back() - startup.back()));
    }
    fs::remove_all(folder);

    const Spread o = SpreadOf(ours), f = SpreadOf(ffmpeg), s = SpreadOf(startup), q = SpreadOf(ratios);
    std::printf("Meters and waveform caches of 60 s of 8-track DSD128 held in memory, %d runs\n", runs);
    std::printf("  waveform writer           median %.3f s  [%.3f - %.3f]\n", o.median, o.min, o.max);
    std::printf("  ffmpeg -f null            median %.3f s  [%.3f - %.3f]\n", f.median, f.min, f.max);
    std::printf("  ffmpeg start-up (0.1 s)   median %.3f s  [%.3f - %.3f]\n", s.median, s.min, s.max);
    std::printf("  ours / ffmpeg (start-up off)  %.3f  (ratios of the rounds %.3f - %.3f)\n",
                o.median / (f.median - s.median), q.min, q.max);
    return 0;
}
