// Burning as a user does, beside outside programs doing the same job on the same data in the
// same run:
// - 60 minutes of 44.1 kHz 16-bit stereo (12 WAV songs of 5 minutes) into the audio CD burner:
//   the songs read, cut into the temporary AIFF track files and burnt by the CD image drive
//   into one BIN (with its CUE); beside sox writing the same AIFF files from the same WAVs and
//   cat joining them into one BIN. sox's and cat's start-up (the same commands on 12 tiny
//   WAVs) is measured and taken off.
// - 60 minutes of DSD64 stereo (12 tracks) into the DSD disc burner (DSF files in
//   "DSD_DISC" and the playlist); beside cp of 12 DSF files of the same size, cp's start-up
//   (12 tiny files) taken off.
// Median of 5 runs with min-max; ratios ours / reference (below 1 = faster); targets CD
// <= 1.2, DSD <= 1.3.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PeerBench.h"
#include "burn/AudioCDBurn.h"
#include "burn/DsdDiscBurn.h"
#include "file/WavFileRead.h"
#include "platform/disc/DiscRecording.h"
#include "util/TextUtil.h"

namespace {

// One burn or copy per repetition, so this is the number of times behind each median.
constexpr int kRuns = 5;
constexpr int kSongs = 12;
// 12 songs of 300 s make the 60 minutes; the WAV files and the DSD tracks both take their length
// from here.
constexpr int kSongSeconds = 300;
// One bit per sample: 352,800 bytes per second, 105,840,000 per channel and track, about 2.54 GB
// for the whole stereo disc.
constexpr uint64_t kDsdBytesPerChannel = 2822400ull / 8 * kSongSeconds;

// The constructor makes the WAVs and the tiny files. dsfs stays empty until the first successful
// run of BM_DsdOurs fills it. An early return leaves ok false.
struct Material {
    benchsupport::TempFolder folder;
    std::vector<std::string> wavs, tinyWavs, dsfs, tinyDsfs;
    bool ok = false;
    Material() {
        if (!folder.ok()) return;
        ::setenv("TONEHAVEN_DISC_IMAGES", folder.file("images").c_str(), 1);
        // The folders have to exist before the loop, since neither sox nor the shell's redirection
        // creates them.
        if (!benchsupport::Shell("mkdir -p '" + folder.file("images") + "' '" + folder.file("ref") + "' '" +
                                 folder.file("tiny") + "' '" + folder.file("dsf") + "' '" + folder.file("dsfcopy") + "'"))
            return;
        for (int i = 0; i < kSongs; ++i) {
            const std::string wav = folder.file("song" + std::to_string(i) + ".wav");
            const std::string tiny = folder.file("tiny/t" + std::to_string(i) + ".wav");
            // -R makes sox's random numbers repeatable, so the noise is the same in every
            // execution.
            if (!benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 '" + wav + "' synth " + std::to_string(kSongSeconds) +
                                     " pinknoise vol 0.3") ||
                !benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 '" + tiny + "' synth 0.1 pinknoise vol 0.3"))
                return;
            wavs.push_back(wav);
            tinyWavs.push_back(tiny);
            const std::string tinyDsf = folder.file("tiny/t" + std::to_string(i) + ".dsf");
            // Only cp handles these files and it does not look inside, so 8192 zero bytes do
            // without a DSF header.
            if (!benchsupport::Shell("head -c 8192 /dev/zero > '" + tinyDsf + "'")) return;
            tinyDsfs.push_back(tinyDsf);
        }
        ok = true;
    }
};

// Not const, because BM_DsdOurs adds the DSF paths.
Material& material() {
    static Material m;
    return m;
}

// Polls every millisecond, so a burn may be timed up to about that much too long. Gives up after
// five minutes; the error code is read only once processing has ended.
bool waitForBurn(CAudioDiscBurnBase& burner) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (burner.IsProcessing()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return burner.GetDiscBurnImp()->GetLastProcessErrorCode() == 0;
}

void BM_CdOurs(benchmark::State& state) {
    Material& m = material();
    std::vector<int32_t> left(4096), right(4096);
    int32_t* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const std::string work = m.folder.file("cdwork");
        benchsupport::Shell("rm -rf '" + work + "' '" + m.folder.file("images") + "'/* && mkdir -p '" + work + "'");
        const auto t0 = std::chrono::steady_clock::now();
        CAudioCDBurn cd;
        // Each call must return 0 before the next is made, and the first failure skips the songs
        // and the burn as well.
        bool ok = cd.OpenDrive(0) == 0 && cd.OpenDisc(CTextUtil::ConvertToWString(work).c_str()) == 0 &&
                  cd.OpenAlbum(L"Bench", L"Bench", 44100, 16, 2) == 0;
        for (int i = 0; ok && i < kSongs; ++i) {
            CWavFileRead reader;
            ok = reader.OpenFile(CTextUtil::ConvertToWString(m.wavs[static_cast<size_t>(i)])) == 0 &&
                 cd.OpenTrack(L"", false, i + 1 == kSongs, 0, 0) == 0;
            // A read of 0 frames ends the song. 300 s are 13,230,000 frames: with full reads, 3229
            // blocks of 4096 and one of 4016. ok is tested before the read, so a short write stops
            // the loop at once.
            for (uint32_t n; ok && (n = reader.ReadAudioData(channels, 4096, 0)) > 0;) ok = cd.WriteAudioData(channels, n) == n;
            cd.GetMetadataTagPtr()->SetMetadataTextW(MetadataTag::kMetadataTitle, L"Song " + std::to_wstring(i + 1), false);
        }
        // Waiting for the burn belongs in the timed span, as the reference also ends with its BIN
        // written.
        ok = ok && cd.StartBurnDisc() == 0 && waitForBurn(cd);
        const auto t1 = std::chrono::steady_clock::now();
        // Outside the timed span, and called after a failure too, before the error is reported.
        cd.CloseDisc();
        if (!ok) {
            state.SkipWithError("the burn failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// Builds one shell command: a sox per song, then one cat over the AIFF files in song order. The &&
// links stop it at the first failure. The start-up measurement uses the same function on 12 tiny
// files, so it launches the same number of processes.
std::string soxAndCat(const std::vector<std::string>& wavs, const std::string& out) {
    std::string command = "rm -rf '" + out + "' && mkdir -p '" + out + "'";
    std::string aiffs;
    for (size_t i = 0; i < wavs.size(); ++i) {
        const std::string aiff = out + "/Track " + std::to_string(i + 1) + ".aiff";
        command += " && sox '" + wavs[i] + "' '" + aiff + "'";
        aiffs += " '" + aiff + "'";
    }
    return command + " && cat" + aiffs + " > '" + out + "/disc.bin'";
}

void BM_CdSoxCat(benchmark::State& state) { benchsupport::TimeCommand(state, soxAndCat(material().wavs, material().folder.file("ref"))); }
void BM_CdSoxCatStartup(benchmark::State& state) {
    benchsupport::TimeCommand(state, soxAndCat(material().tinyWavs, material().folder.file("tinyref")));
}

void BM_DsdOurs(benchmark::State& state) {
    Material& m = material();
    // These 65536 bytes per channel are written over and over, so neither reading nor generating
    // input is part of the measured time.
    std::vector<uint8_t> left(1 << 16), right(1 << 16);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<uint8_t>(0x69 ^ (i * 13));
        right[i] = static_cast<uint8_t>(0x96 ^ (i * 7));
    }
    const uint8_t* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        const std::string work = m.folder.file("dsdwork");
        benchsupport::Shell("rm -rf '" + work + "' && mkdir -p '" + work + "'");
        const auto t0 = std::chrono::steady_clock::now();
        CDsdDiscBurn dsd;
        bool ok = dsd.OpenDisc(CTextUtil::ConvertToWString(work).c_str()) == 0 && dsd.OpenAlbum(L"Bench", L"Bench", 2822400, 1, 2) == 0;
        for (int i = 0; ok && i < kSongs; ++i) {
            ok = dsd.OpenTrack((L"Song " + std::to_wstring(i + 1)).c_str(), false, i + 1 == kSongs, 0, 0) == 0;
            // This left counts the bytes still to write per channel and hides the buffer of that
            // name. A track takes 1614 full blocks and a last one of 64,896 bytes.
            for (uint64_t left = kDsdBytesPerChannel; ok && left > 0;) {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, 1 << 16));
                // The count is in one-bit samples, eight to a byte: a full block of 65536 bytes is
                // 524,288.
                ok = dsd.WriteAudioData(channels, n * 8) == n * 8;
                left -= n;
            }
        }
        // The album is closed before the failure check and before the clock stops, so the work of
        // closing is timed and a track that fails by then is noticed.
        dsd.GetImageCreator().CloseAlbum();
        ok = ok && !dsd.GetImageCreator().HasFailedTrack();
        const auto t1 = std::chrono::steady_clock::now();
        // The first run leaves its files as the reference's source (same sizes).
        if (ok && m.dsfs.empty()) {
            // Done after the clock has stopped, and needed because the next run deletes the work
            // folder.
            benchsupport::Shell("cp '" + work + "'/DSD_DISC/*.dsf '" + m.folder.file("dsf") + "'/");
            for (int i = 0; i < kSongs; ++i) {
                char name[64];
                // Rebuilds the names the files carry on the disc, track number and title: "01 Song
                // 1.dsf" to "12 Song 12.dsf". The titles passed to OpenTrack and this pattern have
                // to change together.
                std::snprintf(name, sizeof name, "%02d Song %d.dsf", i + 1, i + 1);
                m.dsfs.push_back(m.folder.file("dsf/") + name);
            }
        }
        dsd.CloseDisc();
        if (!ok) {
            state.SkipWithError("the DSD disc failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

std::string copyAll(const std::vector<std::string>& files, const std::string& out) {
    std::string command = "rm -rf '" + out + "' && mkdir -p '" + out + "' && cp";
    for (const auto& f : files) command += " '" + f + "'";
    return command + " '" + out + "/'";
}

void BM_DsdCp(benchmark::State& state) {
    // The sources come from BM_DsdOurs, so running this benchmark alone ends here.
    if (material().dsfs.empty()) {
        state.SkipWithError("no DSF files to copy");
        return;
    }
    // Reads the files once beforehand, so that cp can find them in the system's file cache.
    benchsupport::Shell("cat '" + material().folder.file("dsf") + "'/*.dsf > /dev/null");
    benchsupport::TimeCommand(state, copyAll(material().dsfs, material().folder.file("dsfcopy")));
}
void BM_DsdCpStartup(benchmark::State& state) {
    benchsupport::TimeCommand(state, copyAll(material().tinyDsfs, material().folder.file("tinycopy")));
}

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_CdOurs);
TIMED(BM_CdSoxCat);
TIMED(BM_CdSoxCatStartup);
// Has to stay registered before BM_DsdCp, which copies the files it leaves.
TIMED(BM_DsdOurs);
TIMED(BM_DsdCp);
TIMED(BM_DsdCpStartup);
#undef TIMED

}  // namespace

int main(int argc, char** argv) {
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "cannot make the material (is sox installed?)", [&] {
            // The names are those of the registered functions: ours, the reference, and the
            // start-up to take off. Renaming a benchmark means changing them here.
            benchsupport::PrintPeerRatio(reporter,
                                         "60 minutes of CD audio to track files and a BIN image, beside sox to AIFF and cat (target <= 1.2)",
                                         "BM_CdOurs", "BM_CdSoxCat", "BM_CdSoxCatStartup");
            benchsupport::PrintPeerRatio(reporter, "60 minutes of DSD64 to a DSD disc folder, beside cp of DSF files of the same size (target <= 1.3)",
                                         "BM_DsdOurs", "BM_DsdCp", "BM_DsdCpStartup");
        });
}
