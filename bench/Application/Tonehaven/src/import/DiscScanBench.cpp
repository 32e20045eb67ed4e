// The disc scan over the volumes root: 20 DSD disc volumes of 100 DSF files each (0.1 s of
// DSD64 stereo, titled, written by our DSF writer), every volume's "DSD_DISC" folder searched
// and every file read for its track count and total time. Beside it, in the same process on the
// same files: a recursive walk of the same folders with libavformat opening each DSF for its
// duration (its stream information read, as ffprobe does: the header alone gives none). One
// untimed warm-up of each, then alternating timed runs. Prints the median with min-max of each
// and ours / reference (below 1 = faster; target <= 1.0).
// Arguments: --runs=N (7).
extern "C" {
#include <libavformat/avformat.h>
}
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "PeerBench.h"
#include "file/DsfFileWrite.h"
#include "file/MetadataTag.h"
#include "import/DiscOpenManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kVolumes = 20;
constexpr int kFilesPerVolume = 100;

bool WriteDsf(const std::string& path, const std::string& title)
{
    CDsfFileWrite writer;
    if (writer.OpenFile(juce::String::fromUTF8(path.c_str()).toWideCharPointer(), 2822400, 1, 2, 0) != 0)
        return false;
    writer.GetMetadataTagPtr()->SetMetadataText(MetadataTag::kMetadataTitle, title, false);
    std::vector<uint8_t> bytes(35280, 0x69);
    const uint8_t* channels[2] = {bytes.data(), bytes.data()};
    const bool written = writer.WriteAudioData(channels, uint32_t(8 * bytes.size())) == 8 * bytes.size();
    writer.CloseFile();
    return written && !writer.HasWriteError();
}

struct Found {
    int discs = 0, tracks = 0;
    double seconds = 0;
};

Found Ours()
{
    DiscOpenManager scanner;
    DiscOpenManager::DiscList list;
    scanner.scan(list);
    Found f;
    for (auto* disc : list) {
        ++f.discs;
        f.tracks += disc->trackCount;
        f.seconds += disc->totalSeconds;
    }
    return f;
}

// Every folder of the root walked; each ".dsf" below a "DSD_DISC" opened by libavformat.
Found Reference(const std::string& root)
{
    Found f;
    std::error_code ec;
    for (const auto& volume : fs::directory_iterator(root, ec)) {
        const fs::path disc = volume.path() / "DSD_DISC";
        if (!fs::is_directory(disc, ec))
            continue;
        int tracks = 0;
        for (auto it = fs::recursive_directory_iterator(disc, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->path().extension() != ".dsf")
                continue;
            AVFormatContext* context = nullptr;
            if (avformat_open_input(&context, it->path().c_str(), nullptr, nullptr) != 0)
                continue;
            // The DSF header gives no duration to libavformat's opening: the stream information
            // estimates it from the data's size, as ffprobe does.
            if (context->nb_streams == 1 && avformat_find_stream_info(context, nullptr) >= 0 &&
                context->duration != AV_NOPTS_VALUE) {
                f.seconds += double(context->duration) / AV_TIME_BASE;
                ++tracks;
            }
            avformat_close_input(&context);
        }
        if (tracks > 0) {
            ++f.discs;
            f.tracks += tracks;
        }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    juce::MessageManager::getInstance();
    av_log_set_level(AV_LOG_ERROR);
    benchsupport::TempFolder folder;
    const std::string root = folder.file("volumes");
    ::setenv("TONEHAVEN_VOLUMES", root.c_str(), 1);
    const std::string first = folder.file("one.dsf");
    if (!WriteDsf(first, "Track")) {
        std::fprintf(stderr, "cannot write a DSF file\n");
        return 1;
    }
    for (int v = 0; v < kVolumes; ++v) {
        char name[32];
        std::snprintf(name, sizeof name, "Disc %02d", v + 1);
        const fs::path disc = fs::path(root) / name / "DSD_DISC";
        fs::create_directories(disc / "Bonus");
        for (int t = 0; t < kFilesPerVolume; ++t) {
            char file[48];
            std::snprintf(file, sizeof file, "%02d Track.dsf", t + 1);
            // A tenth of each disc in a sub-folder, as a disc with a bonus section.
            fs::copy_file(first, (t % 10 == 9 ? disc / "Bonus" : disc) / file);
        }
    }
    std::printf("disc scan: %d DSD disc volumes x %d DSF files (0.1 s DSD64 each), %d alternating runs\n", kVolumes,
                kFilesPerVolume, runs);
    const Found warmOurs = Ours(), warmReference = Reference(root);
    std::printf("  ours: %d discs, %d tracks, %.1f s; reference: %d discs, %d tracks, %.1f s\n", warmOurs.discs,
                warmOurs.tracks, warmOurs.seconds, warmReference.discs, warmReference.tracks, warmReference.seconds);
    const bool same = warmOurs.discs == kVolumes && warmOurs.tracks == kVolumes * kFilesPerVolume &&
                      warmReference.discs == warmOurs.discs && warmReference.tracks == warmOurs.tracks &&
                      // libavformat counts each file's last 4096-byte block whole (up to 11.6 ms).
                      warmReference.seconds >= warmOurs.seconds - 0.01 &&
                      warmReference.seconds - warmOurs.seconds <= warmOurs.tracks * 4096.0 * 8 / 2822400 + 0.01;
    if (!same) {
        std::printf("  the two found different discs\n");
        return 1;
    }
    std::vector<double> ours, reference;
    for (int run = 0; run < runs; ++run) {
        for (int side = 0; side < 2; ++side) {
            const bool oursNow = (run + side) % 2 == 0;
            const auto t0 = Clock::now();
            const Found f = oursNow ? Ours() : Reference(root);
            const double t = std::chrono::duration<double>(Clock::now() - t0).count();
            if (f.tracks != kVolumes * kFilesPerVolume) {
                std::printf("  a run found %d tracks\n", f.tracks);
                return 1;
            }
            (oursNow ? ours : reference).push_back(t);
        }
    }
    const auto o = benchsupport::SpreadOf(ours), r = benchsupport::SpreadOf(reference);
    std::printf("  ours      median %8.2f ms (%.2f-%.2f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
    std::printf("  reference median %8.2f ms (%.2f-%.2f)\n", r.median * 1e3, r.min * 1e3, r.max * 1e3);
    std::printf("  ours / reference %.3f (%.3f-%.3f), target <= 1.0\n", o.median / r.median, o.min / r.max, o.max / r.min);
    return 0;
}
