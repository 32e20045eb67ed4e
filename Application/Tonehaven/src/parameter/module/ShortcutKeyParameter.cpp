// The list of keyboard shortcuts for the interface's shortcut-list window, and the hand-over of
// the key presses the interface sends as text to the key dispatch of the command manager.
#include <atomic>

#include "HandlerSlot.h"
#include "MenuActionHooks.h"
#include "MenuModuleSupport.h"
#include "ParameterModules.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace ParameterRows;
using SK = ShortcutKeyParameter;

namespace {

std::atomic<MenuActionHooks*> g_menuActionHooks{nullptr};

std::string ShortcutText(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

HandlerSlot<SK::KeyCommandHandler>& KeyCommandSlot()
{
    static HandlerSlot<SK::KeyCommandHandler> slot;
    return slot;
}

// Every text, also one equal to the last: the same key pressed twice runs its command twice.
struct KeyCommandListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase* parameter) override
    {
        const ParameterValue value = parameter->GetValue();
        if (value.tag == ParameterValue::VALUE_STRING)
            KeyCommandSlot().call(std::string(value.stringValue != nullptr ? value.stringValue : ""));
    }
};

// The window parameter and the list are the interface's to read; nothing here acts on them.
struct NoActionListener : ParameterBase::Listener {
    void ParameterValueChanged(ParameterBase*) override {}
};

}  // namespace

MenuActionHooks* menuActionHooks() { return g_menuActionHooks.load(); }
MenuActionHooks* setMenuActionHooks(MenuActionHooks* hooks) { return g_menuActionHooks.exchange(hooks); }

void ShortcutKeyParameter::setup()
{
    // The list starts without choices and the range 0..0; refresh fills it.
    RegisterRows({OnOff(kID_ShowListOfShortcutKeysWindow),
                  {kID_ShortcutKeys, ParameterDescriptor::TYPE_STRINGLIST, 0, 0, 0, {}, false},
                  Text(kID_KeyCommand, "", true)});
    MenuModule::Retain(kID_ShowListOfShortcutKeysWindow, new NoActionListener);
    MenuModule::Retain(kID_ShortcutKeys, new NoActionListener);
    MenuModule::Retain(kID_KeyCommand, new KeyCommandListener);
}

ShortcutKeyParameter::KeyCommandHandler ShortcutKeyParameter::setKeyCommandHandler(KeyCommandHandler handler)
{
    return KeyCommandSlot().exchange(std::move(handler));
}

void ShortcutKeyParameter::insertMenuTitle(const std::string& title, std::vector<std::string>& choices)
{
    const std::string& separator = Tonehaven::MenuListUtil::kSeparatorLine;
    // A title block that no line followed ends in "#"; a shortcut line never is "#" alone.
    if (choices.size() >= 3 && choices.back() == separator)
        choices.resize(choices.size() - 3);
    choices.push_back(separator);
    choices.push_back(title);
    choices.push_back(separator);
}

void ShortcutKeyParameter::refresh()
{
    const MenuActionHooks* hooks = menuActionHooks();
    std::vector<std::string> choices;
    for (int id = kFirstCommand; id <= kLastCommand; ++id) {
        switch (id) {
            case Tonehaven::kCommandAdd: insertMenuTitle(ShortcutText("Menu_Name_File"), choices); break;
            case Tonehaven::kCommandUndo: insertMenuTitle(ShortcutText("Menu_Name_Edit"), choices); break;
            case Tonehaven::kCommandTogglePage: insertMenuTitle(ShortcutText("Menu_Name_View"), choices); break;
            case Tonehaven::kCommandSelectSongAbove: insertMenuTitle(ShortcutText("Menu_Name_Controls"), choices); break;
            default: break;
        }
        std::string text;
        if (hooks == nullptr || !hooks->commandShortName(id, text))
            continue;
        // Quitting safely shows the framework's quit keys; the 50 ms steps have no keys of
        // their own and show the arrows that skip and rewind while held down.
        int keysOf = id;
        if (id == Tonehaven::kCommandQuitSafely) {
            text = ShortcutText("Menu_Item_Exit");
            keysOf = kQuitCommand;
        } else if (id == Tonehaven::kCommandSkip50ms) {
            keysOf = Tonehaven::kCommandSkip;
        } else if (id == Tonehaven::kCommandRewind50ms) {
            keysOf = Tonehaven::kCommandRewind;
        }
        const std::vector<juce::KeyPress> keys = hooks->mappedKeyPresses(keysOf);
        if (keys.empty())
            continue;
        const bool holdDown = id == Tonehaven::kCommandSkip || id == Tonehaven::kCommandRewind;
        const juce::String key = MiscUtil::fixShortcutKeyText(
            keys.front().getTextDescription(), holdDown ? MiscUtil::getLocalizedString("Key_HoldDown") : juce::String());
        choices.push_back(text + Tonehaven::MenuListUtil::kFieldSeparator + key.toStdString());
    }
    if (THParameter* list = MenuModule::Find(kID_ShortcutKeys))
        list->resetStringListMinMaxValue(choices, ParameterValue(0), ParameterValue(int(choices.size()) - 1),
                                         ParameterValue(0));
}
