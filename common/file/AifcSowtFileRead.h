#pragma once
#include <string>

#include "AiffFileRead.h"

// Reader of AIFC files whose compression type is "sowt": 16- or 24-bit PCM stored least
// significant byte first, the form in which mounted audio CDs present their tracks. A track
// of a mounted audio CD takes its texts from the disc's CD-TEXT.
class CAifcSowtFileRead : public CAiffFileRead {
public:
    CAifcSowtFileRead() = default;
    ~CAifcSowtFileRead() override = default;

    // For a path of a file in a mounted volume (the volumes root, the volume name, then
    // the file name): the volume name and the track number at the start of the file name.
    // False for any other path; track is 0 when the file name starts with no number.
    static bool ParseVolumeTrackPath(const std::wstring& path, std::wstring& volumeName, int& track);

protected:
    int ReadCommonChunk() override;
    void SetupMetaData() override;
    int ReadFormHeader() override;
    void DecodePcmData(const uint8_t* bytes, int32_t** channels, uint32_t frames, uint32_t offset) override;

private:
    // Fills the tag from the CD-TEXT of the disc mounted as the volume; false when the
    // disc has no readable CD-TEXT.
    bool SetupMetaDataFromCdText(const std::wstring& volumeName, int track);
};
