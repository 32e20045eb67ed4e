#pragma once
#include <cstdint>
#include <string>

#include "AbstractFilePeer.h"
#include "AudioPlayerInput.h"

// Base of every file reader: a sample source joined to one file entity through the
// peer interface. Opening builds the entity through a factory, attaches it and lets the
// concrete reader parse the file in OpenPostProc.
//
// Result codes of OpenFile: 0 open and parsed; 2 no entity could be made (missing or
// unreadable file) or parsing raised an exception; 3 a file of this format with
// unsupported parameters; 4 not a file of this format, or a mandatory part is missing.
// Any code but 0 leaves the reader closed and ready to be reused or destroyed.
class CAudioFileReadBase : public IAbstractFilePeer, public CAudioPlayerInput {
public:
    CAudioFileReadBase() = default;
    ~CAudioFileReadBase() override = default;

    // Creates the entity through the factory and attaches it with setFile.
    int setFactory(CAbstractFile::Factory& factory) override;
    // Closes and destroys the attached entity, attaches the new one and parses it.
    int setFile(CAbstractFile* entity) override;
    // Integer fields come in the concrete format's byte order; writing does nothing.
    void WriteData(int64_t, int) override {}

    // Opens the path as a POSIX file (read mode); readers of another back end override.
    virtual int OpenFile(const std::wstring& path);
    // Returns the reader to its constructed, closed state.
    virtual void CloseFile() = 0;
    virtual const char* GetFormatUniqueID() const = 0;
    virtual int32_t GetMediaUniqueID() const { return 0; }
    // Restricts the source to the samples [start, stop) of the file.
    virtual void ExtractData(int64_t start, int64_t stop) = 0;
    // The file position (in samples) of the source's first sample.
    virtual int64_t GetAbsStartSample() const = 0;
    virtual int64_t GetCurAbsSamplePosition() const;
    virtual uint32_t GetAttachedPictureSize() const { return 0; }
    // Copies the embedded picture into the buffer (null: only the size is wanted).
    virtual uint32_t ReadAttachedPicture(uint8_t* buffer, uint32_t size);
    virtual uint32_t GetLyricsSize() const { return 0; }
    virtual uint32_t ReadLyrics(wchar_t* buffer, uint32_t size);
    // True when the file lies on an optical drive.
    bool IsOnSlowDrive() const override;
    // Reopens the file and restores the extracted range (not the position).
    void Reload() override;
    // Changes the path the entity reports, without reopening; nothing without an entity.
    virtual void SetFilePath(const std::wstring& path);
    virtual void SetFilePath(const wchar_t* path);
    // Parses the file just attached; returns a result code of OpenFile.
    virtual int OpenPostProc() = 0;
    // 1 without an entity, else the entity's Close result.
    virtual int Close();
    virtual uint32_t ReadAudioDataForInternalProcess(int32_t** channels, uint32_t count);

    int64_t GetAbsStopSample() const { return GetAbsStartSample() + GetNumSamples(); }
    // Stores the file's modification date and time as recording date and time; the
    // blank templates when the entity knows no time stamp. Readers call it when the tags
    // hold no usable recording date (MetadataTag::IsRecDateAvailable false).
    void UseFileTimeStampAsRecDate();

    // The entity's path (empty without an entity).
    std::wstring GetFilePathW() const;

protected:
    // Reads count bytes from the file position `position` with one read; seeks only when the
    // file stands elsewhere, so consecutive pieces follow each other without a seek. Returns
    // the bytes read (fewer at the end of the file or on an error).
    uint32_t ReadPiece(int64_t position, void* buffer, uint32_t count);

private:
    // After a failed open the reader holds no file and none of the parsed state.
    void CloseAfterFailedOpen();
};
