#include "TemporaryOutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <random>

#include "AbstractFile.h"
#include "platform/system/FileIo.h"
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
    const std::string target = platform::replacementTarget(CTextUtil::ConvertToString(finalPath));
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

bool CTemporaryOutputFile::Retarget(const std::wstring& finalPath) {
    if (!IsActive() || finalPath.empty() || finalPath.back() == L'/') return false;
    const std::string target = platform::replacementTarget(CTextUtil::ConvertToString(finalPath));
    if (isFolder(target)) return false;
    m_finalPath = CTextUtil::ConvertToWString(target);
    return true;
}

bool CTemporaryOutputFile::Commit(bool flush) {
    if (!IsActive()) return false;
    const std::string temporary = CTextUtil::ConvertToString(m_temporaryPath);
    const std::string final = CTextUtil::ConvertToString(m_finalPath);
    const bool ok = platform::publishReplacement(temporary, final, flush);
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
