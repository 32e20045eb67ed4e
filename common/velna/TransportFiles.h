#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AbstractFile.h"
#include "TemporaryOutputFile.h"

class CMemoryFile;
class MultipleMonoDsdiffFileRead;
class MultipleMonoDsdiffFileWrite;

// A track's waveform cache (".wvform") held in memory while its project is open: the take's
// waveform writer writes into the memory, the track view reads it, and a recorded cache goes
// to the disk once, when the file closes. Reads, writes and positions act on the memory; in
// read mode seeks also move the disk file, whose result they return.
//
// A recorded cache is written under a temporary name beside its path and takes the path only
// when it was written whole, so a failed write (a full disk) never leaves a cache that looks
// complete, and an older cache at the path stays until then.
class WaveformFile : public CAbstractFile {
public:
    // One hour of 5 ms points of 4 bytes.
    static constexpr int kGrowStep = 2880000;
    // 10.5 hours of points: more than the longest take, so that appending a point while
    // recording never reallocates.
    static constexpr int64_t kReserve = 30240000;

    explicit WaveformFile(bool writeMode);
    // The same over a disk file of the caller's making (opened by Open; in write mode it must
    // create its file exclusively, as a temporary name needs).
    WaveformFile(bool writeMode, std::unique_ptr<CAbstractFile> disk);
    ~WaveformFile() override;

    // Empties and opens the memory with the reserve, then opens the disk file at path: its
    // temporary file beside the path in write mode, the file itself in read mode. -1, with
    // GetLastError naming the path, when the disk file cannot be opened.
    int Open(const wchar_t* path) override;
    // Closes the memory; in write mode with the disk file open, writes the whole memory to it
    // once and publishes it at its path. 0, or -1 (GetLastError says why) when the cache could
    // not be written whole, in which case nothing is left at the path. A second Close writes
    // nothing and returns 0.
    int Close() override;
    // Closes without publishing anything: a cache being written leaves no file at its path
    // (an older file there stays as it was).
    void Discard();
    // Both the memory and the disk file are open.
    bool IsFileOpen() const override;
    int64_t GetFileSize() const override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* data, uint32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Tell() const override;
    int64_t MoveToEnd() override;
    int64_t Jump(int64_t delta) override;
    // Writes the blank templates; returns false.
    bool GetFileTimeStamp(char* date, char* time) const override;
    // Against the disk file's size.
    int64_t stopPosForFindChunk(int64_t start, int64_t length) const override;

    // Read mode: loads the disk file into the memory in reads of 1024 bytes, stopping at a read
    // that returns nothing. False, with the memory left empty and GetLastError saying why, when
    // the disk file is not open, cannot be read to its end, or is no whole cache (shorter
    // than its header, not a cache, or a header promising more points than the file holds).
    bool LoadFromDisk();

    bool IsWriteModeFile() const { return m_writeMode; }
    CMemoryFile* GetMemoryFile() const { return m_memory.get(); }
    CAbstractFile* GetDiskFile() const { return m_disk.get(); }
    bool IsDiskOpen() const;
    const std::wstring& GetLastError() const { return m_lastError; }

private:
    std::unique_ptr<CMemoryFile> m_memory;
    std::unique_ptr<CAbstractFile> m_disk;
    CTemporaryOutputFile m_output;
    std::wstring m_diskPath;
    std::wstring m_lastError;
    // A recorded cache not yet written to its disk file.
    bool m_pendingWrite = false;
};

// The file set of a transport: the take's track files together with one waveform file per
// track, in track order.
class TransportFileBase {
public:
    TransportFileBase() = default;
    virtual ~TransportFileBase();
    TransportFileBase(const TransportFileBase&) = delete;
    TransportFileBase& operator=(const TransportFileBase&) = delete;

    // Adds a new waveform file for the cache at path as the next track. False, with
    // GetLastError naming the path, when its disk file cannot be opened; the file still
    // takes its track's place in the set (its memory is written and drawn), and close reports
    // it again as not written.
    virtual bool pushWaveFilename(const std::wstring& path) = 0;
    // Finishes the track files, then closes every waveform file. False when a track file or a
    // cache could not be written whole; GetLastError names them.
    virtual bool close() = 0;

    // Opens file at path and adds it (owned from now on, whatever the result), its memory file
    // and a DC offset of 0. Nothing for a null file. False when the disk file did not open.
    bool openAndPushFile(WaveformFile* file, const std::wstring& path);
    // Drops every waveform file without publishing what it wrote.
    void discardWaveformFiles();
    // Deletes this set's waveform files and takes over other's, which it then owns; other's
    // lists are left empty. The DC offsets of both stay as they are.
    void moveWaveform(TransportFileBase* other);

    const std::vector<std::unique_ptr<WaveformFile>>& waveformFiles() const { return m_waveformFiles; }
    // Each waveform file's memory, in track order: what the waveform writer writes into and
    // the track view draws from.
    std::vector<CAbstractFile*>& memoryFiles() { return m_memoryFiles; }
    std::vector<float>& dcOffsets() { return m_dcOffsets; }
    const std::wstring& GetLastError() const { return m_lastError; }

    // How a project names track i's files: the working directory, the separator, the base
    // file name and "_<i>.dff" or "_<i>.wvform".
    static std::wstring TrackFilePath(const std::wstring& workingDirectory, const std::wstring& baseFilename,
                                      int track);
    static std::wstring TrackWaveformPath(const std::wstring& workingDirectory, const std::wstring& baseFilename,
                                          int track);

protected:
    // Closes every waveform file; false (noted in GetLastError) for each that failed.
    bool closeWaveformFiles();
    void addError(const std::wstring& text);

    std::vector<std::unique_ptr<WaveformFile>> m_waveformFiles;
    std::vector<CAbstractFile*> m_memoryFiles;
    std::vector<float> m_dcOffsets;
    std::wstring m_lastError;
};

// The recorder's set: the track writer and caches being recorded.
class TransportOutputFile : public TransportFileBase {
public:
    // Takes ownership of the writer.
    explicit TransportOutputFile(MultipleMonoDsdiffFileWrite* writer);
    ~TransportOutputFile() override;

    bool pushWaveFilename(const std::wstring& path) override;
    // Completes and deletes the writer, then writes every cache to its disk file.
    bool close() override;
    MultipleMonoDsdiffFileWrite* writer() const { return m_writer.get(); }

private:
    std::unique_ptr<MultipleMonoDsdiffFileWrite> m_writer;
};

// The player's set: the track reader and the caches read from disk or taken over from the
// recording that just ended.
class TransportInputFile : public TransportFileBase {
public:
    // Takes ownership of the reader.
    explicit TransportInputFile(MultipleMonoDsdiffFileRead* reader);
    ~TransportInputFile() override;

    bool pushWaveFilename(const std::wstring& path) override;
    bool close() override;
    // Loads every waveform file whose disk file is open into its memory (WaveformFile::
    // LoadFromDisk). False when one could not be loaded; GetLastError names it, and its
    // memory stays empty so the view does not draw a damaged cache.
    bool readWaveform();
    MultipleMonoDsdiffFileRead* reader() const { return m_reader.get(); }

private:
    std::unique_ptr<MultipleMonoDsdiffFileRead> m_reader;
};
