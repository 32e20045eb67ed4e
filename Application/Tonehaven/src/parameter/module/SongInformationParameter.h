#pragma once
// The song-information module: the playing song's tags, file facts, playback controls, picture
// and waveform as the "SongInformation/" parameters, or the recording being prepared while the
// recorder is active. The song library asks it to republish the panel after an edit of the
// playing song.
//
// The module reads the host through SongInformationParameter::Host, which the application
// installs (the host's libraries sit above the parameter modules); without one the panel shows
// the empty view.
#include <Poco/Nullable.h>
#include <Poco/Types.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CPlaylistFile;
class CPlaylistSong;
class TonehavenPlaylistRecord;
namespace Tonehaven {
class TrackInfo;
}

class SongInformationParameter {
public:
    static inline const std::string kID_SelectArtwork = "SongInformation/SelectArtwork";
    static inline const std::string kID_SetNormalizedGain = "SongInformation/SetNormalizedGain";
    static inline const std::string kID_SetNormalizedGainEnable = "SongInformation/SetNormalizedGain/Enable";
    static inline const std::string kID_SelectedArtwork = "SongInformation/SelectedArtwork";
    static inline const std::string kID_Title = "SongInformation/Title";
    static inline const std::string kID_Artwork = "SongInformation/Artwork";
    static inline const std::string kID_Artist = "SongInformation/Artist";
    static inline const std::string kID_AlbumArtist = "SongInformation/AlbumArtist";
    static inline const std::string kID_Album = "SongInformation/Album";
    static inline const std::string kID_Genre = "SongInformation/Genre";
    static inline const std::string kID_Location = "SongInformation/Location";
    static inline const std::string kID_RecDate = "SongInformation/RecDate";
    static inline const std::string kID_RecTime = "SongInformation/RecTime";
    static inline const std::string kID_FilePath = "SongInformation/FilePath";
    static inline const std::string kID_Format = "SongInformation/Format";
    static inline const std::string kID_Channel = "SongInformation/Channel";
    static inline const std::string kID_SampleRate = "SongInformation/SampleRate";
    static inline const std::string kID_BitDepth = "SongInformation/BitDepth";
    static inline const std::string kID_TotalTime = "SongInformation/TotalTime";
    static inline const std::string kID_FadeInType = "SongInformation/FadeInType";
    static inline const std::string kID_FadeOutType = "SongInformation/FadeOutType";
    static inline const std::string kID_FadeInTimeSec = "SongInformation/FadeInTimeSec";
    static inline const std::string kID_FadeInTimeSecIsDragging = "SongInformation/FadeInTimeSec/IsDragging";
    static inline const std::string kID_FadeOutTimeSec = "SongInformation/FadeOutTimeSec";
    static inline const std::string kID_FadeOutTimeSecIsDragging = "SongInformation/FadeOutTimeSec/IsDragging";
    static inline const std::string kID_GaindB = "SongInformation/GaindB";
    static inline const std::string kID_GaindBIsDragging = "SongInformation/GaindB/IsDragging";
    static inline const std::string kID_Balance = "SongInformation/Balance";
    static inline const std::string kID_BalanceIsDragging = "SongInformation/Balance/IsDragging";
    static inline const std::string kID_DCCut = "SongInformation/DCCut";
    static inline const std::string kID_PhonoEQType = "SongInformation/PhonoEQType";
    static inline const std::string kID_InvertPhase = "SongInformation/InvertPhase";

    static inline const std::string kArtworkImagePath = "/SongInformationArtwork.img";
    static constexpr const char* kNoTotalTime = "--:--:--.---";
    // The choices "WaveForm/WaveFormFilePath" takes at every waveform rebuild ("0", "1").
    static std::vector<std::string> kWaveFormFilePath;

    // The song fields the interface edits, one undoable action each (the four counts only
    // through the information editor).
    enum class Field {
        Title, Artist, AlbumArtist, Album, Genre, Location, RecDate, RecTime, AttachedPicture,
        FadeInType, FadeOutType, FadeInTime, FadeOutTime, Gain, Balance, DCCut, PhonoEQType, InvertPhase,
        TrackNumber, TotalTracks, DiscNumber, TotalDiscs
    };
    // One edit of one or more songs: the field and its new value.
    struct Edit {
        Field field = Field::Title;
        std::string text;             // Title .. Location, AttachedPicture
        float number = 0.0f;          // FadeInTime, FadeOutTime, Gain, Balance
        int index = 0;                // FadeInType, FadeOutType, PhonoEQType; DCCut, InvertPhase 0 or 1
        Poco::Nullable<int> parts[3]; // RecDate: year, month, day; RecTime: hour, minute, second
        // RecDate, RecTime: the parts written (bit p: part p); each song keeps its own others.
        unsigned partMask = 7;
        Poco::Nullable<Poco::UInt16> count;  // TrackNumber, TotalTracks, DiscNumber, TotalDiscs
    };
    // The localisation key of the field's name in the undo text ("ChangeTarget_Title").
    static const char* changeTargetKey(Field field);
    // The undo text of an edit of the field: "Action_Change" with every "%1" replaced by the
    // field's name, both localised.
    static std::string undoName(Field field);
    // The record's date and time texts read at their fixed positions; a part the text is too
    // short to hold, or that reads no number, is null.
    static void parseDate(const std::string& text, Poco::Nullable<int> parts[3]);
    static void parseTime(const std::string& text, Poco::Nullable<int> parts[3]);

    // What the module reads of the host. Any thread.
    class Host {
    public:
        virtual ~Host() = default;
        // 0 stop; 1 standby, 2 recording, 3 input monitor.
        virtual int recorderStatus() const = 0;
        // Fills the record of the current song; false (record untouched) without one.
        virtual bool currentRecord(TonehavenPlaylistRecord& record) const = 0;
        // The in-memory current song (kept alive while held), or null.
        virtual std::shared_ptr<Tonehaven::TrackInfo> currentSong() const = 0;
        // The current record ID and the current song ID.
        virtual uint64_t currentRecordID() const = 0;
        virtual uint64_t currentSongID() const = 0;
        // The full path of the primary audio file of a record's file list; empty for none.
        virtual std::string primaryAudioFile(const std::string& filePaths) const = 0;
        // The song's length in seconds; reloads a song marked for it (texts kept).
        virtual double totalTimeSecond(Tonehaven::TrackInfo& song) const = 0;
        virtual void reloadIfNeeded(Tonehaven::TrackInfo& song) const = 0;
        // The piece's peak files, in channel order; false when there are none.
        virtual bool peakFiles(const CPlaylistFile& piece, std::vector<juce::File>& files) const = 0;
        // Posts an application command to the message thread.
        virtual void postCommand(int command) const = 0;

        // The recording being prepared, from the recording settings.
        struct Recording {
            std::string fileName;     // "RecSetting/RecordingFileName"
            std::string format;       // the recording format identifier
            int sampleRate = 0;
            int bitDepth = 0;
            std::string totalTime;    // "RecSetting/TotalRecTime" after its refresh
            int phonoEQType = 0;      // "RecSetting/PhonoEQType"
            std::string phonoEQText;  // its choice text
        };
        virtual Recording recording() const { return {}; }

        // The edits. The module calls these on the thread that set the parameter (the
        // parameter job thread for the interface) with the message thread held.
        //
        // Whether the current transport records, and whether it is an input monitor.
        virtual void captureState(bool& recording, bool& monitoring) const
        {
            recording = monitoring = false;
        }
        // Stacks the edit of the current song as a new undo step under the name and performs
        // it; false when it was not performed.
        virtual bool stackEdit(const Edit&, const std::string& /*name*/) { return false; }
        // A drag of the edit's field begins: stacks its one step, whose new value is the
        // edit's (the value before the drag); the drag's values then become its new value.
        virtual bool beginDrag(const Edit&, const std::string& /*name*/) { return false; }
        // A value of the drag: performed at once and not stacked; the drag's step takes it as
        // its new value, so that a redo sets it again.
        virtual bool applyDraggedValue(const Edit&) { return false; }
        // The drag of the field has ended: its step takes no further values.
        virtual void endDrag(Field) {}
        // Shows a message box without waiting (icon: 2 warning) with localised texts.
        virtual void showAlertAsync(int /*icon*/, const std::string& /*title*/, const std::string& /*message*/) const {}
    };
    // Installs the host (null: none); returns the previous one. Any thread.
    static Host* setHost(Host* host);
    static Host* host();

    // Registers the panel's 32 parameters and fills kWaveFormFilePath.
    static void setup();
    // Republishes the current song's information (or the recording's while the recorder is
    // active), then the marks and the waveform images. Any thread.
    static void refresh();
    static void refreshWithRecorderInformation();
    static void refreshNormalizedGainEnable();

    // The texts the user gives a recording while it runs: the panel keeps and shows them
    // (Title defaults to the recording's file name) and the recorder stores them with the new
    // song. beginRecording starts an empty set for a new recording file; takeRecordingTexts
    // hands the set over when the recording ends (inactive: the panel shows the file name
    // again). Edits of Title, Artist and Album reach the set while the host records or is
    // paused; every other edit is still dropped during a recording. Any thread.
    struct RecordingTexts {
        bool active = false;
        std::string title, artist, album;
    };
    static void beginRecording();
    static RecordingTexts takeRecordingTexts();
    // Rebuilds and publishes both waveform images of the song (none: empties them), then
    // executes "WaveForm/WaveFormChanged" and resets "WaveForm/WaveFormFilePath". Any thread.
    static void refreshWaveform(Tonehaven::TrackInfo* song);

    // "C", "R<n>" or "L<n>" (n the rounded percentage); a NaN reads "C".
    static std::string convertFloatToBalanceText(float balance);
    // "L30" -0.30, "r5" 0.05, no digits 0; clamped to -1 .. 1.
    static float convertBalanceTextToFloat(const std::string& text);
    // The published facts of an in-memory song ("STEREO", "44.1 kHz", "16 bit" or "320 kbps").
    static std::string channelText(unsigned channels);
    static std::string bitDepthText(bool lossless, unsigned bitsPerSample, int64_t bitRate);

    // The two peak images of a song: channel 1 and channel 2, each empty or a 52-byte peak
    // header followed by one (minimum, maximum) byte pair per point.
    class WaveformImage {
    public:
        static constexpr size_t kHeaderBytes = 52;
        using PeakFileLookup = std::function<bool(const CPlaylistFile&, std::vector<juce::File>&)>;
        // Peak files larger than this are not loaded (they are not ours).
        static constexpr int64_t kMaxPeakFileBytes = int64_t(1) << 31;

        WaveformImage() = default;
        explicit WaveformImage(Tonehaven::TrackInfo* song);
        WaveformImage(const CPlaylistSong& song, const PeakFileLookup& lookup);

        // Appends the samples [start, stop] of the peak file to the image (stop < 0: to the
        // end). Bounded by the file's real length; a file shorter than its header appends
        // nothing and answers false.
        static bool appendImage(juce::MemoryBlock& image, const juce::MemoryBlock& peakFile, int64_t start,
                                int64_t stop);
        // Pads the image with fewer points with zero pairs to the other's length.
        void adjustSectionBoundary();

        juce::MemoryBlock images[2];

    private:
        void clear();
    };

    using RefreshHandler = std::function<void()>;
    // Installs who else hears the refresh requests; returns the previous one.
    static RefreshHandler setRefreshHandler(RefreshHandler handler);

private:
    SongInformationParameter() = delete;
};
