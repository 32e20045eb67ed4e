#include "MemoryFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

int64_t clampPosition(int64_t position, int64_t size) { return std::clamp<int64_t>(position, 0, size); }

// a + b without overflow: a sum beyond the range saturates.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}  // namespace

// ---- the content

CMemoryFile::CharVector::CharVector(int64_t growStep) : m_growStep(std::max<int64_t>(growStep, 1)) {
    m_data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(m_growStep)));
    if (m_data != nullptr) m_capacity = m_growStep;
}

CMemoryFile::CharVector::~CharVector() {
    CCriticalSectionLocker guard(m_lock);
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_size = 0;
}

bool CMemoryFile::CharVector::Reserve(int64_t bytes) {
    if (bytes <= m_capacity) return true;
    const int64_t steps = bytes / m_growStep + (bytes % m_growStep != 0 ? 1 : 0);
    if (steps > INT64_MAX / m_growStep) return false;
    const int64_t wanted = steps * m_growStep;
    if (static_cast<uint64_t>(wanted) > SIZE_MAX) return false;
    void* grown = std::realloc(m_data, static_cast<size_t>(wanted));
    if (grown == nullptr) return false;
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = wanted;
    return true;
}

// ---- the file

CMemoryFile::CMemoryFile(bool writable, int growStep) : CAbstractFile(writable), m_block(growStep) {}

CMemoryFile::~CMemoryFile() = default;

int CMemoryFile::Open(int64_t reserve) {
    CCriticalSectionLocker guard(m_lock);
    {
        CCriticalSectionLocker block(m_block.m_lock);
        m_block.Reserve(reserve < 0 ? m_block.m_growStep : reserve);
        m_block.m_size = 0;
    }
    m_position = 0;
    m_open = true;
    m_writeError = false;
    return 0;
}

int CMemoryFile::Open(const wchar_t* path) {
    m_path = path != nullptr ? path : L"";
    return Open(int64_t(-1));
}

int CMemoryFile::Close() {
    CCriticalSectionLocker guard(m_lock);
    m_open = false;
    return 0;
}

bool CMemoryFile::IsFileOpen() const {
    CCriticalSectionLocker guard(m_lock);
    return m_open;
}

int64_t CMemoryFile::GetFileSize() const {
    CCriticalSectionLocker block(m_block.m_lock);
    return m_block.m_size;
}

uint32_t CMemoryFile::Read(void* buffer, uint32_t count) {
    if (count == 0 || buffer == nullptr) return 0;
    CCriticalSectionLocker guard(m_lock);
    CCriticalSectionLocker block(m_block.m_lock);
    const int64_t copied = std::min<int64_t>(count, m_block.m_size - m_position);
    if (copied <= 0) return 0;
    std::memcpy(buffer, m_block.m_data + m_position, static_cast<size_t>(copied));
    m_position += copied;
    return static_cast<uint32_t>(copied);
}

uint32_t CMemoryFile::Write(const void* data, uint32_t count) {
    if (count == 0) return 0;
    if (!m_writeMode || data == nullptr) {
        NoteWrite(count, 0);
        return 0;
    }
    CCriticalSectionLocker guard(m_lock);
    CCriticalSectionLocker block(m_block.m_lock);
    const int64_t end = m_position + int64_t(count);
    // A growth that fails keeps the size: the bytes that fit before the end are still written.
    if (end > m_block.m_size && m_block.Reserve(end)) m_block.m_size = end;
    const int64_t copied = std::min<int64_t>(count, m_block.m_size - m_position);
    if (copied > 0) {
        std::memcpy(m_block.m_data + m_position, data, static_cast<size_t>(copied));
        m_position += copied;
    }
    const auto written = static_cast<uint32_t>(std::max<int64_t>(copied, 0));
    NoteWrite(count, written);
    return written;
}

int64_t CMemoryFile::Seek(int64_t offset, int origin) {
    CCriticalSectionLocker guard(m_lock);
    const int64_t size = GetFileSize();
    int64_t target = m_position;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = saturatingAdd(m_position, offset); break;
    case 2: target = offset == INT64_MIN ? INT64_MAX : saturatingAdd(size, -offset); break;
    default: break;
    }
    m_position = clampPosition(target, size);
    return m_position;
}

int64_t CMemoryFile::Tell() const {
    CCriticalSectionLocker guard(m_lock);
    return m_position;
}

int64_t CMemoryFile::MoveToEnd() { return Seek(0, 2); }

int64_t CMemoryFile::Jump(int64_t delta) {
    CCriticalSectionLocker guard(m_lock);
    return Seek(clampPosition(saturatingAdd(m_position, delta), GetFileSize()), 0);
}

bool CMemoryFile::GetFileTimeStamp(char* date, char* time) const {
    PresetTimeStampTemplates(date, time);
    return false;
}

int64_t CMemoryFile::stopPosForFindChunk(int64_t start, int64_t length) const {
    const int64_t size = GetFileSize();
    if (length < 0) return size;
    return std::min(saturatingAdd(start, length), size);
}

int64_t CMemoryFile::copyTo(void* destination, int64_t from, int64_t length) const {
    if (destination == nullptr || from < 0 || length == 0) return 0;
    CCriticalSectionLocker block(m_block.m_lock);
    if (from >= m_block.m_size) return 0;
    const int64_t available = m_block.m_size - from;
    const int64_t n = length < 0 ? available : std::min(length, available);
    std::memcpy(destination, m_block.m_data + from, static_cast<size_t>(n));
    return n;
}

bool CMemoryFile::writeTo(CAbstractFile* file) const {
    if (file == nullptr) return false;
    CCriticalSectionLocker block(m_block.m_lock);
    // One write for any content a write can take; a larger one in the largest pieces.
    int64_t at = 0;
    while (at < m_block.m_size) {
        const auto piece = static_cast<uint32_t>(std::min<int64_t>(m_block.m_size - at, UINT32_MAX));
        if (file->Write(m_block.m_data + at, piece) != piece) return false;
        at += piece;
    }
    return true;
}
