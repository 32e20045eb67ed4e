#pragma once
// What the File, Edit, Control, Help and Information menus and the list of shortcut keys ask of
// the rest of the application beyond the player controls' hooks: command texts and key presses
// of the command manager, the host's recorder and marker calls, the iTunes import, message
// boxes, the updater and the disc window's pre-gap warning. The host installs the real ones
// when it is made (those libraries sit above the parameter modules); without them the entries
// that need them do nothing and the shortcut list holds its titles only.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

class MenuActionHooks {
public:
    virtual ~MenuActionHooks() = default;

    // The command's line with the given text in place of its short name (state from the
    // command table); empty when no target answers the command.
    virtual std::string commandMenuLine(int command, const std::string& text, const std::string& address, char kind,
                                        bool forceDisabled) const = 0;
    // The command's short name when a target answers it; false when none does.
    virtual bool commandShortName(int command, std::string& name) const = 0;
    // The key presses that the command manager's key-mapping set assigns to the command.
    virtual std::vector<juce::KeyPress> mappedKeyPresses(int command) const = 0;

    // The host's recorder status: 0 stopped, 1 standby, 2 recording, 3 input monitoring.
    virtual int recorderStatus() const = 0;
    virtual void jumpToNextMarker() = 0;
    virtual void jumpToPreviousMarker() = 0;
    // The host's song skip (unplayable songs not skipped).
    virtual void skipNext() = 0;
    virtual void skipBack() = 0;

    virtual bool existsItunesLibraryFile() const = 0;
    // Starts the import of the iTunes library (the import manager made when needed).
    virtual void importFromItunes() = 0;
    // Shows a message box with one button and returns at once (icon: the framework's type).
    virtual void showMessageBox(int icon, const std::string& title, const std::string& message) = 0;
    // Starts the updater; verbose: it reports also when nothing is new.
    virtual bool checkForUpdates(bool verbose) = 0;
    // Arms the disc-burn window's timer that shows the pre-gap warning.
    virtual void armPreGapWarning() = 0;
};

// The installed hooks, or null. Any thread.
MenuActionHooks* menuActionHooks();

// Installs the hooks (null: none) and returns the previous ones. Any thread.
MenuActionHooks* setMenuActionHooks(MenuActionHooks* hooks);
