/*
 * Builds the native menus from command identifiers. Each menu is assembled anew when asked for,
 * and its entries are bound to the command manager, which supplies their text and state and
 * carries out the choice. Without a command manager the menus still appear, but hold no command
 * entries.
 */
#include "commands/MenuBarManager.h"

#include <initializer_list>

#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "commands/CommandIDs.h"
#include "commands/CommandManager.h"

namespace Tonehaven {

namespace {

// Zero can serve as the separator mark in the identifier lists because the command table starts at
// 1.
constexpr int kSeparator = 0;

juce::String MenuBarText(const char* key) { return MiscUtil::getLocalizedString(key); }

void AddItems(juce::PopupMenu& menu, juce::ApplicationCommandManager* commands, std::initializer_list<int> ids)
{
    for (int id : ids) {
        if (id == kSeparator)
            menu.addSeparator();
        else if (commands != nullptr)
            menu.addCommandItem(commands, id);
    }
}

// Both ends are included, so the last hold time, the infinite one, is part of the submenu.
juce::PopupMenu HoldMenu(juce::ApplicationCommandManager* commands, int first, int last)
{
    juce::PopupMenu menu;
    if (commands != nullptr)
        for (int id = first; id <= last; ++id)
            menu.addCommandItem(commands, id);
    return menu;
}

}  // namespace

// The position of a name is the index that getMenuForIndex switches on, so both must change
// together, along with kNumMenus.
juce::StringArray MenuBarManager::getMenuBarNames()
{
    juce::StringArray names;
    for (const char* key : {"Menu_Name_File", "Menu_Name_Edit", "Menu_Name_View", "Menu_Name_Controls", "Menu_Name_Window",
                            "Menu_Name_Information", "Menu_Name_Help"})
        names.add(MenuBarText(key));
    return names;
}

juce::PopupMenu MenuBarManager::getMenuForIndex(int index, const juce::String&)
{
    juce::ApplicationCommandManager* commands = CommandManager::GetInstance();
    juce::PopupMenu menu;
    switch (index) {
        case 0: AddItems(menu, commands, {1, 2, kSeparator, 4, 5, kSeparator, 6, 7}); break;
        case 1:
            AddItems(menu, commands,
                     {9, 10, kSeparator, 14, 16, 15, 17, kSeparator, 18, 19, 20, kSeparator, 21, 22, kSeparator, 23});
            break;
        case 2:
            menu.addSubMenu(MenuBarText("Menu_Item_PeakHold"), HoldMenu(commands, kCommandPeakHoldFirst, kCommandPeakHoldLast), true);
            menu.addSubMenu(MenuBarText("Menu_Item_ClipHold"), HoldMenu(commands, kCommandClipHoldFirst, kCommandClipHoldLast), true);
            menu.addSeparator();
            AddItems(menu, commands, {25});
            break;
        case 3: {
            const CTHHost* host = CTHHost::GetInstance();
            // The command table names this command with both words, "Play/Pause". Here the label
            // is chosen from the player status when the menu is built, so it shows just the action
            // that applies: Pause while playing, otherwise Play, also when there is no host.
            const bool playing = host != nullptr && host->GetPlayerStatus() == CTHHost::kPlaying;
            if (commands != nullptr)
                menu.addCommandItem(commands, kCommandPlayPause, MenuBarText(playing ? "Menu_Item_Pause" : "Menu_Item_Play"));
            AddItems(menu, commands, {37, kSeparator, 38, 39, kSeparator, 40, 41, kSeparator, 42, 43});
            break;
        }
        case 5: AddItems(menu, commands, {59}); break;
        case 6: AddItems(menu, commands, {54, 55, kSeparator, 56, kSeparator, 57, 58}); break;
        default: break;  // the Window menu (4) is empty, as is any other index
    }
    return menu;
}

juce::PopupMenu MenuBarManager::getExtraAppleMenuItems()
{
    juce::PopupMenu menu;
    // The separator mark works here as in the other lists.
    AddItems(menu, CommandManager::GetInstance(), {kCommandAbout, kSeparator, kCommandPreferences});
    return menu;
}

}  // namespace Tonehaven
