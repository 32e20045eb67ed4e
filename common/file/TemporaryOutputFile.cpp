#include "TemporaryOutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <random>

#include "AbstractFile.h"
#include "TemporaryFileJournal.h"
#include "platform/system/FileIo.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace {
// Keeps the temporary name within the 255 bytes a file name may take, whatever the
// final name's length (a wide character is at most 4 bytes of UTF-8).
constexpr size_t kMaxNameStartCharacters = 40;
constexpr int kMaxAttempts = 32;

uint32_t nextToken() {
    static std::atomic<uint32_t> counter{0};
    static const uint32_t seed = [] {
        std::random_device device;
        return static_cast<uint32_t>(device()) ^ static_cast<uint32_t>(::getpid()) * 2654435761u;
    }();
    return seed + counter.fetch_add(1) * 2246822519u;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The journal folder of this thread's scope; empty when the thread keeps no journal.
thread_local std::string t_journalFolder;

constexpr const char* kRecordSuffix = ".record";

// Writes a record naming temporaryPath into folder: first under a name no reader takes,
// then renamed, so that a record that exists is always whole. Empty when it cannot be written.
std::string writeRecord(const std::string& folder, const std::string& temporaryPath) {
    ::mkdir(folder.c_str(), 0700);  // an existing folder is fine; any other failure shows below
    static std::atomic<uint32_t> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, "/%ld-%08x", static_cast<long>(::getpid()), counter.fetch_add(1) + nextToken());
    const std::string record = folder + name + kRecordSuffix;
    const std::string partial = folder + name + ".part";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd == -1) return {};
    bool written = true;
    for (size_t done = 0; written && done < temporaryPath.size();) {
        const ssize_t n = ::write(fd, temporaryPath.data() + done, temporaryPath.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n == -1 && errno == EINTR)
            continue;
        else
            written = false;
    }
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(partial.c_str(), record.c_str()) != 0) {
        ::unlink(partial.c_str());
        return {};
    }
    return record;
}

// The records of the temporary files open now, by temporary path.
std::mutex& recordsLock() {
    static std::mutex lock;
    return lock;
}
std::map<std::wstring, std::string>& records() {
    static std::map<std::wstring, std::string> map;
    return map;
}

void forgetRecord(const std::wstring& temporaryPath) {
    std::string record;
    {
        const std::lock_guard<std::mutex> guard(recordsLock());
        const auto it = records().find(temporaryPath);
        if (it == records().end()) return;
        record = it->second;
        records().erase(it);
    }
    ::unlink(record.c_str());
}

// ".<name>.<8 hex digits>.tmp", as MakeTemporaryPath names the files.
bool hasTemporaryName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr size_t kTail = 1 + 8 + 4;  // ".%08x" and ".tmp"
    if (name.size() < 1 + kTail + 1 || name[0] != '.') return false;
    const std::string tail = name.substr(name.size() - kTail);
    if (tail[0] != '.' || tail.compare(9, 4, ".tmp") != 0) return false;
    for (size_t i = 1; i <= 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(tail[i])) || std::isupper(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

}  // namespace

TemporaryFileJournal::Scope::Scope(const std::string& folder) : m_previous(t_journalFolder) { t_journalFolder = folder; }

TemporaryFileJournal::Scope::~Scope() { t_journalFolder = m_previous; }

std::vector<std::string> TemporaryFileJournal::Read(const std::string& folder) {
    std::vector<std::string> paths;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return paths;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const size_t suffix = std::strlen(kRecordSuffix);
        if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kRecordSuffix) != 0) continue;
        const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd == -1) continue;
        std::string path;
        char buffer[4096];
        ssize_t n;
        // A path is at most PATH_MAX bytes: a longer record is no record of ours.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && path.size() <= PATH_MAX) path.append(buffer, size_t(n));
        ::close(fd);
        if (n == 0 && !path.empty() && path.size() <= PATH_MAX && path.find('\0') == std::string::npos)
            paths.push_back(path);
    }
    ::closedir(dir);
    return paths;
}

size_t TemporaryFileJournal::RemoveLeftovers(const std::string& folder) {
    size_t removed = 0;
    for (const std::string& path : Read(folder)) {
        struct stat st {};
        if (hasTemporaryName(path) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(path.c_str()) == 0)
            ++removed;
    }
    // The records go last: a kill during the clean-up leaves them for the next one.
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return removed;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const bool record = name.size() > std::strlen(kRecordSuffix) &&
                            name.compare(name.size() - std::strlen(kRecordSuffix), std::string::npos, kRecordSuffix) == 0;
        const bool partial = name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0;
        if (record || partial) ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
    return removed;
}

std::wstring CTemporaryOutputFile::MakeTemporaryPath(const std::wstring& finalPath, uint32_t token) {
    const size_t slash = finalPath.rfind(L'/');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : finalPath.substr(0, slash + 1);
    std::wstring name = slash == std::wstring::npos ? finalPath : finalPath.substr(slash + 1);
    if (name.size() > kMaxNameStartCharacters) name.resize(kMaxNameStartCharacters);
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%08x.tmp", token);
    return folder + L"." + name + suffix;
}

bool CTemporaryOutputFile::Open(CAbstractFile& entity, const std::wstring& finalPath) {
    Reset();
    if (finalPath.empty() || finalPath.back() == L'/') return false;
    const std::string target = platform::replacementTarget(CTextUtil::ConvertToString(finalPath));
    if (isFolder(target)) return false;
    // Back to wide text keeping the bytes of a name that is not UTF-8.
    const std::wstring replaced = PathText::PathToWString(target);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::wstring candidate = MakeTemporaryPath(replaced, nextToken());
        // Recorded before the file exists: a kill at any moment leaves no file unrecorded.
        // A journal that cannot be written costs only the clean-up after a crash.
        const std::string record =
            t_journalFolder.empty() ? std::string() : writeRecord(t_journalFolder, CTextUtil::ConvertToString(candidate));
        if (entity.Open(candidate.c_str()) != -1) {
            entity.SetFilePathW(finalPath);
            m_finalPath = replaced;
            m_temporaryPath = candidate;
            if (!record.empty()) {
                const std::lock_guard<std::mutex> guard(recordsLock());
                records()[candidate] = record;
            }
            return true;
        }
        const int error = errno;
        if (!record.empty()) ::unlink(record.c_str());
        if (error != EEXIST) return false;
    }
    return false;
}

bool CTemporaryOutputFile::Retarget(const std::wstring& finalPath) {
    if (!IsActive() || finalPath.empty() || finalPath.back() == L'/') return false;
    const std::string target = platform::replacementTarget(CTextUtil::ConvertToString(finalPath));
    if (isFolder(target)) return false;
    m_finalPath = PathText::PathToWString(target);
    return true;
}

bool CTemporaryOutputFile::Commit(bool flush) {
    if (!IsActive()) return false;
    const std::string temporary = CTextUtil::ConvertToString(m_temporaryPath);
    const std::string final = CTextUtil::ConvertToString(m_finalPath);
    const bool ok = platform::publishReplacement(temporary, final, flush);
    if (!ok) ::unlink(temporary.c_str());
    forgetRecord(m_temporaryPath);
    Reset();
    return ok;
}

void CTemporaryOutputFile::Discard() {
    if (IsActive()) {
        ::unlink(CTextUtil::ConvertToString(m_temporaryPath).c_str());
        forgetRecord(m_temporaryPath);
    }
    Reset();
}

void CTemporaryOutputFile::Reset() {
    m_finalPath.clear();
    m_temporaryPath.clear();
}
