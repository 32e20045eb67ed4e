// Reading a 50,000-track iTunes library file (written by python3's plistlib) into playlist
// records, the database writes held back (the records are dropped and no target is asked for
// persistent IDs), beside python3's plistlib.load of the same file. The Locations name files
// that do not exist, so both sides do the same work: the XML read into values; ours also
// checks each Location and stops there. Python times its own loads in-process (its start-up
// is not counted); the runs take turns. Peak memory: the process's high-water mark above its
// size before the read, reset before each read, on both sides.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "PeerBench.h"
#include "import/ItunesLibraryImporter.h"

namespace {

using namespace benchsupport;

constexpr int kTracks = 50000;
constexpr int kReadRuns = 7;

const char* kWrite = R"(
import plistlib, sys, urllib.parse
n = int(sys.argv[2])
tracks = {}
for i in range(1, n + 1):
    tracks[str(i)] = {"Track ID": i, "Name": "Song %d ünï" % i, "Artist": "Artist %d" % (i % 300),
        "Album": "Album %d" % (i % 4000), "Genre": "Genre", "Kind": "MPEG audio file", "Size": 4000000 + i,
        "Total Time": 200000 + i, "Track Number": i % 20 + 1, "Track Count": 20, "Year": 2000,
        "Date Added": __import__("datetime").datetime(2020, 1, 1), "Bit Rate": 256, "Sample Rate": 44100,
        "Persistent ID": "%016X" % i,
        "Location": "file://" + urllib.parse.quote("/nonexistent/Music/Album %d/Song %d.m4a" % (i % 4000, i))}
with open(sys.argv[1], "wb") as f:
    plistlib.dump({"Major Version": 1, "Tracks": tracks, "Playlists": []}, f, fmt=plistlib.FMT_XML, sort_keys=False)
)";

const char* kLoad = R"(
import plistlib, sys, time
def mb(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024.0
for _ in range(int(sys.argv[2])):
    open("/proc/self/clear_refs", "w").write("5")
    base = mb("VmRSS")
    t = time.perf_counter()
    with open(sys.argv[1], "rb") as f:
        d = plistlib.load(f)
    t = time.perf_counter() - t
    print("%.6f %.1f %d" % (t, mb("VmHWM") - base, len(d["Tracks"])), flush=True)
    del d
)";

}  // namespace

int main()
{
    TempFolder folder;
    const std::string library = folder.file("iTunes Library.xml");
    const std::string writer = folder.file("write.py"), loader = folder.file("load.py");
    {
        std::FILE* w = std::fopen(writer.c_str(), "w");
        std::fputs(kWrite, w);
        std::fclose(w);
        std::FILE* l = std::fopen(loader.c_str(), "w");
        std::fputs(kLoad, l);
        std::fclose(l);
    }
    if (!folder.ok() || !Shell("/usr/bin/python3 '" + writer + "' '" + library + "' " + std::to_string(kTracks))) {
        std::fprintf(stderr, "cannot write the library\n");
        return 1;
    }
    std::vector<double> ours, theirs, oursMB, theirsMB;
    for (int run = 0; run < kReadRuns; ++run) {
        // Each read in a fresh child process, as each Python load is, so that neither side's
        // memory figure rests on what an earlier read left allocated.
        int fds[2];
        if (::pipe(fds) != 0)
            return 1;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            CTHItunesLibraryImporter importer("Music");
            ResetPeak();
            const double base = MemoryMB("VmRSS");
            const auto t0 = std::chrono::steady_clock::now();
            importer.ImportToDataBase(
                nullptr, [&](std::vector<TonehavenPlaylistRecord>&) { return true; }, nullptr,
                juce::File(juce::String::fromUTF8(library.c_str())));
            const auto t1 = std::chrono::steady_clock::now();
            char line[128];
            const int n = std::snprintf(line, sizeof line, "%.6f %.1f %d\n",
                                        std::chrono::duration<double>(t1 - t0).count(), MemoryMB("VmHWM") - base,
                                        importer.GetLastIndex() + 1);
            (void)!::write(fds[1], line, size_t(n));
            _exit(0);
        }
        ::close(fds[1]);
        std::FILE* child = ::fdopen(fds[0], "r");
        double seconds = 0, megabytes = 0;
        int tracks = 0;
        const bool read = child != nullptr && std::fscanf(child, "%lf %lf %d", &seconds, &megabytes, &tracks) == 3;
        if (child)
            std::fclose(child);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!read || tracks != kTracks) {
            std::fprintf(stderr, "read %d tracks of %d\n", tracks, kTracks);
            return 1;
        }
        ours.push_back(seconds);
        oursMB.push_back(megabytes);
        std::FILE* p = ::popen(("/usr/bin/python3 '" + loader + "' '" + library + "' 1").c_str(), "r");
        double t = 0, mb = 0;
        int n = 0;
        if (p == nullptr || std::fscanf(p, "%lf %lf %d", &t, &mb, &n) != 3 || n != kTracks) {
            std::fprintf(stderr, "plistlib failed\n");
            return 1;
        }
        ::pclose(p);
        theirs.push_back(t);
        theirsMB.push_back(mb);
    }
    const Spread o = SpreadOf(ours), r = SpreadOf(theirs), om = SpreadOf(oursMB), rm = SpreadOf(theirsMB);
    std::printf("iTunes library of %d tracks into records (writes held back) beside plistlib.load, %d runs each:\n",
                kTracks, kReadRuns);
    std::printf("  ours: median %.0f ms (%.0f-%.0f), peak memory %.0f MB (%.0f-%.0f)\n", o.median * 1e3, o.min * 1e3,
                o.max * 1e3, om.median, om.min, om.max);
    std::printf("  plistlib.load: median %.0f ms (%.0f-%.0f), peak memory %.0f MB (%.0f-%.0f)\n", r.median * 1e3,
                r.min * 1e3, r.max * 1e3, rm.median, rm.min, rm.max);
    std::printf("  ours / plistlib: time %.2f (%.2f-%.2f), memory %.2f, target <= 1.0\n", o.median / r.median,
                o.min / r.max, o.max / r.min, om.median / rm.median);
    return 0;
}
