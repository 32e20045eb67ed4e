// The song panel's waveform images of a 2-hour stereo song at 44100 Hz (two peak files of
// 1,443,272 points, 220 samples a point): building both images from the peak files and
// publishing them in the server's image table, beside reading the same two files with read()
// and copying their bytes with memcpy into the same table, in the same run. Each run repeats the
// job 10 times; prints the median of 5 runs with min and max, and ours / reference (below 1 =
// faster; target <= 2). The published pairs of both are compared once.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Playlist.h"
#include "module/SongInformationParameter.h"
#include "webserver/WebExFileProc.h"

namespace {

using Image = SongInformationParameter::WaveformImage;
constexpr int kRuns = 5;
constexpr int kRepeats = 10;
constexpr int64_t kPoints = int64_t(2) * 3600 * 44100 / 220;

void Put(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> PeakFile(uint32_t seed)
{
    std::vector<uint8_t> out = {'j', 'a', 't', 'm'};
    Put(out, 220, 4);
    Put(out, uint64_t(kPoints) * 220, 8);
    Put(out, uint64_t(kPoints) * 220, 8);
    Put(out, uint64_t(kPoints), 4);
    Put(out, 1, 4);
    Put(out, 44100, 4);
    out.resize(52, 0);
    std::mt19937 random(seed);
    for (int64_t i = 0; i < kPoints; ++i) {
        const int v = int(random() % 128);
        out.push_back(uint8_t(int8_t(-v)));
        out.push_back(uint8_t(v));
    }
    return out;
}

// The reference: each file read whole with read() into a buffer, then its bytes copied with
// memcpy into the image buffer, and published.
void Reference(const std::string (&files)[2])
{
    for (int c = 0; c < 2; ++c) {
        const int fd = ::open(files[c].c_str(), O_RDONLY);
        if (fd < 0)
            return;
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ::lseek(fd, 0, SEEK_SET);
        std::vector<uint8_t> data(static_cast<size_t>(size));
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ::close(fd);
        std::vector<uint8_t> image(data.size());
        std::memcpy(image.data(), data.data(), data.size());
        WebExFileProc::getInstance()->setImage("/Reference" + std::to_string(c + 1), image.data(), int(image.size()));
    }
}

void Ours(const CPlaylistSong& song, const Image::PeakFileLookup& lookup)
{
    Image image(song, lookup);
    for (int c = 0; c < 2; ++c)
        WebExFileProc::getInstance()->setImage("/WaveformCh" + std::to_string(c + 1) + ".data",
                                               static_cast<const uint8_t*>(image.images[c].getData()),
                                               int(image.images[c].getSize()));
}

template <class F>
double TimeMs(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void Print(const char* name, const std::vector<double>& v)
{
    std::printf("  %-10s %8.2f ms (%.2f-%.2f)\n", name, Median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main()
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("th-waveform-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string files[2] = {(dir / "1.ch1.waveform").string(), (dir / "1.ch2.waveform").string()};
    for (int c = 0; c < 2; ++c) {
        const std::vector<uint8_t> bytes = PeakFile(uint32_t(c + 1));
        FILE* f = std::fopen(files[c].c_str(), "wb");
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", files[c].c_str());
            return 1;
        }
        std::fclose(f);
    }
    CPlaylistSong song;
    song.CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(L"/song.wav", 0, -1, 0);
    const Image::PeakFileLookup lookup = [&files](const CPlaylistFile&, std::vector<juce::File>& out) {
        out = {juce::File(files[0]), juce::File(files[1])};
        return true;
    };

    // Both publish the same pairs.
    Ours(song, lookup);
    Reference(files);
    size_t differ = 0;
    for (int c = 0; c < 2; ++c) {
        std::vector<uint8_t> ours, reference;
        WebExFileProc::getInstance()->getImage("/WaveformCh" + std::to_string(c + 1) + ".data", ours);
        WebExFileProc::getInstance()->getImage("/Reference" + std::to_string(c + 1), reference);
        if (ours.size() != reference.size() || !std::equal(ours.begin() + 52, ours.end(), reference.begin() + 52))
            ++differ;
    }

    std::vector<double> ours, reference, ratios;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(TimeMs([&] {
            for (int r = 0; r < kRepeats; ++r)
                Ours(song, lookup);
        }));
        reference.push_back(TimeMs([&] {
            for (int r = 0; r < kRepeats; ++r)
                Reference(files);
        }));
        ratios.push_back(ours.back() / reference.back());
    }
    std::printf("Waveform images of a 2-hour stereo song (%lld points a channel) x %d, median of %d runs (min-max):\n",
                static_cast<long long>(kPoints), kRepeats, kRuns);
    Print("ours", ours);
    Print("reference", reference);
    std::printf("  ours / reference %.2f (%.2f-%.2f), target <= 2; channels differing: %zu\n", Median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                differ);
    std::filesystem::remove_all(dir);
    return differ == 0 ? 0 : 1;
}
