#pragma once
#include "AbstractFile.h"
#include "util/CriticalSection.h"

// File entity over a POSIX file descriptor with 64-bit offsets.
class CBinaryFile64Base : public CAbstractFile {
public:
    class Factory : public CAbstractFile::Factory {
    public:
        using CAbstractFile::Factory::Factory;
        CAbstractFile* create() override;
    };

    explicit CBinaryFile64Base(bool writeMode);
    ~CBinaryFile64Base() override;

    bool IsFileOpen() const override { return m_fd != -1; }
    int64_t GetFileSize() const override;
    int Close() override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* data, uint32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() const override;
    int64_t MoveToEnd() override;
    int64_t Jump(int64_t delta) override;
    bool GetFileTimeStamp(char* date, char* time) const override;
    int64_t stopPosForFindChunk(int64_t start, int64_t length) const override;
    // A null path binds to standard output (write mode) or standard input and returns
    // that descriptor; such a descriptor is never closed by this entity.
    int Open(const wchar_t* path) override;

protected:
    int m_fd = -1;
    // The descriptor's position as this entity moved it (every read, write and seek goes
    // through it); -1 when unknown.
    int64_t m_position = -1;
    int m_openFlags;
    int m_createMode = 0644;
    bool m_writeModeForNullPath;
    bool m_boundToStandardStream = false;
    mutable CCriticalSection m_lock;

private:
    // A regular file opened for reading only keeps its position here and reads at it
    // (pread): a seek is arithmetic, and parsing a file's chunks (a size, a seek and two small
    // reads at every step) costs one system call per read instead of three or four.
    bool m_positionalReads = false;
};

// The plain file of bytes used by tag readers, playlist and text files and picture readers.
class CBinaryFile64 : public CBinaryFile64Base {
public:
    class Factory : public CAbstractFile::Factory {
    public:
        using CAbstractFile::Factory::Factory;
        CAbstractFile* create() override;
    };
    explicit CBinaryFile64(bool writeMode) : CBinaryFile64Base(writeMode) {}
};
