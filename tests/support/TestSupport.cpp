/*
 * Gives the tests their temporary folders, shell commands, byte-level fixtures and a simulated
 * full disk. Commands meet in run(), which asks PeerRunCache for an earlier result before it
 * starts a shell; the Python helpers and haveProgram() only build a quoted line for it. TempDir
 * and FileSizeLimit undo their effect in their destructors, so their scope decides how long it
 * lasts. The put and get functions are mirror images of each other for building and checking
 * binary data.
 */
#include "support/TestSupport.h"

#include "support/PeerRunCache.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "util/TextUtil.h"

// A const array at namespace scope has internal linkage by default; extern makes it visible to
// other sources.
extern const char thSourceDir[] = TONEHAVEN_SOURCE_ROOT;

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonehaven-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp writes the final name over the X's, hence the writable, null-terminated copy of the
    // template.
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    // TONEHAVEN_KEEP_TEST_OUTPUT=1 keeps what a test made, for a look at it afterwards.
    const char* keep = std::getenv("TONEHAVEN_KEEP_TEST_OUTPUT");
    if (keep != nullptr && std::string(keep) == "1") {
        std::fprintf(stderr, "test output kept in %s\n", m_path.c_str());
        return;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::wstring TempDir::wfile(const std::string& name) const { return widen(file(name)); }

// The exit code stays -1 when no pipe can be opened or the shell does not exit normally.
CommandResult run(const std::string& commandLine) {
    CommandResult result;
    const PeerRunCache cache(commandLine);
    if (cache.lookUp(result)) return result;
    // The redirection is added as text, so in a line of several commands it applies to the last
    // one.
    const std::string full = commandLine + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
    // Only after reading to the end: a child still writing to a closed pipe would be stopped by
    // SIGPIPE.
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    cache.keep(result);
    return result;
}

// ASSERT_EQ returns from this function only; a caller that must not go on has to check
// HasFatalFailure().
void runOrFail(const std::string& commandLine) {
    const auto r = run(commandLine);
    ASSERT_EQ(r.exitCode, 0) << commandLine << "\n" << r.output;
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes, adds an escaped quote and reopens: it's becomes 'it'\''s'. An empty string becomes ''
// and remains an argument.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// run() appends 2>&1 after >/dev/null, so both streams are discarded and only the exit code
// counts.
bool haveProgram(const std::string& name) {
    return run("command -v " + shellQuote(name) + " >/dev/null").exitCode == 0;
}

// An empty variable counts as unset.
std::string python() {
    const char* env = std::getenv("TONEHAVEN_PYTHON");
    return env != nullptr && *env ? env : "/usr/bin/python3";
}

// The snippet finds args from sys.argv[1] on; sys.argv[0] is "-c".
CommandResult runPython(const std::string& code, const std::vector<std::string>& args) {
    std::string cmd = shellQuote(python()) + " -c " + shellQuote(code);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    return run(cmd);
}

CommandResult runPythonScript(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = shellQuote(python()) + " " + shellQuote(std::string(TONEHAVEN_SOURCE_DIR) + "/" + script);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    return run(cmd);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    return writeFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::wstring widen(const std::string& utf8) { return CTextUtil::ConvertToWString(utf8); }
std::string narrow(const std::wstring& wide) { return CTextUtil::ConvertToString(wide); }

// Lowest byte first: 0x1234 in 2 bytes gives 34 12, and putBE gives 12 34. Higher bytes that do
// not fit are dropped; bytes may be at most 8, the width of value.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putBE(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Starts at the last byte, the most significant one, and shifts it up: 34 12 gives 0x12, then
// 0x1234.
uint64_t getLE(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in.at(at + static_cast<size_t>(i));
    return v;
}

uint64_t getBE(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | in.at(at + static_cast<size_t>(i));
    return v;
}

std::string getText(const std::vector<uint8_t>& in, size_t at, size_t n) {
    // Subtracting, after at is known to be in range, avoids an overflow of at + n. With 10 bytes,
    // at 8 and n 4, 4 > 2 throws.
    if (at > in.size() || n > in.size() - at) throw std::out_of_range("getText past the end");
    return std::string(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// "a=b=c" gives key "a" with value "b=c".
std::map<std::string, std::string> parseKeyValues(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// A folder that cannot be opened gives an empty list. readdir promises no order, hence the sort.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An empty result can also mean that the writer's file has no bytes in it yet.
std::vector<uint8_t> readWritingFile(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& n : namesIn(folder))
        if (n[0] == '.') hidden.push_back(n);
    if (hidden.size() != 1) return {};
    return readFile(folder + "/" + hidden[0]);
}

// The limit and the signal setting belong to the whole process, so other files written meanwhile
// are limited too. The signal is ignored before the limit drops, leaving no moment in which a
// write could end the process.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit changes; lowering the hard one could not be undone without privilege.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Reverse order: the limit is lifted before the signal gets its old handler back.
FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_savedHandler);
}

// The standard fixes the generator's sequence but not the distribution's, so exact values may
// differ between standard libraries.
std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// Compares bytes because == would call 0.0 and -0.0 equal and a NaN unequal to itself.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace testsupport
