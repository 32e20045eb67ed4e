// The application's side of the menus and the shortcut-key list: command texts, states and
// key presses from the command manager, the host's marker and song skips, the iTunes import,
// message boxes, the updater and the disc window's pre-gap warning.
#include "application/HostPlayerControls.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "commands/MenuListUtil.h"
#include "commands/ShortcutFunctions.h"
#include "export/ExportParameterHolder.h"
#include "gui/dialogs/DialogManager.h"
#include "import/ImportManager.h"
#include "import/ItunesLibraryImporter.h"
#include "parameter/module/MenuActionHooks.h"

namespace {

// Keeps no state of its own. The overrides that need the host or a manager look it up at each call
// and accept that there may be none: queries then answer false, 0 or an empty list, while the
// jumps, the skips, the import and the pre-gap timer do nothing. That is why one object can be
// installed once and left in place.
class HostMenuControls : public MenuActionHooks {
public:
    std::string commandMenuLine(int command, const std::string& text, const std::string& address, char kind,
                                bool forceDisabled) const override
    {
        // The number is cast without a range check, so the caller has to pass a value of
        // eCommandID. The text is decoded from UTF-8 here; the address goes on as it came.
        return Tonehaven::MenuListUtil::convertToMenuListLine(static_cast<Tonehaven::eCommandID>(command),
                                                             juce::String::fromUTF8(text.c_str()), address, kind,
                                                             forceDisabled);
    }
    bool commandShortName(int command, std::string& name) const override
    {
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        if (commands == nullptr)
            return false;
        juce::ApplicationCommandInfo info(command);
        // The lookup finds the target and also fills info from it. With no target, the result is
        // false and name keeps what the caller had in it.
        if (commands->getTargetForCommand(command, info) == nullptr)
            return false;
        name = info.shortName.toStdString();
        return true;
    }
    std::vector<juce::KeyPress> mappedKeyPresses(int command) const override
    {
        Tonehaven::CommandManager* commands = Tonehaven::CommandManager::GetInstance();
        juce::KeyPressMappingSet* keys = commands != nullptr ? commands->getKeyMappings() : nullptr;
        if (keys == nullptr)
            return {};
        // Held in a local because the mapping set returns the array by value: begin and end below
        // must come from the same array.
        const juce::Array<juce::KeyPress> assigned = keys->getKeyPressesAssignedToCommand(command);
        return std::vector<juce::KeyPress>(assigned.begin(), assigned.end());
    }
    int recorderStatus() const override { return host() != nullptr ? host()->GetRecorderStatus() : 0; }
    void jumpToNextMarker() override
    {
        if (CTHHost* h = host())
            h->JumpToNextMarker();
    }
    void jumpToPreviousMarker() override
    {
        if (CTHHost* h = host())
            h->JumpToPreviousMarker();
    }
    void skipNext() override
    {
        if (CTHHost* h = host())
            h->SkipNext(false);
    }
    void skipBack() override
    {
        if (CTHHost* h = host())
            h->SkipBack(false);
    }
    bool existsItunesLibraryFile() const override { return CTHItunesLibraryImporter::existsiTunesLibraryFile(); }
    void importFromItunes() override
    {
        if (Tonehaven::ImportManager* imports = Tonehaven::ImportManager::getInstance())
            imports->importFromItunes();
    }
    void showMessageBox(int icon, const std::string& title, const std::string& message) override
    {
        // The cast is unchecked, so icon has to be the number of a juce::MessageBoxIconType.
        const auto type = juce::MessageBoxIconType(icon);
        const juce::String t = juce::String::fromUTF8(title.c_str()), m = juce::String::fromUTF8(message.c_str());
        // The dialog manager waits for the click on the message thread; without one (a
        // program that shows no dialogs of its own) the box is still shown.
        if (Tonehaven::DialogManager* dialogs = Tonehaven::DialogManager::GetInstance())
            dialogs->showMessageBoxAndWaitInThread(type, t, m, {}, {});
        else
            Tonehaven::DialogManager::showMessageBoxAsync(type, t, m);
    }
    bool checkForUpdates(bool verbose) override { return Tonehaven::CheckForUpdates(verbose); }
    void armPreGapWarning() override
    {
        if (Tonehaven::ExportParameterHolder* holder = Tonehaven::ExportParameterHolder::GetInstance())
            holder->startTimerforShowPreGapWarning();
    }

private:
    // Can be null, so test the result before use. It is looked up anew each time, as the host may
    // be made later than this object.
    static CTHHost* host() { return CTHHost::GetInstance(); }
};

HostMenuControls g_menuControls;

}  // namespace

// The hooks receive a plain pointer; the object has static storage, so nobody has to own or free
// it.
void installHostMenuControls() { setMenuActionHooks(&g_menuControls); }
