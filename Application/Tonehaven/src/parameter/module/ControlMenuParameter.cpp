// The Control menu. The transport entries post their commands; the marker and song skips call
// the host directly in the listener's thread, whatever their lines show (the host's song skip
// does nothing itself while it records or monitors).
#include "MenuActionHooks.h"
#include "MenuModuleSupport.h"
#include "ParameterModules.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace MenuModule;
using CM = ControlMenuParameter;

namespace {

juce::String L(const char* key) { return MiscUtil::getLocalizedString(key); }

// Serves the four skip entries with one class; the Call given at construction selects the host
// function.
class HostListener : public ParameterBase::Listener {
public:
    enum Call { kNextMarker, kPreviousMarker, kNextSong, kPreviousSong };
    explicit HostListener(Call call) : m_call(call) {}
    void ParameterExecuted(ParameterBase*) override
    {
        // The hooks are fetched at each execution, not kept from set-up, so the listener uses
        // whatever is installed at that moment and does nothing when there is none.
        MenuActionHooks* hooks = menuActionHooks();
        if (hooks == nullptr)
            return;
        switch (m_call) {
            case kNextMarker: hooks->jumpToNextMarker(); return;
            case kPreviousMarker: hooks->jumpToPreviousMarker(); return;
            case kNextSong:
            case kPreviousSong: {
                // Without a current song there is nothing to skip from.
                const PlayerControlHooks* player = playerControlHooks();
                // Only the song skips need the player hooks as well; the marker skips above have
                // already returned without asking for a current song.
                if (player == nullptr || !player->hasCurrentSong())
                    return;
                if (m_call == kNextSong)
                    hooks->skipNext();
                else
                    hooks->skipBack();
                return;
            }
        }
    }

private:
    const Call m_call;
};

// Builds a command's menu line with a label chosen by the caller, for entries whose wording
// follows the current state. Without hooks the result is an empty string, which refreshMenuList
// still adds to its list.
std::string CommandLineWithText(int command, const juce::String& text, const std::string& address)
{
    const MenuActionHooks* hooks = menuActionHooks();
    return hooks != nullptr ? hooks->commandMenuLine(command, text.toStdString(), address, 'e', false) : std::string();
}

}  // namespace

// Six entries post a command and the four skips get a HostListener. An entry added here also needs
// its name in the SetupMenu list and its line in refreshMenuList.
void ControlMenuParameter::setup()
{
    SetupMenu("ControlMenu/", {"PlayPause", "Stop", "RecPause", "PlayFrom", "PlayTo", "NextMark", "PreviousMark",
                               "NextSong", "PreviousSong", "EjectDisc"}, &CM::refreshMenuList);
    Retain(kID_PlayPause, new CommandListener(Tonehaven::kCommandPlayPause));
    Retain(kID_Stop, new CommandListener(Tonehaven::kCommandStop));
    Retain(kID_RecPause, new CommandListener(Tonehaven::kCommandRecPause));
    Retain(kID_PlayFrom, new CommandListener(Tonehaven::kCommandPlayFrom));
    Retain(kID_PlayTo, new CommandListener(Tonehaven::kCommandPlayTo));
    Retain(kID_NextMark, new HostListener(HostListener::kNextMarker));
    Retain(kID_PreviousMark, new HostListener(HostListener::kPreviousMarker));
    Retain(kID_NextSong, new HostListener(HostListener::kNextSong));
    Retain(kID_PreviousSong, new HostListener(HostListener::kPreviousSong));
    Retain(kID_EjectDisc, new CommandListener(Tonehaven::kCommandEjectDisc));
}

// Rebuilds the whole list from the current player and recorder states and publishes it in one go,
// so a change of state shows in the labels only after another call.
void ControlMenuParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    const PlayerControlHooks* player = playerControlHooks();
    const MenuActionHooks* hooks = menuActionHooks();
    // Player status 0 is playing; recorder status 2 is recording.
    const bool playing = player != nullptr && player->playerStatus() == 0;
    // Missing hooks count as not playing and not recording, so the labels fall back to
    // "Menu_Item_Play" and "Menu_Item_Rec".
    const bool recording = hooks != nullptr && hooks->recorderStatus() == 2;
    std::vector<std::string> lines;
    // The label names what the entry will do, not the present state: with player status 0 it is
    // "Menu_Item_Pause", with any other status "Menu_Item_Play".
    lines.push_back(CommandLineWithText(Tonehaven::kCommandPlayPause, L(playing ? "Menu_Item_Pause" : "Menu_Item_Play"),
                                        kID_PlayPause));
    // Only recorder status 2 gives "Menu_Item_RecStandby"; every other status shows
    // "Menu_Item_Rec".
    lines.push_back(CommandLineWithText(Tonehaven::kCommandRecPause,
                                        L(recording ? "Menu_Item_RecStandby" : "Menu_Item_Rec"), kID_RecPause));
    lines.push_back(CommandLine(Tonehaven::kCommandStop, kID_Stop));
    // The bars split the entries into five groups: transport, play range, marks, songs and disc.
    // The order of the pushes is the order of the lines in the list.
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandPlayFrom, kID_PlayFrom));
    lines.push_back(CommandLine(Tonehaven::kCommandPlayTo, kID_PlayTo));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandNextMark, kID_NextMark));
    lines.push_back(CommandLine(Tonehaven::kCommandPreviousMark, kID_PreviousMark));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandNextSong, kID_NextSong));
    lines.push_back(CommandLine(Tonehaven::kCommandPreviousSong, kID_PreviousSong));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(CommandLine(Tonehaven::kCommandEjectDisc, kID_EjectDisc));
    MenuListUtil::removeLineBarStringIfThereIsAtLast(lines);
    PublishMenuList(kID_MenuList, lines);
}
