// The launcher's recent-projects table beside cat: building the table from a history of 100
// projects (every project file opened and read) and sorting it by date of last change,
// newest first, against `cat` reading the same 100 project files in the same run. cat's
// start-up (no file) is taken off its times.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "PeerBench.h"
#include "gui/controls/RecentProjectTable.h"

namespace {

constexpr int kRuns = 7;
constexpr int kProjects = 100;

struct Material {
    benchsupport::TempFolder folder;
    std::set<juce::String> paths;
    std::string files;  // the paths quoted for the shell
    bool ok = false;
};

// 100 projects of 2 to 8 tracks at the three rates, each modified at a different time, with a
// song list of a dozen songs as a real project carries.
Material& material() {
    static Material m = [] {
        Material made;
        if (!made.folder.ok()) return made;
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
            if (!out) return made;
            // Dates spread over years, not in name order.
            const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * ((i * 37) % 1000));
            std::error_code ec;
            std::filesystem::last_write_time(path, when, ec);
            made.paths.insert(juce::String::fromUTF8(path.c_str()));
            made.files += " '" + path + "'";
        }
        made.ok = true;
        return made;
    }();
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

void BM_Cat(benchmark::State& state) { benchsupport::TimeCommand(state, "cat" + material().files); }

void BM_CatStartup(benchmark::State& state) { benchsupport::TimeCommand(state, "cat /dev/null"); }

#define TIMED(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond)
TIMED(BM_TableBuildAndDateSort);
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
        });
}
