#pragma once
#include <cstdint>
#include <string>

#include "AudioRecorderOutput.h"
#include "BinaryFile64.h"
#include "TemporaryOutputFile.h"

// Base of every file writer: a sample sink that is itself a write-mode POSIX file
// entity. OpenFile returns 0 on success and 2 when the file cannot be created; CloseFile
// completes the file (footer, header rewritten with the final sizes) and closes it.
// A short or failed write through the entity is remembered (HasWriteError) until the
// next Open, so that callers can refuse to report a damaged file as written.
//
// Writers open their file through OpenOutputFile and end it through FinishOutputFile: the
// file is written under a temporary name beside the path and replaces what is there only
// when it is complete, so an existing file survives a refused open, a failed write and
// RemoveFile.
class CAudioFileWriteBase : public CBinaryFile64Base, public CAudioRecorderOutput {
public:
    CAudioFileWriteBase();
    ~CAudioFileWriteBase() override;

    virtual int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                         uint16_t numChannels, int option) = 0;
    virtual void CloseFile() = 0;
    // Abandons an open file: the file at the path stays as it was.
    void RemoveFile() override;
    virtual const char* GetFormatUniqueID() const = 0;
    // Samples per channel written so far.
    virtual int64_t GetCurSamplePosition() const = 0;
    // For writers that split channels into mono files; -1 when not supported.
    virtual int SetMultipleMonoChIndex(int index, uint16_t numChannels);
    virtual void GetCurTime(int& hours, int& minutes, float& seconds) const;
    // Samples written / rate; 0 when the rate is 0 (a writer that is not open).
    virtual double GetCurTimeSecond() const;

    int64_t GetFileSize() const override { return CBinaryFile64Base::GetFileSize(); }

    // Completes the open file (CloseFile) under newPath instead of the name it was opened
    // under: a file written under a temporary name goes straight from it to newPath, so that
    // it appears only when complete and never passes through the opened name (which may
    // belong to an unrelated file). True only when the complete file now carries the new
    // name. False when no file was open, when a write failed or when the rename failed; no
    // file is then left by this writer and the caller must not report it as written.
    bool CloseAndRenameFile(const std::wstring& newPath);

    // A scratch file (one its owner removes after use, such as a track of a disc image) is
    // not flushed to the disk before it takes its name: a crash may leave it incomplete, and
    // closing it does not wait for the disk. Set before OpenFile; it stays until changed.
    void SetScratchFile(bool scratch) { m_scratch = scratch; }

protected:
    // Opens this entity on a new temporary file beside path (see CTemporaryOutputFile);
    // false when the path is unusable or no file can be created in its folder.
    bool OpenOutputFile(const std::wstring& path);
    // Closes the entity. When keep is set, RemoveFile is not under way and every write
    // succeeded, the file takes its final name (keeping the permission bits of the file it
    // replaces); otherwise the temporary file is removed. A failed close, flush or rename
    // counts as a failed write.
    void FinishOutputFile(bool keep = true);
    // True while RemoveFile closes the file: what CloseFile completes is thrown away.
    bool IsRemoving() const { return m_removing; }
    // The name the file is written under until FinishOutputFile; empty when none.
    const std::wstring& GetTemporaryFilePath() const { return m_output.GetTemporaryPath(); }

private:
    CTemporaryOutputFile m_output;
    bool m_removing = false;
    bool m_scratch = false;
};
