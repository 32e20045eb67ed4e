// The Help menu. The web entries hand the localised
// address of the moment to the default browser's opener without looking at the result.
#include "MenuActionHooks.h"
#include "MenuModuleSupport.h"
#include "ParameterModules.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"
#include "commands/ShortcutFunctions.h"
#include "platform/system/Launcher.h"

using namespace MenuModule;
using HM = HelpMenuParameter;

namespace {

juce::String HelpMenuText(const char* key) { return MiscUtil::getLocalizedString(key); }

// Opens one localised address per execution. The key is kept rather than the text, so the look-up
// happens in openLocalizedLink each time the entry is executed and not once at set-up.
class LinkListener : public ParameterBase::Listener {
public:
    explicit LinkListener(const char* key) : m_key(key) {}
    void ParameterExecuted(ParameterBase*) override { HelpMenuParameter::openLocalizedLink(m_key); }

private:
    // Only the pointer is kept, so the key must outlive the listener; setup passes string
    // literals, which last as long as the program.
    const char* const m_key;
};

class CheckForUpdateListener : public ParameterBase::Listener {
public:
    void ParameterExecuted(ParameterBase*) override
    {
        // The hooks are asked for at each execution, so they may be installed after setup; while
        // there are none the entry does nothing.
        if (MenuActionHooks* hooks = menuActionHooks())
            hooks->checkForUpdates(true);
    }
};

}  // namespace

void HelpMenuParameter::openLocalizedLink(const char* key)
{
    // The address is the program's own resource: it is passed as one argument, never through a
    // shell, so whatever it holds stays an address.
    platform::Launcher::launch(Tonehaven::kDefaultBrowserOpener, {HelpMenuText(key).toStdString()});
}

void HelpMenuParameter::setup()
{
    SetupMenu("HelpMenu/", {"UsersGuide", "ListOfShortcutKeys", "CheckForUpdate", "TonehavenWebSite",
                            "TonehavenTwitterAccount", "AboutTonehaven"}, &HM::refreshMenuList);
    Retain(kID_UsersGuide, new CommandListener(Tonehaven::kCommandUsersGuide));
    Retain(kID_ListOfShortcutKeys, new OpenWindowListener(ShortcutKeyParameter::kID_ShowListOfShortcutKeysWindow));
    Retain(kID_CheckForUpdate, new CheckForUpdateListener);
    Retain(kID_TonehavenWebSite, new LinkListener("Link_OfficialWeb"));
    Retain(kID_TonehavenTwitterAccount, new LinkListener("Link_OfficialTwitter"));
    Retain(kID_AboutTonehaven, new OpenWindowListener(AboutWindowParameter::kID_ShowAboutWindow));
}

// Builds the whole list anew at each call. The order of the pushes is the order of the lines: two
// help entries, a separator, three entries for updates and web pages, a separator, then the About
// entry.
void HelpMenuParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    std::vector<std::string> lines;
    lines.push_back(CommandLine(Tonehaven::kCommandUsersGuide, kID_UsersGuide));
    // This line does not come from CommandLine: its text and its letter 'e' are given here, so a
    // change to the command table does not reach it.
    lines.push_back(MenuListUtil::convertToMenuListLine(true, HelpMenuText("Menu_Item_EditShortcutKeys"), kID_ListOfShortcutKeys, 'e'));
    lines.push_back(MenuListUtil::kSeparatorLine);
    lines.push_back(CommandLine(Tonehaven::kCommandCheckForUpdates, kID_CheckForUpdate));
    lines.push_back(CommandLine(Tonehaven::kCommandOfficialWeb, kID_TonehavenWebSite));
    lines.push_back(CommandLine(Tonehaven::kCommandOfficialTwitter, kID_TonehavenTwitterAccount));
    lines.push_back(MenuListUtil::kSeparatorLine);
    lines.push_back(CommandLine(Tonehaven::kCommandAbout, kID_AboutTonehaven));
    PublishMenuList(kID_MenuList, lines);
}
