// The transport buttons and the player information of the interface: their parameters and
// the listeners that turn the interface's requests into calls on the host, the recorder
// status and the command manager (all reached through the installed PlayerControlHooks).
#include <atomic>
#include <cmath>

#include "ModuleSetup.h"
#include "ParameterModules.h"
#include "PlayerControlHooks.h"
#include "SongInformationParameter.h"
#include "application/TimeTextUtil.h"

using namespace ParameterRows;

namespace {

// Null until setPlayerControlHooks installs an object, and null again when it is called with null.
// Each listener loads the pointer once and works on that copy. The atomic covers the pointer
// alone, not the lifetime of the object: whoever replaces the hooks must keep the old ones alive
// until listeners already running have returned.
std::atomic<PlayerControlHooks*> g_playerHooks{nullptr};

// The fallback stands for both an absent parameter and one whose value is not an integer, so
// callers never need to tell these apart.
int PlayerIntValue(const THParameter* p, int fallback = 0)
{
    if (p == nullptr)
        return fallback;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : fallback;
}
int PlayerIntValue(const std::string& address, int fallback = 0) { return PlayerIntValue(THParameterManager::find(address), fallback); }
// For the listeners, which are handed the base type. The cast is unchecked; it holds because
// PlayerRetain attaches them to a THParameter found in the manager.
int PlayerIntValue(ParameterBase* p) { return PlayerIntValue(static_cast<const THParameter*>(p)); }

// An address that is not registered is passed over silently.
void PlayerSetInt(const std::string& address, int value)
{
    if (THParameter* p = THParameterManager::find(address))
        p->SetValue(ParameterValue(value));
}

// Reads 0 when the parameter is missing, which the listeners below treat as a recorder that is
// doing nothing.
int RecorderStatus() { return PlayerIntValue(RecorderInformationParameter::kID_RecorderStatus); }
// Through the parameter, so that its listener (the recorder's state machine) acts.
void PlayerSetRecorderStatus(int status) { PlayerSetInt(RecorderInformationParameter::kID_RecorderStatus, status); }

// A row with explicit bounds (the speed and from/to ranges reach one beyond their choices).
ParameterRow ChoiceRange(std::string address, std::vector<std::string> choices, int max)
{
    return {std::move(address), ParameterDescriptor::TYPE_STRINGLIST, 0, max, 0, std::move(choices), false};
}

// ---- transport -------------------------------------------------------------------------------

// The click and long-press listeners that do nothing while a window of the interface is open.
template <class F>
void UnlessDialog(F&& f)
{
    // One load serves both the dialog test and the call, so a swap of the hooks in between cannot
    // split them over two objects. With no hooks, f does not run at all.
    PlayerControlHooks* h = g_playerHooks.load();
    if (h != nullptr && !h->dialogOpen())
        f(*h);
}

struct FwdClickListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        UnlessDialog([](PlayerControlHooks& h) {
            if (h.hasCurrentSong())
                h.jumpToNextPoint();
        });
    }
};

// Fast forward (speed 1) or rewind (speed 2) while held. Pressing needs a song and no open
// window; releasing always ends the wind, also when the song went away or a window opened
// while the button was held (the player would otherwise go on winding).
struct LongPressListener : ParameterBase::Listener {
    explicit LongPressListener(int speed) : m_speed(speed) {}
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        PlayerControlHooks* h = g_playerHooks.load();
        if (h == nullptr)
            return;
        // Anything but the integer 1 counts as a release, including a value of another type, which
        // reads as 0.
        if (PlayerIntValue(parameter) == 1) {
            if (!h->dialogOpen() && h->hasCurrentSong())
                h->setSpeedStatus(m_speed);
        } else {
            // A release is not tied to m_speed: whichever button is let go, the speed returns to
            // 0.
            h->setSkipByIdleLoop(false);
            h->setSpeedStatus(0);
        }
    }
    const int m_speed;
};

struct RewClickListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        UnlessDialog([](PlayerControlHooks& h) {
            if (!h.hasCurrentSong())
                return;
            // Status 2 is "Stop" in the list registered by setup(), so this branch covers playing
            // and paused. A stopped player takes skipBack() instead, whatever its speed status.
            if (h.playerStatus() < 2) {
                // Not the mirror of the forward click: nothing while fast forwarding, and a
                // running rewind ends.
                const int speed = h.speedStatus();
                if (speed == 0)
                    h.jumpToPreviousPoint();
                else if (speed == 2)
                    h.setSpeedStatus(0);
            } else {
                h.skipBack();
            }
        });
    }
};

// Both steps sit inside UnlessDialog, so with a window open, or without hooks, the recorder is
// left alone too.
struct StopListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        UnlessDialog([](PlayerControlHooks& h) {
            if (h.hasCurrentSong())
                h.stop();
            // Recording or monitoring ends also without a song.
            if (RecorderStatus() != 0)
                PlayerSetRecorderStatus(0);
        });
    }
};

// The recorder comes first: while its status is not 0 the button belongs to it and the player gets
// no command. 2 and 1 toggle between recording and its pause, and 3, the monitoring that
// InputMonitorListener starts, ends at 0. These cases need no hooks and do not look at open
// windows.
struct PlayPauseListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        switch (RecorderStatus()) {
            case 2: PlayerSetRecorderStatus(1); break;
            case 1: PlayerSetRecorderStatus(2); break;
            case 3: PlayerSetRecorderStatus(0); break;
            case 0:
                if (PlayerControlHooks* h = g_playerHooks.load())
                    h->postCommand(35);
                break;
            default: break;
        }
    }
};

struct FromPlayListener : ParameterBase::Listener {
    explicit FromPlayListener(bool to) : m_to(to) {}
    void ParameterExecuted(ParameterBase*) override
    {
        const bool to = m_to;
        UnlessDialog([to](PlayerControlHooks& h) {
            if (!h.hasCurrentSong())
                return;
            if (to)
                h.toPlay();
            else
                h.fromPlay();
        });
    }
    const bool m_to;
};

// Checks neither for a song nor for an open window; the command is posted as it is.
struct DivideListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        if (PlayerControlHooks* h = g_playerHooks.load())
            h->postCommand(18);
    }
};

struct RecListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        PlayerControlHooks* h = g_playerHooks.load();
        // Taken before stop(), so the choice below rests on the status at the moment of the click,
        // whatever stopping the player does to it.
        const int before = RecorderStatus();
        if (h != nullptr && h->playerStatus() != 2 && h->hasCurrentSong())
            h->stop();
        // From idle (0) or monitoring (3) the click starts recording: 0 gives 2, and 3 gives 2
        // without passing through 0. From 1 or 2 it ends the recording with 0.
        PlayerSetRecorderStatus(before == 0 || before == 3 ? 2 : 0);
        SongInformationParameter::refresh();
    }
};

// A toggle only from idle: 0 becomes 3, while any other status becomes 0, so this button also ends
// a recording. A player that is not stopped is stopped first in both directions.
struct InputMonitorListener : ParameterBase::Listener {
    void ParameterExecuted(ParameterBase*) override
    {
        PlayerControlHooks* h = g_playerHooks.load();
        if (h != nullptr && h->playerStatus() != 2 && h->hasCurrentSong())
            h->stop();
        PlayerSetRecorderStatus(RecorderStatus() == 0 ? 3 : 0);
    }
};

// ---- player information ----------------------------------------------------------------------

// Repeat and shuffle choices to the host's repeat flag and player mode.
void ApplyRepeatAndShuffle()
{
    PlayerControlHooks* h = g_playerHooks.load();
    if (h == nullptr)
        return;
    // Both are read afresh whichever of the two changed, since the mode depends on the pair.
    const int repeat = PlayerIntValue(PlayerInformationParameter::kID_Repeat);
    const int shuffle = PlayerIntValue(PlayerInformationParameter::kID_Shuffle);
    bool on = false;
    int mode = 1;
    // Repeating a single song wins over shuffle: repeat 2 with shuffle 1 gives the flag on and
    // mode 0. Otherwise the two are independent, so repeat 1 with shuffle 1 gives on and mode 2,
    // and repeat 0 with shuffle 0 gives off and mode 1. Values outside the choices keep the
    // defaults above, off and mode 1.
    if (repeat == 2 && (shuffle == 0 || shuffle == 1))
        on = true, mode = 0;
    else if ((repeat == 0 || repeat == 1) && (shuffle == 0 || shuffle == 1))
        on = repeat == 1, mode = shuffle == 1 ? 2 : 1;
    h->setRepeat(on);
    h->setPlayerMode(mode);
}

struct RepeatShuffleListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override { ApplyRepeatAndShuffle(); }
};

// Seeking applies only to a file player, with no export and no play-from/to running.
bool CanSeek(const PlayerControlHooks& h) { return !h.exporting() && h.fromToStatus() == 0; }

struct ChangeTimeListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const ParameterValue v = parameter->GetValue();
        // Copied into a string of its own; a null text or a value of another type becomes "",
        // which is then handled like an unreadable time.
        const std::string text = v.tag == ParameterValue::VALUE_STRING && v.stringValue != nullptr ? v.stringValue : "";
        // A text that does not read as a time goes to the start (the interface sends "" for it).
        double seconds = 0.0;
        TimeTextUtil::convertStringToTime(juce::String::fromUTF8(text.c_str()), seconds);
        if (!std::isfinite(seconds) || seconds < 0.0)
            seconds = 0.0;
        PlayerControlHooks* h = g_playerHooks.load();
        if (h == nullptr || !CanSeek(*h))
            return;
        // A stopped player becomes paused (1) at the new time, but only if the move took place; a
        // playing or paused one keeps its status.
        if (h->setFilePlayerTime(seconds) && h->playerStatus() == 2)
            h->setPlayerStatus(1);
    }
};

// Only stores the dragged value. The seek itself follows in IsMouseDownListener when the button is
// released.
struct ChangeTimeBarPositionListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const ParameterValue v = parameter->GetValue();
        // -1 marks a value that is no float, and the test for x >= 0 below then drops it.
        const double x = v.tag == ParameterValue::VALUE_FLOAT ? double(v.floatValue) : -1.0;
        PlayerControlHooks* h = g_playerHooks.load();
        if (h != nullptr && x >= 0.0 && CanSeek(*h))
            h->setTimeBarDragValue(x);
    }
};

struct IsMouseDownListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        PlayerControlHooks* h = g_playerHooks.load();
        if (h == nullptr)
            return;
        // Must be read before the dragging source changes: while the bar is held this is the
        // dragged value, and after setDraggingSource(0) it would no longer be the place the user
        // let go.
        const float position = h->timeBarPosition();
        const bool down = PlayerIntValue(parameter) == 1;
        h->setDraggingSource(down ? 2 : 0);
        // The source has already been set by now, so a release ends the drag even when no seek
        // follows. The negated comparison also turns away a NaN, which position < 0 would let
        // through.
        if (down || !(position >= 0.0f) || !CanSeek(*h))
            return;
        h->skipByTimeBar(double(position));
        h->setDraggingSource(0);
        if (h->playerStatus() == 2)
            h->setPlayerStatus(1);
    }
};

// Overrides no callback; it goes to the parameters whose changes ask nothing of the host here.
struct NoListener : ParameterBase::Listener {};

// "PlayerInformation/ChangeTimeBarPosition": a position that is no finite number is dropped
// (clamping a NaN would seek to the start of the song the user never pointed at).
class TimeBarPositionParameter : public THParameter {
public:
    TimeBarPositionParameter()
        : THParameter(PlayerInformationParameter::kID_ChangeTimeBarPosition, TYPE_FLOAT, 0.0f, 1.0f, 0.0f)
    {
        // Choosing the same position twice must still reach ChangeTimeBarPositionListener.
        alwaysNotify = true;
    }
    void SetValue(ParameterValue newValue) override
    {
        if (newValue.tag == ParameterValue::VALUE_FLOAT && !std::isfinite(newValue.floatValue))
            return;
        THParameter::SetValue(newValue);
    }
};

// Takes over the listener: it goes to the parameter or, when the address is not registered, is
// deleted here. The caller must not use the pointer afterwards.
void PlayerRetain(const std::string& address, ParameterBase::Listener* listener)
{
    if (THParameter* p = THParameterManager::find(address))
        p->RetainListener(listener);
    else
        delete listener;
}

}  // namespace

// The exchange is a single step, so no installed pointer is lost between two callers. Nothing is
// deleted: the previous hooks go back to the caller, who can reinstall them later.
PlayerControlHooks* setPlayerControlHooks(PlayerControlHooks* hooks) { return g_playerHooks.exchange(hooks); }

void TransportParameter::setup()
{
    // Registration has to come before the PlayerRetain calls, which would otherwise find no
    // parameter and drop their listeners. The enables listed without true are the ones that
    // refreshTransportEnable and refreshDivideEnable drive.
    RegisterRows({Exec(kID_FwdClick), OnOff(kID_FwdLongPress), OnOff(kID_FwdEnable), Exec(kID_RewClick),
                  OnOff(kID_RewLongPress), OnOff(kID_RewEnable), Exec(kID_Stop), OnOff(kID_StopEnable, true),
                  Exec(kID_PlayPause), OnOff(kID_PlayPauseEnable, true), Exec(kID_FromPlay), OnOff(kID_FromPlayEnable),
                  Exec(kID_ToPlay), OnOff(kID_ToPlayEnable), Exec(kID_Divide), OnOff(kID_DivideEnable), Exec(kID_Rec),
                  OnOff(kID_RecEnable, true), Exec(kID_InputMonitor), OnOff(kID_InputMonitorEnable, true)});
    PlayerRetain(kID_FwdClick, new FwdClickListener());
    PlayerRetain(kID_FwdLongPress, new LongPressListener(1));
    PlayerRetain(kID_RewClick, new RewClickListener());
    PlayerRetain(kID_RewLongPress, new LongPressListener(2));
    PlayerRetain(kID_Stop, new StopListener());
    PlayerRetain(kID_PlayPause, new PlayPauseListener());
    PlayerRetain(kID_FromPlay, new FromPlayListener(false));
    PlayerRetain(kID_ToPlay, new FromPlayListener(true));
    PlayerRetain(kID_Divide, new DivideListener());
    PlayerRetain(kID_Rec, new RecListener());
    PlayerRetain(kID_InputMonitor, new InputMonitorListener());
}

void TransportParameter::refreshTransportEnable()
{
    // Without hooks the buttons are disabled. currentSongValid() is stricter than the
    // hasCurrentSong() asked by the click listeners, as it also needs a song ID other than 0.
    PlayerControlHooks* h = g_playerHooks.load();
    const int valid = h != nullptr && h->currentSongValid() ? 1 : 0;
    for (const std::string* address : {&kID_FwdEnable, &kID_RewEnable, &kID_FromPlayEnable, &kID_ToPlayEnable})
        PlayerSetInt(*address, valid);
}

void TransportParameter::refreshDivideEnable()
{
    PlayerControlHooks* h = g_playerHooks.load();
    PlayerSetInt(kID_DivideEnable, h != nullptr && h->currentSongValid() ? 1 : 0);
}

void PlayerInformationParameter::setup()
{
    const char* const zero = "00:00:00.000";
    const char* const most = "99:59:59.999";
    // The order of the texts fixes the numbers the listeners compare with: "Stop" is 2,
    // "Rewinding" is 2 and "RepeatSingle" is 2. Reordering a list means changing those comparisons
    // as well.
    RegisterRows({Choice(kID_PlayerStatus, {"Playing", "Pause", "Stop"}, 2),
                  ChoiceRange(kID_PlayerSpeedStatus, {"Normal", "FastForwarding", "Rewinding"}, 3),
                  ChoiceRange(kID_FromToPlayStatus, {"None", "FromPlay", "ToPlay"}, 3),
                  Choice(kID_Repeat, {"RepeatOff", "RepeatAll", "RepeatSingle"}), Choice(kID_Shuffle, {"ShuffleOff", "ShuffleAll"}),
                  {kID_CurrentTime, ParameterDescriptor::TYPE_STRING, zero, most, zero, {}, true},
                  {kID_ChangeTime, ParameterDescriptor::TYPE_STRING, zero, most, zero, {}, true},
                  Float(kID_CurrentTimeBarPosition, 0.0f, 1.0f, 0.0f)});
    // Registered on its own because a plain row could not carry the SetValue override that drops
    // non-finite positions.
    THParameterManager::getInstance()->RegistParameter(new TimeBarPositionParameter());
    RegisterRows({OnOff(kID_TimeBarPositionIsDragging), OnOff(kID_TimeBarPositionIsMouseDown)});
    for (const std::string* address : {&kID_PlayerStatus, &kID_PlayerSpeedStatus, &kID_FromToPlayStatus, &kID_CurrentTime,
                                       &kID_CurrentTimeBarPosition, &kID_TimeBarPositionIsDragging})
        PlayerRetain(*address, new NoListener());
    PlayerRetain(kID_Repeat, new RepeatShuffleListener());
    PlayerRetain(kID_Shuffle, new RepeatShuffleListener());
    PlayerRetain(kID_ChangeTime, new ChangeTimeListener());
    PlayerRetain(kID_ChangeTimeBarPosition, new ChangeTimeBarPositionListener());
    PlayerRetain(kID_TimeBarPositionIsMouseDown, new IsMouseDownListener());
}

void PlayerInformationParameter::refresh()
{
    PlayerControlHooks* h = g_playerHooks.load();
    if (h == nullptr)
        return;
    // Both are read before the first write. Setting Repeat can run ApplyRepeatAndShuffle while
    // Shuffle still holds its old value, which changes the host's mode; the local copy lets the
    // second write put it right.
    const bool repeat = h->repeat();
    const int mode = h->playerMode();
    // The reverse of ApplyRepeatAndShuffle: repeat on with mode 0 shows 2, on with mode 1 or 2
    // shows 1, and off shows 0. Mode 0 always shows shuffle as off, so a shuffle choice made
    // alongside "RepeatSingle" is cleared by a refresh.
    PlayerSetInt(kID_Repeat, repeat ? (mode == 0 ? 2 : 1) : 0);
    PlayerSetInt(kID_Shuffle, mode == 2 ? 1 : 0);
}
PlayerControlHooks* playerControlHooks() { return g_playerHooks.load(); }
