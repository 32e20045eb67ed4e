// Files that are not our databases, other programs holding the database, and kills in the
// middle of writing.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "DatabaseTestSupport.h"

using Brightwell::SQLiteDatabase;
using Brightwell::SQLiteDatabaseException;
using Brightwell::SQLiteTransaction;
namespace th_test_database_robustness {

using dbtest::Song;
using dbtest::SongTable;
using dbtest::sqlite3;

namespace {

// Restores the busy wait when a test has shortened it.
class BusyTimeout {
public:
    explicit BusyTimeout(std::size_t seconds) : m_saved(SQLiteDatabase::GetBusyTimeout())
    {
        SQLiteDatabase::SetBusyTimeout(seconds);
    }
    ~BusyTimeout() { SQLiteDatabase::SetBusyTimeout(m_saved); }

private:
    std::size_t m_saved;
};

void Fill(const std::string& path, int rows)
{
    SongTable table("Library");
    table.OpenTable(path, false);
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>(rows, Song(std::string(300, 'x'), "y", "z")));
}

// OpenTable and GetTableNames fail with an error naming the file, and the file keeps its bytes.
void ExpectRefusedAndUntouched(const std::string& path, const std::string& what)
{
    const auto before = testsupport::readFile(path);
    SongTable table("Library");
    try {
        table.OpenTable(path, false);
        ADD_FAILURE() << what << ": opened";
    } catch (const SQLiteDatabaseException& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << what << ": " << e.what();
    }
    EXPECT_FALSE(table.IsOpen()) << what;
    if (what != "foreign table") {
        std::vector<std::string> names;
        EXPECT_THROW(SQLiteDatabase::GetTableNames(path, &names), SQLiteDatabaseException) << what;
    }
    EXPECT_TRUE(testsupport::readFile(path) == before) << what << ": the file changed";
}

TEST(DatabaseFiles, ForeignOrDamagedFilesAreRefusedAndLeftAsTheyWere)
{
    testsupport::TempDir dir;

    const std::string wav = dir.file("song.wav");
    testsupport::runOrFail("sox -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(wav) + " synth 0.2 sine 440");
    ExpectRefusedAndUntouched(wav, "WAV file");

    const std::string noise = dir.file("noise.db");
    std::vector<uint8_t> bytes(20000);
    std::mt19937 rng(7);
    for (auto& b : bytes)
        b = uint8_t(rng());
    testsupport::writeFile(noise, bytes);
    ExpectRefusedAndUntouched(noise, "random bytes");

    // A real library, truncated in the middle, and one with a page of garbage.
    const std::string whole = dir.file("whole.db");
    Fill(whole, 600);
    sqlite3(whole, "PRAGMA journal_mode=DELETE;");
    auto good = testsupport::readFile(whole);
    ASSERT_GT(good.size(), 100000u);
    const std::string truncated = dir.file("truncated.db");
    testsupport::writeFile(truncated, std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2)));
    ExpectRefusedAndUntouched(truncated, "truncated");

    const std::string damaged = dir.file("damaged.db");
    auto garbage = good;
    for (size_t i = 5 * 4096; i < 6 * 4096; ++i)
        garbage[i] = uint8_t(rng());
    testsupport::writeFile(damaged, garbage);
    ExpectRefusedAndUntouched(damaged, "damaged");

    // A table of the same name from another layout, in rollback-journal mode.
    const std::string foreign = dir.file("foreign.db");
    sqlite3(foreign, "CREATE TABLE Library (Id INTEGER PRIMARY KEY, Name TEXT); INSERT INTO Library VALUES (1, 'a');");
    ExpectRefusedAndUntouched(foreign, "foreign table");
    EXPECT_EQ(sqlite3(foreign, "PRAGMA journal_mode;"), "delete\n");
}

TEST(DatabaseFiles, RelativeAndNonAsciiPathsShareOneConnection)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("M\xc3\xbasica \xe6\x97\xa5\xe6\x9c\xac");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    {
        SongTable a("Library"), b("Jazz");
        a.OpenTable("Tonehaven.db", false);
        b.OpenTable("./../" + std::string(folder.substr(dir.path().size() + 1)) + "/Tonehaven.db", false);
        EXPECT_EQ(a.GetConnection(), b.GetConnection());
        SQLiteTransaction transaction(a);  // one transaction holds both tables
        a.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("one")});
        b.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("one")});
        transaction.Commit();
    }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(sqlite3(folder + "/Tonehaven.db", "SELECT count(*) FROM Library, Jazz;"), "1\n");
}

// --- other programs holding the database ---

// Python's sqlite3 module holds the write lock for a while; the line "locked" tells that it
// has it.
class PythonWriter {
public:
    PythonWriter(const std::string& path, double seconds)
    {
        const std::string code =
            "import sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "c.execute('BEGIN IMMEDIATE')\n"
            "c.execute(\"INSERT INTO Library (Title) VALUES ('python')\")\n"
            "print('locked', flush=True)\n"
            "time.sleep(float(sys.argv[2]))\n"
            "c.execute('COMMIT')\n";
        const std::string command = testsupport::shellQuote(testsupport::python()) + " -c " +
                                    testsupport::shellQuote(code) + " " + testsupport::shellQuote(path) + " " +
                                    std::to_string(seconds);
        m_pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        m_locked = m_pipe != nullptr && std::fgets(line, sizeof line, m_pipe) != nullptr &&
                   std::string(line) == "locked\n";
    }
    ~PythonWriter() { Finish(); }
    bool locked() const { return m_locked; }
    int Finish()
    {
        if (!m_pipe)
            return m_status;
        m_status = ::pclose(m_pipe);
        m_pipe = nullptr;
        return m_status;
    }

private:
    FILE* m_pipe = nullptr;
    bool m_locked = false;
    int m_status = -1;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DatabaseFiles, AWriteWaitsForAnotherProgramsLock)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("Tonehaven.db");
    SongTable table("Library");
    table.OpenTable(path, false);
    PythonWriter python(path, 1.0);
    ASSERT_TRUE(python.locked());
    const auto start = std::chrono::steady_clock::now();
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("ours")});
    const double waited = SecondsSince(start);
    EXPECT_GT(waited, 0.5);
    EXPECT_LT(waited, 30.0);
    EXPECT_EQ(python.Finish(), 0);
    EXPECT_EQ(sqlite3(path, "SELECT Title FROM Library ORDER BY Id;"), "python\nours\n");
}

TEST(DatabaseFiles, ABusyDatabaseFailsAfterTheWaitNamingTheFileAndTheObjectStaysUsable)
{
    BusyTimeout shortWait(1);
    testsupport::TempDir dir;
    const std::string path = dir.file("Tonehaven.db");
    SongTable table("Library");
    table.OpenTable(path, false);
    {
        PythonWriter python(path, 2.5);
        ASSERT_TRUE(python.locked());
        const auto start = std::chrono::steady_clock::now();
        try {
            table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("ours")});
            ADD_FAILURE() << "no exception";
        } catch (const SQLiteDatabaseException& e) {
            EXPECT_TRUE(e.busy()) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_GT(SecondsSince(start), 0.7);
        EXPECT_LT(SecondsSince(start), 3.5);
        EXPECT_EQ(table.GetNumRecords(), 0u);  // reads go on beside the writer
    }
    table.WriteRecords(std::vector<TonehavenPlaylistRecord>{Song("ours")});
    EXPECT_EQ(sqlite3(path, "SELECT Title FROM Library ORDER BY Id;"), "python\nours\n");
}

// --- kills ---

// A child writes numbered sets of rows (ten in "Library" and five in "Jazz" per set, in one
// scope) until it is killed at a random moment. It says on `ready` when both tables are open,
// so that the moment of the kill counts from there on however loaded the machine is.
[[noreturn]] void WriteSetsForever(const std::string& path, int ready)
{
    try {
        SongTable library("Library"), jazz("Jazz");
        library.OpenTable(path, false);
        jazz.OpenTable(path, false);
        if (::write(ready, "r", 1) != 1)
            ::_exit(4);
        for (Poco::UInt64 set = library.GetMaxValue("SongID") + 1;; ++set) {
            std::vector<TonehavenPlaylistRecord> rows(10, Song(std::string(200, 'k')));
            for (auto& r : rows)
                r.SongID = set;
            SQLiteTransaction transaction(library);
            library.WriteRecords(rows);
            rows.resize(5);
            jazz.WriteRecords(rows);
            transaction.Commit();
        }
    } catch (...) {
        ::_exit(3);
    }
}

TEST(DatabaseFiles, KillsLeaveEverySetWholeOrAbsent)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("Tonehaven.db");
    std::mt19937 rng(29);
    int killed = 0;
    for (int round = 0; round < 20; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            WriteSetsForever(path, ready[1]);
        }
        ::close(ready[1]);
        char byte = 0;
        const ssize_t got = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ASSERT_EQ(got, 1) << "the child ended before its tables were open";
        ::usleep(useconds_t(std::uniform_int_distribution<int>(5000, 120000)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        ++killed;
        if (round % 5 == 4 || round == 19) {
            EXPECT_EQ(sqlite3(path, "PRAGMA integrity_check;"), "ok\n") << round;
            EXPECT_EQ(sqlite3(path, "SELECT SongID, count(*) FROM Library GROUP BY SongID HAVING count(*) != 10 "
                                    "UNION ALL "
                                    "SELECT SongID, count(*) FROM Jazz GROUP BY SongID HAVING count(*) != 5;"),
                      "")
                << round;
        }
    }
    EXPECT_EQ(killed, 20);
    const std::string sets = sqlite3(path, "SELECT count(DISTINCT SongID) = max(SongID) FROM Library;");
    EXPECT_EQ(sets, "1\n");  // no set lost in between
    EXPECT_GE(std::stoi(sqlite3(path, "SELECT count(DISTINCT SongID) FROM Library;")), 5);
}

}  // namespace

}  // namespace th_test_database_robustness
