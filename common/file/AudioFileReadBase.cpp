#include "AudioFileReadBase.h"

#include <cstring>

#include "BinaryFile64.h"
#include "util/FileUtil.h"

int CAudioFileReadBase::setFactory(CAbstractFile::Factory& factory) {
    CAbstractFile* entity = nullptr;
    try {
        entity = factory.create();
    } catch (...) {
        entity = nullptr;  // reported below as a file that could not be opened
    }
    return setFile(entity);
}

int CAudioFileReadBase::setFile(CAbstractFile* entity) {
    if (m_entity != nullptr) {
        m_entity->Close();
        deleteEntity();
    }
    setEntity(entity);
    if (m_entity == nullptr) {
        // A reader that was open before must not keep what it parsed from its old file.
        CloseAfterFailedOpen();
        return 2;
    }
    int result;
    try {
        result = OpenPostProc();
    } catch (...) {
        result = 2;
    }
    if (result != 0) CloseAfterFailedOpen();
    return result;
}

void CAudioFileReadBase::CloseAfterFailedOpen() {
    try {
        CloseFile();
    } catch (...) {
        // The reader is being given up either way; what matters is that no file stays open.
    }
    if (m_entity != nullptr) {
        m_entity->Close();
        deleteEntity();
    }
}

int CAudioFileReadBase::OpenFile(const std::wstring& path) {
    CBinaryFile64Base::Factory factory(path, false);
    return setFactory(factory);
}

int64_t CAudioFileReadBase::GetCurAbsSamplePosition() const { return GetAbsStartSample() + GetCurSamplePosition(); }

uint32_t CAudioFileReadBase::ReadAttachedPicture(uint8_t* buffer, uint32_t size) {
    if (buffer != nullptr) std::memset(buffer, 0, size);
    return 0;
}

uint32_t CAudioFileReadBase::ReadLyrics(wchar_t* buffer, uint32_t size) {
    // size counts bytes here, so the clearing stays inside a buffer of size characters too.
    if (buffer != nullptr) std::memset(buffer, 0, size);
    return 0;
}

bool CAudioFileReadBase::IsOnSlowDrive() const { return CFileUtil::IsOnCDRomDrive(GetFilePathW()); }

std::wstring CAudioFileReadBase::GetFilePathW() const {
    const CAbstractFile* entity = entity_const();
    return entity != nullptr ? entity->GetFilePathW() : std::wstring();
}

void CAudioFileReadBase::Reload() {
    // A copy: closing empties the entity's path.
    const std::wstring path = GetFilePathW();
    if (path.empty()) return;
    const int64_t start = GetAbsStartSample();
    const int64_t stop = start + GetNumSamples();
    CloseFile();
    // A file that cannot be reopened leaves the reader closed; there is no range to restore.
    if (OpenFile(path) == 0) ExtractData(start, stop);
}

void CAudioFileReadBase::SetFilePath(const std::wstring& path) {
    if (m_entity != nullptr) m_entity->SetFilePathW(path);
}

void CAudioFileReadBase::SetFilePath(const wchar_t* path) {
    SetFilePath(path != nullptr ? std::wstring(path) : std::wstring());
}

int CAudioFileReadBase::Close() { return m_entity != nullptr ? m_entity->Close() : 1; }

uint32_t CAudioFileReadBase::ReadAudioDataForInternalProcess(int32_t**, uint32_t) { return 0; }

void CAudioFileReadBase::UseFileTimeStampAsRecDate() {
    char date[11];
    char time[9];
    CAbstractFile::PresetTimeStampTemplates(date, time);
    // Without a time stamp the templates stay in place and are stored as they are.
    GetFileTimeStamp(date, time);
    date[10] = '\0';
    time[8] = '\0';
    m_metadataTag.SetMetadataText(MetadataTag::kMetadataRecDate, date, true);
    m_metadataTag.SetMetadataText(MetadataTag::kMetadataRecTime, time, true);
}

uint32_t CAudioFileReadBase::ReadPiece(int64_t position, void* buffer, uint32_t count) {
    if (m_entity == nullptr || count == 0) return 0;
    if (Tell() != position && Seek(position, 0) != position) return 0;
    return Read(buffer, count);
}
