#pragma once
// The marks of the current song as a list in the interface, the user's selection of marks, and
// the mark requests turned into edits: add a mark at the play position, remove the selected
// marks or all of them, move the selected mark to a typed time, jump the player to a clicked
// mark. A stored song's edits are undoable actions of the song library; while a recording runs
// the marks are the recording's own list, which the recorder stores with the new song; while
// the input is only monitored every request is ignored.
//
// Threads: the listeners run on the thread that sets the parameter (the parameter job thread
// for the interface), refresh and onSongChanged on the message thread, the recorder reads the
// recording's marks when it stops. The selection, the recording's marks and the marks last
// shown are guarded by one lock, which is never held while the hooks or the parameters are
// called.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

class MarkParameter {
public:
    static inline const std::string kID_SelectSingle = "Mark/SelectSingle";
    static inline const std::string kID_SelectAll = "Mark/SelectAll";
    static inline const std::string kID_AddSelect = "Mark/AddSelect";
    static inline const std::string kID_AddSelectSet = "Mark/AddSelectSet";
    static inline const std::string kID_Deselect = "Mark/Deselect";
    static inline const std::string kID_DeselectAll = "Mark/DeselectAll";
    // Spelled so: it inverts the selection.
    static inline const std::string kID_LotateAll = "Mark/LotateAll";
    static inline const std::string kID_Add = "Mark/Add";
    static inline const std::string kID_Remove = "Mark/Remove";
    static inline const std::string kID_RemoveAll = "Mark/RemoveAll";
    static inline const std::string kID_ChangeCurrentMarkTime = "Mark/ChangeCurrentMarkTime";
    static inline const std::string kID_MarkList = "Mark/MarkList";

    // The fields of a mark line are joined by this byte.
    static constexpr char kFieldSeparator = '\x1e';

    // Registers the twelve parameters with their listeners.
    static void setup();
    // Rebuilds the mark list from the current marks.
    static void refresh();
    // The song panel was refreshed: when it shows another song (or the recording starts or
    // ends) the selection becomes mark 0 and, unless the host records, the recording's marks
    // are emptied; the list is rebuilt in any case.
    static void onSongChanged();
    // A new recording file was opened: its marks start empty (shown by the song panel's
    // refresh that follows). They are kept through every refresh while the host records (or
    // pauses), so that the recorder finds them at the stop.
    static void beginRecording();
    // The player jumped to a mark: the selection becomes that index alone (none when negative).
    static void onCurrentMarkChanged(int markIndex);
    // Adds a non-negative index to the selection / removes it; neither refreshes.
    static void addSelectedMark(int index);
    static void delSelectedMark(int index);
    // Selects every current mark (nothing while monitoring) and refreshes.
    static void selectAllMarks();
    // Inverts the selection over the current marks and refreshes; invertSelectedMarks
    // refreshes once more.
    static void rotateSelectedAll();
    static void invertSelectedMarks();
    // The sample position of a typed time ("hh:mm:ss.fff" and its short forms, after any
    // leading field separators) at the current rate; 0 when it is no time. valid (optional)
    // tells whether it was one.
    static uint64_t convertMarkLineToMarkValue(const std::string& text, bool* valid = nullptr);

    // Copies of the recording's marks (ascending, no duplicates) and of the selection.
    static std::vector<uint64_t> getRecordingMarkers();
    static std::set<uint64_t> getSelectedMarks();

    // One mark line: the position as a fraction of the total time, "1" when selected, "M" and
    // the 1-based number, the time "hh:mm:ss.fff". A rate or total time of 0 (no song model
    // loaded) shows 0.000 and the zero time.
    static std::string markLine(std::size_t index, uint64_t position, double sampleRate, double totalSeconds,
                                bool selected);

    // What the module asks of the host, the recorder settings and the command manager. The
    // host installs the real one; without one there is no current song and nothing records.
    class Hooks {
    public:
        virtual ~Hooks() = default;

        // The state the marks are read from, taken at once.
        struct State {
            bool recording = false;
            bool monitoring = false;
            // The recording's rate and total time (while recording).
            double recordingRate = 0.0;
            double recordingTotalSeconds = 0.0;
            // Which song is current (its playlist and row): the selection starts anew only
            // when it changes (or the recording starts or ends).
            uintptr_t playlist = 0;
            uint64_t recordID = 0;
            // The host's current record and its marks (not while recording).
            bool hasRecord = false;
            std::vector<uint64_t> marks;
            // The loaded song model.
            bool hasModel = false;
            double songRate = 0.0;
            double songTotalSeconds = 0.0;
            uint64_t songLengthSamples = 0;
            // The transport: a file player, and its position (0 without one).
            bool filePlayer = false;
            double transportSeconds = 0.0;
        };
        // reloadModel: a song model marked for reloading is reloaded first.
        virtual State state(bool reloadModel) = 0;

        // The edits of the current stored song, each an undoable action stacked under the
        // message-manager lock. The index and position checks happen under that lock: an edit
        // whose marks are no longer where the caller saw them is refused (false).
        // Adds a mark; newIndex is the index it took.
        virtual bool addMark(uint64_t position, int& newIndex) = 0;
        // Removes the marks at the indexes, each of which must still hold the position given.
        virtual bool removeMarks(const std::vector<std::pair<uint64_t, uint64_t>>& indexAndPosition) = 0;
        virtual bool removeAllMarks() = 0;
        // Moves the mark at index (which must still hold expected) to position; newIndex is
        // where it landed.
        virtual bool moveMark(int index, uint64_t expected, uint64_t position, int& newIndex) = 0;
        // Moves a file player to the time; its play or pause status stays.
        virtual void setPlayerSeconds(double seconds) = 0;
    };
    // Installs the hooks (null: none) and returns the previous ones. Any thread.
    static Hooks* setHooks(Hooks* hooks);

private:
    MarkParameter() = delete;
};
