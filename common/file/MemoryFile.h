#pragma once
#include <cstdint>

#include "AbstractFile.h"
#include "util/CriticalSection.h"

// A file held in memory behind the shared file interface, so that code written for files
// (the waveform cache writer) can write into memory while another thread reads the same
// content. The content grows in whole growth steps; opening empties it.
//
// Counts follow the shared interface: Read and Write return the bytes actually copied, and
// the position stays within 0 … size. Seek from the end (origin 2) counts the offset back
// from the end: Seek(4, 2) on 10 bytes lands on 6.
class CMemoryFile : public CAbstractFile {
public:
    // The content: a block from the system allocator that grows in place where it can.
    class CharVector {
    public:
        explicit CharVector(int64_t growStep);
        virtual ~CharVector();
        CharVector(const CharVector&) = delete;
        CharVector& operator=(const CharVector&) = delete;

        const uint8_t* Data() const { return m_data; }
        int64_t Size() const { return m_size; }
        int64_t Capacity() const { return m_capacity; }
        int64_t GrowStep() const { return m_growStep; }

    private:
        friend class CMemoryFile;
        // Makes the capacity at least `bytes`, rounded up to whole growth steps. False, with
        // the old block kept, when the allocation fails. Called under the block lock.
        bool Reserve(int64_t bytes);

        uint8_t* m_data = nullptr;
        int64_t m_size = 0;
        int64_t m_capacity = 0;
        int64_t m_growStep;
        // Keeps a reallocation and a copy out of each other.
        mutable CCriticalSection m_lock;
    };

    // A growth step below 1 counts as 1.
    CMemoryFile(bool writable, int growStep);
    ~CMemoryFile() override;

    // Empties the file and opens it, first growing the capacity to `reserve` bytes (rounded up
    // to whole growth steps; a negative reserve means one growth step). When that allocation
    // fails the smaller block stays and the file still opens. Returns 0.
    int Open(int64_t reserve);
    // A memory file has no disk file: the path is only the name it reports; opens with the
    // default reserve. Returns 0.
    int Open(const wchar_t* path) override;
    // Clears the open flag; the content stays readable through copyTo and writeTo. Returns 0.
    int Close() override;
    bool IsFileOpen() const override;
    int64_t GetFileSize() const override;

    uint32_t Read(void* buffer, uint32_t count) override;
    // Writes at the position, growing the content as needed. Returns the bytes copied: 0 for a
    // file not created writable, fewer than asked when the content could not grow.
    uint32_t Write(const void* data, uint32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() const override;
    int64_t MoveToEnd() override;
    int64_t Jump(int64_t delta) override;
    // Writes the blank templates: a memory file has no time stamp. Returns false.
    bool GetFileTimeStamp(char* date, char* time) const override;
    int64_t stopPosForFindChunk(int64_t start, int64_t length) const override;

    // Copies `length` bytes from offset `from` (all that follow for a negative length), cut at
    // the end of the content, without moving the position. Returns the bytes copied.
    int64_t copyTo(void* destination, int64_t from, int64_t length) const;
    // Writes the whole content to the file from its current position. True when every byte
    // was taken.
    bool writeTo(CAbstractFile* file) const;

    const CharVector& Block() const { return m_block; }

private:
    CharVector m_block;
    int64_t m_position = 0;
    bool m_open = false;
    // Keeps each read, write and seek whole.
    mutable CCriticalSection m_lock;
};
