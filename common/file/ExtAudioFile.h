#pragma once
#include "AbstractFile.h"
#include "platform/audiotoolbox/AudioToolboxTypes.h"

// File entity that holds the platform's extended audio file handle and nothing else: the
// reader that uses it decodes through the handle, so every byte-level operation of the
// entity does nothing (reads and writes move no bytes, positions and sizes are 0).
class CExtAudioFile : public CAbstractFile {
public:
    class Factory : public CAbstractFile::Factory {
    public:
        using CAbstractFile::Factory::Factory;
        CAbstractFile* create() override;
    };

    explicit CExtAudioFile(bool writeMode);
    ~CExtAudioFile() override;

    bool IsFileOpen() const override { return m_extAudioFile != nullptr; }
    int64_t GetFileSize() const override { return 0; }
    int Close() override;
    uint32_t Read(void*, uint32_t) override { return 0; }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    int64_t Seek(int64_t, int) override { return 0; }
    int64_t Tell() const override { return 0; }
    int64_t MoveToEnd() override { return 0; }
    int64_t Jump(int64_t) override { return 0; }
    // The handle knows no time stamp: false, the buffers untouched.
    bool GetFileTimeStamp(char*, char*) const override { return false; }
    int64_t ReadDataLittleEndian(int) override { return 0; }
    int64_t ReadDataBigEndian(int) override { return 0; }
    void WriteDataLittleEndian(int64_t, int) override {}
    void WriteDataBigEndian(int64_t, int) override {}
    int64_t stopPosForFindChunk(int64_t, int64_t) const override { return 0; }
    // Opens the file for decoding; -1 when the platform cannot open it (the entity is
    // then closed with an empty path).
    int Open(const wchar_t* path) override;
    virtual int64_t ReadData(int byteCount) { return ReadDataLittleEndian(byteCount); }
    virtual void WriteData(int64_t value, int byteCount) { WriteDataLittleEndian(value, byteCount); }

    // The platform handle, null while closed. It stays owned by the entity.
    platform::ExtAudioFileRef GetExtAudioFileRef() const { return m_extAudioFile; }

private:
    platform::ExtAudioFileRef m_extAudioFile = nullptr;
};
