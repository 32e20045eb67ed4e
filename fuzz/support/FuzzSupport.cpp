/*
 * Collects the fuzz targets in one list and turns input bytes into a file that a callback opens by
 * path. TakeChoice shortens the caller's view of the input, so it has to run before WithInputFile
 * for the file to hold only the rest. Failed checks and failed file setup both end in abort.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "FuzzInput.h"
#include "FuzzTarget.h"

namespace thfuzz {

std::vector<Target>& Registry() {
    // Built on the first call, so registration during static initialization works in whatever
    // order the source files are initialized.
    static std::vector<Target> targets;
    return targets;
}

bool RegisterTarget(const char* name, EntryPoint run) {
    Registry().push_back({name, run});
    return true;
}

void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

namespace {

class InputFolder {
public:
    InputFolder() {
        // Memory-backed /dev/shm first; the system's temporary folder where it is missing
        // or not writable.
        std::error_code ec;
        for (const std::filesystem::path& base : {std::filesystem::path("/dev/shm"),
                                                  std::filesystem::temp_directory_path(ec)}) {
            // mkdtemp overwrites the X's in place, so each base needs its own writable pattern.
            std::string pattern = (base / "tonehaven-fuzz-XXXXXX").string();
            if (!base.empty() && ::mkdtemp(pattern.data()) != nullptr) {
                m_path = pattern;
                return;
            }
        }
        std::perror("fuzz: cannot make a temporary folder");
        std::abort();
    }
    // Runs at normal exit only; abort skips static destructors, so the folder and the last input
    // then stay on disk.
    ~InputFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::wstring widen(const std::string& path) {
    // The folder and the names are ASCII; each byte is one character.
    return std::wstring(path.begin(), path.end());
}

}  // namespace

void WithInputFile(const uint8_t* data, size_t size, const std::string& extension,
                   const std::function<void(const std::wstring& path)>& run) {
    static InputFolder folder;
    const std::string path = folder.path() + "/input" + extension;
    // O_TRUNC keeps the tail of a longer earlier input out of this one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        std::perror("fuzz: cannot write the input file");
        std::abort();
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) {
            std::perror("fuzz: short write of the input file");
            std::abort();
        }
        done += static_cast<size_t>(w);
    }
    ::close(fd);
    run(widen(path));
}

size_t TakeChoice(const uint8_t*& data, size_t& size, size_t count) {
    if (size == 0 || count == 0) return 0;
    // With count 3, a first byte of 7 gives choice 1.
    const size_t choice = data[0] % count;
    ++data;
    --size;
    return choice;
}

}  // namespace thfuzz
