// The recording application's export and import beside plain copies of the same bytes: 60 s of an
// 8-track DSD128 take exported unchanged (gain 1, no fade) as four stereo DSF files per run,
// beside cp of the eight track files; and a 60 s stereo DSD128 DSF imported as a project, beside
// ffmpeg copying its stream to nowhere. The peers' start-up (a tiny input) is taken off.
#include <juce_core/juce_core.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileWriteBase.h"
#include "AudioFileWriteFactory.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "PeerBench.h"
#include "VelnaDocument.h"
#include "Application/Velna/Source/export/ExportManager.h"
#include "Application/Velna/Source/export/VelnaEncoder.h"

namespace {

using Velna::ExportManager;

constexpr int kRuns = 5;
constexpr uint32_t kRate = 5644800;
// One bit per sample, so a channel takes 5644800 / 8 = 705600 bytes a second and 42336000 bytes
// for the 60 s.
constexpr size_t kBytes = size_t(kRate / 8) * 60;
constexpr int kTracks = 8;

// The string is copied into the result before the temporary juce::String that owns the characters
// goes away.
std::wstring wide(const std::string& s) { return juce::String::fromUTF8(s.c_str()).toWideCharPointer(); }

struct Material {
    benchsupport::TempFolder folder;
    std::vector<std::string> tracks;
    std::string source, tiny, tinyDsf;
    bool ok = false;
};

// One second of bytes without pattern, written sixty times.
void fill(std::vector<uint8_t>& v, int channel) {
    // An xorshift state of 0 would stay 0 and give silent, patterned data; channel + 1 keeps the
    // seed nonzero for channel 0 and gives each track its own bytes.
    uint32_t x = 0x9E3779B9u * uint32_t(channel + 1);
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
}

// Writes the take and the sources once; ok tells whether they are all there.
void make(Material& m) {
    // Each early return in here leaves ok false, which is how a failure reaches main.
    if (!m.folder.ok()) return;
    std::filesystem::create_directories(m.folder.file("take"));
    std::vector<std::vector<uint8_t>> data(kTracks, std::vector<uint8_t>(kBytes / 60));
    for (int c = 0; c < kTracks; ++c) fill(data[size_t(c)], c);
    std::vector<const uint8_t*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    {
        // The inner scope ends the writer's life before the DSF sources are written.
        MultipleMonoDsdiffFileWrite w(kRate);
        for (int c = 0; c < kTracks; ++c) {
            m.tracks.push_back(m.folder.file("take/t_" + std::to_string(c) + ".dff"));
            if (!w.OpenNewChannel(wide(m.tracks.back()))) return;
        }
        // The length counts one-bit samples, not bytes: 705600 * 8 = 5644800, one second per call.
        // The same buffers go out sixty times, so only a second per track is held in memory.
        for (int s = 0; s < 60; ++s) w.WriteAudioData(ptrs.data(), uint32_t(kBytes / 60 * 8));
        if (!w.CloseAllFiles()) return;
    }
    // A DSF of whole seconds, or of one block when seconds is 0 (the peers' start-up input).
    auto dsf = [&](const std::string& path, int seconds) {
        std::unique_ptr<CAudioFileWriteBase> w(
            HighcrestFileUtil::CreateAudioFileWriteObject(wide(path), "dsf", kRate, 1, 2, 0));
        if (!w) return false;
        for (int s = 0; s < seconds; ++s) w->WriteAudioData(ptrs.data(), uint32_t(kBytes / 60 * 8));
        // 4096 bytes per channel, the block size of DSF, again given in samples: 32768.
        if (seconds == 0) w->WriteAudioData(ptrs.data(), 4096 * 8);
        w->CloseFile();
        // Asked after closing, so that an error met while finishing the file can count too.
        return !w->HasWriteError();
    };
    m.source = m.folder.file("source.dsf");
    m.tinyDsf = m.folder.file("tiny.dsf");
    m.tiny = m.folder.file("tiny.bin");
    m.ok = dsf(m.source, 60) && dsf(m.tinyDsf, 0) && benchsupport::Shell("head -c 16 /dev/zero > " + m.tiny);
}

Material& material() {
    static Material m;
    // The comma operator turns the void make() into an initialiser, so the files are written once,
    // on the first call, and every benchmark shares them.
    static const bool made = (make(m), true);
    (void)made;
    return m;
}

// Each repetition calls this function anew with one iteration, so run starts at 0 again and the
// same folder name returns; it has to be removed every time.
void BM_Export(benchmark::State& state) {
    const Material& m = material();
    int run = 0;
    for (auto _ : state) {
        const std::string out = m.folder.file("out" + std::to_string(run++));
        std::filesystem::create_directories(out);
        ExportManager manager;
        auto* song = ExportManager::newInputSong();
        for (int c = 0; c < kTracks; ++c) song->pushTrack(c, juce::String::fromUTF8(m.tracks[size_t(c)].c_str()));
        // The mark runs from 0 over the whole take: 42336000 * 8 = 338688000 samples, or 60 s.
        song->pushMark(1, "Take", "", "", "", "", "", 0, uint64_t(kBytes) * 8, false);
        manager.prepare(song, int(kRate), juce::String::fromUTF8(out.c_str()), ExportManager::kFormatDsf,
                        ExportManager::kOutputStereo, int(kRate), 1, 1.0);
        // The clock starts after prepare(), so only the export thread's own run is timed.
        const auto t0 = benchsupport::Clock::now();
        manager.startThread();
        // -1 waits without a limit; the failure flag and the file list are read only once the
        // thread has ended.
        manager.waitForThreadToExit(-1);
        const double seconds = benchsupport::SecondsSince(t0);
        std::filesystem::remove_all(out);
        // Eight tracks paired to stereo must give 8 / 2 = 4 files; a short list counts as a
        // failure even without an error flag.
        if (manager.hasFailed() || manager.getWrittenFiles().size() != kTracks / 2) {
            state.SkipWithError("the export failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The old folder is deleted within the timed command, so cp creates new files each time rather
// than overwriting.
void BM_Cp(benchmark::State& state) {
    const Material& m = material();
    const std::string out = m.folder.file("copy");
    std::string files;
    for (const auto& t : m.tracks) files += " '" + t + "'";
    benchsupport::TimeCommand(state, "rm -rf '" + out + "' && mkdir '" + out + "' && cp" + files + " '" + out + "'");
}
// Runs the same rm, mkdir and cp on 16 bytes, so that taking it off leaves the cost of the data
// itself.
void BM_CpStartup(benchmark::State& state) {
    const Material& m = material();
    benchsupport::TimeCommand(state, "rm -rf '" + m.folder.file("c0") + "' && mkdir '" + m.folder.file("c0") +
                                         "' && cp '" + m.tiny + "' '" + m.folder.file("c0") + "'");
}

void BM_Import(benchmark::State& state) {
    const Material& m = material();
    // Runs the encoding thread to its end on the calling thread's time, with no progress window.
    // It must be set before exec().
    VelnaEncoder::setProgressRunner([](Velna::EncodeThread& t) {
        t.startThread();
        t.waitForThreadToExit(-1);
    });
    int run = 0;
    for (auto _ : state) {
        const std::string work = m.folder.file("import" + std::to_string(run++));
        const auto t0 = benchsupport::Clock::now();
        // Construction is timed together with exec(); removing the project folder is not.
        VelnaEncoder encoder(juce::String::fromUTF8(m.source.c_str()), juce::String::fromUTF8(work.c_str()), "P",
                             "device", 4096);
        std::unique_ptr<VelnaDocument> doc(encoder.exec());
        const double seconds = benchsupport::SecondsSince(t0);
        std::filesystem::remove_all(work);
        if (!doc) {
            state.SkipWithError("the import failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    VelnaEncoder::setProgressRunner(nullptr);
}

void BM_Ffmpeg(benchmark::State& state) {
    benchsupport::TimeCommand(state, "ffmpeg -v error -nostdin -i '" + material().source + "' -c copy -f null -");
}
// Needs a real, if very short, DSF, since ffmpeg must recognise and open its input here just as in
// BM_Ffmpeg.
void BM_FfmpegStartup(benchmark::State& state) {
    benchsupport::TimeCommand(state, "ffmpeg -v error -nostdin -i '" + material().tinyDsf + "' -c copy -f null -");
}

// UseManualTime makes the library take the values given to SetIterationTime; one iteration per
// repetition yields kRuns separate times for the spread.
#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_Export);
TIMED(BM_Cp);
TIMED(BM_CpStartup);
TIMED(BM_Import);
TIMED(BM_Ffmpeg);
TIMED(BM_FfmpegStartup);
#undef TIMED

}  // namespace

// The readiness check is what first calls material(), and the last lambda prints the ratios.
// Results are looked up by name, so the strings must match the registered functions, in the order
// ours, peer, peer's start-up.
int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "cannot write the take and the source", [&] {
            benchsupport::PrintPeerRatio(reporter, "60 s of 8-track DSD128 exported as four stereo DSF, beside cp",
                                         "BM_Export", "BM_Cp", "BM_CpStartup");
            benchsupport::PrintPeerRatio(reporter, "60 s stereo DSD128 DSF imported as a project, beside ffmpeg -c copy",
                                         "BM_Import", "BM_Ffmpeg", "BM_FfmpegStartup");
        });
}
