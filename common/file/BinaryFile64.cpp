#include "BinaryFile64.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "util/TextUtil.h"

namespace {
template <typename T>
CAbstractFile* createOpened(bool writeMode, const std::wstring& path) {
    auto* entity = new T(writeMode);
    if (entity->Open(path.c_str()) == -1) {
        delete entity;
        return nullptr;
    }
    return entity;
}
}  // namespace

CAbstractFile* CBinaryFile64Base::Factory::create() { return createOpened<CBinaryFile64Base>(m_writeMode, m_path); }
CAbstractFile* CBinaryFile64::Factory::create() { return createOpened<CBinaryFile64>(m_writeMode, m_path); }

CBinaryFile64Base::CBinaryFile64Base(bool writeMode)
    : CAbstractFile(writeMode),
      m_openFlags(writeMode ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDONLY),
      m_writeModeForNullPath(writeMode) {}

CBinaryFile64Base::~CBinaryFile64Base() {
    if (m_fd != -1 && !m_boundToStandardStream) ::close(m_fd);
}

int CBinaryFile64Base::Open(const wchar_t* path) {
    if (m_fd != -1) Close();
    m_writeError = false;
    if (path == nullptr) {
        m_path.clear();
        m_fd = m_writeModeForNullPath ? STDOUT_FILENO : STDIN_FILENO;
        m_boundToStandardStream = true;
        m_position = -1;  // a pipe or terminal has no position of its own
        return m_fd;
    }
    m_path = path;
    const int fd = ::open(GetFilePath().c_str(), m_openFlags | O_CLOEXEC, m_createMode);
    if (fd == -1) {
        m_path.clear();
        return -1;
    }
    // A folder opens read-only on this platform but is no file of bytes.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        m_path.clear();
        return -1;
    }
    m_fd = fd;
    m_boundToStandardStream = false;
    m_position = 0;
    m_positionalReads = (m_openFlags & O_ACCMODE) == O_RDONLY && S_ISREG(st.st_mode);
    return fd;
}

int CBinaryFile64Base::Close() {
    int result = 0;
    // The standard streams belong to the process; unbinding them must not close them.
    if (m_fd != -1 && !m_boundToStandardStream) result = ::close(m_fd);
    m_fd = -1;
    m_boundToStandardStream = false;
    m_position = -1;
    m_positionalReads = false;
    m_path.clear();
    return result;
}

uint32_t CBinaryFile64Base::Read(void* buffer, uint32_t count) {
    if (m_fd == -1 || buffer == nullptr) return 0;
    CCriticalSectionLocker guard(m_lock);
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    // Pipes and terminals deliver in pieces: keep reading until the count or the end.
    while (total < count) {
        const ssize_t r = m_positionalReads
                              ? ::pread(m_fd, p + total, count - total, static_cast<off_t>(m_position + total))
                              : ::read(m_fd, p + total, count - total);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        total += static_cast<uint32_t>(r);
    }
    if (m_position >= 0) m_position += total;
    return total;
}

uint32_t CBinaryFile64Base::Write(const void* data, uint32_t count) {
    if (count == 0) return 0;
    if (m_fd == -1 || data == nullptr) {
        NoteWrite(count, 0);
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t total = 0;
    while (total < count) {
        const ssize_t w = ::write(m_fd, p + total, count - total);
        if (w < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (w == 0) break;
        total += static_cast<uint32_t>(w);
    }
    {
        CCriticalSectionLocker guard(m_lock);
        if (m_position >= 0) m_position += total;
    }
    NoteWrite(count, total);
    return total;
}

int64_t CBinaryFile64Base::Seek(int64_t offset, int origin) {
    if (m_fd == -1) return -1;
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    CCriticalSectionLocker guard(m_lock);
    if (m_positionalReads) {
        // Where the system would land, without asking it; a position before the start fails
        // and keeps the position, as a failed seek does.
        const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m_position : GetFileSize();
        int64_t target = 0;
        if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
        m_position = target;
        return target;
    }
    const auto landed = static_cast<int64_t>(::lseek(m_fd, static_cast<off_t>(offset), whence));
    // A failed seek leaves the position unknown here: Tell asks the system again.
    m_position = m_boundToStandardStream ? -1 : landed;
    return landed;
}

int64_t CBinaryFile64Base::Tell() const {
    if (m_fd == -1) return -1;
    CCriticalSectionLocker guard(m_lock);
    // Kept from the entity's own reads, writes and seeks, so that asking costs no system call.
    if (m_position >= 0) return m_position;
    return static_cast<int64_t>(::lseek(m_fd, 0, SEEK_CUR));
}

int64_t CBinaryFile64Base::MoveToEnd() { return Seek(0, 2); }

int64_t CBinaryFile64Base::Jump(int64_t delta) {
    int64_t target = Tell() + delta;
    const int64_t size = GetFileSize();
    if (target > size) target = size;
    if (target < 0) target = 0;
    return Seek(target, 0);
}

int64_t CBinaryFile64Base::GetFileSize() const {
    if (m_fd == -1) return 0;
    // A regular file's size is one question to the system (chunk searches ask it at every
    // step); a device or a pipe answers only by seeking to its end.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
    const off_t here = ::lseek(m_fd, 0, SEEK_CUR);
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (here >= 0) ::lseek(m_fd, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

int64_t CBinaryFile64Base::stopPosForFindChunk(int64_t start, int64_t length) const {
    const int64_t size = GetFileSize();
    if (length < 0 || length > size - start) return size;  // also keeps start + length from overflowing
    return start + length;
}

bool CBinaryFile64Base::GetFileTimeStamp(char* date, char* time) const {
    PresetTimeStampTemplates(date, time);
    struct stat st {};
    if (::stat(GetFilePath().c_str(), &st) != 0) return false;
    struct tm local {};
    const time_t mtime = st.st_mtime;
    if (::localtime_r(&mtime, &local) == nullptr) return false;
    FormatTimeStamp(date, time, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec);
    return true;
}
