#pragma once
#include "BextChunk.h"
#include "WavFileWrite.h"

// Writes Broadcast Wave files: the WAV writer's file with a "bext" chunk between the RIFF
// header and the format chunk (so the samples start at byte 910), filled at open and
// again at close from the metadata, and no "id3 " chunk.
class CBwfFileWrite : public CWavFileWrite {
public:
    CBwfFileWrite();
    // Completes an open file with this class's header before the WAV part goes away.
    ~CBwfFileWrite() override;

    const char* GetFormatUniqueID() const override { return m_sBwfID; }
    bool WriteHeader() override;

protected:
    bool WriteBextChunk();

    CBextChunk m_bextChunk;
};
