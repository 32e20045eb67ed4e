#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileFormatID.h"
#include "PcmFileReadBase.h"

class CAifcSowtFileRead;

// A mounted audio CD read as one continuous source from the start of its first track to
// the end of its last. The disc is named by the path of its volume (a folder directly
// under the volumes root); positions are samples (frames) from the start of the first
// track. The tracks are read through their AIFC files, one open at a time.
class CAudioCDRead : public CPcmFileReadBase {
public:
    static constexpr const char* m_sAudioCdID = CAudioFileFormatID::m_sAudioCdID;

    // withCdText: also read the disc's CD-TEXT (album title and performer) when opening.
    explicit CAudioCDRead(bool withCdText);
    ~CAudioCDRead() override;

    // 0 when the path names a mounted audio CD (its last component, composed to NFC, is
    // the name of one, and the path is that volume's); 1 when no audio CD has that name;
    // 2 when the disc cannot be read or holds no audio. A failed open leaves it closed.
    int OpenFile(const std::wstring& path) override;
    void CloseFile() override;
    int OpenPostProc() override { return 0; }
    int64_t ReadData(int) override { return 0; }
    const char* GetFormatUniqueID() const override { return m_sAudioCdID; }
    // Positions are clamped to the disc; a stop at or before the start means its end.
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override { return m_rangeStart; }
    bool IsOnSlowDrive() const override { return true; }
    void Reload() override;

    uint32_t GetSampleRate() const override { return m_sampleRate; }
    uint16_t GetBitsPerSample() const override { return m_bitsPerSample; }
    uint16_t GetNumChannels() const override { return m_numChannels; }
    int64_t GetNumSamples() const override { return m_rangeEnd - m_rangeStart; }
    int64_t GetCurSamplePosition() const override { return m_position - m_rangeStart; }
    int64_t SetCurSamplePosition(int64_t position) override;
    using CPcmFileReadBase::ReadAudioData;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    bool AudioDataReadErrorOccured() const override { return m_readError; }

    // Index (from 0) of the last track that starts at or before the position; -1 before
    // the first track; 0 when no disc is open.
    int32_t GetTrackNumber(uint32_t position) const;
    // Start of the track in samples from the start of the first track; 0 when no disc is
    // open or there is no such track.
    int32_t GetTrackStartPosition(int32_t track) const;
    int GetNumTrack() const override { return static_cast<int>(m_trackFiles.size()); }
    // The volume path the disc was opened with (empty when closed).
    const std::wstring& GetVolumePath() const { return m_volumePath; }

private:
    // Makes the track that holds m_position the open one, positioned there.
    bool PrepareTrack();

    bool m_withCdText;
    std::wstring m_volumePath;
    std::vector<std::wstring> m_trackFiles;
    std::vector<int64_t> m_trackStarts;  // one per track, then the disc's end
    std::unique_ptr<CAifcSowtFileRead> m_track;
    int m_openTrack = -1;
    bool m_trackPositioned = false;
    uint32_t m_sampleRate = 0;
    uint16_t m_bitsPerSample = 0;
    uint16_t m_numChannels = 0;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    int64_t m_position = 0;
    bool m_readError = false;
};
