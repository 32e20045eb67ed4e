#pragma once
// The parameter modules of the player controls, menus, library views and windows, each a class
// of static members named after its address prefix: `setup` registers the module's parameters
// with THParameterManager (THParameterManager::setupParameters calls it once at start-up), and
// `refresh` / `refreshMenuList`, where a module has them, republish its parameters from the
// application's state (THParameterManager::refreshParameters). The state most of them publish
// (the host, the command table, the export settings) joins them as it is built; until then
// their refreshes keep the values set up here.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "InfoEditorParameter.h"
#include "MarkParameter.h"
#include "ParameterBase.h"
#include "ParameterValue.h"

#define TH_PARAMETER_ID(prefix, name) static inline const std::string kID_##name = prefix #name

// The transport buttons: each request (click, long press) with the enable flag that greys it
// out. The listeners act through the installed PlayerControlHooks.
class TransportParameter {
public:
    TH_PARAMETER_ID("Transport/", FwdClick);
    TH_PARAMETER_ID("Transport/", FwdLongPress);
    static inline const std::string kID_FwdEnable = "Transport/Fwd/Enable";
    TH_PARAMETER_ID("Transport/", RewClick);
    TH_PARAMETER_ID("Transport/", RewLongPress);
    static inline const std::string kID_RewEnable = "Transport/Rew/Enable";
    TH_PARAMETER_ID("Transport/", Stop);
    static inline const std::string kID_StopEnable = "Transport/Stop/Enable";
    TH_PARAMETER_ID("Transport/", PlayPause);
    static inline const std::string kID_PlayPauseEnable = "Transport/PlayPause/Enable";
    TH_PARAMETER_ID("Transport/", FromPlay);
    static inline const std::string kID_FromPlayEnable = "Transport/FromPlay/Enable";
    TH_PARAMETER_ID("Transport/", ToPlay);
    static inline const std::string kID_ToPlayEnable = "Transport/ToPlay/Enable";
    TH_PARAMETER_ID("Transport/", Divide);
    static inline const std::string kID_DivideEnable = "Transport/Divide/Enable";
    TH_PARAMETER_ID("Transport/", Rec);
    static inline const std::string kID_RecEnable = "Transport/Rec/Enable";
    TH_PARAMETER_ID("Transport/", InputMonitor);
    static inline const std::string kID_InputMonitorEnable = "Transport/InputMonitor/Enable";
    static void setup();
    // Fast forward, rewind, play-from and play-to (and divide) are enabled only with a valid
    // current song (record and song IDs not 0); the host calls both when its song changes.
    static void refreshTransportEnable();
    static void refreshDivideEnable();
};

// The two-channel bar meter: a segment index per channel, a peak-hold index per channel that
// falls back only after the chosen hold time, a three-state clip indicator with its own hold
// time, the two hold-time lists and the meter's context menu.
//
// Threads: the host's 50 ms timer (message thread) calls the updates; the listeners also run on
// the parameter job thread. Every piece of static state is atomic.
class LevelMeterParameter {
public:
    TH_PARAMETER_ID("LevelMeter/", ShowLevelMeterMenu);
    TH_PARAMETER_ID("LevelMeter/", PeakHoldDuration);
    TH_PARAMETER_ID("LevelMeter/", ClipHoldDuration);
    TH_PARAMETER_ID("LevelMeter/", LevelMeterValueLch);
    TH_PARAMETER_ID("LevelMeter/", LevelMeterValueRch);
    TH_PARAMETER_ID("LevelMeter/", ClipStatus);
    TH_PARAMETER_ID("LevelMeter/", PeakHoldIndexLch);
    TH_PARAMETER_ID("LevelMeter/", PeakHoldIndexRch);
    TH_PARAMETER_ID("LevelMeter/", ClearPeakHold);
    TH_PARAMETER_ID("LevelMeter/", MenuList);
    TH_PARAMETER_ID("LevelMeter/", RefreshMenuList);

    static constexpr int kNumSegments = 21;  // index 21: the empty meter
    // The lower bounds in dB of the segments, top first.
    static const float kMeterGain[kNumSegments];
    static constexpr int kNumHoldTimes = 8;
    // The hold times in milliseconds; the last (all ones, -1 as signed) holds forever.
    static const uint32_t kHoldTimeMilliseconds[kNumHoldTimes];

    static void setup();
    // Rebuilds both hold-time lists from the hold times.
    static void refresh();
    static void refreshMenuList();
    // The meters' segment (0 above +1.5 dB … 20 above -33 dB, 21 empty) of a level in dB, and
    // the dB value an index stands for (2.0 below 0, -200.0 from 21 on).
    static int segmentIndex(float dB);
    static float segmentdB(int index);
    // The index of a hold time in the table (-1 matches the last); 8 for any other time.
    static int holdTimeIndex(int milliseconds);
    // What the host's meter timer publishes: a channel's level (0 left, 1 right), the clip
    // state (0 none, 1 above full scale, 2 clipped), and empty meters while a rate switch
    // counts down.
    static void updateLevelMeter(int channel, float dB);
    static void updateClipLevel(int clipState);
    static void clearLevelAndClip();

    // The hold times in milliseconds (-1: forever). The host reads them from and stores them
    // in its preferences; the duration lists change them.
    static int getPeakHoldTime() { return sm_peakHoldMs.load(); }
    static int getClipHoldTime() { return sm_clipHoldMs.load(); }
    static void setPeakHoldTime(int milliseconds) { sm_peakHoldMs = milliseconds; }
    static void setClipHoldTime(int milliseconds) { sm_clipHoldMs = milliseconds; }

    // The clock of the hold times, in milliseconds (the system clock unless a test installs
    // its own; null restores it). Returns the previous one.
    using Clock = int64_t (*)();
    static Clock setClock(Clock clock);

private:
    static std::atomic<int> sm_peakHoldMs;
    static std::atomic<int> sm_clipHoldMs;
};


class PlayerInformationParameter {
public:
    TH_PARAMETER_ID("PlayerInformation/", PlayerStatus);
    TH_PARAMETER_ID("PlayerInformation/", PlayerSpeedStatus);
    TH_PARAMETER_ID("PlayerInformation/", FromToPlayStatus);
    TH_PARAMETER_ID("PlayerInformation/", CurrentTime);
    TH_PARAMETER_ID("PlayerInformation/", CurrentTimeBarPosition);
    TH_PARAMETER_ID("PlayerInformation/", Repeat);
    TH_PARAMETER_ID("PlayerInformation/", Shuffle);
    TH_PARAMETER_ID("PlayerInformation/", ChangeTime);
    TH_PARAMETER_ID("PlayerInformation/", ChangeTimeBarPosition);
    static inline const std::string kID_TimeBarPositionIsDragging = "PlayerInformation/TimeBarPosition/isDragging";
    static inline const std::string kID_TimeBarPositionIsMouseDown = "PlayerInformation/TimeBarPosition/isMouseDown";
    // Registers the eleven parameters; the listeners act through the installed
    // PlayerControlHooks (a typed time seeks, a time-bar drag seeks once at its release, repeat
    // and shuffle set the host's repeat flag and player mode).
    static void setup();
    // Publishes Repeat and Shuffle from the host's repeat flag and player mode.
    static void refresh();
    // Publishes the host's play position and time-bar position (the host's meter timer, while
    // no export runs). Defined with the host, whose position it reads.
    static void refreshCurrentTime();
};

// The File menu: adding files and folders (the interface acts on their executions itself), the
// iTunes import, removing songs, the export and disc-burn windows.
class FileMenuParameter {
public:
    TH_PARAMETER_ID("FileMenu/", MenuList);
    TH_PARAMETER_ID("FileMenu/", RefreshMenuList);
    TH_PARAMETER_ID("FileMenu/", AddAudioFiles);
    TH_PARAMETER_ID("FileMenu/", OpenFolder);
    TH_PARAMETER_ID("FileMenu/", ImportItunesSong);
    TH_PARAMETER_ID("FileMenu/", RemoveSongs);
    TH_PARAMETER_ID("FileMenu/", RemoveNonselectedSongs);
    TH_PARAMETER_ID("FileMenu/", Export);
    TH_PARAMETER_ID("FileMenu/", BurnDisc);
    static void setup();
    static void refreshMenuList();
};

// The Edit menu: undo and redo with their descriptions, song and mark selections, the edits of
// the edit view, the information editor and the preferences.
class EditMenuParameter {
public:
    TH_PARAMETER_ID("EditMenu/", MenuList);
    TH_PARAMETER_ID("EditMenu/", RefreshMenuList);
    TH_PARAMETER_ID("EditMenu/", Undo);
    TH_PARAMETER_ID("EditMenu/", Redo);
    TH_PARAMETER_ID("EditMenu/", SelectAllSongs);
    TH_PARAMETER_ID("EditMenu/", SelectAllMarks);
    TH_PARAMETER_ID("EditMenu/", InvertSongSelection);
    TH_PARAMETER_ID("EditMenu/", InvertMarkSelection);
    TH_PARAMETER_ID("EditMenu/", Divide);
    TH_PARAMETER_ID("EditMenu/", DivideAtMarks);
    TH_PARAMETER_ID("EditMenu/", RemoveAllMarks);
    TH_PARAMETER_ID("EditMenu/", Combine);
    TH_PARAMETER_ID("EditMenu/", ChannelLink);
    TH_PARAMETER_ID("EditMenu/", BatchEditMetadata);
    TH_PARAMETER_ID("EditMenu/", Preferences);
    static void setup();
    static void refreshMenuList();
};

// The View menu and the view switch of the whole application (0 player view, 1 edit view),
// with its own copies of the level meters' hold-time lists.
class ViewMenuParameter {
public:
    TH_PARAMETER_ID("ViewMenu/", SwitchView);
    TH_PARAMETER_ID("ViewMenu/", PeakHoldDuration);
    TH_PARAMETER_ID("ViewMenu/", ClipHoldDuration);
    TH_PARAMETER_ID("ViewMenu/", ShowFileInfoWindow);
    TH_PARAMETER_ID("ViewMenu/", MenuList);
    TH_PARAMETER_ID("ViewMenu/", RefreshMenuList);
    static inline const std::string kID_EditFunctionEnable = "ViewMenu/EditFunction/Enable";
    // The command that toggles the view.
    static constexpr int kTogglePageCommand = 31;
    static void setup();
    // Rebuilds the two hold-time lists from the level meters' hold times.
    static void refresh();
    static void refreshMenuList();
    // Whether "ViewMenu/SwitchView" holds 1 (the edit view).
    static bool isEditView();
};

// The Control menu: the transport commands, and marker and song skips that call the host
// directly on the listener's thread.
class ControlMenuParameter {
public:
    TH_PARAMETER_ID("ControlMenu/", MenuList);
    TH_PARAMETER_ID("ControlMenu/", RefreshMenuList);
    TH_PARAMETER_ID("ControlMenu/", PlayPause);
    TH_PARAMETER_ID("ControlMenu/", Stop);
    TH_PARAMETER_ID("ControlMenu/", RecPause);
    TH_PARAMETER_ID("ControlMenu/", PlayFrom);
    TH_PARAMETER_ID("ControlMenu/", PlayTo);
    TH_PARAMETER_ID("ControlMenu/", NextMark);
    TH_PARAMETER_ID("ControlMenu/", PreviousMark);
    TH_PARAMETER_ID("ControlMenu/", NextSong);
    TH_PARAMETER_ID("ControlMenu/", PreviousSong);
    TH_PARAMETER_ID("ControlMenu/", EjectDisc);
    static void setup();
    static void refreshMenuList();
};

// One entry without a menu list: the maker's news page in the default browser.
class InformationMenuParameter {
public:
    TH_PARAMETER_ID("InformationMenu/", CheckLatestInformation);
    static void setup();
};

// The Help menu: the user's guide, the list of shortcut keys, the updater, the maker's web
// pages and the About window.
class HelpMenuParameter {
public:
    TH_PARAMETER_ID("HelpMenu/", MenuList);
    TH_PARAMETER_ID("HelpMenu/", RefreshMenuList);
    TH_PARAMETER_ID("HelpMenu/", UsersGuide);
    TH_PARAMETER_ID("HelpMenu/", ListOfShortcutKeys);
    TH_PARAMETER_ID("HelpMenu/", CheckForUpdate);
    TH_PARAMETER_ID("HelpMenu/", TonehavenWebSite);
    TH_PARAMETER_ID("HelpMenu/", TonehavenTwitterAccount);
    TH_PARAMETER_ID("HelpMenu/", AboutTonehaven);
    static void setup();
    static void refreshMenuList();
    // Hands the localised text of the key, as it is (even empty), to the program that opens
    // web addresses in the user's default browser.
    static void openLocalizedLink(const char* key);
};

class SongContextMenuParameter {
public:
    TH_PARAMETER_ID("SongContextMenu/", MenuList);
    TH_PARAMETER_ID("SongContextMenu/", AddToPlaylist);
    static void setup();
    static void refreshMenuList();
};

class PlaylistContextMenuParameter {
public:
    TH_PARAMETER_ID("PlaylistContextMenu/", MenuList);
    static void setup();
    static void refreshMenuList();
};

// The list of keyboard shortcuts under the menu titles, for the interface's shortcut-list
// window, and the key presses the interface sends as text.
class ShortcutKeyParameter {
public:
    TH_PARAMETER_ID("ShortcutKey/", KeyCommand);
    TH_PARAMETER_ID("ShortcutKey/", ShortcutKeys);
    TH_PARAMETER_ID("ShortcutKey/", ShowListOfShortcutKeysWindow);
    // The commands the list and the key dispatch look at.
    static constexpr int kFirstCommand = 1;
    static constexpr int kLastCommand = 62;
    // The framework's quit command, whose keys the list shows for "quit safely" (8).
    static constexpr int kQuitCommand = 4097;
    static void setup();
    // Rebuilds "ShortcutKey/ShortcutKeys": title blocks ("#", title, "#") and lines of a
    // command's text and its first key, joined by 0x1E.
    static void refresh();
    // Appends a title block, first removing a title block that no line followed.
    static void insertMenuTitle(const std::string& title, std::vector<std::string>& choices);
    // Who turns a key command text into a command (the command manager's side installs the
    // key dispatch); each text "ShortcutKey/KeyCommand" receives goes to it, on the thread
    // that set it. Returns the previous handler.
    using KeyCommandHandler = std::function<void(const std::string&)>;
    static KeyCommandHandler setKeyCommandHandler(KeyCommandHandler handler);
};

class WaveFormParameter {
public:
    static void setup();
};

class SideBarParameter {
public:
    TH_PARAMETER_ID("SideBar/", ShowSideBar);
    TH_PARAMETER_ID("SideBar/", RenamePlaylist);
    TH_PARAMETER_ID("SideBar/", CreatePlaylist);
    TH_PARAMETER_ID("SideBar/", RemovePlaylist);
    static void setup();
};

// The two export windows' modules register their rows here; what the rows do lives with the
// export settings, which install a backend (the export library is not linked by every program
// that registers parameters). Without a backend the listeners and refreshes do nothing.
struct ExportWindowBackend {
    // A window parameter changed or was executed (address, new value).
    std::function<void(const std::string& address, const ParameterValue& value)> changed;
    std::function<void()> refresh;
    std::function<bool(const std::string& address)> refreshFor;
};

class DiscBurnWindowParameter {
public:
    TH_PARAMETER_ID("DiscBurn/", ShowDiscBurnWindow);
    TH_PARAMETER_ID("DiscBurn/", Source);
    TH_PARAMETER_ID("DiscBurn/", DiscType);
    TH_PARAMETER_ID("DiscBurn/", DiscDrive);
    TH_PARAMETER_ID("DiscBurn/", WriteSpeed);
    TH_PARAMETER_ID("DiscBurn/", IsBlancDisc);
    TH_PARAMETER_ID("DiscBurn/", AlbumTitle);
    static inline const std::string kID_AlbumTitleVisible = "DiscBurn/AlbumTitle/Visible";
    TH_PARAMETER_ID("DiscBurn/", AlbumArtist);
    static inline const std::string kID_AlbumArtistVisible = "DiscBurn/AlbumArtist/Visible";
    TH_PARAMETER_ID("DiscBurn/", GapBetweenSongs);
    static inline const std::string kID_GapBetweenSongsVislble = "DiscBurn/GapBetweenSongs/Visible";
    TH_PARAMETER_ID("DiscBurn/", Normalize);
    TH_PARAMETER_ID("DiscBurn/", Dither);
    static inline const std::string kID_DitherVisible = "DiscBurn/Dither/Visible";
    TH_PARAMETER_ID("DiscBurn/", Cancel);
    TH_PARAMETER_ID("DiscBurn/", Burn);
    TH_PARAMETER_ID("DiscBurn/", Erase);
    TH_PARAMETER_ID("DiscBurn/", Eject);
    // Cleared at set-up; recomputed by the refreshes (any thread), read by the settings' holder
    // before it schedules the pre-gap warning (message thread).
    static std::atomic<bool> m_needtoShowPreGapWarning;
    static void setup();
    // Rebuilds every parameter from the export settings while the window is shown.
    static void refresh();
    // Rebuilds the interface parameter of the address from the export settings when this
    // window shows it; false when it does not or the window is hidden (the settings' holder
    // then publishes the value).
    static bool refreshFor(const std::string& address);
    static ExportWindowBackend setBackend(ExportWindowBackend backend);
};

class ExportWindowParameter {
public:
    TH_PARAMETER_ID("Export/", Ok);
    TH_PARAMETER_ID("Export/", Cancel);
    TH_PARAMETER_ID("Export/", ShowExportWindow);
    TH_PARAMETER_ID("Export/", Source);
    TH_PARAMETER_ID("Export/", SelectOutputFolder);
    TH_PARAMETER_ID("Export/", SelectedOutputFolder);
    TH_PARAMETER_ID("Export/", OutputFolderList);
    TH_PARAMETER_ID("Export/", FileFormat);
    TH_PARAMETER_ID("Export/", FileType);
    TH_PARAMETER_ID("Export/", SampleRate);
    TH_PARAMETER_ID("Export/", BitDepth);
    static inline const std::string kID_ConverterQuality = "Export/Quality";
    TH_PARAMETER_ID("Export/", Normalize);
    TH_PARAMETER_ID("Export/", Dither);
    static inline const std::string kID_DitherVisible = "Export/Dither/Visible";
    TH_PARAMETER_ID("Export/", Filter);
    static inline const std::string kID_FilterVisible = "Export/Filter/Visible";
    static inline const std::string kID_ExportEnable = "Export/Enable";
    static void setup();
    // Rebuilds every parameter from the export settings.
    static void refresh();
    // Rebuilds the interface parameter of the address from the export settings when this
    // window shows it as a list; false otherwise (the settings' holder then publishes the value).
    static bool refreshFor(const std::string& address);
    static ExportWindowBackend setBackend(ExportWindowBackend backend);

    // Defined with the export settings (the export library):
    // the output folder and the folder history republished;
    static void refreshOutputFolder();
    // "Export/Enable" = whether the host has a current song;
    static void refreshExportEnable();
    // whether the DSD-to-PCM filter applies to every song the export takes;
    static bool shouldShowDsdFilter();
    // the choice lines ("1" or "0", 0x1E, text) of texts and their enablement bits, or of a
    // setting of one of the holder's sets (empty for a missing set or setting).
    static std::vector<std::string> convertToMenuList(const juce::StringArray& texts, const juce::BigInteger& enabled);
    static std::vector<std::string> convertExportParameterToMenuList(int set, int index);
};

class ImportParameter {
public:
    TH_PARAMETER_ID("Import/", IsProcessing);
    TH_PARAMETER_ID("Import/", Message);
    TH_PARAMETER_ID("Import/", Progress);
    TH_PARAMETER_ID("Import/", Cancel);
    TH_PARAMETER_ID("Import/", FilePath);
    TH_PARAMETER_ID("Import/", AudioFileExtensions);
    TH_PARAMETER_ID("Import/", ImageFileExtensions);
    // Registers the parameters; the listeners of "Import/FilePath" and "Import/Cancel" hand
    // the received paths and the cancel to the handlers the import manager installs.
    static void setup();
    using ImportHandler = std::function<void(const std::vector<std::string>&)>;
    // Install a handler (empty: none); each returns the previous one.
    static ImportHandler setImportHandler(ImportHandler handler);
    static std::function<void()> setCancelHandler(std::function<void()> handler);
};

// The one progress window of the interface. Hiding it ("ShowProgressWindow" 0) clears its
// title, message and progress, so the next window starts empty; showing it clears nothing.
class ProgressWindowParameter {
public:
    TH_PARAMETER_ID("ProgressWindow/", ShowProgressWindow);
    TH_PARAMETER_ID("ProgressWindow/", Title);
    TH_PARAMETER_ID("ProgressWindow/", Message);
    TH_PARAMETER_ID("ProgressWindow/", Progress);
    TH_PARAMETER_ID("ProgressWindow/", ButtonText);
    TH_PARAMETER_ID("ProgressWindow/", ButtonClick);
    static void setup();
};

// The about window's texts. The version label is "<Common_Version> : 4.6.1 (build  20D9)":
// the build text begins with a blank of its own.
class AboutWindowParameter {
public:
    TH_PARAMETER_ID("AboutWindow/", ShowAboutWindow);
    TH_PARAMETER_ID("AboutWindow/", ApplicationName);
    TH_PARAMETER_ID("AboutWindow/", VersionLabel);
    TH_PARAMETER_ID("AboutWindow/", Description);
    TH_PARAMETER_ID("AboutWindow/", Copyright);
    static constexpr const char* kVersion = "4.6.1";
    static constexpr const char* kBuild = " 20D9";
    static constexpr const char* kCopyright = "Copyright (C) Tonehaven. All rights reserved.";
    static void setup();
    // Recomputes the version label and sets it (its listeners hear only a changed text).
    static void refreshVersion();
    static std::string versionLabel();
};

class AlertParameter {
public:
    TH_PARAMETER_ID("Alert/", ShowAlertWindow);
    TH_PARAMETER_ID("Alert/", Title);
    TH_PARAMETER_ID("Alert/", Message);
    TH_PARAMETER_ID("Alert/", IconType);
    TH_PARAMETER_ID("Alert/", ButtonText);
    TH_PARAMETER_ID("Alert/", ButtonClick);
    TH_PARAMETER_ID("Alert/", CheckBoxText);
    static inline const std::string kID_CheckBoxVisible = "Alert/CheckBox/Visible";
    TH_PARAMETER_ID("Alert/", CheckBoxState);
    // The highest button index a click may carry.
    static constexpr int kMaxButtonIndex = 2;
    // "Alert/ButtonClick" takes only the integers 0 to kMaxButtonIndex: any other value is
    // logged and dropped rather than clamped onto a button the user never clicked.
    static void setup();
    // The framework's alert icon type (no icon 0, question 1, warning 2, information 3) as its
    // position in "Alert/IconType"; 0 for any other value, also before the first setup.
    static int getIconTypeIndex(int iconType);
    // Who hears each accepted click, on the thread that set it (the dialog manager installs
    // itself before its first box). Returns the previous handler.
    static std::function<void()> setButtonClickHandler(std::function<void()> handler);
};

// The interface's background pictures: eight choices, each "name 0x1E credit 0x1E path"
// (position 0, "default", names no picture). The host keeps the choice in the preference
// "BackGroundImage".
class BackgroundImageParameter {
public:
    TH_PARAMETER_ID("BackgroundImage/", Image);
    static constexpr int kNumImages = 8;
    static constexpr const char* kPhotoCredit = "PHOTOGRAPHS: TONEHAVEN PHOTO TEAM / DESIGN: TONEHAVEN DESIGN STUDIO";
    static void setup();
    static std::string convertToBackGroundListLine(const std::string& name, const std::string& credit,
                                                   const std::string& path);
    // The eight choice lines, in order.
    static std::vector<std::string> backgroundList();
};

class ProcessControlParameter {
public:
    TH_PARAMETER_ID("ProcessControl/", TonehavenPID);
    TH_PARAMETER_ID("ProcessControl/", QuitRequest);
    TH_PARAMETER_ID("ProcessControl/", QuitReply);
    // The command "ProcessControl/QuitRequest" posts: quit safely.
    static constexpr int kQuitSafelyCommand = 8;
    static void setup();
    // Who posts a command to the message thread for the quit request (the web edit server's
    // WebSocket side installs the command manager's posting). Returns the previous poster.
    static std::function<void(int)> setCommandPoster(std::function<void(int)> poster);
    // The application's last step before it quits (defined with the quit timer, which needs
    // the device manager and the server): device preferences written, device manager
    // uninitialised, "ProcessControl/QuitReply" 1, WebSockets disabled, then a 500 ms timer
    // that posts the quit command 4097 once no connection has QuitReply registered. There is
    // one quit timer however often it is called; it waits for the interface without limit.
    static void aboutToQuit();
};

// Two fixed texts for the interface: the localised "Common_Language" (of the resources the
// user's languages chose) and the operating system's name, "mac", which the interface knows.
class SystemInformationParameter {
public:
    TH_PARAMETER_ID("SystemInformation/", CommonLanguage);
    TH_PARAMETER_ID("SystemInformation/", OS);
    static constexpr const char* kOSName = "mac";
    static void setup();
};

// Set by the interface while one of its text fields has the keyboard focus.
class TextFieldParameter {
public:
    TH_PARAMETER_ID("TextField/", IsFocused);
    static void setup();
};

// The recorder status (0 Stop, 1 Standby, 2 Recording, 3 Input Monitor), set by the transport
// controls, the interface and the host's time check. Its listener hands every new value to the
// transition handler the application installs with the host (without one nothing happens).
class RecorderInformationParameter {
public:
    TH_PARAMETER_ID("RecoderInformation/", RecorderStatus);
    static constexpr int kNumStatuses = 4;
    static constexpr const char* kRecorderStatusString[kNumStatuses] = {"Stop", "Standby", "Recording", "Input Monitor"};
    static void setup();

    class RecorderStatusListener : public ParameterBase::Listener {
    public:
        // Reads the new value and runs its transition on this thread.
        void ParameterValueChanged(ParameterBase* parameter) override;
    };
    // Who carries a new status out (any thread; the status is the parameter's integer value).
    // Returns the previous handler.
    static std::function<void(int status)> setTransitionHandler(std::function<void(int status)> handler);
    // Ends a recording once the transport's time reaches the total recording time (a limit of
    // 0 ends it at once). Called by the host's timer while the transport records; defined with
    // the transitions.
    static void checkRecordingTime();

    // Set while the recorder-status module waits for the import of a finished recording; the
    // import manager then signals the event at the end of every job.
    static inline std::atomic<bool> isImportWaiting{false};
    static inline juce::WaitableEvent m_importEvent{false};
};

#undef TH_PARAMETER_ID
