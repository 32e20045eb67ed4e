#include "MemoryFileInputStream.h"

#include <algorithm>

#include "MemoryFile.h"

namespace juce {

MemoryFileInputStream::MemoryFileInputStream(const CMemoryFile* file)
    : m_file(file), m_totalLength(file != nullptr ? file->GetFileSize() : 0) {}

int MemoryFileInputStream::read(void* destination, int maxBytes) {
    if (maxBytes <= 0 || m_position >= m_totalLength || destination == nullptr) return 0;
    const int64 wanted = std::min<int64>(maxBytes, m_totalLength - m_position);
    const int64 copied = m_file->copyTo(destination, m_position, wanted);
    m_position += copied;
    return static_cast<int>(copied);
}

bool MemoryFileInputStream::setPosition(int64 position) {
    m_position = std::clamp<int64>(position, 0, m_totalLength);
    return true;
}

}  // namespace juce
