#pragma once
// Helpers shared by the tests: temporary folders, running the outside peers (ffmpeg,
// sox, flac, mutagen through /usr/bin/python3) and reading or writing whole files.
#include <sys/resource.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The source tree's root, where the tests find their scripts and resources. TONEHAVEN_SOURCE_DIR
// names this text rather than holding the path itself, so that the compile lines of the tests
// hold no path of their checkout and copies of the tree share their compiled tests through ccache.
extern const char thSourceDir[];

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it (kept, and
// its path printed, when TONEHAVEN_KEEP_TEST_OUTPUT is 1).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::wstring wfile(const std::string& name) const;

private:
    std::string m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs a shell command line; the caller quotes arguments with shellQuote.
CommandResult run(const std::string& commandLine);
// Runs a command that makes a fixture; one that fails is a fatal test failure (of the
// calling helper) that shows the command and its output.
void runOrFail(const std::string& commandLine);
std::string shellQuote(const std::string& s);
// True when the program is on PATH.
bool haveProgram(const std::string& name);
// The Python interpreter for test scripts (Debian's, with mutagen and numpy).
std::string python();
// Runs a Python snippet with /usr/bin/python3 and the given arguments.
CommandResult runPython(const std::string& code, const std::vector<std::string>& args = {});
// Runs a Python script of the source tree (path relative to its top) with the given arguments.
CommandResult runPythonScript(const std::string& script, const std::vector<std::string>& args = {});

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& bytes);

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// Appends integers in either byte order, for hand-built fixtures.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void putBE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void putText(std::vector<uint8_t>& out, const std::string& text);

// Reads an unsigned integer of `bytes` bytes at `at` in either byte order, or `n` bytes as
// text (four by default: a chunk ID); a read past the end throws std::out_of_range.
uint64_t getLE(const std::vector<uint8_t>& in, size_t at, int bytes);
uint64_t getBE(const std::vector<uint8_t>& in, size_t at, int bytes);
std::string getText(const std::vector<uint8_t>& in, size_t at, size_t n = 4);

// Uniform noise in [-1, 1) from a fixed seed, for filter tests.
std::vector<float> noise(size_t n, unsigned seed);
// True when both blocks hold the same bits (NaN and -0.0 included).
bool sameBits(const std::vector<float>& a, const std::vector<float>& b);

// "key=value" lines (split at the first '=') into a map; other lines are passed over and a
// later line of the same key wins.
std::map<std::string, std::string> parseKeyValues(const std::string& text);

// The names in a folder, without "." and "..", sorted.
std::vector<std::string> namesIn(const std::string& folder);

// The bytes of the one hidden file in a folder: the temporary file of a writer that has not
// finished yet. Empty when there is no such file or more than one.
std::vector<uint8_t> readWritingFile(const std::string& folder);

// Stands for a full disk while it lives: writes beyond the given file size fail (the
// signal that would end the process is ignored, as a full disk sends none).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

}  // namespace testsupport
