#pragma once
// The transport commands with the guards every caller needs (the command target, the
// transport buttons of the interface, start-up for the updater). Each does nothing when its
// guard fails. They run on the message thread or under the message-manager lock; only
// SpeedNormal takes that lock itself.
namespace Tonehaven {

// The maker's updater program, started by name, and the argument texts it takes.
inline constexpr const char* kUpdaterProgram = "tonehaven-update";
inline constexpr const char* kUpdaterArgumentVerbose = "Tonehaven/verbose";
inline constexpr const char* kUpdaterArgumentSilent = "Tonehaven/silent";
// The program that opens an address in the user's default browser, and the online guide.
inline constexpr const char* kDefaultBrowserOpener = "xdg-open";
inline constexpr const char* kUsersGuideAddress = "https://www.tonehaven.org/guide/";

// What the functions read and change; the host unless a stand-in is installed.
class ShortcutHost {
public:
    virtual ~ShortcutHost() = default;
    virtual bool exporting() const = 0;
    virtual bool hasCurrentSong() const = 0;
    virtual int playerStatus() const = 0;
    virtual void setPlayerStatus(int status) = 0;
    virtual int recorderStatus() const = 0;
    virtual void setRecorderStatus(int status) = 0;
    virtual bool transportRecords() const = 0;
    virtual bool transportMonitors() const = 0;
    virtual int fromToStatus() const = 0;
    virtual void setFromToStatus(int status) = 0;
    virtual void setSpeedStatus(int status) = 0;
    virtual void skipByWheel(double amount, bool stayInSong) = 0;
    virtual bool editView() const = 0;
};
// Installs the stand-in (null: the host again); returns the previous one.
ShortcutHost* setShortcutHost(ShortcutHost* host);

// Play (from stop or pause) or pause (while playing): not while exporting, needs a current
// song, not during play-from or play-to.
void PlayPause();
// Recording 2 <-> standby 1 (any other status records): not while exporting.
void RecPause();
// Stops the player, then the recorder: when the transport records or monitors the input, or
// when a song is current and no play-from/to runs; not while exporting.
void Stop();
// Jog steps of 0.5 (Skip, Rwd: edit view only), 0.01 (ShortSkip, ShortRwd) and 10 units
// (LongSkip, LongRwd): not while exporting, playing, or during play-from/to.
void Skip();
void Rwd();
void ShortSkip();
void ShortRwd();
void LongSkip();
void LongRwd();
// Normal speed, under the message-manager lock; not during play-from/to.
void SpeedNormal();
// Play from / up to the position: only paused in the edit view, not while exporting, not
// during play-from/to.
void FromPlay();
void ToPlay();
// Opens the online user's guide in the default browser.
void Help();
// Starts the updater with "Tonehaven/verbose" (verbose) or "Tonehaven/silent" as its one
// argument, without waiting; false when it could not be started (a missing updater).
bool CheckForUpdates(bool verbose);

}  // namespace Tonehaven
