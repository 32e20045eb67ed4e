#pragma once
#include "AbstractFile.h"

// Implemented by every reader: owns exactly one file entity, forwards the byte operations
// to it and searches RIFF- and IFF-style chunk lists through it. ReadData decides the byte
// order of integer fields (little-endian for RIFF and DSF, big-endian for IFF).
class IAbstractFilePeer {
public:
    IAbstractFilePeer() = default;
    virtual ~IAbstractFilePeer() { deleteEntity(); }
    IAbstractFilePeer(const IAbstractFilePeer&) = delete;
    IAbstractFilePeer& operator=(const IAbstractFilePeer&) = delete;

    virtual int setFactory(CAbstractFile::Factory& factory) = 0;
    virtual int setFile(CAbstractFile* entity) = 0;

    virtual bool IsFileOpen() { return m_entity ? m_entity->IsFileOpen() : false; }
    virtual int64_t GetFileSize() const { return m_entity ? m_entity->GetFileSize() : 0; }
    virtual int64_t GetAvailableSize() const { return m_entity ? m_entity->GetAvailableSize() : 0; }
    virtual uint32_t Read(void* buffer, uint32_t count) { return m_entity ? m_entity->Read(buffer, count) : 0; }
    virtual uint32_t Write(const void* data, uint32_t count) { return m_entity ? m_entity->Write(data, count) : 0; }
    virtual int64_t Seek(int64_t offset, int origin) { return m_entity ? m_entity->Seek(offset, origin) : 0; }
    virtual int64_t Tell() const { return m_entity ? m_entity->Tell() : 0; }
    virtual int64_t MoveToEnd() { return m_entity ? m_entity->MoveToEnd() : 0; }
    virtual int64_t Jump(int64_t delta) { return m_entity ? m_entity->Jump(delta) : 0; }
    virtual bool GetFileTimeStamp(char* date, char* time) const {
        return m_entity ? m_entity->GetFileTimeStamp(date, time) : false;
    }
    virtual int64_t ReadData(int byteCount) = 0;
    virtual void WriteData(int64_t value, int byteCount) = 0;

    virtual CAbstractFile* entity() { return m_entity; }
    virtual CAbstractFile*& entity_ref() { return m_entity; }
    virtual const CAbstractFile* entity_const() const { return m_entity; }
    virtual void setEntity(CAbstractFile* entity) { m_entity = entity; }
    virtual void deleteEntity() {
        delete m_entity;
        m_entity = nullptr;
    }

    // Chunk search from the current position over `length` bytes (negative: to the end of
    // the file). Found: the position is left on the chunk's header and the result is its
    // total length (header included, pad byte excluded). Not found, or a corrupt chunk
    // list: the position goes back to where the search began and the result is 0.
    int64_t FindChunk8(const char* id, int64_t length);
    int64_t FindChunk8WithType(const char* id, const char* formType, int64_t length);
    int64_t FindChunk12(const char* id, int64_t length);
    int64_t FindChunk12WithType(const char* id, const char* formType, int64_t length);

protected:
    CAbstractFile* m_entity = nullptr;

private:
    int64_t findChunk(const char* id, const char* formType, int64_t length, int headerSize);
};
