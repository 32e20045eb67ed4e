// The offline PCM-output and DSD-output converters as an export runs them (factory reader -> converter ->
// factory writer), beside the outside programs doing the same job on the same files in the
// same run:
//   60 s stereo WAV 44.1 kHz / 16 -> WAV 96 kHz / 24 beside `sox in.wav -r 96000 -b 24 out.wav rate -v`;
//   60 s stereo DSF DSD64 -> WAV 88.2 kHz / 24 beside `ffmpeg -i in.dsf -ar 88200 -c:a pcm_s24le out.wav`;
//   60 s stereo WAV 44.1 kHz / 16 -> DSF DSD64, DSD128 and DSD256 beside
//   `sox in.wav -t f32 -r 2822400 /dev/null rate -v` (5644800, 11289600): sox's resampling alone,
//   without modulation;
// each of ours at both qualities. The outside programs run as processes of their own: their
// start-up, measured on a tiny file of the same kind, is shown and taken off. Every case runs
// 5 times; the report gives the medians with min-max and ours / reference (below 1 = faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileConverterDsdOutput.h"
#include "AudioFileConverterPcmOutput.h"
#include "PeerBench.h"
#include "common/dsp/DsfFromPcm.h"
#include "file/AudioFileReadBase.h"
#include "file/AudioFileWriteBase.h"
#include "file/HighcrestFileUtil.h"
#include "util/TextUtil.h"

namespace {

constexpr int kRuns = 5;
constexpr uint32_t kDsdRate = 2822400;

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

struct Files {
    benchsupport::TempFolder folder;
    const std::string wav = folder.file("sixty.wav"), wavTiny = folder.file("tiny.wav"), dsf = folder.file("sixty.dsf"),
                      dsfTiny = folder.file("tiny.dsf"), out = folder.file("out.wav"), tinyOut = folder.file("tiny-out.wav"),
                      dsfOut = folder.file("out.dsf");
    bool ok = false;
    Files()
    {
        // Music-like material: pink noise at -12 dBFS.
        const std::string noise =
            "ffmpeg -v error -nostdin -y -f lavfi -i anoisesrc=color=pink:amplitude=0.25:sample_rate=44100:";
        ok = folder.ok() && benchsupport::Shell(noise + "duration=60 -ac 2 -c:a pcm_s16le " + Quoted(wav)) &&
             benchsupport::Shell(noise + "duration=0.05 -ac 2 -c:a pcm_s16le " + Quoted(wavTiny)) && benchsupport::MakeDsf(wav, dsf) &&
             benchsupport::MakeDsf(wavTiny, dsfTiny);
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

// One whole conversion as an export runs it, into WAV 24-bit (PCM rates) or DSF (DSD rates).
void Ours(benchmark::State& state, const std::string& in, uint32_t rate)
{
    const int quality = int(state.range(0));
    const bool dsd = rate >= kDsdRate;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::unique_ptr<CAudioFileReadBase> reader(
            HighcrestFileUtil::CreateAudioFileReadObject(CTextUtil::ConvertToWString(in), true));
        std::unique_ptr<CAudioFileWriteBase> writer(HighcrestFileUtil::CreateAudioFileWriteObject(
            CTextUtil::ConvertToWString(dsd ? files().dsfOut : files().out), dsd ? "DSF" : "WAV", rate,
            dsd ? 1 : 24, 2, 0));
        std::unique_ptr<CAudioFileConverterBase> converter;
        if (dsd)
            converter = std::make_unique<CAudioFileConverterDsdOutput>(2);
        else
            converter = std::make_unique<CAudioFileConverterPcmOutput>(2);
        converter->SetConverterQuality(quality);
        if (!reader || !writer || !converter->SetAudioFiles(reader.get(), writer.get(), false)) {
            state.SkipWithError("cannot open");
            return;
        }
        converter->Process();
        writer->CloseFile();
        const auto t1 = std::chrono::steady_clock::now();
        if (converter->GetProcessResult() != CAudioFileConverterBase::kProcessComplete || writer->HasWriteError()) {
            state.SkipWithError("conversion failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}


std::string Sox(const std::string& in, const std::string& out)
{
    return "sox " + Quoted(in) + " -r 96000 -b 24 " + Quoted(out) + " rate -v";
}
std::string Ffmpeg(const std::string& in, const std::string& out)
{
    return "ffmpeg -v error -nostdin -y -i " + Quoted(in) + " -ar 88200 -c:a pcm_s24le " + Quoted(out);
}

// sox's resampling alone to the DSD rate, as floats into /dev/null: no modulation.
std::string SoxToDsdRate(const std::string& in, uint32_t rate)
{
    return "sox " + Quoted(in) + " -t f32 -r " + std::to_string(rate) + " /dev/null rate -v";
}

void BM_OursPcm(benchmark::State& state) { Ours(state, files().wav, 96000); }
void BM_OursDsd(benchmark::State& state) { Ours(state, files().dsf, 88200); }
void BM_Sox(benchmark::State& state) { benchsupport::TimeCommand(state, Sox(files().wav, files().out)); }
void BM_SoxStartup(benchmark::State& state) { benchsupport::TimeCommand(state, Sox(files().wavTiny, files().tinyOut)); }
void BM_Ffmpeg(benchmark::State& state) { benchsupport::TimeCommand(state, Ffmpeg(files().dsf, files().out)); }
void BM_FfmpegStartup(benchmark::State& state) { benchsupport::TimeCommand(state, Ffmpeg(files().dsfTiny, files().tinyOut)); }

void BM_OursDsd64(benchmark::State& state) { Ours(state, files().wav, kDsdRate); }
void BM_OursDsd128(benchmark::State& state) { Ours(state, files().wav, 2 * kDsdRate); }
void BM_OursDsd256(benchmark::State& state) { Ours(state, files().wav, 4 * kDsdRate); }
void BM_SoxDsd64(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wav, kDsdRate)); }
void BM_SoxDsd128(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wav, 2 * kDsdRate)); }
void BM_SoxDsd256(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wav, 4 * kDsdRate)); }
void BM_SoxDsd64Startup(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wavTiny, kDsdRate)); }
void BM_SoxDsd128Startup(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wavTiny, 2 * kDsdRate)); }
void BM_SoxDsd256Startup(benchmark::State& state) { benchsupport::TimeCommand(state, SoxToDsdRate(files().wavTiny, 4 * kDsdRate)); }

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_OursPcm)->Arg(0)->Arg(1);
TIMED(BM_Sox);
TIMED(BM_SoxStartup);
TIMED(BM_OursDsd)->Arg(0)->Arg(1);
TIMED(BM_Ffmpeg);
TIMED(BM_FfmpegStartup);
TIMED(BM_OursDsd64)->Arg(0)->Arg(1);
TIMED(BM_SoxDsd64);
TIMED(BM_SoxDsd64Startup);
TIMED(BM_OursDsd128)->Arg(0)->Arg(1);
TIMED(BM_SoxDsd128);
TIMED(BM_SoxDsd128Startup);
TIMED(BM_OursDsd256)->Arg(0)->Arg(1);
TIMED(BM_SoxDsd256);
TIMED(BM_SoxDsd256Startup);
#undef TIMED

}  // namespace

int main(int argc, char** argv)
{
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return files().ok; }, "cannot make the material (are ffmpeg and sox installed?)",
        [&] {
            const double pcm[2] = {1.0, 2.0}, dsd[2] = {1.5, 2.5};
            benchsupport::PrintQualitiesAgainstReference(reporter, kRuns, "60 s stereo WAV 44.1 kHz / 16 -> WAV 96 kHz / 24",
                                                         "BM_OursPcm", "BM_Sox", "BM_SoxStartup", "sox rate -v", pcm);
            benchsupport::PrintQualitiesAgainstReference(reporter, kRuns, "60 s stereo DSF DSD64 -> WAV 88.2 kHz / 24",
                                                         "BM_OursDsd", "BM_Ffmpeg", "BM_FfmpegStartup", "ffmpeg", dsd);
            // The whole conversion with modulation beside sox's resampling alone; target at
            // quality 0 only.
            const double toDsd[2] = {1.0, 2.0};
            const char* rates[3] = {"64", "128", "256"};
            for (const char* r : rates) {
                const std::string title = std::string("60 s stereo WAV 44.1 kHz / 16 -> DSF DSD") + r +
                                          " beside sox's resampling to the DSD rate (no modulation)";
                benchsupport::PrintQualitiesAgainstReference(
                    reporter, kRuns, title.c_str(), ("BM_OursDsd" + std::string(r)).c_str(),
                    ("BM_SoxDsd" + std::string(r)).c_str(), ("BM_SoxDsd" + std::string(r) + "Startup").c_str(),
                    "sox rate -v", toDsd);
            }
        });
}
