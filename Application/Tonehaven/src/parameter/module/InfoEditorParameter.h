#pragma once
// The information editor: the interface's window in which the user edits the tags and the
// playback controls of all selected songs at once.
//
// Opening the window ("InfoEditor/ShowInfoEditorWindow" = 1) captures the song list's selection
// and its playlist, gathers every field over those songs (a value all share is shown, a value
// that differs is shown empty or neutral) and publishes the file facts of a single song. While
// the window is open each field write becomes one pending edit over the captured songs; OK
// stacks every pending edit whose check box allows it as one undo step, Cancel drops them all.
// With the window closed and exactly one song selected, a field write changes that song at
// once, in its own undo step. An edit touches only the fields written, on only the songs
// captured; the date and time keep each song's own parts that were not written.
//
// A class of static members only, set up once at start-up. What it needs of the song library
// and the host (stacking the edits, the primary file of a song, message boxes) reaches it
// through Hooks, installed by the application; without hooks the edits are dropped.
//
// Threads: the listeners run on the thread that writes the parameter (the parameter job thread
// for the interface, the message thread for commands). The module's state is guarded by one
// lock, never held while a parameter is written or the hooks are called.
#include <Poco/Types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SongInformationParameter.h"

class TonehavenPlaylist;
class TonehavenPlaylistRecord;

class InfoEditorParameter {
public:
#define TH_INFO_EDITOR_ID(name, address) static inline const std::string kID_##name = "InfoEditor/" address
    TH_INFO_EDITOR_ID(Ok, "Ok");
    TH_INFO_EDITOR_ID(Cancel, "Cancel");
    TH_INFO_EDITOR_ID(SelectArtwork, "SelectArtwork");
    TH_INFO_EDITOR_ID(SelectedArtwork, "SelectedArtwork");
    TH_INFO_EDITOR_ID(ShowInfoEditorWindow, "ShowInfoEditorWindow");
    TH_INFO_EDITOR_ID(Artwork, "Artwork");
    TH_INFO_EDITOR_ID(Title, "Title");
    TH_INFO_EDITOR_ID(Artist, "Artist");
    TH_INFO_EDITOR_ID(AlbumArtist, "AlbumArtist");
    TH_INFO_EDITOR_ID(Album, "Album");
    TH_INFO_EDITOR_ID(TrackNumber, "TrackNumber");
    TH_INFO_EDITOR_ID(TotalTracks, "TotalTracks");
    TH_INFO_EDITOR_ID(DiscNumber, "DiscNumber");
    TH_INFO_EDITOR_ID(TotalDiscs, "TotalDiscs");
    TH_INFO_EDITOR_ID(Genre, "Genre");
    TH_INFO_EDITOR_ID(Location, "Location");
    TH_INFO_EDITOR_ID(RecDateYear, "RecDateYear");
    TH_INFO_EDITOR_ID(RecDateMonth, "RecDateMonth");
    TH_INFO_EDITOR_ID(RecDateDay, "RecDateDay");
    TH_INFO_EDITOR_ID(RecTimeHour, "RecTimeHour");
    TH_INFO_EDITOR_ID(RecTimeMin, "RecTimeMin");
    TH_INFO_EDITOR_ID(RecTimeSec, "RecTimeSec");
    TH_INFO_EDITOR_ID(FadeInType, "FadeInType");
    TH_INFO_EDITOR_ID(FadeOutType, "FadeOutType");
    TH_INFO_EDITOR_ID(FadeInTimeSec, "FadeInTimeSec");
    TH_INFO_EDITOR_ID(FadeOutTimeSec, "FadeOutTimeSec");
    TH_INFO_EDITOR_ID(FadeInCheckBoxState, "FadeIn/CheckBoxState");
    TH_INFO_EDITOR_ID(FadeOutCheckBoxState, "FadeOut/CheckBoxState");
    TH_INFO_EDITOR_ID(GaindB, "GaindB");
    TH_INFO_EDITOR_ID(GaindBCheckBoxState, "GaindB/CheckBoxState");
    TH_INFO_EDITOR_ID(Balance, "Balance");
    TH_INFO_EDITOR_ID(BalanceCheckBoxState, "Balance/CheckBoxState");
    TH_INFO_EDITOR_ID(DCCut, "DCCut");
    TH_INFO_EDITOR_ID(DCCutCheckBoxState, "DCCut/CheckBoxState");
    TH_INFO_EDITOR_ID(PhonoEQType, "PhonoEQType");
    TH_INFO_EDITOR_ID(PhonoEQTypeCheckBoxState, "PhonoEQType/CheckBoxState");
    TH_INFO_EDITOR_ID(InvertPhase, "InvertPhase");
    TH_INFO_EDITOR_ID(InvertPhaseCheckBoxState, "InvertPhase/CheckBoxState");
    TH_INFO_EDITOR_ID(FilePath, "File/FilePath");
    TH_INFO_EDITOR_ID(FilePhonoEQType, "File/PhonoEQType");
    TH_INFO_EDITOR_ID(FilePhonoEQTypeVisible, "File/PhonoEQType/Visible");
#undef TH_INFO_EDITOR_ID

    static inline const std::string kArtworkImagePath = "/InfoEditorArtwork.img";
    // The localisation keys of the ten phono equalisation curves, by the songs' index.
    static constexpr int kNumPhonoEQTypes = 10;
    static const char* const kPhonoEQTypeKeys[kNumPhonoEQTypes];

    using Edit = SongInformationParameter::Edit;
    using Field = SongInformationParameter::Field;

    // What the module needs of the song library and the host. Any thread.
    class Hooks {
    public:
        virtual ~Hooks() = default;
        // Stacks the edits, in order, over the rows of the list as one new undo transaction
        // under the name, each performed at once. Called with the message thread held.
        // False when one was refused or there is no command manager.
        virtual bool stackEdits(TonehavenPlaylist& list, const std::vector<Poco::UInt64>& rowIDs,
                                const std::vector<Edit>& edits, const std::string& name) = 0;
        // The full path of the primary audio file of a record's file list; empty for none.
        virtual std::string primaryAudioFile(const std::string& filePaths) const = 0;
        // Shows a message box without waiting (icon: 2 warning) with the localised texts.
        virtual void showAlertAsync(int icon, const std::string& title, const std::string& message) const {}
    };
    // Installs the hooks (null: none) and returns the previous ones; they must outlive every
    // call into the module.
    static Hooks* setHooks(Hooks* hooks);

    // Registers the 41 parameters in order, with their listeners.
    static void setup();

    // The songs captured by the last opening, ascending.
    static std::vector<Poco::UInt64> getTargetRecordIDs();
    // The pending edits OK would consider now, in the order OK takes them (check boxes not
    // applied), then the pending date and time edits.
    static std::vector<Edit> getPendingEdits();
    // The sizes of the field-listener table (20) and the check-box table (9).
    static int numMetaDataListeners();
    static int numCheckBoxes();

    // A number field's text: true with the value (absent for the empty text), or false for a
    // text that is not an optional sign and decimal digits of a value 0 .. 65535.
    static bool readNumber(const std::string& text, Poco::Nullable<Poco::UInt16>& value);
    // A date or time part's text (part 0..2 of the date, or of the time): true with the value
    // (absent for the empty text), or false for any other text or a value out of the part's
    // range (year 0 .. 9999, month 1 .. 12, day 1 .. 31, hour 0 .. 23, minute, second 0 .. 59).
    static bool readPart(const std::string& text, bool time, int part, Poco::Nullable<int>& value);
    // The localised name of a phono equalisation index; empty beyond the ten curves.
    static std::string phonoEQText(int index);

private:
    InfoEditorParameter() = delete;
};
