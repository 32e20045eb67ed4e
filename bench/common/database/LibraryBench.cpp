// A library of 100,000 songs built with WriteRecords and reopened, beside the same SQL run
// through the sqlite3 C API in the same process on the same rows: the same checks at open, the
// same table, one transaction, one prepared insert with the same 51 values per row. Prints
// ours / reference (below 1 = faster) as the median of 5 runs with min and max, and how far the
// memory of each rose above what the process held before the run (the 100,000 records).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SQLiteDatabase.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"

#include "BenchSupport.h"
#include "LibrarySongs.h"
#include "SqliteReference.h"

namespace {

constexpr int kSongs = benchsupport::kLibrarySongs;
constexpr int kRuns = 5;

class Library : public Brightwell::SQLiteDatabase {
public:
    Library() : SQLiteDatabase("Library") {}
    ~Library() override = default;
    std::string GetFieldDataType(int i) const override { return TonehavenPlaylistRecord::m_field[i].second; }
    int GetNumFields() const override { return TonehavenPlaylistRecord::kNumFields; }
    std::string GetFieldName(int i) const override { return TonehavenPlaylistRecord::m_field[i].first; }
};

std::string Path()
{
    static const std::string path = (std::filesystem::temp_directory_path() / "tonehaven-bench-library.db").string();
    return path;
}

void RemoveFiles()
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(Path() + suffix);
}

// --- ours ---

void BuildOurs()
{
    Library table;
    table.OpenTable(Path(), false);
    table.WriteRecords(benchsupport::LibrarySongs());
}

Poco::UInt64 ReopenOurs()
{
    Library table;
    table.OpenTable(Path(), false);
    return table.GetNumRecords();
}

// The same import into a song-list table, which carries the indexes of its lookups and sort
// choices.
void BuildIndexedOurs()
{
    TonehavenPlaylist table("Library");
    table.OpenTable(Path(), false);
    table.WriteRecords(benchsupport::LibrarySongs());
}

// Half the library, read whole in the table's own order.
constexpr Poco::UInt64 kReadRows = 50000;

std::size_t ReadOurs()
{
    Library table;
    table.OpenTable(Path(), false);
    std::vector<TonehavenPlaylistRecord> records;
    table.ReadRecords(&records, kReadRows, 0);
    return records.size();
}

// --- the reference: the statements that ours runs, through the C API ---

void Check(int rc, sqlite3* db, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

void Exec(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db, sql.c_str());
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    Check(rc, db, sql.c_str());
    sqlite3_finalize(st);
}

std::string Quote(const char* name) { return std::string("\"") + name + "\""; }

sqlite3* OpenReference()
{
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(Path().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    sqlite3_busy_timeout(db, 198000);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    Exec(db, "PRAGMA quick_check");
    Exec(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'Library'");
    return db;
}

// The indexes a song-list table is opened with, as CREATE INDEX statements.
std::vector<std::string> IndexStatements()
{
    std::vector<std::vector<std::string>> keys;
    std::vector<std::string> lookups;
    TonehavenPlaylist probe("Library");
    probe.GetIndexedFields(&lookups);
    for (const auto& field : lookups)
        keys.push_back({field});
    probe.GetSortIndexes(&keys);
    std::vector<std::string> statements;
    for (const auto& key : keys) {
        std::string name = "Index", list;
        for (const auto& column : key) {
            name += " " + column;
            list += (list.empty() ? "" : ", ") + Quote(column.c_str());
        }
        statements.push_back("CREATE INDEX IF NOT EXISTS " + Quote((name + " Library").c_str()) +
                             " ON \"Library\" (" + list + ")");
    }
    return statements;
}

void BuildReference(bool indexed = false)
{
    sqlite3* db = OpenReference();
    Exec(db, "PRAGMA journal_mode=WAL");
    std::string create = "CREATE TABLE \"Library\" (Id INTEGER PRIMARY KEY AUTOINCREMENT";
    std::string columns = "\"Id\"", values = "?", updates;
    for (const auto& [name, type] : TonehavenPlaylistRecord::m_field) {
        create += ", " + Quote(name) + " " + type;
        columns += ", " + Quote(name);
        values += ",?";
        updates += (updates.empty() ? "" : ", ") + Quote(name) + "=excluded." + Quote(name);
    }
    Exec(db, "BEGIN IMMEDIATE");
    Exec(db, create + ")");
    if (indexed)
        for (const std::string& statement : IndexStatements())
            Exec(db, statement);
    Exec(db, "COMMIT");
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* insert = nullptr;
    const std::string sql = "INSERT INTO \"Library\" (" + columns + ") VALUES(" + values +
                            ") ON CONFLICT(\"Id\") DO UPDATE SET " + updates;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), db, "insert");
    for (const auto& r : benchsupport::LibrarySongs()) {
        benchsupport::BindRow(insert, r);
        Check(sqlite3_step(insert), db, "step");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(db, "SELECT last_insert_rowid()");
    Exec(db, "COMMIT");
    sqlite3_close(db);
}

Poco::UInt64 ReopenReference()
{
    sqlite3* db = OpenReference();
    Exec(db, "SELECT name FROM pragma_table_info('Library') ORDER BY cid");
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "BEGIN IMMEDIATE");
    Exec(db, "SELECT COUNT(*) FROM pragma_table_info('Library')");
    Exec(db, "COMMIT");
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM \"Library\"", -1, &st, nullptr), db, "count");
    sqlite3_step(st);
    const auto count = Poco::UInt64(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
}

std::size_t ReadReference()
{
    sqlite3* db = OpenReference();
    std::vector<TonehavenPlaylistRecord> records;
    benchsupport::Run(db, "SELECT " + benchsupport::Columns() + " FROM \"Library\" LIMIT " + std::to_string(kReadRows) +
                              " OFFSET 0",
                      {}, [&](sqlite3_stmt* st) { records.push_back(benchsupport::Fill(st)); });
    sqlite3_close(db);
    return records.size();
}

void BM_Build(benchmark::State& state, bool ours, bool indexed = false)
{
    benchsupport::LibrarySongs();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RemoveFiles();
        benchsupport::ResetPeak();
        const double before = benchsupport::MemoryMB("VmRSS");
        state.ResumeTiming();
        if (ours)
            indexed ? BuildIndexedOurs() : BuildOurs();
        else
            BuildReference(indexed);
        state.PauseTiming();
        peak = std::max(peak, benchsupport::MemoryMB("VmHWM") - before);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = peak;
    state.counters["rows_per_s"] = benchmark::Counter(double(state.iterations()) * kSongs, benchmark::Counter::kIsRate);
}

void BM_Reopen(benchmark::State& state, bool ours)
{
    Poco::UInt64 count = 0;
    for (auto _ : state)
        count = ours ? ReopenOurs() : ReopenReference();
    if (count != kSongs)
        state.SkipWithError("the library does not hold every song");
}

void BM_Read(benchmark::State& state, bool ours)
{
    std::size_t count = 0;
    for (auto _ : state)
        count = ours ? ReadOurs() : ReadReference();
    if (count != kReadRows)
        state.SkipWithError("not every row was read");
}

void BM_BuildOurs(benchmark::State& s) { BM_Build(s, true); }
void BM_BuildIndexedOurs(benchmark::State& s) { BM_Build(s, true, true); }
void BM_BuildIndexedReference(benchmark::State& s) { BM_Build(s, false, true); }
void BM_ReadOurs(benchmark::State& s) { BM_Read(s, true); }
void BM_ReadReference(benchmark::State& s) { BM_Read(s, false); }
void BM_BuildReference(benchmark::State& s) { BM_Build(s, false); }
void BM_ReopenOurs(benchmark::State& s) { BM_Reopen(s, true); }
void BM_ReopenReference(benchmark::State& s) { BM_Reopen(s, false); }

BENCHMARK(BM_BuildOurs)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildReference)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
// Reopening reads the library written by the last build above.
BENCHMARK(BM_ReopenOurs)->Iterations(3)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReopenReference)->Iterations(3)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
// 50,000 rows read whole from the library written by the last build above.
BENCHMARK(BM_ReadOurs)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadReference)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
// The import into a song-list table with its indexes, beside the same inserts into the same
// table with the same indexes (the plain Build above is the figure without them).
BENCHMARK(BM_BuildIndexedOurs)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIndexedReference)->Iterations(1)->Repetitions(kRuns)->UseRealTime()->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                m_seconds[run.run_name.function_name].push_back(run.GetAdjustedRealTime() / 1e3);
                const auto peak = run.counters.find("peak_MB");
                if (peak != run.counters.end())
                    m_peak[run.run_name.function_name] =
                        std::max(m_peak[run.run_name.function_name], double(peak->second));
            }
    }

    void PrintRatios() const
    {
        for (const char* what : {"Build", "Reopen", "Read", "BuildIndexed"}) {
            const auto ours = m_seconds.find(std::string("BM_") + what + "Ours");
            const auto ref = m_seconds.find(std::string("BM_") + what + "Reference");
            if (ours == m_seconds.end() || ref == m_seconds.end())
                continue;
            const std::vector<double> ratios = benchsupport::PairedRatios(ours->second, ref->second);
            std::printf("library of %d songs, %s%s: ours %.0f ms, sqlite3 C API %.0f ms; ours / reference %.2f "
                        "(median of %zu, min %.2f, max %.2f)",
                        kSongs, what, std::string(what) == "Read" ? " 50,000 rows" : "",
                        benchsupport::Median(ours->second) * 1e3,
                        benchsupport::Median(ref->second) * 1e3, benchsupport::Median(ratios),
                        ratios.size(), ratios.front(), ratios.back());
            const auto po = m_peak.find(ours->first), pr = m_peak.find(ref->first);
            if (po != m_peak.end() && pr != m_peak.end())
                std::printf("; peak memory above the records: ours %.1f MB, reference %.1f MB", po->second,
                            pr->second);
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::vector<double>> m_seconds;
    std::map<std::string, double> m_peak;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    RemoveFiles();
    return 0;
}
