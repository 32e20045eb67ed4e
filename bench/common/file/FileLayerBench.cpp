// The file layer as a user runs it, each job beside an outside program doing the same job on
// the same file in the same run:
//   - DSF, DSDIFF and WSD reading (60 s of stereo DSD64 read 10 times per run, and 10 minutes
//     of stereo DSD256 as DSF) beside `ffmpeg -c copy -f null` (demultiplexing only, no DSD-to-PCM filter) and
//     beside `cat` to /dev/null (the page cache's own limit);
//   - WAV, AIFF and FLAC reading (60 s of 24-bit/96 kHz stereo) beside ffmpeg decoding to
//     32-bit PCM (`-c:a pcm_s32le -f null`, the integers our readers deliver) and, for FLAC,
//     beside `flac -d`;
//   - DSF writing beside `cp` of a file of the same bytes, and WAV copying through the reader
//     and the writer beside `cp` of the WAV file; our writers flush the new file to the disk
//     before renaming it over the path, so `cp` followed by `sync` of the copy is shown too.
// Our side runs in this process through the reader factory; every outside program starts as a
// process, so its start-up (the same command on a tiny file of the same kind) is measured too
// and taken off. Every figure is the median of the runs with their minimum and maximum; every
// ratio is ours / reference (below 1 means we are faster). Files are read from the page cache:
// each file is read once before its first timing.
//
// Also printed: the peak resident size of a child process that reads the 10-minute DSD256 file
// beside one that reads a 1-second one (reading must stream, not grow with the file).
//
// Options: --runs=N (at least 5; default 11), --benchmark_filter=TEXT (cases whose name holds
// TEXT), --no-long (leave out the 10-minute file); other --benchmark_* options are ignored.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/file/DsdBenchFiles.h"
#include "file/AudioFileReadBase.h"
#include "file/DsfFileWrite.h"
#include "file/HighcrestFileUtil.h"
#include "file/WavFileWrite.h"
#include "file/WsdFileWrite.h"
#include "util/TextUtil.h"

namespace {

int g_runs = 11;
std::string g_filter;
bool g_long = true;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct Stats {
    double median = 0, min = 0, max = 0;
    bool ok = false;
};

Stats Summarise(std::vector<double> t) {
    Stats s;
    if (t.empty()) return s;
    std::sort(t.begin(), t.end());
    s.min = t.front();
    s.max = t.back();
    s.median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    s.ok = true;
    return s;
}

// Wall time of one call of job; negative when it failed. Whatever an earlier job left for the
// disk is flushed first, untimed, so that no job pays for another's writing.
double TimeOnce(const std::function<bool()>& job) {
    ::sync();
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = job();
    const auto t1 = std::chrono::steady_clock::now();
    return ok ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

bool RunCommand(const std::string& command) { return Shell(command + " >/dev/null 2>&1"); }

std::string Figure(const Stats& s) {
    char text[96];
    if (!s.ok) return "failed";
    std::snprintf(text, sizeof text, "%8.1f ms [%.1f-%.1f]", s.median * 1e3, s.min * 1e3, s.max * 1e3);
    return text;
}

// The material, made once before any timing.
struct Files {
    std::string dir, wav, aiff, flac, dsf, dff, wsd, dsfLong, dsfSecond;
    std::string tinyWav, tinyAiff, tinyFlac, tinyDsf, tinyDff, tinyWsd, tinyCopy;
    bool ok = false;
};

constexpr uint32_t kPcmRate = 96000;
constexpr uint32_t kSeconds = 60;
constexpr uint16_t kChannels = 2;
constexpr uint64_t kPcmFrames = uint64_t{kPcmRate} * kSeconds;
constexpr uint32_t kDsd64 = 2822400;
constexpr uint32_t kDsd256 = 4 * kDsd64;
constexpr uint64_t kDsd64Bytes = uint64_t{kDsd64} * kSeconds / 8;    // per channel
constexpr uint64_t kDsd256LongBytes = uint64_t{kDsd256} * 600 / 8;  // 10 minutes, per channel
constexpr uint32_t kPcmBlock = 4096;                                 // frames per read or write
constexpr uint32_t kDsdBlock = 65536;                                // bytes per channel and read
constexpr int kShortPasses = 10;  // reads of a 60-second DSD file per timed run

void WriteWsd(const std::string& path, uint32_t rate, uint64_t bytesPerChannel) {
    CWsdFileWrite writer;
    if (writer.OpenFile(CTextUtil::ConvertToWString(path), rate, 1, kChannels, 0) != 0) return;
    std::vector<uint8_t> left(kDsdBlock), right(kDsdBlock);
    uint32_t x = 0x12345678u;
    for (auto* v : {&left, &right})
        for (auto& b : *v) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    const uint8_t* channels[kChannels] = {left.data(), right.data()};
    for (uint64_t done = 0; done < bytesPerChannel;) {
        const uint64_t n = std::min<uint64_t>(kDsdBlock, bytesPerChannel - done);
        writer.WriteAudioData(channels, static_cast<uint32_t>(8 * n));
        done += n;
    }
    writer.CloseFile();
}

bool MakePcm(const std::string& path, const std::string& codec, double seconds) {
    // Pink noise at -6 dBFS, so that FLAC has real work to do.
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", seconds);
    return Shell("ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.5:sample_rate=96000:duration=" +
                 std::string(duration) + " -ac 2 -c:a " + codec + " " + Quoted(path));
}

const Files& files() {
    static const Files f = [] {
        Files f;
        char pattern[] = "/tmp/tonehaven-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return f;
        f.dir = pattern;
        auto at = [&](const char* name) { return f.dir + "/" + name; };
        f.wav = at("sixty.wav");
        f.aiff = at("sixty.aiff");
        f.flac = at("sixty.flac");
        f.dsf = at("sixty.dsf");
        f.dff = at("sixty.dff");
        f.wsd = at("sixty.wsd");
        f.dsfLong = at("ten-minutes-dsd256.dsf");
        f.dsfSecond = at("one-second-dsd256.dsf");
        f.tinyWav = at("tiny.wav");
        f.tinyAiff = at("tiny.aiff");
        f.tinyFlac = at("tiny.flac");
        f.tinyDsf = at("tiny.dsf");
        f.tinyDff = at("tiny.dff");
        f.tinyWsd = at("tiny.wsd");
        f.tinyCopy = at("tiny-copy");
        f.ok = MakePcm(f.wav, "pcm_s24le", kSeconds) && MakePcm(f.aiff, "pcm_s24be", kSeconds) &&
               MakePcm(f.flac, "flac", kSeconds) && MakePcm(f.tinyWav, "pcm_s24le", 0.01) &&
               MakePcm(f.tinyAiff, "pcm_s24be", 0.01) && MakePcm(f.tinyFlac, "flac", 0.01);
        benchfiles::writeDsf(f.dsf, kDsd64, kChannels, kDsd64Bytes);
        benchfiles::writeDsdiffStereo(f.dff, kDsd64, kDsd64Bytes);
        WriteWsd(f.wsd, kDsd64, kDsd64Bytes);
        benchfiles::writeDsf(f.tinyDsf, kDsd64, kChannels, 4096);
        benchfiles::writeDsdiffStereo(f.tinyDff, kDsd64, 4096);
        WriteWsd(f.tinyWsd, kDsd64, 4096);
        benchfiles::writeDsf(f.dsfSecond, kDsd256, kChannels, kDsd256 / 8);
        if (g_long) benchfiles::writeDsf(f.dsfLong, kDsd256, kChannels, kDsd256LongBytes);
        return f;
    }();
    return f;
}

struct FilesCleanup {
    ~FilesCleanup() {
        std::error_code ec;
        if (!files().dir.empty()) std::filesystem::remove_all(files().dir, ec);
    }
};

std::unique_ptr<CAudioFileReadBase> Open(const std::string& path) {
    return std::unique_ptr<CAudioFileReadBase>(
        HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(path), true));
}

// Reads the whole file through the factory's reader in requests of `request` samples (frames
// of PCM, bits of DSD per channel); true when exactly `expected` samples arrived.
template <class Sample>
bool ReadAll(const std::string& path, uint32_t request, uint64_t expected) {
    constexpr uint32_t kSamplesPerElement = std::is_same_v<Sample, uint8_t> ? 8 : 1;  // DSD: 8 per byte
    static std::vector<Sample> left(request / kSamplesPerElement), right(request / kSamplesPerElement);
    Sample* channels[kChannels] = {left.data(), right.data()};
    auto reader = Open(path);
    if (!reader) return false;
    uint64_t got = 0;
    while (const uint32_t n = reader->ReadAudioData(channels, request, 0)) got += n;
    return got == expected;
}

bool ReadPcm(const std::string& path, uint64_t frames) { return ReadAll<int32_t>(path, kPcmBlock, frames); }
bool ReadDsd(const std::string& path, uint64_t bytesPerChannel) {
    return ReadAll<uint8_t>(path, 8 * kDsdBlock, 8 * bytesPerChannel);
}

bool CopyWav(const std::string& from, const std::string& to) {
    std::vector<int32_t> left(kPcmBlock), right(kPcmBlock);
    int32_t* channels[kChannels] = {left.data(), right.data()};
    const int32_t* const* written = channels;
    auto reader = Open(from);
    CWavFileWrite writer;
    if (!reader || writer.OpenFile(CTextUtil::ConvertToWString(to), kPcmRate, 24, kChannels, 0) != 0) return false;
    uint64_t frames = 0;
    while (const uint32_t n = reader->ReadAudioData(channels, kPcmBlock, 0)) {
        if (writer.WriteAudioData(written, n) != n) return false;
        frames += n;
    }
    writer.CloseFile();
    return frames == kPcmFrames && !writer.HasWriteError();
}

bool WriteDsf(const std::string& to, uint64_t bytesPerChannel) {
    static std::vector<uint8_t> left(kDsdBlock, 0x69), right(kDsdBlock, 0x96);
    const uint8_t* channels[kChannels] = {left.data(), right.data()};
    CDsfFileWrite writer;
    if (writer.OpenFile(CTextUtil::ConvertToWString(to), kDsd64, 1, kChannels, 0) != 0) return false;
    for (uint64_t done = 0; done < bytesPerChannel;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kDsdBlock, bytesPerChannel - done));
        if (writer.WriteAudioData(channels, 8 * n) != 8 * n) return false;
        done += n;
    }
    writer.CloseFile();
    return !writer.HasWriteError();
}

bool Selected(const std::string& name) { return g_filter.empty() || name.find(g_filter) != std::string::npos; }

// An outside program doing the job: the command on the real file, and the same command on a
// tiny file of the same kind, whose time is the program's start-up.
struct Reference {
    std::string label, command, tiny;
};

// Times ours and every reference g_runs times, interleaved run by run so that a change of the
// machine's load touches all of them alike, and prints ours, then each reference with its
// start-up, its net time and the ratio ours / net (medians).
void Compare(const std::string& name, const std::function<bool()>& ours, const std::vector<Reference>& references) {
    std::vector<double> oursTimes;
    std::vector<std::vector<double>> full(references.size()), startup(references.size());
    bool ok = ours();  // warm: files in the page cache, programs in memory
    for (const auto& r : references) ok = ok && RunCommand(r.command) && RunCommand(r.tiny);
    for (int i = 0; ok && i < g_runs; ++i) {
        const double t = TimeOnce(ours);
        ok = t >= 0;
        oursTimes.push_back(t);
        for (size_t k = 0; ok && k < references.size(); ++k) {
            const double f = TimeOnce([&] { return RunCommand(references[k].command); });
            const double u = TimeOnce([&] { return RunCommand(references[k].tiny); });
            ok = f >= 0 && u >= 0;
            full[k].push_back(f);
            startup[k].push_back(u);
        }
    }
    if (!ok) {
        std::printf("%-26s | not measured (a run failed)\n", name.c_str());
        return;
    }
    const Stats o = Summarise(oursTimes);
    std::printf("%-26s | ours %s\n", name.c_str(), Figure(o).c_str());
    for (size_t k = 0; k < references.size(); ++k) {
        const Stats f = Summarise(full[k]), u = Summarise(startup[k]);
        const double net = f.median - u.median;
        char ratio[48];
        if (net > 0)
            std::snprintf(ratio, sizeof ratio, "ratio %.2f", o.median / net);
        else
            std::snprintf(ratio, sizeof ratio, "no ratio (start-up spread exceeds the work)");
        std::printf("%-26s | %-16s %s, start-up %s, net %7.1f ms | %s\n", name.c_str(), references[k].label.c_str(),
                    Figure(f).c_str(), Figure(u).c_str(), net * 1e3, ratio);
    }
}

// passes: the file is read that many times in one run (ffmpeg with -stream_loop, cat with the
// file named that many times), so that the work of a short file stands well above the outside
// programs' start-up and its spread.
void DsdRead(const std::string& name, const std::string& path, const std::string& tiny, uint64_t bytesPerChannel,
             int passes) {
    if (!Selected(name)) return;
    const std::string demux = "ffmpeg -v error -nostdin -stream_loop " + std::to_string(passes - 1) + " -i ";
    std::string cat = "cat", catTiny = "cat";
    for (int i = 0; i < passes; ++i) {
        cat.append(" ").append(Quoted(path));
        catTiny.append(" ").append(Quoted(tiny));
    }
    Compare(name + (passes > 1 ? " x" + std::to_string(passes) : ""),
            [&] {
                bool ok = true;
                for (int i = 0; ok && i < passes; ++i) ok = ReadDsd(path, bytesPerChannel);
                return ok;
            },
            {{"ffmpeg -c copy", demux + Quoted(path) + " -c copy -f null -", demux + Quoted(tiny) + " -c copy -f null -"},
             {"cat", cat, catTiny}});
}

void PcmRead(const std::string& name, const std::string& path, const std::string& tiny, bool flac) {
    if (!Selected(name)) return;
    const std::string decode = "ffmpeg -v error -nostdin -i ";
    std::vector<Reference> references = {{"ffmpeg pcm_s32le", decode + Quoted(path) + " -c:a pcm_s32le -f null -",
                                          decode + Quoted(tiny) + " -c:a pcm_s32le -f null -"}};
    if (flac) references.push_back({"flac -d", "flac -s -d -c " + Quoted(path), "flac -s -d -c " + Quoted(tiny)});
    Compare(name, [&] { return ReadPcm(path, kPcmFrames); }, references);
}

// Peak resident size (KiB) of a child process that reads the file to its end.
long PeakResidentKiB(const std::string& path, uint64_t bytesPerChannel) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(ReadDsd(path, bytesPerChannel) ? 0 : 1);
    if (pid < 0) return -1;
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void ParseArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) g_runs = std::max(5, std::atoi(a.c_str() + 7));
        else if (a.rfind("--benchmark_filter=", 0) == 0) g_filter = a.substr(19);
        else if (a == "--no-long") g_long = false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ParseArguments(argc, argv);
    const Files& f = files();
    FilesCleanup cleanup;
    if (!f.ok) {
        std::fprintf(stderr, "cannot make the material (are ffmpeg and flac installed?)\n");
        return 1;
    }
    std::printf("File layer beside outside programs: median of %d runs [min-max]; ratio = ours / reference "
                "net of start-up (below 1 = faster)\n\n",
                g_runs);

    DsdRead("DSF DSD64 60 s read", f.dsf, f.tinyDsf, kDsd64Bytes, kShortPasses);
    DsdRead("DSDIFF DSD64 60 s read", f.dff, f.tinyDff, kDsd64Bytes, kShortPasses);
    DsdRead("WSD DSD64 60 s read", f.wsd, f.tinyWsd, kDsd64Bytes, kShortPasses);
    if (g_long) DsdRead("DSF DSD256 10 min read", f.dsfLong, f.tinyDsf, kDsd256LongBytes, 1);

    PcmRead("WAV 24/96 60 s read", f.wav, f.tinyWav, false);
    PcmRead("AIFF 24/96 60 s read", f.aiff, f.tinyAiff, false);
    PcmRead("FLAC 24/96 60 s read", f.flac, f.tinyFlac, true);

    const std::string cp = "cp --reflink=never ";
    const std::string copy = f.dir + "/copy";
    const std::string copied = f.dir + "/copied";
    // Our writers make the new file durable (flushed to the disk) before it takes the path's
    // name; plain cp does not, so cp followed by sync of the copy is printed beside it.
    auto copyReferences = [&](const std::string& from, const std::string& tiny) {
        const std::string full = cp + Quoted(from) + " " + Quoted(copied);
        const std::string small = cp + Quoted(tiny) + " " + Quoted(f.tinyCopy);
        return std::vector<Reference>{{"cp", full, small},
                                      {"cp + sync", full + " && sync " + Quoted(copied), small + " && sync " + Quoted(f.tinyCopy)}};
    };
    if (Selected("WAV 24/96 60 s copy"))
        Compare("WAV 24/96 60 s copy", [&] { return CopyWav(f.wav, copy); }, copyReferences(f.wav, f.tinyWav));
    if (Selected("DSF DSD64 60 s write"))
        Compare("DSF DSD64 60 s write", [&] { return WriteDsf(copy, kDsd64Bytes); }, copyReferences(f.dsf, f.tinyDsf));

    if (g_long && Selected("memory")) {
        const long small = PeakResidentKiB(f.dsfSecond, kDsd256 / 8);
        const long large = PeakResidentKiB(f.dsfLong, kDsd256LongBytes);
        std::printf("\nmemory: peak resident size reading DSD256 DSF: 1 s %ld KiB, 10 min %ld KiB, difference %ld KiB\n",
                    small, large, large - small);
    }
    return 0;
}
