#pragma once
#include "BextChunk.h"
#include "WavFileRead.h"

// Reader of Broadcast Wave files: a WAV file with a "bext" chunk. A WAV file without one
// is refused with 4, so that the reader factory goes on to the plain WAV reader.
class CBwfFileRead : public CWavFileRead {
public:
    CBwfFileRead() = default;
    ~CBwfFileRead() override;

    int OpenPostProc() override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return m_sBwfID; }
    void SetupMetaData() override;

    const CBextChunk& GetBextChunk() const { return m_bextChunk; }
    bool IsBextChunkPresent() const { return m_bextPresent; }

protected:
    // Reads the "bext" chunk found from the RIFF body start; false when there is none.
    bool ReadBextChunk();

    CBextChunk m_bextChunk;
    bool m_bextPresent = false;
};
