#include "TemporaryOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <random>

#include "AbstractFile.h"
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

// The file a path names once symbolic links are followed (also when the last link points
// at a file that does not exist yet), so that the link keeps pointing at the new file.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; ++hop) {  // the system's own limit on links in a row
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return path;
        std::string next(target, static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = next;
    }
    return path;
}

// Gives the new file the permission bits of the file it replaces. False when the final
// path names something other than a file (a device, a pipe): that is never replaced.
bool copyPermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return true;  // nothing is replaced
    if (!S_ISREG(st.st_mode)) return false;
    return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

bool syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}
}  // namespace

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
    const std::string target = followLinks(CTextUtil::ConvertToString(finalPath));
    if (isFolder(target)) return false;
    const std::wstring replaced = CTextUtil::ConvertToWString(target);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::wstring candidate = MakeTemporaryPath(replaced, nextToken());
        if (entity.Open(candidate.c_str()) != -1) {
            entity.SetFilePathW(finalPath);
            m_finalPath = replaced;
            m_temporaryPath = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool CTemporaryOutputFile::Commit() {
    if (!IsActive()) return false;
    const std::string temporary = CTextUtil::ConvertToString(m_temporaryPath);
    const std::string final = CTextUtil::ConvertToString(m_finalPath);
    // The data must be on the disk before the name moves, or a crash could leave an empty
    // file in place of the old one.
    const bool ok = copyPermissions(final, temporary) && syncFile(temporary) &&
                    std::rename(temporary.c_str(), final.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    Reset();
    return ok;
}

void CTemporaryOutputFile::Discard() {
    if (IsActive()) ::unlink(CTextUtil::ConvertToString(m_temporaryPath).c_str());
    Reset();
}

void CTemporaryOutputFile::Reset() {
    m_finalPath.clear();
    m_temporaryPath.clear();
}
