#pragma once
// Turns the stream of an audio CD burn into one temporary AIFF file per track ("Track 01.aiff"
// …), cut on CD frames of 588 samples and padded to the CD's rules, and keeps the album's
// track list with the pre-gaps and texts.
#include <cstdint>
#include <memory>
#include <string>

#include "AudioCDAlbumTrackList.h"

class CAiffFileWrite;
class MetadataTag;

class CAudioCDTempFileCreator {
public:
    static constexpr uint32_t kFrameSamples = 588;         // one 2352-byte sector
    static constexpr int64_t kMinTrackSamples = 176400;    // 4 seconds
    static constexpr uint32_t kFirstTrackPreGapFrames = 150;

    CAudioCDTempFileCreator();
    ~CAudioCDTempFileCreator();
    CAudioCDTempFileCreator(const CAudioCDTempFileCreator&) = delete;
    CAudioCDTempFileCreator& operator=(const CAudioCDTempFileCreator&) = delete;

    bool OpenDisc(const std::wstring& folder);
    void CloseDisc();
    bool OpenAlbum(const std::wstring& title, const std::wstring& performer);
    bool OpenNewTrack(uint32_t preGapFrames, uint32_t silenceFrames);
    // Completes the current track; false when its file could not be written whole.
    bool CloseTrack(bool continues);
    // Samples per channel taken: all of them, or those that reached the file before a
    // write failed; 0 without an open track.
    uint32_t WriteAudioData(const int32_t* const* channels, uint32_t count);
    void Remove();

    const AudioCDAlbumTrackList& GetAlbumTrackList() const { return m_list; }
    MetadataTag* GetMetaDataPtrCurrentTrack();
    // True when a track file of the album was not written whole.
    bool HasFailedTrack() const { return m_failedTrack; }

private:
    bool WriteFrame(const int32_t* left, const int32_t* right, uint32_t count);
    bool WriteSilence(int64_t samples);

    std::wstring m_folder;
    int32_t m_frame[2][kFrameSamples];
    uint32_t m_frameFill = 0;
    std::unique_ptr<CAiffFileWrite> m_writer;
    bool m_writeFailed = false;  // the current track's file
    bool m_failedTrack = false;  // any track of the album
    bool m_albumOpen = false;
    AudioCDAlbumTrackList m_list;
    uint32_t m_silenceFrames = 0;
};
