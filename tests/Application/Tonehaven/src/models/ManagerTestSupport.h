#pragma once
// Shared by the playlist manager's tests, its thread test and its crash child: songs of files,
// and the library's invariants read back by the sqlite3 program.
#include <string>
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

}  // namespace managertest
