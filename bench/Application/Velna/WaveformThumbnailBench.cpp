// The track view's waveform thumbnail:
//  1. the background fill of a 10-minute mono DSD64 track file (the thumbnail's level reader on
//     the cache's background thread, from setSource until every point is known) beside a plain
//     sequential read of the same file (`cat file > /dev/null`, its start-up measured on a tiny
//     file and taken off), both with the file evicted from the page cache before each run
//     (posix_fadvise on that file only), as a project opened later finds it, and both with the
//     file in the page cache;
//  2. one 200 ms reload of 8 growing tracks while recording (8 in-memory caches each grown by
//     40 points, loaded incrementally and drawn into 800-pixel panes showing the last 20 s),
//     after 1 and after 60 minutes of take: the two should cost the same.
// Median, min and max of 5 runs (--runs=N); every ratio printed ours / reference.
#include <fcntl.h>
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
    Velna::VelnaThumbnail thumb(14112, formats, cache);
    if (!thumb.setSource(new juce::FileInputSource(juce::File(track.string())))) {
        std::fprintf(stderr, "the thumbnail did not open %s\n", track.c_str());
        std::exit(1);
    }
    while (!thumb.isFullyLoaded())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = Since(t0);
    if (thumb.getNumPoints(0) < 600 * 200) {
        std::fprintf(stderr, "the fill ended early\n");
        std::exit(1);
    }
    return seconds;
}

double Cat(const fs::path& file)
{
    const auto t0 = Clock::now();
    if (!benchsupport::Shell("cat '" + file.string() + "' > /dev/null"))
        std::exit(1);
    return Since(t0);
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
        const auto t0 = Clock::now();
        for (int t = 0; t < 8; ++t) {
            juce::MemoryFileInputStream in(files[size_t(t)].get());
            if (!thumbs[size_t(t)]->loadFrom(in))
                std::exit(1);
            juce::Graphics g(image);
            // The pane shows 20 s; its left edge stays where the first tick put it.
            thumbs[size_t(t)]->drawChannels(g, image.getBounds(), viewStart < 0 ? (viewStart = end - 18.0) : viewStart,
                                             viewStart + 20.0, 1.0f);
        }
        return Since(t0);
    }
    double viewStart = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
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

    std::vector<double> coldOurs, coldCat, warmOurs, warmCat, startup, coldRatios, warmRatios;
    for (int r = 0; r < runs; ++r) {
        startup.push_back(Cat(tiny));
        for (int k = 0; k < 2; ++k) {
            Evict(track);
            if ((r + k) % 2 == 0)
                coldOurs.push_back(Fill(track, formats, cache));
            else
                coldCat.push_back(Cat(track));
        }
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0)
                warmOurs.push_back(Fill(track, formats, cache));
            else
                warmCat.push_back(Cat(track));
        }
        coldRatios.push_back(coldOurs.back() / std::max(1e-6, coldCat.back() - startup.back()));
        warmRatios.push_back(warmOurs.back() / std::max(1e-6, warmCat.back() - startup.back()));
    }
    fs::remove_all(folder);
    const Spread co = SpreadOf(coldOurs), cc = SpreadOf(coldCat), wo = SpreadOf(warmOurs), wc = SpreadOf(warmCat),
                 su = SpreadOf(startup), cq = SpreadOf(coldRatios), wq = SpreadOf(warmRatios);
    std::printf("Background fill of a 10-minute mono DSD64 track (212 MB), %d runs\n", runs);
    std::printf("  from disk:  thumbnail fill   median %.3f s  [%.3f - %.3f]\n", co.median, co.min, co.max);
    std::printf("              cat > /dev/null  median %.3f s  [%.3f - %.3f]\n", cc.median, cc.min, cc.max);
    std::printf("              ours / cat (start-up off)  %.3f  (rounds %.3f - %.3f)\n",
                co.median / (cc.median - su.median), cq.min, cq.max);
    std::printf("  in memory:  thumbnail fill   median %.3f s  [%.3f - %.3f]\n", wo.median, wo.min, wo.max);
    std::printf("              cat > /dev/null  median %.3f s  [%.3f - %.3f]\n", wc.median, wc.min, wc.max);
    std::printf("              ours / cat (start-up off)  %.3f  (rounds %.3f - %.3f)\n",
                wo.median / (wc.median - su.median), wq.min, wq.max);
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
