#pragma once
// Helpers shared by the tests: temporary folders, running the outside peers (ffmpeg,
// sox, flac, mutagen through /usr/bin/python3) and reading or writing whole files.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it.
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
std::string shellQuote(const std::string& s);
// True when the program is on PATH.
bool haveProgram(const std::string& name);
// The Python interpreter for test scripts (Debian's, with mutagen and numpy).
std::string python();
// Runs a Python snippet with /usr/bin/python3 and the given arguments.
CommandResult runPython(const std::string& code, const std::vector<std::string>& args = {});

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& bytes);

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);

// Appends integers in either byte order, for hand-built fixtures.
void putLE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void putBE(std::vector<uint8_t>& out, uint64_t value, int bytes);
void putText(std::vector<uint8_t>& out, const std::string& text);

}  // namespace testsupport
