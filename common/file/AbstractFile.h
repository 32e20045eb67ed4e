#pragma once
#include <cstdint>
#include <string>

// A file entity: owns a path and offers byte reads and writes, seeks, sizes, integer
// fields of either byte order and the modification time stamp. Readers and writers
// reach the disk only through one of these.
class CAbstractFile {
public:
    // Makes an entity of one back end for a path; lives only for the call that creates it.
    class Factory {
    public:
        Factory(const std::wstring& path, bool writeMode) : m_writeMode(writeMode), m_path(path) {}
        virtual ~Factory() = default;
        // A new, opened entity owned by the caller, or null when it could not be opened.
        virtual CAbstractFile* create() = 0;

    protected:
        bool m_writeMode;
        std::wstring m_path;
    };

    explicit CAbstractFile(bool writeMode) : m_writeMode(writeMode) {}
    virtual ~CAbstractFile() = default;
    CAbstractFile(const CAbstractFile&) = delete;
    CAbstractFile& operator=(const CAbstractFile&) = delete;

    virtual bool IsFileOpen() const = 0;
    virtual int64_t GetFileSize() const = 0;
    virtual int64_t GetAvailableSize() const { return GetFileSize(); }
    virtual int Close() = 0;
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    virtual uint32_t Write(const void* data, uint32_t count) = 0;
    // origin 0 = from the start, 1 = from the current position, 2 = from the end
    // (the offset is added to the end, as with lseek: -16 lands 16 bytes before it).
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t Tell() const = 0;
    virtual int64_t MoveToEnd() = 0;
    virtual int64_t Jump(int64_t delta) = 0;
    // date needs 11 bytes ("YYYY-MM-DD"), time 9 ("hh:mm:ss").
    virtual bool GetFileTimeStamp(char* date, char* time) const = 0;
    virtual int64_t ReadDataLittleEndian(int byteCount);
    virtual int64_t ReadDataBigEndian(int byteCount);
    virtual void WriteDataLittleEndian(int64_t value, int byteCount);
    virtual void WriteDataBigEndian(int64_t value, int byteCount);
    virtual int64_t stopPosForFindChunk(int64_t start, int64_t length) const = 0;
    // Every back end opens by path; -1 means failure, any other value success.
    virtual int Open(const wchar_t* path) = 0;

    std::string GetFilePath() const;
    const std::wstring& GetFilePathW() const { return m_path; }
    // Changes the path the entity reports without reopening (a reader that shows another
    // name for the file it reads).
    void SetFilePathW(const std::wstring& path) { m_path = path; }
    bool IsWriteMode() const { return m_writeMode; }

    // True once any write since the last Open or ClearWriteError came up short, so that a
    // writer can refuse to report success for a file that does not hold what it wrote.
    bool HasWriteError() const { return m_writeError; }
    void ClearWriteError() { m_writeError = false; }

    // Sample data moves between memory and the file in pieces of at least this many bytes,
    // one read or write per piece.
    static constexpr uint32_t kPieceBytes = 64 * 1024;
    // The smallest whole number of units (frames, block sets) that reaches kPieceBytes.
    static uint32_t PieceBytesOf(uint32_t unitBytes) {
        if (unitBytes == 0) return 0;
        return (kPieceBytes + unitBytes - 1) / unitBytes * unitBytes;
    }

    // The templates written before a time stamp is known.
    static void PresetTimeStampTemplates(char* date, char* time);
    // Writes "YYYY-MM-DD" and "hh:mm:ss" (each field cut to its width).
    static void FormatTimeStamp(char* date, char* time, int year, int month, int day, int hours, int minutes,
                                int seconds);

protected:
    void NoteWrite(uint32_t asked, uint32_t written) {
        if (written != asked) m_writeError = true;
    }
    // Seeks from the start for writing; a seek that fails counts as a failed write, since
    // bytes written after it would land in the wrong place.
    bool SeekForWrite(int64_t position) {
        if (Seek(position, 0) == position) return true;
        m_writeError = true;
        return false;
    }

    std::wstring m_path;
    bool m_writeMode;
    bool m_writeError = false;
};
