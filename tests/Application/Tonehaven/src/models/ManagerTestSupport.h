#pragma once
// Shared by the playlist manager's tests, its thread test and its crash child: songs of files,
// the library's invariants read back by the sqlite3 program, and a crash child run and killed.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "support/TestSupport.h"

namespace managertest {

// The FilePaths text of one audio file.
inline std::string FilePaths(const std::string& path)
{
    return "<FileInfo><Section><Track><File><FilePath type=\"string\" option=\"absolute\">" + path +
           "</FilePath><StartSample type=\"integer\">0</StartSample><StopSample type=\"integer\">-1</StopSample>"
           "</File></Track></Section></FileInfo>";
}

// A song of the file /music/<name>.flac, titled with its name.
inline TonehavenPlaylistRecord Song(const std::string& name)
{
    TonehavenPlaylistRecord r;
    r.FilePaths = FilePaths("/music/" + name + ".flac");
    r.Title = name;
    r.FileFormat = "FLAC";
    r.BitsPerSample = Poco::UInt16(16);
    return r;
}

inline std::vector<TonehavenPlaylistRecord> Songs(const std::string& prefix, int count, int from = 0)
{
    std::vector<TonehavenPlaylistRecord> songs;
    for (int i = from; i < from + count; ++i)
        songs.push_back(Song(prefix + std::to_string(i)));
    return songs;
}

inline testsupport::CommandResult Sqlite3(const std::string& path, const std::string& sql)
{
    return testsupport::run("sqlite3 -batch " + testsupport::shellQuote(path) + " " + testsupport::shellQuote(sql) +
                            " </dev/null");
}

// The text in the given quotes, inner quotes doubled: an identifier ('"') or a literal ('\'').
inline std::string Quoted(const std::string& text, char quote = '"')
{
    std::string q(1, quote);
    for (char c : text)
        q += c == quote ? std::string(2, quote) : std::string(1, c);
    return q + quote;
}

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Every fault of the library files that sqlite3 finds, one line each; empty when there is none:
// a failed integrity check, a playlist (every table of the disc file, every table but "Library"
// of the library file) whose play orders are not 1 ... n, a user-playlist row whose SongID the
// library lacks.
inline std::string InvariantFaults(const std::string& libraryPath, const std::string& discPath)
{
    std::string faults;
    for (const std::string& path : {libraryPath, discPath}) {
        const bool library = path == libraryPath;
        auto integrity = Sqlite3(path, "PRAGMA integrity_check");
        if (integrity.exitCode != 0 || integrity.output != "ok\n")
            faults += path + ": integrity " + integrity.output + "\n";
        auto tables = Sqlite3(path, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        if (tables.exitCode != 0) {
            faults += path + ": " + tables.output + "\n";
            continue;
        }
        std::string sql;
        for (const std::string& name : Lines(tables.output)) {
            if (library && name == "Library")
                continue;
            const std::string t = Quoted(name);
            sql += "SELECT " + Quoted(name, '\'') + ", COUNT(*) = COALESCE(MAX(PlayOrder), 0) AND " +
                   "COUNT(DISTINCT PlayOrder) = COUNT(*) AND COALESCE(MIN(PlayOrder), 1) = 1" +
                   (library ? ", (SELECT COUNT(*) FROM " + t + " WHERE SongID NOT IN (SELECT SongID FROM \"Library\"))"
                            : std::string(", 0")) +
                   " FROM " + t + ";";
        }
        if (sql.empty())
            continue;
        auto checks = Sqlite3(path, sql);
        for (const std::string& line : Lines(checks.output)) {
            const auto last = line.rfind('|');
            const auto middle = line.rfind('|', last - 1);
            if (last == std::string::npos || middle == std::string::npos || line.substr(middle) != "|1|0")
                faults += path + ": " + line + "\n";
        }
        if (checks.exitCode != 0)
            faults += path + ": " + checks.output + "\n";
    }
    return faults;
}

// Starts the program with its arguments, its output a pipe, and waits (at most 30 s, the machine
// may be busy) for the "ready" line it prints once its library is open; then lets it run the
// milliseconds more and kills it. A child that never got ready or ended by itself is a test
// failure. The children need no display: they are given none.
inline void KillChildAfterReady(const std::vector<std::string>& args, int milliseconds)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (said.find("ready\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        char buffer[256];
        const ssize_t n = left.count() > 0 && poll(&p, 1, int(left.count())) > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0)
            break;
        said.append(buffer, size_t(n));
    }
    const bool ready = said.find("ready\n") != std::string::npos;
    if (ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    kill(child, SIGKILL);
    int status = 0;
    const pid_t waited = waitpid(child, &status, 0);
    close(out[0]);
    ASSERT_EQ(waited, child);
    ASSERT_TRUE(ready) << "the child did not get ready within 30 s; it said: " << said;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
}

}  // namespace managertest
