// The track view's waveform thumbnail:
//  1. the background fill of a 10-minute mono DSD64 track file (the thumbnail's level reader on
//     the cache's background thread, from setSource until every point is known) beside a plain
//     sequential read of the same file: read as cat reads it, in this process (the reference
//     of the ratio), and `cat file > /dev/null` itself, started without a shell, its start-up
//     measured on an empty track and taken off (on a busy machine that start-up is as long as
//     the read, so this second ratio is printed but is noisy); all three with the file evicted
//     from the page cache before each run (posix_fadvise on that file only), as a project
//     opened later finds it, and again with the file in the page cache;
//  2. one 200 ms reload of 8 growing tracks while recording (8 in-memory caches each grown by
//     40 points, loaded incrementally and drawn into 800-pixel panes showing the last 20 s),
//     after 1 and after 60 minutes of take: the two should cost the same.
// Median, min and max of 5 runs (--runs=N); every ratio printed ours / reference.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DsdWaveformWriter.h"
#include "file/DsdiffFileWrite.h"
#include "file/MemoryFile.h"
#include "file/MemoryFileInputStream.h"
#include "gui/controls/VelnaThumbnail.h"

#include "Application/Velna/GrowingCaches.h"
#include "PeerBench.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr uint32_t kRate = 2822400;
constexpr size_t kSecondBytes = kRate / 8;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// CPU seconds (user and system) of this process's threads so far: on a busy machine the wall
// time of a run swings with the other load, the work done much less.
double CpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}
double g_lastCpu = 0;  // CPU seconds of the last Fill or PlainRead

void Evict(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// A second of a 1 kHz tone at half scale through a first-order loop, repeated.
std::vector<uint8_t> ToneSecond()
{
    std::vector<uint8_t> out(kSecondBytes);
    double integrator = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) {
            const double x = 0.25 * std::sin(2 * 3.14159265358979 * 1000.0 * double(8 * i + b) / kRate);
            const int bit = integrator >= 0 ? 1 : 0;
            integrator += x - (bit ? 1.0 : -1.0);
            byte = uint8_t(byte << 1 | bit);
        }
        out[i] = byte;
    }
    return out;
}

void WriteTrack(const fs::path& path, const std::vector<uint8_t>& second, int seconds)
{
    CDsdiffFileWrite writer(4096);
    if (writer.OpenFile(path.wstring(), kRate, 1, 1, 0) != 0) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        std::exit(1);
    }
    const uint8_t* channel[1] = {second.data()};
    for (int s = 0; s < seconds; ++s)
        if (writer.WriteAudioData(channel, uint32_t(8 * second.size())) != 8 * second.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    writer.CloseFile();
}

double Fill(const fs::path& track, juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache)
{
    cache.clear();
    const auto t0 = Clock::now();
    const double cpu0 = CpuSeconds();
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    if (!thumb.setSource(new juce::FileInputSource(juce::File(track.string())))) {
        std::fprintf(stderr, "the thumbnail did not open %s\n", track.c_str());
        std::exit(1);
    }
    while (!thumb.isFullyLoaded())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = Since(t0);
    g_lastCpu = CpuSeconds() - cpu0;
    if (thumb.getNumPoints(0) < 600 * 200) {
        std::fprintf(stderr, "the fill ended early\n");
        std::exit(1);
    }
    return seconds;
}

// What cat does with the file, without starting a process: 128 KiB reads after a hint that
// the file is read sequentially, the bytes discarded.
double PlainRead(const fs::path& file)
{
    static std::vector<char> buffer(131072);
    const auto t0 = Clock::now();
    const double cpu0 = CpuSeconds();
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ssize_t got = 0;
    size_t total = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += size_t(got);
    ::close(fd);
    const double seconds = Since(t0);
    g_lastCpu = CpuSeconds() - cpu0;
    if (got < 0 || total != fs::file_size(file)) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        std::exit(1);
    }
    return seconds;
}

// `cat file > /dev/null`, started without a shell: through std::system the fork of this large
// process and the shell's start-up cost more than cat's whole read of the track on a busy
// machine, and the start-up taken off, measured in another run, left a reference of noise.
double Cat(const fs::path& file)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = file.string();
    char cat[] = "cat";
    char* args[] = {cat, path.data(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = -1;
    int status = 0;
    const bool ok = ::posix_spawnp(&pid, "cat", &actions, nullptr, args, environ) == 0 &&
                    ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = Since(t0);
    posix_spawn_file_actions_destroy(&actions);
    if (!ok) {
        std::fprintf(stderr, "cat %s failed\n", path.c_str());
        std::exit(1);
    }
    return seconds;
}

// 8 caches in memory as the recorder's writer leaves them, each with `points` points, and a
// thumbnail of each in record mode.
struct Take : benchsupport::GrowingCaches {
    std::vector<std::unique_ptr<Velna::VelnaThumbnail>> thumbs;

    Take(int64_t initialPoints, juce::AudioFormatManager& formats, juce::AudioThumbnailCache& cache)
    {
        for (int t = 0; t < 8; ++t) {
            thumbs.push_back(std::make_unique<Velna::VelnaThumbnail>(14112, formats, cache));
            thumbs.back()->setRecMode(true);
        }
        Grow(initialPoints);
        for (int t = 0; t < 8; ++t) {
            juce::MemoryFileInputStream in(files[size_t(t)].get());
            thumbs[size_t(t)]->loadFrom(in);
        }
    }
    // One 200 ms tick: 40 new points per track, loaded and drawn.
    double Reload(juce::Image& image)
    {
        Grow(40);
        const double end = double(points) * 14112 / kRate;
        // The pane shows 20 s; its left edge stays where the first tick put it.
        if (viewStart < 0)
            viewStart = end - 18.0;
        const auto t0 = Clock::now();
        for (int t = 0; t < 8; ++t) {
            juce::MemoryFileInputStream in(files[size_t(t)].get());
            if (!thumbs[size_t(t)]->loadFrom(in))
                std::exit(1);
            juce::Graphics g(image);
            thumbs[size_t(t)]->drawChannels(g, image.getBounds(), viewStart, viewStart + 20.0, 1.0f);
        }
        return Since(t0);
    }
    double viewStart = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    // --fill-only=warm|cold: only the fills and the plain reads, for a profiler.
    std::string fillOnly;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
        else if (arg.rfind("--fill-only=", 0) == 0)
            fillOnly = arg.substr(12);
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const char* base = std::getenv("TONEHAVEN_BENCH_DIR");
    const fs::path folder = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                            ("th-thumbnail-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto second = ToneSecond();
    const fs::path track = folder / "take_1.dff", tiny = folder / "tiny.dff";
    WriteTrack(track, second, 600);
    WriteTrack(tiny, second, 0);
    juce::AudioFormatManager formats;
    formats.registerFormat(new Velna::DsdiffFormatWaveform(), false);
    juce::AudioThumbnailCache cache(4);
    if (!fillOnly.empty()) {
        // Alternately the fill and the plain read, on the same page cache: a profiler sees both
        // reads of the same file (the fill's on the background thread, the plain read on this one).
        std::vector<double> fills, reads, fillCpu, readCpu;
        // Warm: the file in the page cache as a first read from disk leaves it (a file just
        // written is held in smaller folios, which every reader copies more slowly).
        if (fillOnly == "warm") {
            Evict(track);
            PlainRead(track);
        }
        for (int r = 0; r < runs; ++r) {
            if (fillOnly == "cold")
                Evict(track);
            fills.push_back(Fill(track, formats, cache));
            fillCpu.push_back(g_lastCpu);
            if (fillOnly == "cold")
                Evict(track);
            reads.push_back(PlainRead(track));
            readCpu.push_back(g_lastCpu);
        }
        fs::remove_all(folder);
        const Spread f = SpreadOf(fills), rd = SpreadOf(reads), fc = SpreadOf(fillCpu), rc = SpreadOf(readCpu);
        std::printf("%s: fill median %.4f s [%.4f - %.4f] CPU %.4f s; plain read median %.4f s [%.4f - %.4f] CPU %.4f s;"
                    " ours / plain read %.3f, CPU %.3f\n",
                    fillOnly.c_str(), f.median, f.min, f.max, fc.median, rd.median, rd.min, rd.max, rc.median,
                    f.median / rd.median, fc.median / std::max(1e-6, rc.median));
        return 0;
    }

    // Each round runs the three in a rotating order, the file evicted before each cold run.
    // `shared` is the same fill with its runs measured block by block through the shared
    // detector (the way before the reader searched the blocks itself).
    struct Case {
        std::vector<double> ours, read, cat, oursCpu, readCpu, shared, sharedCpu;
    } cold, warm;
    std::vector<double> startup, coldRatios, warmRatios, coldCatRatios, warmCatRatios;
    for (int r = 0; r < runs; ++r) {
        startup.push_back(Cat(tiny));
        for (bool evict : {true, false}) {
            Case& c = evict ? cold : warm;
            for (int k = 0; k < 4; ++k) {
                if (evict)
                    Evict(track);
                switch ((r + k) % 4) {
                case 3:
                    Velna::juce_DsdiffAudioFormatReader::setDirectSearch(false);
                    c.shared.push_back(Fill(track, formats, cache));
                    c.sharedCpu.push_back(g_lastCpu);
                    Velna::juce_DsdiffAudioFormatReader::setDirectSearch(true);
                    break;
                case 0:
                    c.ours.push_back(Fill(track, formats, cache));
                    c.oursCpu.push_back(g_lastCpu);
                    break;
                case 1:
                    c.read.push_back(PlainRead(track));
                    c.readCpu.push_back(g_lastCpu);
                    break;
                default: c.cat.push_back(Cat(track)); break;
                }
            }
        }
        coldRatios.push_back(cold.ours.back() / cold.read.back());
        warmRatios.push_back(warm.ours.back() / warm.read.back());
        coldCatRatios.push_back(cold.ours.back() / std::max(1e-6, cold.cat.back() - startup.back()));
        warmCatRatios.push_back(warm.ours.back() / std::max(1e-6, warm.cat.back() - startup.back()));
    }
    fs::remove_all(folder);
    const Spread su = SpreadOf(startup);
    std::printf("Background fill of a 10-minute mono DSD64 track (212 MB), %d runs, blocks searched %s\n", runs,
                Velna::juce_DsdiffAudioFormatReader::directSearchUsed() ? "by the reader (AVX-512BW)"
                                                                        : "through the shared detector");
    for (bool evict : {true, false}) {
        const Case& c = evict ? cold : warm;
        const Spread o = SpreadOf(c.ours), rd = SpreadOf(c.read), ct = SpreadOf(c.cat);
        const Spread q = SpreadOf(evict ? coldRatios : warmRatios), cq = SpreadOf(evict ? coldCatRatios : warmCatRatios);
        std::printf("  %s  thumbnail fill   median %.3f s  [%.3f - %.3f]\n", evict ? "from disk:" : "in memory:", o.median,
                    o.min, o.max);
        std::printf("              plain read       median %.3f s  [%.3f - %.3f]  (as cat reads, in this process)\n",
                    rd.median, rd.min, rd.max);
        std::printf("              cat > /dev/null  median %.3f s  [%.3f - %.3f]\n", ct.median, ct.min, ct.max);
        std::printf("              ours / plain read          %.3f  (rounds %.3f - %.3f)\n", o.median / rd.median, q.min,
                    q.max);
        std::printf("              ours / cat (start-up off)  %.3f  (rounds %.3f - %.3f)\n",
                    o.median / std::max(1e-6, ct.median - su.median), cq.min, cq.max);
        // The fill's CPU time counts its reading thread too; polling for the end costs little.
        const Spread oc = SpreadOf(c.oursCpu), rc = SpreadOf(c.readCpu);
        std::printf("              CPU time: fill %.3f s [%.3f - %.3f], plain read %.3f s [%.3f - %.3f], ratio %.3f\n",
                    oc.median, oc.min, oc.max, rc.median, rc.min, rc.max, oc.median / std::max(1e-6, rc.median));
        const Spread sh = SpreadOf(c.shared), sc = SpreadOf(c.sharedCpu);
        std::printf("              fill through the shared detector  median %.3f s  [%.3f - %.3f], CPU %.3f s "
                    "[%.3f - %.3f]; / plain read %.3f\n",
                    sh.median, sh.min, sh.max, sc.median, sc.min, sc.max, sh.median / rd.median);
    }
    std::printf("  cat start-up (empty track)   median %.4f s  [%.4f - %.4f]\n", su.median, su.min, su.max);

    // Reloads while recording, after 1 and 60 minutes of take.
    juce::Image image(juce::Image::ARGB, 800, 60, true);
    Take shortTake(12000, formats, cache), longTake(720000, formats, cache);
    shortTake.Reload(image);
    longTake.Reload(image);
    std::vector<double> s1, s60, tickRatios;
    for (int r = 0; r < std::max(runs, 20); ++r) {
        s1.push_back(shortTake.Reload(image));
        s60.push_back(longTake.Reload(image));
        tickRatios.push_back(s60.back() / s1.back());
    }
    const Spread a = SpreadOf(s1), b = SpreadOf(s60), t = SpreadOf(tickRatios);
    std::printf("One 200 ms reload of 8 growing tracks (load the new points, redraw), %zu runs\n", s1.size());
    std::printf("  after  1 minute   median %.1f us  [%.1f - %.1f]\n", a.median * 1e6, a.min * 1e6, a.max * 1e6);
    std::printf("  after 60 minutes  median %.1f us  [%.1f - %.1f]\n", b.median * 1e6, b.min * 1e6, b.max * 1e6);
    std::printf("  60 min / 1 min    %.3f  (rounds %.3f - %.3f)\n", b.median / a.median, t.min, t.max);
    return 0;
}
