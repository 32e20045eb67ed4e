#pragma once
// What the transport and player-information modules' listeners ask of the rest of the
// application: the host's transport and statuses, the interface's dialogs, the shortcut
// functions and the command manager. The host installs the real one when it is made (those
// libraries sit above the parameter modules); without one the listeners do nothing.
#include <string>

class PlayerControlHooks {
public:
    virtual ~PlayerControlHooks() = default;

    // The host's current record ID is not 0; valid: its song ID is not 0 either.
    virtual bool hasCurrentSong() const = 0;
    virtual bool currentSongValid() const = 0;
    // An export, burn or normalisation owns the host.
    virtual bool exporting() const = 0;
    // A window of the interface is open.
    virtual bool dialogOpen() const = 0;

    virtual int playerStatus() const = 0;
    virtual void setPlayerStatus(int status) = 0;
    virtual int speedStatus() const = 0;
    virtual void setSpeedStatus(int status) = 0;
    virtual int fromToStatus() const = 0;
    virtual void setSkipByIdleLoop(bool on) = 0;
    virtual void jumpToNextPoint() = 0;
    virtual void jumpToPreviousPoint() = 0;
    virtual void skipBack() = 0;

    // The shortcut functions of the same names, a command posted to the message thread, and
    // the song panel's refresh.
    virtual void stop() = 0;
    virtual void fromPlay() = 0;
    virtual void toPlay() = 0;
    virtual void postCommand(int commandID) = 0;
    virtual void refreshSongInformation() = 0;

    virtual bool repeat() const = 0;
    virtual int playerMode() const = 0;
    virtual void setRepeat(bool on) = 0;
    virtual void setPlayerMode(int mode) = 0;

    // Moves a file player to the time; false (nothing done) when the transport is none.
    virtual bool setFilePlayerTime(double seconds) = 0;
    // The time bar: the dragged value, the position shown (the dragged value while held), the
    // dragging source (2 held, 0 free) and the seek to a fraction of the song.
    virtual void setTimeBarDragValue(double fraction) = 0;
    virtual float timeBarPosition() = 0;
    virtual void setDraggingSource(int source) = 0;
    virtual void skipByTimeBar(double fraction) = 0;

    // The menus: a command's line (its short name and state from the command table; empty
    // when no target answers), and whether the host's transport records.
    virtual std::string commandMenuLine(int command, const std::string& address, char kind, bool forceDisabled) const
    {
        return {};
    }
    virtual bool recording() const { return false; }
};

// The installed hooks, or null. Any thread.
PlayerControlHooks* playerControlHooks();

// Installs the hooks (null: none) and returns the previous ones. Any thread.
PlayerControlHooks* setPlayerControlHooks(PlayerControlHooks* hooks);
