#pragma once
// The application's first command target. It answers which commands exist and what each one is
// at this moment (the command table), and performs them: many only toggle or execute the
// parameter an interface module publishes for them, the rest drive the host, stack undoable
// edits, open and confirm windows, start export sessions, open web pages or quit safely.
// Repeated Next Song and Previous Song commands are gathered for 100 ms into one skip.
//
// Everything here runs on the message thread (the framework performs commands there, posted
// commands arrive there and the timer is a message-thread timer).
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

#include "commands/CommandTable.h"

class THParameter;

namespace Tonehaven {

class ActionManager : public juce::ApplicationCommandTarget, public juce::Timer {
public:
    static constexpr int kSkipGatherMilliseconds = 100;

    // Looks the command parameters up once: the parameter modules must be set up before.
    explicit ActionManager(juce::Component* component = nullptr);
    ~ActionManager() override;

    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    // Takes a snapshot of the application's state on every call, whatever the command.
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    // Only the command identifier is read; true when the command was handled.
    bool perform(const InvocationInfo& info) override;
    void timerCallback() override;

    void performExport();
    void performBurnDisc();
    void performQuitSafely();
    // What Yes to the quit question does: a running session is cancelled and the program quits
    // once it has ended; without one the quit goes ahead.
    static void cancelSessionAndQuit();
    bool performCombine();
    bool performChannelLink();
    bool performRemoveAllMarks();
    bool performRemovePicture();
    void performBatchEditMetaData();
    bool performNormalizeCurrentSong();
    void performSwitchView();
    bool performPlayPause();
    void performEjectDisc();
    bool performOfficialWeb();
    bool performOfficialTwitter();
    bool performOfficialWebInformation();
    bool performRemovePlaylist();

    // The native window calls these when its menus open and when the keyboard focus moves.
    void emulateKeyUp();
    void resetKeyStatus();
    // The window marks a key held down (a key-held fast wind that emulateKeyUp ends).
    void setKeyHeld(bool held) { m_keyHeld = held; }

    // Next Song (+1) and Previous Song (-1) commands gathered since the last tick.
    int getPendingSkip() const { return m_pendingSkip; }

    // The songs the song list shows as selected, removed (or every other one kept) as one
    // undoable edit of the current song list; the stack result.
    static bool deleteSelectedSongs();
    static bool cropSelectedSongs();

private:
    // Window commands: confirm the shown window, or open it.
    static void showOrConfirm(const char* showAddress, const char* confirmAddress);
    static bool openLink(const char* key);

    juce::Component* m_component;
    bool m_keyHeld = false;
    std::map<int, THParameter*> m_commandParameters;
    std::vector<THParameter*> m_closableWindows;
    int m_pendingSkip = 0;

    JUCE_DECLARE_NON_COPYABLE(ActionManager)
};

}  // namespace Tonehaven
