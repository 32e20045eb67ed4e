// Removing 1,000 songs from the library of 100,000 songs whose 10 user playlists each hold
// those songs, through the undo history, and undoing it. Beside each, the very statements our
// side ran (taken from the engine's statement trace of an untimed run: each execution's text
// with "?" and its bound values; a statement the engine ran again with new values is run
// again, not prepared anew) through the sqlite3 C API in the same process, every result column
// read: ours / reference (below 1 = faster) as the median of the paired runs with min and max,
// and the peak memory of each. A library removal gives the restored songs new row IDs, so every
// run of either side starts from a fresh copy of the same file (copied and opened untimed).
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Application/Tonehaven/src/commands/EditBenchLibrary.h"
#include "BenchSupport.h"
#include "PeerBench.h"
#include "PlaylistManager.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/RemoveSongAction.h"
#include "common/database/SqliteReference.h"
#include "module/SongListControlParameter.h"

namespace {

using namespace benchsupport;
using Records = std::vector<TonehavenPlaylistRecord>;

constexpr int kPlaylists = 10;
constexpr int kSongs = 1000;
constexpr int kFirstSong = 20000;

// One execution of a statement as the engine ran it: the prepared statement, its text and the
// values bound to it.
struct Execution {
    bool prepared = false;  // the engine prepared the statement for this execution
    std::string sql;
    std::vector<std::pair<int, std::string>> values;  // (SQLITE_NULL/INTEGER/FLOAT/TEXT, literal)
};
using Trace = std::vector<Execution>;

// The bound values of an execution, read off its text with the values put in (the engine's
// expanded form: NULL, integers, floats and texts in single quotes) against its text with "?".
bool BoundValues(const std::string& sql, const std::string& expanded, std::vector<std::pair<int, std::string>>& values)
{
    std::size_t e = 0;
    char quote = 0;
    for (std::size_t t = 0; t < sql.size(); ++t) {
        const char c = sql[t];
        if (quote == 0 && c == '?') {
            if (expanded.compare(e, 4, "NULL") == 0) {
                values.emplace_back(SQLITE_NULL, "");
                e += 4;
            } else if (expanded[e] == '\'') {
                std::string text;
                for (++e; e < expanded.size(); ++e) {
                    if (expanded[e] == '\'') {
                        if (e + 1 < expanded.size() && expanded[e + 1] == '\'')
                            ++e;
                        else
                            break;
                    }
                    text += expanded[e];
                }
                ++e;
                values.emplace_back(SQLITE_TEXT, text);
            } else {
                const std::size_t from = e;
                while (e < expanded.size() && std::string("+-0123456789.eEInfa").find(expanded[e]) != std::string::npos)
                    ++e;
                const std::string number = expanded.substr(from, e - from);
                const bool real = number.find_first_of(".eEIn") != std::string::npos;
                values.emplace_back(real ? SQLITE_FLOAT : SQLITE_INTEGER, number);
            }
            continue;
        }
        if (e >= expanded.size() || expanded[e] != c)
            return false;
        ++e;
        if (quote == 0 && (c == '\'' || c == '"'))
            quote = c;
        else if (quote == c)
            quote = 0;  // a doubled quote closes and opens again
    }
    return e == expanded.size();
}

std::string traceFault;
sqlite3_stmt* lastStatement = nullptr;

int OnStatement(unsigned, void* context, void* statement, void* text)
{
    auto* trace = static_cast<Trace*>(context);
    const std::string sql = static_cast<const char*>(text);
    if (!trace || sql.rfind("--", 0) == 0)  // trigger steps are part of their statement
        return 0;
    char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
    // A statement the engine runs again (reset, new values) has run before; a new one has not.
    auto* st = static_cast<sqlite3_stmt*>(statement);
    const bool ranBefore = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_RUN, 0) != 0;
    if (ranBefore && st != lastStatement)
        traceFault = "a statement run again after another one: " + sql;  // the replay holds one
    Execution execution{!ranBefore, sql, {}};
    lastStatement = st;
    const bool ok = expanded && BoundValues(sql, expanded, execution.values);
    sqlite3_free(expanded);
    if (!ok)
        traceFault = "cannot read the values of " + sql;  // reported after the traced run
    trace->push_back(std::move(execution));
    return 0;
}

volatile std::size_t sink = 0;

// Runs each execution and reads every column of every row. A statement that the engine ran
// again (one prepared statement, new values) is run again here too, not prepared anew.
void Replay(sqlite3* db, const Trace& trace)
{
    sqlite3_stmt* st = nullptr;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const Execution& x = trace[i];
        if (!x.prepared && st) {
            sqlite3_reset(st);
        } else {
            sqlite3_finalize(st);
            Check(sqlite3_prepare_v2(db, x.sql.c_str(), -1, &st, nullptr), db, x.sql);
        }
        for (std::size_t v = 0; v < x.values.size(); ++v) {
            const auto& [type, literal] = x.values[v];
            const int at = int(v + 1);
            if (type == SQLITE_NULL)
                sqlite3_bind_null(st, at);
            else if (type == SQLITE_INTEGER)
                sqlite3_bind_int64(st, at, std::stoll(literal));
            else if (type == SQLITE_FLOAT)
                sqlite3_bind_double(st, at, std::stod(literal));
            else
                sqlite3_bind_text(st, at, literal.data(), int(literal.size()), SQLITE_STATIC);
        }
        int rc;
        std::size_t bytes = 0;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(st);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER: bytes += std::size_t(sqlite3_column_int64(st, c)) & 1; break;
                case SQLITE_FLOAT: bytes += sqlite3_column_double(st, c) > 0; break;
                default: {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                    bytes += text ? std::string(text, std::size_t(sqlite3_column_bytes(st, c))).size() : 0;
                }
                }
            }
        }
        Check(rc, db, x.sql);
        sink = bytes;
    }
    sqlite3_finalize(st);
}

std::string Counts(const std::string& path)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
    std::string counts;
    for (const char* table : {"Library", "Mix 7"})
        Run(db, std::string("SELECT COUNT(*) FROM ") + Quote(table), {},
            [&](sqlite3_stmt* st) { counts += std::to_string(sqlite3_column_int64(st, 0)) + " "; });
    sqlite3_close(db);
    return counts;
}

void CopyBase(const std::string& base, const std::string& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(base, folder + "/Tonehaven.db");
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i], option = "--benchmark_filter=";
        if (arg.rfind(option, 0) == 0 && !std::regex_search("RemoveSongAction", std::regex(arg.substr(option.size()))))
            return 0;
    }
    try {
        TempFolder folder;
        const std::string base = folder.file("base.db");
        WriteLibraryWithPlaylists(base, kPlaylists, kFirstSong, kSongs);
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        SongListControlParameter::setup();
        CTHHost::CreateInstance();
        auto* commands = Tonehaven::CommandManager::CreateInstance();
        const std::string before = Counts(base);

        Trace performTrace, undoTrace;
        Measure perform, undo;
        double unused = 0;
        for (int run = 0; run <= kRuns; ++run) {  // run 0 takes the trace and warms the page cache
            const std::string ours = folder.file("ours"), reference = folder.file("reference");
            CopyBase(base, ours);
            CopyBase(base, reference);
            Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(ours));
            auto* manager = Tonehaven::PlaylistManager::getInstance();
            manager->loadDatabase();
            TonehavenPlaylist* library = manager->getLibraryPlaylist();
            std::set<Poco::UInt64> rowIDs;
            for (int i = kFirstSong; i < kFirstSong + kSongs; ++i)
                rowIDs.insert(Poco::UInt64(i + 1));  // the library's rows were written in song order
            auto* action = new Tonehaven::RemoveSongAction(library, rowIDs);
            sqlite3* engine = nullptr;
            {
                auto connection = library->GetConnection();
                auto lock = connection->Acquire();
                engine = Poco::Data::SQLite::Utility::dbHandle(connection->Session());
            }
            sqlite3* db = nullptr;
            Check(sqlite3_open_v2((reference + "/Tonehaven.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db,
                  "open");
            sqlite3_busy_timeout(db, 198000);

            const auto oursPerform = [&] {
                Expect(commands->stackActionInUndoList(action, true, "Action_RemoveSongs", false), "perform");
            };
            const auto oursUndo = [&] { Expect(commands->getUndoManager().undo(), "undo"); };
            if (run == 0) {
                sqlite3_trace_v2(engine, SQLITE_TRACE_STMT, OnStatement, &performTrace);
                oursPerform();
                sqlite3_trace_v2(engine, SQLITE_TRACE_STMT, OnStatement, &undoTrace);
                oursUndo();
                sqlite3_trace_v2(engine, 0, nullptr, nullptr);
                if (!traceFault.empty())
                    throw std::runtime_error(traceFault);
                Seconds([&] { Replay(db, performTrace); }, &unused);
                Seconds([&] { Replay(db, undoTrace); }, &unused);
                const auto prepares = [](const Trace& t) {
                    return std::count_if(t.begin(), t.end(), [](const Execution& x) { return x.prepared; });
                };
                std::printf("%zu executions (%td statements prepared) to remove, %zu (%td) to undo\n",
                            performTrace.size(), prepares(performTrace), undoTrace.size(), prepares(undoTrace));
            } else {
                const auto time = [&](Measure& m, const std::function<void()>& mine, const Trace& trace) {
                    double a = 0, b = 0;
                    if (run % 2) {
                        a = Seconds(mine, &m.peakOurs);
                        b = Seconds([&] { Replay(db, trace); }, &m.peakReference);
                    } else {
                        b = Seconds([&] { Replay(db, trace); }, &m.peakReference);
                        a = Seconds(mine, &m.peakOurs);
                    }
                    m.ours.push_back(a);
                    m.reference.push_back(b);
                };
                time(perform, oursPerform, performTrace);
                const std::string removed = Counts(ours + "/Tonehaven.db");
                Expect(removed == Counts(reference + "/Tonehaven.db") &&
                           removed == std::to_string(kLibrarySongs - kSongs) + " 0 ",
                       "removal");
                time(undo, oursUndo, undoTrace);
            }
            Expect(Counts(ours + "/Tonehaven.db") == before && Counts(reference + "/Tonehaven.db") == before, "undo");
            sqlite3_close(db);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            commands->getUndoManager().clearUndoHistory();
            Tonehaven::PlaylistManager::deleteInstance();
        }
        Print("remove 1,000 songs from the library", perform);
        Print("undo it", undo);
        Tonehaven::CommandManager::ReleaseInstance();
        CTHHost::ReleaseInstance();
        THParameterManager::deleteInstance();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "RemoveSongActionBench: %s\n", e.what());
        return 1;
    }
    return 0;
}
