#pragma once
#include <memory>

#include "AbstractFile.h"
#include "util/CriticalSection.h"

namespace juce {
class File;
class FileInputStream;
class FileOutputStream;
}  // namespace juce

// File entity over the GUI framework's file streams. Opens existing files only.
class CJuceFile : public CAbstractFile {
public:
    class Factory : public CAbstractFile::Factory {
    public:
        using CAbstractFile::Factory::Factory;
        CAbstractFile* create() override;
    };

    explicit CJuceFile(bool writeMode);
    ~CJuceFile() override;

    bool IsFileOpen() const override;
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
    int Open(const wchar_t* path) override;

private:
    std::unique_ptr<juce::File> m_file;
    std::unique_ptr<juce::FileInputStream> m_input;
    std::unique_ptr<juce::FileOutputStream> m_output;
    mutable CCriticalSection m_lock;
};
