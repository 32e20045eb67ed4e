// The results of ffmpeg and ffprobe runs, kept for the whole test suite in the folder that
// TONEHAVEN_PEER_CACHE names (ctest gives the build's own). Each test case runs in a process of
// its own, so a fixture class that makes its files with ffmpeg made them again for every case,
// and every start of ffmpeg costs a third of a CPU-second before any work. A run is answered
// from the folder when the same program (the same file on PATH) was run before with the same
// arguments on inputs of the same contents: the output file gets the bytes ffmpeg wrote then,
// and the caller gets the same messages and exit code.
//
// Only plain command lines are taken: words, quoted or not, with no redirection, pipe, variable
// or second command. Every word that names an existing regular file is an input, known by its
// contents; the last word of an ffmpeg line is its output (a file, or "-" and /dev/ paths for a
// stream); any other word that holds a "/" but names no file (a second output, a pattern, a
// folder) leaves the run uncached, as does an input above 64 MiB. Failed runs are never kept.
#include "support/PeerRunCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {
namespace {

// Larger outputs are decodes of the files under test, which come once: writing them costs more
// than the rare run they would spare.
constexpr size_t kMaxKeptBytes = size_t(4) << 20;
// Larger inputs are files under test (long songs), read and hashed at every run for a hit that
// hardly comes: such runs are left alone.
constexpr off_t kMaxInputBytes = off_t(64) << 20;

// Splits a command line into words the way sh would for the quoting shellQuote produces (and
// plain double quotes without expansions); false for anything sh would treat specially.
bool splitWords(const std::string& line, std::vector<std::string>& words) {
    std::string word;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) return false;
            word.append(line, i + 1, end - i - 1);
            i = end;
            inWord = true;
        } else if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) return false;
            const std::string inner = line.substr(i + 1, end - i - 1);
            if (inner.find_first_of("$`\\!") != std::string::npos) return false;
            word += inner;
            i = end;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else if (std::strchr("|&;<>()$`\\*?[]{}~#\n", c) != nullptr) {
            // Globbing, redirection, expansions, another command.
            return false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return !words.empty();
}

struct Hash {
    uint64_t a = 0x9E3779B97F4A7C15ull, b = 0xC2B2AE3D27D4EB4Full;
    void add(const void* data, size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; ++i) {
            a = (a ^ p[i]) * 0x100000001B3ull;
            b = (b ^ p[i]) * 0x9E3779B185EBCA87ull;
            b ^= b >> 29;
        }
    }
    void add(const std::string& s) {
        const uint64_t n = s.size();
        add(&n, sizeof n);
        add(s.data(), s.size());
    }
    std::string hex() const {
        char out[33];
        std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return out;
    }
};

bool readAll(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    bytes.resize(size_t(size));
    in.seekg(0);
    return static_cast<bool>(in.read(bytes.data(), size));
}

// Writes the bytes to a fresh file beside the path and moves it there, so that a reader in
// another process sees the whole entry or none.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The program file the shell would run for the name, through PATH.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool isStream(const std::string& output) { return output == "-" || output.rfind("/dev/", 0) == 0 || output.rfind("pipe:", 0) == 0; }

}  // namespace

PeerRunCache::PeerRunCache(const std::string& commandLine) {
    const char* folder = std::getenv("TONEHAVEN_PEER_CACHE");
    if (folder == nullptr || *folder == '\0') return;
    std::vector<std::string> words;
    if (!splitWords(commandLine, words)) return;
    const std::string program = words[0].substr(words[0].rfind('/') + 1);
    const bool ffmpeg = program == "ffmpeg";
    if (!ffmpeg && program != "ffprobe") return;

    const std::string exe = resolve(words[0]);
    struct stat st {};
    if (exe.empty() || ::stat(exe.c_str(), &st) != 0) return;
    Hash key;
    key.add(exe);
    key.add(std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
            std::to_string(st.st_mtime));

    const size_t last = words.size() - 1;
    bool overwrite = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "-y") overwrite = true;
        if (ffmpeg && i == last && i > 0) {
            m_output = w;
            // The output's name chooses its format: it is part of the key, not its folder.
            key.add("output:" + (isStream(w) ? w : w.substr(w.rfind('/') + 1)));
            continue;
        }
        if (w == "-" || w.rfind("pipe:", 0) == 0) return;  // reads standard input
        // Inputs that name further files inside them (a concat list, a filter's own file).
        if (w == "concat" || w.find("movie=") != std::string::npos || w.find("subtitles=") != std::string::npos)
            return;
        struct stat ws {};
        if (::stat(w.c_str(), &ws) == 0) {
            if (!S_ISREG(ws.st_mode) || ws.st_size > kMaxInputBytes) return;
            std::string bytes;
            if (!readAll(w, bytes)) return;
            key.add("file:" + w.substr(w.rfind('/') + 1));
            key.add(bytes);
            m_inputs.push_back(w);
        } else if (w.find('/') != std::string::npos) {
            return;  // a second output, a pattern or a folder: not a plain run
        } else {
            key.add(w);
        }
    }
    if (ffmpeg) {
        if (m_output.empty() || m_output.find('%') != std::string::npos) return;
        struct stat os {};
        if (!isStream(m_output) && ::stat(m_output.c_str(), &os) == 0 && (!overwrite || !S_ISREG(os.st_mode))) return;
    }
    m_folder = folder;
    m_entry = m_folder + "/" + key.hex();
    m_usable = true;
}

bool PeerRunCache::lookUp(CommandResult& result) const {
    if (!m_usable) return false;
    std::string record;
    if (!readAll(m_entry + ".run", record)) return false;
    // The record: exit code, the paths the run was given (inputs, then output), and its messages.
    std::istringstream in(record);
    std::string line;
    if (!std::getline(in, line)) return false;
    const int code = std::atoi(line.c_str());
    std::vector<std::string> paths;
    if (!std::getline(in, line)) return false;
    const size_t count = size_t(std::atoi(line.c_str()));
    for (size_t i = 0; i < count; ++i) {
        if (!std::getline(in, line)) return false;
        paths.push_back(line);
    }
    std::string output(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> now = m_inputs;
    if (!m_output.empty()) now.push_back(m_output);
    if (now.size() != paths.size()) return false;

    if (!m_output.empty() && !isStream(m_output)) {
        std::string bytes;
        if (!readAll(m_entry + ".out", bytes)) return false;
        std::ofstream out(m_output, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out) return false;
    }
    // Messages that named the earlier run's files name this run's.
    for (size_t i = 0; i < paths.size(); ++i)
        replaceAll(output, paths[i], now[i]);
    result.exitCode = code;
    result.output = std::move(output);
    return true;
}

void PeerRunCache::keep(const CommandResult& result) const {
    if (!m_usable || result.exitCode != 0 || result.output.size() > kMaxKeptBytes) return;
    for (const auto& p : m_inputs)
        if (p.find('\n') != std::string::npos) return;
    if (m_output.find('\n') != std::string::npos) return;
    ::mkdir(m_folder.c_str(), 0755);
    if (!m_output.empty() && !isStream(m_output)) {
        std::string bytes;
        if (!readAll(m_output, bytes) || bytes.size() > kMaxKeptBytes || !writeAtomically(m_entry + ".out", bytes))
            return;
    }
    std::string record = std::to_string(result.exitCode) + "\n";
    std::vector<std::string> paths = m_inputs;
    if (!m_output.empty()) paths.push_back(m_output);
    record += std::to_string(paths.size()) + "\n";
    for (const auto& p : paths) record += p + "\n";
    record += result.output;
    writeAtomically(m_entry + ".run", record);
}

}  // namespace testsupport
