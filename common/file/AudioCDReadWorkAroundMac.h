#pragma once
#include <cstdint>
#include <string>

#include "AifcSowtFileRead.h"
#include "AudioFileFormatID.h"

// One track of a mounted audio CD, read through its AIFC file. The reader reports the
// volume's path as its own, and takes and gives positions counted from the start of the
// disc's first track (as the disc-wide reader does), so that a song piece stored with disc
// positions reads the same through either.
class CAudioCDReadWorkAroundMac : public CAifcSowtFileRead {
public:
    CAudioCDReadWorkAroundMac() = default;
    ~CAudioCDReadWorkAroundMac() override = default;

    // Opens the track-th (from 0) track file of the volume, the tracks in disc order; the
    // track starts at trackStart samples on the disc. 0 on success, 2 when the volume has
    // no track of that index, otherwise the track file's open code.
    int OpenTrack(const wchar_t* volumePath, int32_t track, int64_t trackStart);
    // The file layer's open of the AIFC file; 3 (and closed) when it is not CD audio
    // (44100 Hz, 16-bit stereo).
    int OpenFile(const std::wstring& path) override;
    void CloseFile() override;
    const char* GetFormatUniqueID() const override { return CAudioFileFormatID::m_sAudioCdID; }
    // Disc positions; a stop below 0 means the end of the track.
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override;
    // Reopens the same track and restores the range.
    void Reload() override;

    int32_t GetTrackIndex() const { return m_trackIndex; }
    int64_t GetTrackStartPosition() const { return m_trackStart; }

private:
    std::wstring m_volumePath;
    int32_t m_trackIndex = -1;
    int64_t m_trackStart = 0;
};
