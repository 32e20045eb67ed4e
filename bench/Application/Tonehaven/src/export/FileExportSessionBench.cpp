// The file export session against outside references, ours and the reference taking turns in
// one run (7 runs each for the preparation, 5 for the long export), medians with min-max and ours / reference (below 1 =
// faster):
//  - preparing an export of 1,000 songs as recorder projects (every song's files opened to
//    check them, the titles checked as names, the size estimated against the free space)
//    beside, in the same process, libavformat opening the same 1,000 files plus the same row
//    reads (three a song) through the sqlite3 C API on the same library file;
//  - a normalising export of one 10-minute 96 kHz/24-bit song to WAV 44.1 kHz/16-bit through
//    the export manager (its gain measured, then converted with it) beside
//    `sox -D in.wav -b 16 out.wav rate -v 44100 gain -n -0.25`, both on one core (this process
//    pinned to one processor, sox run there by taskset); sox's start-up, measured on a tiny
//    input, is taken off its times.
#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <sched.h>
#include <sqlite3.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The songs' file descriptions of the session tests (their gtest fixture left out).
#define EXPORTTEST_NO_LIBRARY_FIXTURE
#include "ExportSessionTestSupport.h"
#include "PeerBench.h"
#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "export/ExportManager.h"
#include "export/sessions/FileExportSession.h"
#include "module/ParameterModules.h"
#include "tevo_juce/TJEResource.h"

namespace {

using namespace Tonehaven;

// Each run is a separate registration of one iteration, so this counts how often main registers
// each side of the preparation pair.
constexpr int kRuns = 7;
constexpr int kSongs = 1000;
// The length is used twice: sox makes the long song with it, and the export's check derives the
// smallest acceptable output size from it.
constexpr int kLongSeconds = 600;
constexpr int kLongRuns = 5;

// Main sets this before the benchmarks run, and SoxCommand reads it to put sox on the same
// processor as this process.
int cpu = 0;

// Holds the input files, the library lists and the row ids that the benchmarks share. The
// constructor builds everything in stages, and a failed stage leaves ok false, so ok must be
// checked before the rest is used.
struct Material {
    // Declared first, so it is destroyed last, after the lists whose database files lie inside it.
    benchsupport::TempFolder folder;
    std::unique_ptr<TonehavenPlaylist> list;
    // Filled from the rows read back, while paths is filled in creation order. The reference
    // benchmark uses the same index for both.
    std::vector<uint64_t> ids;
    std::vector<std::string> paths;
    std::string database;
    std::unique_ptr<TonehavenPlaylist> longList;
    uint64_t longId = 0;
    std::string longPath, tinyPath;
    bool ok = false;

    Material()
    {
        if (!folder.ok())
            return;
        std::filesystem::create_directories(folder.file("src"));
        database = folder.file("library.db");
        list = std::make_unique<TonehavenPlaylist>("Library");
        list->OpenTable(database, true);
        const std::string first = folder.file("src/song0000.wav");
        // Only this one-second file is synthesised; the other 999 songs are plain copies of it,
        // which is much quicker than running sox for each.
        ok = benchsupport::Shell("sox -R -n -r 44100 -b 16 -c 2 '" + first + "' synth 1 pinknoise vol 0.5");
        std::vector<TonehavenPlaylistRecord> records;
        for (int i = 0; ok && i < kSongs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "song%04d", i);
            const std::string path = folder.file(std::string("src/") + name + ".wav");
            std::error_code error;
            // Song 0 is the source file itself, so it is not copied. A failed copy returns false
            // through the error_code overload, and the loop condition then stops before the next
            // song.
            if (i > 0)
                ok = std::filesystem::copy_file(first, path, error);
            paths.push_back(path);
            TonehavenPlaylistRecord r;
            r.FilePaths = exporttest::FilePaths(path);
            r.Title = name;
            r.FileFormat = "WAV";
            r.SampleRate = 44100;
            r.NumChannels = 2;
            r.BitsPerSample = Poco::UInt16(16);
            r.SongID = Poco::UInt64(i + 1);
            r.SetTotalTime(1);
            records.push_back(r);
        }
        if (!ok)
            return;
        list->WriteRecords(records);
        std::vector<TonehavenPlaylistRecord> written;
        // The rows are read back because the session and the SQL reference address songs by the Id
        // of the stored row, not by the SongID set above.
        list->ReadRecords(&written);
        for (const auto& r : written)
            ids.push_back(uint64_t(r.Id));
        ok = ids.size() == size_t(kSongs);

        // The long song: a tone with noise, its peak 6 dB below full scale.
        longPath = folder.file("src/long.wav");
        tinyPath = folder.file("src/tiny.wav");
        // The && chain skips sox once an earlier stage has failed. The tiny file has the long
        // song's rate, depth and channels, so the same sox command fits both and its time on 0.01
        // s is nearly all start-up.
        ok = ok &&
             benchsupport::Shell("sox -R -n -r 96000 -b 24 -c 2 '" + longPath + "' synth " +
                                 std::to_string(kLongSeconds) + " sine 997 pinknoise gain -n -6") &&
             benchsupport::Shell("sox -R -n -r 96000 -b 24 -c 2 '" + tinyPath + "' synth 0.01 sine 997");
        // A list and database of its own keeps the long song out of the 1,000 rows that the
        // preparation benchmark works on.
        longList = std::make_unique<TonehavenPlaylist>("Library");
        longList->OpenTable(folder.file("long.db"), true);
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(longPath);
        r.Title = "long";
        r.FileFormat = "WAV";
        r.SampleRate = 96000;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(24);
        r.SetTotalTime(kLongSeconds);
        std::vector<TonehavenPlaylistRecord> one = {r};
        longList->WriteRecords(one);
        std::vector<TonehavenPlaylistRecord> longWritten;
        longList->ReadRecords(&longWritten);
        ok = ok && longWritten.size() == 1;
        if (ok)
            longId = uint64_t(longWritten[0].Id);
    }
};

// The function-local static is built once, on the first call. Each benchmark calls this before
// taking its first timestamp, so making the songs never falls inside a measured time.
const Material& material()
{
    static const Material m;
    return m;
}

// Returns the same path on each call but empties the folder first, so a call deletes the output of
// the previous run. Call it before timing starts, and not while an earlier output is still needed.
std::string OutFolder()
{
    const std::string out = material().folder.file("out");
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    std::filesystem::create_directories(out, ec);
    return out;
}

// Builds the export settings for one run. The format and fileType are given as choice indexes,
// whereas the rate (Hz) and bit depth are given as plain values.
FileExportParameter Files(const std::string& out, int fileType, int rate, int bits)
{
    FileExportParameter f;
    f.setParameterText(FileExportParameter::kOutputPath, juce::String(out), true);
    f.setParameterIndex(FileExportParameter::kFormat, 0, true);  // WAV
    f.setParameterIndex(FileExportParameter::kFileType, fileType, true);
    f.setParameterValue(FileExportParameter::kSampleRate, rate, true);
    f.setParameterValue(FileExportParameter::kBitDepth, bits, true);
    return f;
}

// The session on given songs of a given list (the export window's choice).
class Session : public FileExportSession {
public:
    // The list is borrowed: Material owns it, and it must outlive the session. The ids must be row
    // Ids of that same list.
    Session(const CommonExportParameter& c, const FileExportParameter& f, TonehavenPlaylist* list,
            std::vector<uint64_t> ids)
        : FileExportSession(c, f), m_ids(std::move(ids))
    {
        m_songList = list;
    }

protected:
    // Hands the base class's candidate check the fixed ids from the constructor, so the targets do
    // not depend on a selection in a window.
    bool checkTargets() override { return checkCandidates(m_ids, kWarningFileNotFoundKey, kErrorNoSongToExportKey); }

private:
    std::vector<uint64_t> m_ids;
};

// Times prepare() alone. A new session is built for each iteration before the clock starts, so no
// state from an earlier preparation is reused.
void PrepareThousandSongs(benchmark::State& state)
{
    const std::string out = OutFolder();
    const CommonExportParameter common;
    const FileExportParameter files = Files(out, FileExportParameter::kRecorderProject, 44100, 24);
    for (auto _ : state) {
        Session session(common, files, material().list.get(), material().ids);
        const auto t0 = std::chrono::steady_clock::now();
        const bool prepared = session.prepare();
        const auto t1 = std::chrono::steady_clock::now();
        // The count matters as well as the result: a preparation that dropped songs would have
        // done less work and looked faster than it is.
        if (!prepared || session.getTargetSongs().size() != size_t(kSongs)) {
            state.SkipWithError("the preparation failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}

// The reference side of the preparation: one connection and one prepared statement serve the whole
// benchmark, opened before the timing and closed after it.
void OpenThousandFilesAndReadRows(benchmark::State& state)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(material().database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT * FROM \"Library\" WHERE Id = ?", -1, &statement, nullptr) != SQLITE_OK) {
        state.SkipWithError("the library could not be opened");
        // SQLite can hand back a handle even when opening fails, so it is closed here too; closing
        // a null handle does nothing.
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t opened = 0, columns = 0;
        for (int i = 0; i < kSongs; ++i) {
            // Three reads of the row, each column taken as ours takes it into its record.
            for (int read = 0; read < 3; ++read) {
                sqlite3_bind_int64(statement, 1, sqlite3_int64(material().ids[size_t(i)]));
                while (sqlite3_step(statement) == SQLITE_ROW)
                    for (int c = 0; c < sqlite3_column_count(statement); ++c)
                        columns += sqlite3_column_bytes(statement, c) > 0 || sqlite3_column_type(statement, c) != SQLITE_NULL;
                // A stepped statement must be reset before it can be bound again; without this the
                // next sqlite3_bind_int64 would be refused.
                sqlite3_reset(statement);
            }
            AVFormatContext* context = nullptr;
            // On failure avformat_open_input frees the context itself, so only an opened one is
            // closed.
            if (avformat_open_input(&context, material().paths[size_t(i)].c_str(), nullptr, nullptr) == 0) {
                ++opened;
                avformat_close_input(&context);
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(columns);
        if (opened != size_t(kSongs)) {
            state.SkipWithError("a file did not open");
            // Leaves the loop instead of returning, so that the statement and the connection below
            // are still released.
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Carries the end of an export to the waiting benchmark. The flags are atomic, so the callback may
// come from another thread.
struct Ended : ExportSessionListener {
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    void exportEnded(ExportSession*, bool f) override
    {
        // Stored before ended, so a waiter that sees ended set reads the result of this export and
        // not of the one before.
        failed = f;
        ended = true;
    }
};

// Runs the long song through the export manager and waits for its listener call. Emptying the
// output folder and building the session happen before the clock starts.
void NormalisingExport(benchmark::State& state)
{
    ExportManager* manager = ExportManager::CreateInstance();
    Ended ended;
    manager->AddListener(&ended);
    CommonExportParameter common;
    common.setParameterValue(CommonExportParameter::kNormalizeMode, 1, false);
    for (auto _ : state) {
        const std::string out = OutFolder();
        // Must be cleared before start(); otherwise the flag left by an earlier iteration would
        // end the wait at once.
        ended.ended = false;
        auto* session = new Session(common, Files(out, FileExportParameter::kStereo, 44100, 16), material().longList.get(),
                                    {material().longId});
        const auto t0 = std::chrono::steady_clock::now();
        if (!manager->start(session)) {
            state.SkipWithError("the session did not start");
            break;
        }
        // Messages are dispatched on this thread while the export runs, in slices of 5 ms. The
        // flag is looked at between slices, so the measured time can run over by about one slice,
        // little beside a 10-minute song.
        while (!ended.ended.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        const auto t1 = std::chrono::steady_clock::now();
        // The whole song written: 600 s of 16-bit stereo at 44.1 kHz.
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(out + "/long.wav", ec);
        // The least size is 600 * 44100 * 4 = 105,840,000 bytes of samples, and the WAV header
        // comes on top. The error code is tested as well because a failed file_size returns the
        // largest value, which would pass the size comparison.
        if (ended.failed.load() || ec || bytes < uint64_t(kLongSeconds) * 44100 * 4) {
            state.SkipWithError("the export failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    // The listener is a local object, so it must be taken off before it goes out of scope. The
    // error paths in the loop use break to reach this point.
    manager->RemoveListener(&ended);
    ExportManager::ReleaseInstance();
}

// Building the command also empties the output folder, through OutFolder. The callers below build
// it as an argument, so that happens before TimeCommand is entered.
std::string SoxCommand(const std::string& in)
{
    return "taskset -c " + std::to_string(cpu) + " sox -D '" + in + "' -b 16 '" + OutFolder() +
           "/sox.wav' rate -v 44100 gain -n -0.25";
}

void SoxNormalisingExport(benchmark::State& state) { benchsupport::TimeCommand(state, SoxCommand(material().longPath)); }
void SoxStartUp(benchmark::State& state) { benchsupport::TimeCommand(state, SoxCommand(material().tinyPath)); }

// With manual time only what a benchmark passes to SetIterationTime counts, and one fixed
// iteration makes each registration exactly one run. Registering a name repeatedly collects its
// runs under that name.
void Register(const char* name, void (*function)(benchmark::State&))
{
    benchmark::RegisterBenchmark(name, function)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    // One core for this process and every thread it starts.
    cpu = sched_getcpu() < 0 ? 0 : sched_getcpu();
    // Pid 0 means the calling thread, and threads started later inherit its mask. The pinning
    // therefore has to come before JUCE and the export manager start any.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);

    juce::ScopedJuceInitialiser_GUI gui;
    // The export benchmark dispatches messages from this thread, so it has to be the message
    // thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    ProgressWindowParameter::setup();
    CTJEResource::CreateInstance();
    benchsupport::TimesReporter reporter;
    // Ours and the reference take turns, so that a slower spell of the machine falls on both.
    for (int run = 0; run < kRuns; ++run) {
        Register("reference/avformat_open_and_sqlite3_rows", OpenThousandFilesAndReadRows);
        Register("ours/prepare_1000_songs", PrepareThousandSongs);
    }
    for (int run = 0; run < kLongRuns; ++run) {
        // These names are looked up again by PrintPeerRatio below, so a name changed here must be
        // changed there too.
        Register("reference/sox_startup", SoxStartUp);
        Register("reference/sox_normalise_rate_16bit", SoxNormalisingExport);
        Register("ours/normalising_export", NormalisingExport);
    }
    const int result = benchsupport::RunBenchmarks(
        argc, argv, reporter, [] { return material().ok; }, "the songs could not be made", [&] {
            std::printf("\n");
            const auto* ours = reporter.Times("ours/prepare_1000_songs");
            const auto* ref = reporter.Times("reference/avformat_open_and_sqlite3_rows");
            std::printf("Preparing a 1,000-song export (%d runs each, taking turns):\n", kRuns);
            // If either side has no times, for instance because it was filtered out, no ratio can
            // be formed and the report says so.
            if (ours != nullptr && ref != nullptr) {
                const benchsupport::Spread o = benchsupport::SpreadOf(*ours), r = benchsupport::SpreadOf(*ref);
                std::printf("  ours: median %.1f ms (%.1f-%.1f)\n", o.median * 1e3, o.min * 1e3, o.max * 1e3);
                std::printf("  libavformat open + sqlite3 rows: median %.1f ms (%.1f-%.1f)\n", r.median * 1e3,
                            r.min * 1e3, r.max * 1e3);
                // The range is the widest the runs allow: our fastest over their slowest, up to
                // our slowest over their fastest. With ours at 90-120 ms and the reference at
                // 80-100 ms it prints 0.90-1.50.
                std::printf("  ratio ours / reference: %.2f (%.2f-%.2f); target <= 1.5\n", o.median / r.median,
                            o.min / r.max, o.max / r.min);
            } else {
                std::printf("  not measured\n");
            }
            std::printf("\n");
            benchsupport::PrintPeerRatio(reporter,
                                         "A normalising export of a 10-minute 96 kHz song to WAV 44.1 kHz/16, one core "
                                         "each (target <= 1.3)",
                                         "ours/normalising_export", "reference/sox_normalise_rate_16bit",
                                         "reference/sox_startup");
        });
    THParameterManager::deleteInstance();
    CTJEResource::ReleaseInstance();
    return result;
}
