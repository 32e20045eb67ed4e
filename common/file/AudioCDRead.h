#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioFileFormatID.h"
#include "PcmFileReadBase.h"

namespace platform {
class AudioCdReader;
}

// A mounted audio CD read as one PCM source (44.1 kHz, 16-bit stereo) through the drive's
// CD reader: from the start of the first audio track to the end of the last, without the
// gap before a data session that follows the audio. The disc is named by the path of its
// volume; positions are samples (frames) from the start of the first audio track (the disc
// start). Samples come in sector-sized reads of 588 frames.
class CAudioCDRead : public CPcmFileReadBase {
public:
    static constexpr const char* m_sAudioCdID = CAudioFileFormatID::m_sAudioCdID;
    static constexpr int64_t kSamplesPerSector = 588;
    // The gap between the audio session and a data session that follows it: 11400 sectors.
    static constexpr int64_t kDataSessionGapSamples = 11400 * kSamplesPerSector;

    // withCdText: fill the metadata from the disc's CD-TEXT when opening.
    explicit CAudioCDRead(bool withCdText);
    ~CAudioCDRead() override;

    // 0 opened; 1 no drive holds a disc of the path's volume name (compared in NFC); 2 the
    // disc cannot be read or holds no audio. A failed open leaves it closed.
    int OpenFile(const std::wstring& path) override;
    void CloseFile() override;
    int OpenPostProc() override { return 0; }
    int64_t ReadData(int) override { return 0; }
    const char* GetFormatUniqueID() const override { return m_sAudioCdID; }
    int32_t GetMediaUniqueID() const override { return static_cast<int32_t>(m_mediaUniqueID); }
    // Start and end are clamped to the disc; an end not after the start means the disc's end.
    void ExtractData(int64_t start, int64_t stop) override;
    int64_t GetAbsStartSample() const override { return m_extractStart - m_discStart; }
    bool IsOnSlowDrive() const override { return true; }
    void Reload() override;

    uint32_t GetSampleRate() const override { return 44100; }
    uint16_t GetBitsPerSample() const override { return 16; }
    uint16_t GetNumChannels() const override { return 2; }
    int64_t GetNumSamples() const override { return m_extractEnd - m_extractStart; }
    int64_t GetCurSamplePosition() const override { return m_position + m_sectorUsed; }
    int64_t SetCurSamplePosition(int64_t position) override;
    using CPcmFileReadBase::ReadAudioData;
    uint32_t ReadAudioData(int32_t** channels, uint32_t count, uint32_t offset) override;
    uint32_t ReadAudioData(float** channels, uint32_t count, uint32_t offset) override;
    bool AudioDataReadErrorOccured() const override { return m_readError; }
    std::vector<uint64_t> GetMarkers() const override { return m_markers; }

    // The number of audio tracks from the first to the last (0 when closed).
    int GetNumTracks() const;
    int GetNumTrack() const override { return GetNumTracks(); }
    // Index of the track that holds the position (relative to the disc start); 0 when closed.
    int32_t GetTrackNumber(uint32_t position) const;
    // Start of the track relative to the disc start; 0 when closed.
    int32_t GetTrackStartPosition(int32_t track) const;
    // Extracts one track and names the metadata after it; false for an index outside the disc.
    bool SelectTrack(int32_t track);
    void SetupMetaDataFromAlbum();
    void SetupMetaDataFromTrack(int32_t track);
    void SetupPlayerMarkersFromAlbum();
    // The volume path the disc was opened with (empty when closed).
    const std::wstring& GetVolumePath() const { return m_volumePath; }

    // Removes every occurrence of the letters from the text, in place.
    static void TrimmingString(wchar_t* text, const wchar_t* letters);

private:
    int64_t TrackStart(int32_t track) const;  // absolute, by index from the first audio track
    void SetText(int field, const wchar_t* text, bool album);

    bool m_withCdText;
    bool m_cdTextAvailable = false;
    std::wstring m_volumeName;
    std::wstring m_volumePath;
    std::unique_ptr<platform::AudioCdReader> m_reader;
    int m_firstAudioTrack = 0;
    int m_lastAudioTrack = 0;
    int64_t m_discStart = 0;
    int64_t m_discEnd = 0;
    int64_t m_extractStart = 0;
    int64_t m_extractEnd = 0;
    std::array<std::array<int32_t, kSamplesPerSector>, 2> m_sector {};
    uint32_t m_sectorCount = 0;
    uint32_t m_sectorUsed = 0;
    int64_t m_position = 0;
    std::vector<uint64_t> m_markers;
    uint32_t m_mediaUniqueID = 0;
    bool m_readError = false;
};
