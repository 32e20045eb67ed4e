// The launcher's recent-projects table beside cat: building the table from a history of 100
// projects (every project file opened and read) and sorting it by date of last change,
// newest first, against `cat` reading the same 100 project files in the same run (cat's
// start-up, no file, taken off its times) and against reading them whole in this process.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "PeerBench.h"
#include "gui/controls/RecentProjectTable.h"

namespace {

constexpr int kRuns = 15;
constexpr int kProjects = 100;

struct Material {
    benchsupport::TempFolder folder;
    std::set<juce::String> paths;
    std::string files;  // the paths quoted for the shell
    bool ok = false;
};

// 100 projects of 2 to 8 tracks at the three rates, each modified at a different time, with a
// song list of a dozen songs as a real project carries.
bool make(Material& made) {
    {
        if (!made.folder.ok()) return false;
        const int rates[] = {2822400, 5644800, 11289600};
        for (int i = 0; i < kProjects; ++i) {
            const std::string name = "Session " + std::to_string(i);
            const std::string dir = made.folder.file(name);
            std::filesystem::create_directories(dir);
            const std::string path = dir + "/" + name + ".thprj";
            std::ofstream out(path, std::ios::binary);
            out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>1</VERSION>"
                << "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"TEVO Qx Audio Device\" "
                << "AudioDeviceBufferSize=\"512\" AudioDeviceFS=\"" << rates[i % 3] << "\"/>"
                << "<RECORDINGSETTINGS AudioFormat=\"DSD\" NumberOfTracks=\"" << 2 + i % 7 << "\" BaseFilename=\""
                << name << "\" Recorded=\"1\"/><FADESETTINGS FadeInPosition=\"0\" FadeOutPosition=\"-1\"/><SONGLIST>";
            for (int s = 0; s <= 12; ++s)
                out << "<SONG NAME=\"Song " << s + 1 << "\" SONGARTIST=\"Artist\" TIME=\"" << s * 28224000LL << "\"/>";
            out << "</SONGLIST></VELNA_DOCUMENT>\n";
            out.close();
            if (!out) return false;
            // Dates spread over years, not in name order.
            const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * ((i * 37) % 1000));
            std::error_code ec;
            std::filesystem::last_write_time(path, when, ec);
            made.paths.insert(juce::String::fromUTF8(path.c_str()));
            made.files += " '" + path + "'";
        }
        return true;
    }
}

Material& material() {
    static Material m;
    static const bool once = (m.ok = make(m));
    (void)once;
    return m;
}

void BM_TableBuildAndDateSort(benchmark::State& state) {
    const Material& m = material();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            Velna::RecentProjectTable table(nullptr);
            table.load({}, m.paths);
            table.sortOrderChanged(Velna::RecentProjectTable::dateColumn, false);
            if (table.getNumItems() != kProjects) {
                state.SkipWithError("the table lost projects");
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

// The same 100 files read whole in this process: the reference without a program's start-up.
void BM_ReadFiles(benchmark::State& state) {
    const Material& m = material();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t total = 0;
        for (const juce::String& path : m.paths) {
            std::ifstream in(path.toStdString(), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            total += text.size();
        }
        benchmark::DoNotOptimize(total);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}

void BM_Cat(benchmark::State& state) { benchsupport::TimeCommand(state, "cat" + material().files); }

void BM_CatStartup(benchmark::State& state) { benchsupport::TimeCommand(state, "cat /dev/null"); }

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_TableBuildAndDateSort);
TIMED(BM_ReadFiles);
TIMED(BM_Cat);
TIMED(BM_CatStartup);
#undef TIMED

}  // namespace

int main(int argc, char** argv) {
    juce::ScopedJuceInitialiser_GUI gui;
    benchsupport::TimesReporter reporter;
    return benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "cannot write the projects", [&] {
            benchsupport::PrintPeerRatio(reporter,
                                         "Recent-projects table of 100 projects built and sorted by date, beside cat "
                                         "of the same 100 files (target: well under 100 ms)",
                                         "BM_TableBuildAndDateSort", "BM_Cat", "BM_CatStartup");
            const auto* ours = reporter.Times("BM_TableBuildAndDateSort");
            const auto* read = reporter.Times("BM_ReadFiles");
            if (ours != nullptr && read != nullptr) {
                const auto o = benchsupport::SpreadOf(*ours), r = benchsupport::SpreadOf(*read);
                std::printf("  the same files read whole in-process: median %.2f ms (%.2f-%.2f); ratio ours / read %.1f\n",
                            r.median * 1e3, r.min * 1e3, r.max * 1e3, o.median / r.median);
            }
        });
}
