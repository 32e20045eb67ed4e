// Registering 1,000 new audio files in a waveform list of 100,000 rows as the repository does
// (the paths looked up 500 to a statement, then the new rows in one transaction through one
// prepared insert, with the ID of each insert), beside the same statements through the sqlite3
// C API in the same process on a copy of the same file. Each run starts from a fresh copy (copied untimed, opened untimed); the
// runs alternate; the report gives the medians with min-max, ours / reference (below 1 =
// faster) and the peak memory of each.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "PeerBench.h"
#include "SqliteReference.h"
#include "TonehavenWaveformList.h"

namespace {

constexpr int kRows = 100000;
constexpr int kNew = 1000;

std::string PathOf(int i) { return "/Music/Artist " + std::to_string(i % 997) + "/Album/track " + std::to_string(i) + ".flac"; }

}  // namespace

int main()
{
    benchsupport::TempFolder folder;
    const std::string base = folder.file("base.db"), work = folder.file("work.db");
    {
        TonehavenWaveformList list;
        list.OpenTable(base, false);
    }
    {
        sqlite3* db = nullptr;
        benchsupport::Check(sqlite3_open(base.c_str(), &db), db, "open");
        benchsupport::Run(db, "BEGIN");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO \"AllWaveforms\" (\"AudioFilePath\", \"WaveformFileStatus\") VALUES(?, 2)", -1,
                           &st, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string p = PathOf(i);
            sqlite3_bind_text(st, 1, p.data(), int(p.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        benchsupport::Run(db, "COMMIT");
        sqlite3_close(db);
    }
    std::vector<std::string> fresh;
    for (int i = 0; i < kNew; ++i)
        fresh.push_back(PathOf(kRows + i));
    const auto copy = [&] {
        std::filesystem::remove(work + "-wal");
        std::filesystem::remove(work + "-shm");
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    };

    benchsupport::Measure m;
    for (int run = 0; run < benchsupport::kRuns * 2 + 1; ++run) {
        copy();
        const bool oursNow = run % 2 == 0;
        if (oursNow) {
            TonehavenWaveformList list;
            list.OpenTable(work, false);
            std::vector<TonehavenWaveformListRecord> added;
            const double s = benchsupport::Seconds(
                [&] {
                    std::set<std::string> listed;
                    list.GetListedAudioFiles(fresh, &listed);
                    for (const auto& p : fresh) {
                        if (!listed.insert(p).second)
                            continue;
                        TonehavenWaveformListRecord r;
                        r.AudioFilePath = p;
                        added.push_back(r);
                    }
                    list.AddNewRecords(added);
                },
                &m.peakOurs);
            benchsupport::Expect(added.size() == size_t(kNew) && added.back().Id == kRows + kNew, "new IDs");
            if (run > 0)
                m.ours.push_back(s);
        } else {
            sqlite3* db = nullptr;
            benchsupport::Check(sqlite3_open(work.c_str(), &db), db, "open");
            benchsupport::Run(db, "PRAGMA journal_mode=WAL");
            std::vector<sqlite3_int64> ids;
            const double s = benchsupport::Seconds(
                [&] {
                    std::set<std::string> listed;
                    for (std::size_t from = 0; from < fresh.size(); from += 500) {
                        const std::size_t to = std::min(fresh.size(), from + 500);
                        std::string marks;
                        for (std::size_t i = from; i < to; ++i)
                            marks += i == from ? "?" : ",?";
                        benchsupport::Run(db,
                                          "SELECT \"AudioFilePath\" FROM \"AllWaveforms\" WHERE \"AudioFilePath\" IN (" +
                                              marks + ")",
                                          std::vector<std::string>(fresh.begin() + std::ptrdiff_t(from),
                                                                   fresh.begin() + std::ptrdiff_t(to)),
                                          [&](sqlite3_stmt* st) { listed.insert(benchsupport::Text(st, 0)); });
                    }
                    std::vector<std::string> added;
                    for (const auto& p : fresh)
                        if (listed.insert(p).second)
                            added.push_back(p);
                    benchsupport::Run(db, "BEGIN IMMEDIATE");
                    sqlite3_stmt* insert = nullptr;
                    benchsupport::Check(sqlite3_prepare_v2(db,
                                                           "INSERT INTO \"AllWaveforms\" (\"Id\", \"AudioFilePath\", "
                                                           "\"WaveformFileStatus\") VALUES(?,?,?) ON CONFLICT(\"Id\") DO "
                                                           "UPDATE SET \"AudioFilePath\"=excluded.\"AudioFilePath\", "
                                                           "\"WaveformFileStatus\"=excluded.\"WaveformFileStatus\"",
                                                           -1, &insert, nullptr),
                                        db, "insert");
                    for (const auto& p : added) {
                        sqlite3_bind_null(insert, 1);
                        sqlite3_bind_text(insert, 2, p.data(), int(p.size()), SQLITE_STATIC);
                        sqlite3_bind_int(insert, 3, 0);
                        benchsupport::Check(sqlite3_step(insert), db, "insert");
                        ids.push_back(sqlite3_last_insert_rowid(db));
                        sqlite3_reset(insert);
                    }
                    sqlite3_finalize(insert);
                    benchsupport::Run(db, "COMMIT");
                },
                &m.peakReference);
            sqlite3_close(db);
            benchsupport::Expect(ids.size() == size_t(kNew) && ids.back() == kRows + kNew, "reference IDs");
            m.reference.push_back(s);
        }
    }
    std::printf("Registering %d new files in a list of %d rows, %zu runs each:\n", kNew, kRows, m.ours.size());
    benchsupport::Print("waveform list registration", m);
    return 0;
}
