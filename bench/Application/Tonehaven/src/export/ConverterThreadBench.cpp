// An album export as the converter thread runs it, beside outside programs converting the
// same files in parallel with `xargs -P <hardware threads>` in the same run:
// - 12 songs of 60 s, stereo WAV 96 kHz/24-bit -> WAV 44.1 kHz/16-bit (quality 0, no dither),
//   beside `sox -D in.wav -b 16 out.wav rate -v 44100` per file;
// - 12 DSF DSD64 songs of 60 s -> WAV 88.2 kHz/24-bit, beside
//   `ffmpeg -i in.dsf -ar 88200 -c:a pcm_s24le out.wav` per file.
// Each reference's start-up is measured on 12 files of 0.1 s the same way and taken off. Ours
// runs with every worker and with one. Every case runs 5 times; the report gives medians with
// min-max and ours / reference (below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PeerBench.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "common/file/DsdBenchFiles.h"
#include "export/THConverterThread.h"

namespace {

constexpr int kRuns = 5;
constexpr int kSongs = 12;
// The sox synth length, the DSF data size and the total time stored in each record all derive from
// this, so the files and the list agree.
constexpr int kSeconds = 60;

// For the shell command lines. A path must hold no single quote itself, as that would end the
// quoting early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The path goes into the XML as it is, without escaping, so it must hold no markup characters such
// as & or <.
std::string FilePaths(const std::string& path)
{
    return "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + path +
           "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample type=\"integer\">-1</StopSample>"
           "</File></Track></Section></FileInfo>";
}

// hardware_concurrency may return 0 when the count is unknown. The floor of 1 matters for Peer,
// since xargs -P 0 would mean as many processes as possible.
int Threads() { return std::max(1, int(std::thread::hardware_concurrency())); }

// Builds the songs and the list they are registered in, all in the constructor. Members are
// destroyed in reverse order, so the list goes before the folder that holds its database.
struct Material {
    benchsupport::TempFolder folder;
    std::unique_ptr<TonehavenPlaylist> list;
    // The IDs that Add returns, one per song in the order of the file names; Ours hands one of the
    // two vectors to the converter thread.
    std::vector<uint64_t> wavIDs, dsfIDs;
    bool ok = false;

    // Writes one record and returns the ID the list gave its row, not the SongID set here. SongID
    // counts the songs pushed so far plus one, so the caller must push each result before the next
    // call: song00 gets 1 as WAV and 2 as DSF, song01 gets 3 and 4.
    uint64_t Add(const std::string& path, const std::string& title, const char* format, int rate, int bits)
    {
        TonehavenPlaylistRecord r;
        r.FilePaths = FilePaths(path);
        r.Title = title;
        r.FileFormat = format;
        r.SampleRate = rate;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(bits);
        r.SongID = wavIDs.size() + dsfIDs.size() + 1;
        r.SetTotalTime(kSeconds);
        list->WriteRecords(std::vector<TonehavenPlaylistRecord>{r});
        return uint64_t(list->GetLastInsertID());
    }

    Material()
    {
        // Leaves ok false and list null.
        if (!folder.ok())
            return;
        // The folders must exist first: neither sox nor cp creates a missing parent.
        for (const char* sub : {"wav", "wavTiny", "dsf", "dsfTiny", "out"})
            std::filesystem::create_directories(folder.file(sub));
        list = std::make_unique<TonehavenPlaylist>("Library");
        list->OpenTable(folder.file("library.db"), true);
        const std::string first = folder.file("wav/song00.wav"), tiny = folder.file("wavTiny/song00.wav");
        // sox -R keeps the generated noise the same from run to run. Only song00 is synthesised,
        // in a long and a 0.1 s version; the loop below copies both.
        ok = benchsupport::Shell("sox -R -n -r 96000 -b 24 -c 2 " + Quoted(first) + " synth " +
                                 std::to_string(kSeconds) + " pinknoise vol 0.5") &&
             benchsupport::Shell("sox -R -n -r 96000 -b 24 -c 2 " + Quoted(tiny) + " synth 0.1 pinknoise vol 0.5");
        for (int i = 0; ok && i < kSongs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song%02d", i);
            const std::string wav = folder.file(std::string("wav/") + name + ".wav");
            // song00 already exists, and cp of a file onto itself would fail and clear ok.
            if (i > 0)
                ok = benchsupport::Shell("cp " + Quoted(first) + " " + Quoted(wav)) &&
                     benchsupport::Shell("cp " + Quoted(tiny) + " " + Quoted(folder.file(std::string("wavTiny/") + name + ".wav")));
            const std::string dsf = folder.file(std::string("dsf/") + name + ".dsf");
            // One bit per sample gives 2822400 / 8 = 352,800 bytes per second and channel, thus
            // 21,168,000 for 60 s. The tiny file's 2822400 / 80 = 35,280 is a tenth of a second.
            benchfiles::writeDsf(dsf, 2822400, 2, uint64_t(kSeconds) * 2822400 / 8);
            benchfiles::writeDsf(folder.file(std::string("dsfTiny/") + name + ".dsf"), 2822400, 2, 2822400 / 80);
            wavIDs.push_back(Add(wav, name, "WAV", 96000, 24));
            dsfIDs.push_back(Add(dsf, name, "DSF", 2822400, 1));
        }
    }
};

// Built once, on the first call, and shared by every case. Ours and Peer both call it before their
// clock starts, so making the songs is never measured.
const Material& material()
{
    static const Material m;
    return m;
}

// Gives each run an empty output folder. Errors land in ec and are ignored instead of thrown; both
// callers run this before taking the start time.
void ClearOut()
{
    std::error_code ec;
    std::filesystem::remove_all(material().folder.file("out"), ec);
    std::filesystem::create_directories(material().folder.file("out"), ec);
}

// Times whole exports through the converter thread. The all-workers cases pass 0 for workers, the
// single-worker cases 1.
void Ours(benchmark::State& state, bool dsd, int workers)
{
    const Material& m = material();
    for (auto _ : state) {
        ClearOut();
        CTHConverterThread::ParameterSet p;
        p.songIDs = dsd ? m.dsfIDs : m.wavIDs;
        p.songList = m.list.get();
        p.outputSampleRate = dsd ? 88200 : 44100;
        p.outputFolder = juce::File(m.folder.file("out"));
        p.formatUniqueID = "WAV";
        p.fileType = 1;
        p.bitDepth = dsd ? 24 : 16;
        p.maxWorkers = workers;
        // The clock covers constructing the thread, starting it and waiting for its exit, but not
        // filling in the parameters.
        const auto t0 = std::chrono::steady_clock::now();
        CTHConverterThread thread(p);
        thread.startThread();
        // Each wait lasts at most 5 ms before hasFinished is asked again.
        while (!thread.hasFinished())
            thread.waitForThreadToExit(5);
        // Waits without a limit, so the thread has really exited before the clock stops and its
        // failed songs are read.
        thread.waitForThreadToExit(-1);
        const auto t1 = std::chrono::steady_clock::now();
        if (!thread.getFailedSongs().empty()) {
            state.SkipWithError("a song failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Every file of the folder converted by the command (in "$0", out "$1") with xargs -P.
void Peer(benchmark::State& state, const std::string& inFolder, const std::string& ext, const std::string& command)
{
    // The command runs after cd into the input folder, so this path must be absolute. It must also
    // be free of spaces, because xargs splits its input there.
    const std::string out = material().folder.file("out");
    // sed turns each name into an input and output pair: song00.dsf becomes "song00.dsf
    // <out>/song00.wav". xargs -n 2 passes one pair to each sh, as $0 and $1. The command sits
    // inside single quotes, so it may use double quotes only.
    const std::string line = "cd " + Quoted(inFolder) + " && ls *" + ext + " | sed 's|\\(.*\\)" + ext + "$|\\1" + ext +
                             " " + out + "/\\1.wav|' | xargs -P " + std::to_string(Threads()) + " -n 2 sh -c '" +
                             command + "'";
    for (auto _ : state) {
        ClearOut();
        const auto t0 = std::chrono::steady_clock::now();
        // The pipeline's status is that of xargs, which is non-zero if any conversion failed, so
        // one bad file fails the run.
        const bool ok = benchsupport::Shell(line + " >/dev/null 2>&1");
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("the reference failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// The single quotes Peer adds keep the outer shell from expanding $0 and $1; the sh started by
// xargs fills them in.
const std::string kSox = "sox -D \"$0\" -b 16 \"$1\" rate -v 44100";
const std::string kFfmpeg = "ffmpeg -v error -nostdin -y -i \"$0\" -ar 88200 -c:a pcm_s24le \"$1\"";

void BM_OursPcmAll(benchmark::State& s) { Ours(s, false, 0); }
void BM_OursPcmOne(benchmark::State& s) { Ours(s, false, 1); }
void BM_SoxPcm(benchmark::State& s) { Peer(s, material().folder.file("wav"), ".wav", kSox); }
void BM_SoxPcmStartup(benchmark::State& s) { Peer(s, material().folder.file("wavTiny"), ".wav", kSox); }
void BM_OursDsdAll(benchmark::State& s) { Ours(s, true, 0); }
void BM_OursDsdOne(benchmark::State& s) { Ours(s, true, 1); }
void BM_FfmpegDsd(benchmark::State& s) { Peer(s, material().folder.file("dsf"), ".dsf", kFfmpeg); }
void BM_FfmpegDsdStartup(benchmark::State& s) { Peer(s, material().folder.file("dsfTiny"), ".dsf", kFfmpeg); }

// One iteration per repetition makes each of the kRuns samples one full export, timed by
// SetIterationTime. BENCHMARK registers the case under the function's name, and main looks the
// times up by that same string, so a renamed function needs its string changed too.
#define TH_PEER_CASE(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TH_PEER_CASE(BM_OursPcmAll);
TH_PEER_CASE(BM_SoxPcm);
TH_PEER_CASE(BM_SoxPcmStartup);
TH_PEER_CASE(BM_OursPcmOne);
TH_PEER_CASE(BM_OursDsdAll);
TH_PEER_CASE(BM_FfmpegDsd);
TH_PEER_CASE(BM_FfmpegDsdStartup);
TH_PEER_CASE(BM_OursDsdOne);

// Prints the median with one worker divided by the median with all, so above 1 means the extra
// workers help: 4000 ms against 1000 ms gives 4.00. Prints nothing if either case has no times.
void PrintOneAgainstAll(const benchsupport::TimesReporter& r, const char* what, const char* one, const char* all)
{
    const auto* o = r.Times(one);
    const auto* a = r.Times(all);
    if (o == nullptr || a == nullptr)
        return;
    const auto so = benchsupport::SpreadOf(*o), sa = benchsupport::SpreadOf(*a);
    // The times are in seconds; the factor 1e3 prints milliseconds.
    std::printf("%s, one worker / all %d: %.0f ms (%.0f-%.0f) / %.0f ms (%.0f-%.0f) = %.2f\n", what, Threads(),
                so.median * 1e3, so.min * 1e3, so.max * 1e3, sa.median * 1e3, sa.min * 1e3, sa.max * 1e3,
                so.median / sa.median);
}

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "cannot make the material (are sox and ffmpeg installed?)",
        [&] {
            std::printf("\nAlbum export of %d songs of %d s, %d hardware threads, %d runs each:\n", kSongs, kSeconds,
                        Threads(), kRuns);
            benchsupport::PrintPeerRatio(reporter, "WAV 96 kHz/24 -> WAV 44.1 kHz/16, ours (all workers) / xargs -P sox",
                                         "BM_OursPcmAll", "BM_SoxPcm", "BM_SoxPcmStartup");
            // The targets are only printed for the reader; no result is compared with them here.
            std::printf("  target <= 1.0\n");
            benchsupport::PrintPeerRatio(reporter, "DSF DSD64 -> WAV 88.2 kHz/24, ours (all workers) / xargs -P ffmpeg",
                                         "BM_OursDsdAll", "BM_FfmpegDsd", "BM_FfmpegDsdStartup");
            std::printf("  target <= 1.5\n");
            PrintOneAgainstAll(reporter, "PCM", "BM_OursPcmOne", "BM_OursPcmAll");
            PrintOneAgainstAll(reporter, "DSD", "BM_OursDsdOne", "BM_OursDsdAll");
        });
}
