#pragma once
#include <cstdint>
#include <vector>

// A growable in-memory byte array with a write position, where chunks are assembled
// before they go to disk.
class CBinaryFileWriteBuffer {
public:
    CBinaryFileWriteBuffer() = default;
    virtual ~CBinaryFileWriteBuffer() = default;

    // Little-endian: the byte order of RIFF chunks, the common case.
    virtual void WriteData(int64_t value, int byteCount) { WriteDataLittleEndian(value, byteCount); }
    virtual void Clear();

    uint32_t Write(const void* data, uint32_t count);
    void WriteDataLittleEndian(int64_t value, int byteCount);
    void WriteDataBigEndian(int64_t value, int byteCount);

    uint32_t Tell() const { return m_position; }
    uint32_t GetBufFilledSize() const { return static_cast<uint32_t>(m_bytes.size()); }
    void Seek(uint32_t position);
    uint32_t MoveToEnd();
    const uint8_t* GetBufferPtr() const { return m_bytes.data(); }
    uint8_t* GetBufferPtr() { return m_bytes.data(); }

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_position = 0;
};
