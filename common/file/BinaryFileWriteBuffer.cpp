/*
 * Assembles bytes in a vector at one movable write position. Integers are laid out in a small
 * local array and then take the same path as raw bytes, which overwrites what lies at the position
 * and extends the vector only past its end.
 */
#include "BinaryFileWriteBuffer.h"

#include <cstring>

#include "util/DataUtil.h"

void CBinaryFileWriteBuffer::Clear() {
    m_bytes.clear();
    m_position = 0;
}

uint32_t CBinaryFileWriteBuffer::Write(const void* data, uint32_t count) {
    if (count == 0 || data == nullptr) return 0;
    const uint64_t end = static_cast<uint64_t>(m_position) + count;
    if (end > 0xFFFFFFFFull) return 0;  // positions are 32-bit
    // With 10 bytes held and the position at 8, writing 4 gives an end of 12: bytes 8 and 9 are
    // replaced and the array grows by 2.
    if (m_bytes.size() < end) m_bytes.resize(static_cast<size_t>(end), 0);
    std::memcpy(m_bytes.data() + m_position, data, count);
    m_position = static_cast<uint32_t>(end);
    return count;
}

void CBinaryFileWriteBuffer::WriteDataLittleEndian(int64_t value, int byteCount) {
    if (byteCount <= 0) return;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8];
    CDataUtil::LittleEndian(buf, value, byteCount);
    Write(buf, static_cast<uint32_t>(byteCount));
}

void CBinaryFileWriteBuffer::WriteDataBigEndian(int64_t value, int byteCount) {
    if (byteCount <= 0) return;
    if (byteCount > 8) byteCount = 8;
    uint8_t buf[8];
    CDataUtil::BigEndian(buf, value, byteCount);
    Write(buf, static_cast<uint32_t>(byteCount));
}

void CBinaryFileWriteBuffer::Seek(uint32_t position) {
    m_position = position < m_bytes.size() ? position : static_cast<uint32_t>(m_bytes.size());
}

uint32_t CBinaryFileWriteBuffer::MoveToEnd() {
    m_position = static_cast<uint32_t>(m_bytes.size());
    return m_position;
}
