#pragma once
// The in-memory song of the library: its structure of audio file pieces, format data, texts,
// level controls, ReplayGain values and markers. A song comes from a library row, an open
// audio file reader, a song structure or a song-list Track element, and goes into a library
// row, a file writer's tags and markers, or a level chain.
//
// The song structure is stored in every library row as the FilePaths XML:
//
//   <FileInfo><Section><Track><File>
//     <FilePath type="string" option="absolute">/full/path.wav</FilePath>
//     <FilePath type="string" option="relative">path.wav</FilePath>   (only with a base folder)
//     <StartSample type="integer">0</StartSample>
//     <StopSample type="integer">-1</StopSample>
//     <MediaUniqueID type="integer">0</MediaUniqueID>
//   </File>…</Track>…</Section>…</FileInfo>
//
// Paths are kept exactly as the file system spells them: a file name is its bytes, so a
// decomposed name turned into its composed twin would name another file, or none.
#include <juce_core/juce_core.h>

#include <Poco/Nullable.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file/Marker.h"
#include "file/Playlist.h"

class CAudioFileReadBase;
class CAudioPlayerInput;
class CAudioRecorderOutput;
class CDynamicControlParams;
class CSongRead;
class TonehavenPlaylistRecord;

namespace Tonehaven {

class TrackInfo;

// Hooks for views that show a song; every call does nothing unless overridden.
class TrackInfoListener {
public:
    virtual void songMarkerChanged(TrackInfo* song, int index) {}
    virtual void songTextChanged(TrackInfo* song, int slot) {}
    virtual void songPictureChanged(TrackInfo* song) {}
    virtual void songControlChanged(TrackInfo* song, int index) {}
    virtual void songReloaded(TrackInfo* song) {}
};

class TrackInfo {
public:
    // Text slots 0-23; slot 24 holds the attached picture path.
    enum TextSlot {
        kSongName = 0,
        kTitle,
        kArtist,
        kAlbum,
        kGenre,
        kLocation,
        kRecYear,
        kRecMonth,
        kRecDay,
        kRecHour,
        kRecMinute,
        kRecSecond,
        kAlbumArtist,
        kSortAlbum,
        kSortTitle,
        kSortAlbumArtist,
        kSortArtist,
        kTrackNumber,
        kTotalTracks,
        kDiscNumber,
        kTotalDiscs,
        kISRC,
        kPublisher,
        kPublisherWebsite,
        kPicturePath,
        kNumTexts = kPicturePath,
    };
    enum Control {
        kGain = 0,         // float, dB
        kFadeInType,       // int
        kFadeInTime,       // float, seconds
        kFadeOutType,      // int
        kFadeOutTime,      // float, seconds
        kDCCut,            // int, 0 or 1
        kBalance,          // float
        kPhonoEQType,      // int
        kInvertPhase,      // int, 0 or 1
        kNumControls
    };
    enum ReplayGainValue { kTitleGain = 0, kTitlePeak, kAlbumGain, kAlbumPeak, kNumReplayGainValues };

    // One control value: a float or an int, as the control table says.
    union ControlValue {
        float f;
        int32_t i;
    };
    static bool isFloatControl(int index);

    static const char* const TextNames[kNumTexts];
    static const char* const ControlNames[kNumControls];

    TrackInfo();
    // Opens the song's files; takes their format, markers and tags; the song's name becomes
    // the title and the song's own markers are kept.
    explicit TrackInfo(const CPlaylistSong* song);
    // One piece: the reader's whole range.
    explicit TrackInfo(CAudioFileReadBase* reader);
    // A library row; with load the audio files are opened for their format data.
    TrackInfo(const TonehavenPlaylistRecord& record, bool load);
    virtual ~TrackInfo();
    TrackInfo(const TrackInfo&) = delete;
    TrackInfo& operator=(const TrackInfo&) = delete;

    // Texts of slots 0-23; empty for any other number (the picture path included).
    juce::String getText(int slot) const;
    // Slots 0-23 only: dates and times through their filters, counts as their digits, the
    // other texts with full-width letters as ASCII and in precomposed form.
    void setText(int slot, const juce::String& text, bool notify);
    // The leading integer of the slot's text; null for 0 and for a text without one.
    Poco::Nullable<int32_t> getTextAsNullableInt(int slot) const;
    static juce::String getTextName(int slot);
    static juce::String getControlName(int index);

    const juce::String& getPicturePath() const { return m_texts[kPicturePath]; }
    void setPicturePath(const juce::String& path, bool notify);

    ControlValue getControl(int index) const;
    void setControl(int index, ControlValue value, bool notify);
    Poco::Nullable<float> getReplayGain(int which) const;
    void setReplayGain(int which, const Poco::Nullable<float>& value);

    bool isOpened() const { return m_opened; }
    uint32_t getBitsPerSample() const { return m_bitsPerSample; }
    float getSampleRate() const { return m_sampleRate; }
    uint32_t getNumChannels() const { return m_numChannels; }
    void getTotalTime(int& hours, int& minutes, float& seconds) const;
    double getTotalTimeSecond() const;
    bool isCompressed() const { return m_compressed; }
    const juce::String& getFormatID() const { return m_formatID; }
    bool needsReload() const { return m_needsReload; }
    bool isLossless() const { return m_lossless; }
    bool isVBR() const { return m_vbr; }
    int64_t getNumSamples() const { return m_numSamples; }
    int32_t getBitRate() const { return m_bitRate; }

    CPlaylistSong& getSong() { return m_song; }
    const CPlaylistSong& getSong() const { return m_song; }
    CMarker& getMarkers() { return m_markers; }
    const CMarker& getMarkers() const { return m_markers; }

    // Every file piece, section by section, track by track.
    void getAllFiles(juce::Array<CPlaylistFile*>& files) const;
    // The first piece's file; the nonexistent file when there is none.
    juce::File getPrimaryAudioFile() const;
    // The bytes a picture adds to an export: a picture file's size, or the size of the
    // picture attached to an audio file; 0 for an empty path, anything but a regular file
    // and a file without picture.
    static int64_t getImageSize(const juce::String& path);

    // Opens the song's files with the reader and takes their format data; for an audio CD
    // under another volume path the pieces are re-mapped first (remapped tells so).
    bool loadSong(CSongRead& reader, bool notify, bool* remapped = nullptr);
    bool reload(bool notify);

    void copyMetaDataFrom(CAudioPlayerInput& input);
    void copyTo(TonehavenPlaylistRecord& record) const;
    void copyMetaDataTo(CAudioRecorderOutput& output) const;
    void copyControlsTo(CDynamicControlParams* target, bool unused) const;
    // Whether the next song may follow this one without a gap.
    bool canConnectTo(const TrackInfo* next) const;

    // Rebuilds the table of mounted audio CDs (disc ID, volume path); true when it holds one.
    static bool refreshMediaIDToPath();
    // Points the pieces whose files are missing at the mounted disc of their media ID.
    bool replacePathsByMediaIDs();

    void addListener(TrackInfoListener* listener);
    void removeListener(TrackInfoListener* listener);

    // --- Song XML --------------------------------------------------------------------------

    // The FilePaths text of a structure.
    static juce::String serializeSongToString(const CPlaylistSong& song);
    static std::unique_ptr<juce::XmlElement> serializeSong(const CPlaylistSong& song, const juce::File& baseFolder);
    static std::unique_ptr<juce::XmlElement> createFileElement(const CPlaylistFile& piece,
                                                               const juce::File& baseFolder);
    static std::unique_ptr<juce::XmlElement> createLeaf(const juce::String& name, const juce::String& type,
                                                        const juce::String& text);
    // Empties the song and fills it from a FilePaths text; false for a text that does not
    // parse and when a piece's file is missing or its numbers are not valid.
    static bool deserializeSong(const juce::String& text, CPlaylistSong& song);
    static bool deserializeSong(const juce::XmlElement& element, CPlaylistSong& song, const juce::File& baseFolder);
    // One piece; false when its file exists under neither path or its numbers are not
    // valid. A piece found nowhere keeps the path it was stored with.
    static bool deserializeFile(const juce::XmlElement& element, CPlaylistFile& piece, const juce::File& baseFolder);
    static juce::File deserializePrimaryAudioFile(const juce::String& text);
    static void deserializeAudioFiles(const juce::String& text, juce::Array<juce::File>& files);

    // One Track element of a song list; messages gathers what was missing.
    bool deserializeFromXml(const juce::XmlElement* element, juce::String& messages, const juce::File& baseFolder);
    bool deserializeTextData(const juce::XmlElement* element, juce::String& messages);
    bool deserializeDataSpec(const juce::XmlElement* element, juce::String& messages);
    bool deserializeControl(const juce::XmlElement* element, juce::String& messages);
    bool deserializeFileInfo(const juce::XmlElement* element, juce::String& messages, const juce::File& baseFolder);
    void deserializeMarker(const juce::XmlElement* element);
    static float deserializeFloat(const juce::XmlElement* element, const juce::String& child, float defaultValue);
    static Poco::Nullable<float> deserializeNullableFloat(const juce::XmlElement* element, const juce::String& child);

private:
    void initialise();
    void takeFormatFrom(CAudioPlayerInput& input);
    void notifyReloaded();
    void notifyControlChanged(int index);

    bool m_opened = false;
    uint32_t m_bitsPerSample = 0;
    float m_sampleRate = 0.0f;
    uint32_t m_numChannels = 0;
    int32_t m_hours = 0;
    int32_t m_minutes = 0;
    float m_seconds = 0.0f;
    bool m_compressed = false;
    juce::String m_formatID;
    CPlaylistSong m_song;
    bool m_needsReload = true;
    bool m_lossless = true;
    bool m_vbr = false;
    int64_t m_numSamples = 0;
    int32_t m_bitRate = 0;
    CMarker m_markers;
    juce::String m_texts[kNumTexts + 1];
    ControlValue m_controls[kNumControls] {};
    Poco::Nullable<float> m_replayGain[kNumReplayGainValues];
    std::vector<TrackInfoListener*> m_listeners;
};

}  // namespace Tonehaven
