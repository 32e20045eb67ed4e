// Registering 1,000 new audio files in a waveform list of 100,000 rows as the repository does
// (a path lookup for each file, then the new rows in one transaction with the ID of each
// insert), beside the same statements through the sqlite3 C API in the same process on a copy
// of the same file. Each run starts from a fresh copy (copied untimed, opened untimed); the
// runs alternate; the report gives the medians with min-max, ours / reference (below 1 =
// faster) and the peak memory of each.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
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
                    for (const auto& p : fresh) {
                        TonehavenWaveformListRecord r;
                        if (!list.ReadRecordForAudioFile(&r, p)) {
                            r.AudioFilePath = p;
                            added.push_back(r);
                        }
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
                    std::vector<std::string> added;
                    for (const auto& p : fresh) {
                        bool found = false;
                        benchsupport::Run(db,
                                          "SELECT \"Id\", \"AudioFilePath\", \"WaveformFileStatus\" FROM \"AllWaveforms\" "
                                          "WHERE \"AudioFilePath\" = ? LIMIT 1",
                                          {p}, [&](sqlite3_stmt*) { found = true; });
                        if (!found)
                            added.push_back(p);
                    }
                    benchsupport::Run(db, "BEGIN IMMEDIATE");
                    for (const auto& p : added) {
                        benchsupport::Run(db,
                                          "INSERT INTO \"AllWaveforms\" (\"Id\", \"AudioFilePath\", \"WaveformFileStatus\") "
                                          "VALUES(NULL, ?, 0)",
                                          {p});
                        ids.push_back(sqlite3_last_insert_rowid(db));
                    }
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
