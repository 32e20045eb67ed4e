#pragma once
#include <cstdint>
#include <string>

#include "AudioRecorderOutput.h"
#include "BinaryFile64.h"

// Base of every file writer: a sample sink that is itself a write-mode POSIX file
// entity. OpenFile returns 0 on success and 2 when the file cannot be created; CloseFile
// completes the file (footer, header rewritten with the final sizes) and closes it.
// A short or failed write through the entity is remembered (HasWriteError) until the
// next Open, so that callers can refuse to report a damaged file as written.
class CAudioFileWriteBase : public CBinaryFile64Base, public CAudioRecorderOutput {
public:
    CAudioFileWriteBase() : CBinaryFile64Base(true) {}
    ~CAudioFileWriteBase() override = default;

    virtual int OpenFile(const std::wstring& path, uint32_t sampleRate, uint16_t bitsPerSample,
                         uint16_t numChannels, int option) = 0;
    virtual void CloseFile() = 0;
    // Completes and closes an open file, then deletes it.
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

    // Completes the open file (CloseFile) and renames it to newPath, so that a file
    // written under a temporary name appears under its final name only when complete.
    // True only when the complete file now carries the new name. False when no file was
    // open, when a write failed (the file then keeps its temporary name) or when the
    // rename failed; the caller must then not report the file as written.
    bool CloseAndRenameFile(const std::wstring& newPath);
};
