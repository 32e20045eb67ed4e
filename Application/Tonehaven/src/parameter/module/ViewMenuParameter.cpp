// The View menu: the view switch, the background picture, and the hold times of the level
// meters' peak and clip indicators (its own copies of the level meter's lists).
#include <juce_core/juce_core.h>

#include "ModuleSetup.h"
#include "ParameterModules.h"
#include "PlayerControlHooks.h"
#include "application/MiscUtil.h"
#include "commands/MenuListUtil.h"

using namespace ParameterRows;
using VM = ViewMenuParameter;

std::vector<std::string> LevelMeterHoldTimeTexts();

namespace {

// A hold-time choice goes to the level meter's list, which does the work.
class ForwardListener : public ParameterBase::Listener {
public:
    // Keeps the target's address rather than a pointer, so the level meter's parameter is looked
    // up at each change and need not exist yet when this listener is made.
    explicit ForwardListener(std::string target) : m_target(std::move(target)) {}
    void ParameterValueChanged(ParameterBase* p) override
    {
        // The value is a position in the hold-time list, not a time in milliseconds. It is passed
        // on unchanged, so both lists must keep the same entries in the same order. A value that
        // is not an integer, or a target that is not registered, ends the call without effect.
        const ParameterValue v = p->GetValue();
        if (v.tag != ParameterValue::VALUE_INTEGER)
            return;
        if (THParameter* target = THParameterManager::find(m_target))
            target->SetValue(v);
    }

private:
    const std::string m_target;
};

// Opens a window by setting its on/off parameter.
class WindowListener : public ParameterBase::Listener {
public:
    explicit WindowListener(std::string window) : m_window(std::move(window)) {}
    // Reacts to the execution of a command parameter, not to a value change. It writes 1 each
    // time, so running the command again asks for the window to be on and never toggles it off.
    void ParameterExecuted(ParameterBase*) override
    {
        if (THParameter* window = THParameterManager::find(m_window))
            window->SetValue(ParameterValue(1));
    }

private:
    const std::string m_window;
};

// Fills a hold-time list and selects the entry for the given time. Values are zero-based
// positions: with five texts the range is 0 to 4, and holdTimeIndex turns the milliseconds into
// one of them. An unregistered address is skipped.
void ResetHoldList(const std::string& address, int milliseconds)
{
    const std::vector<std::string> texts = LevelMeterHoldTimeTexts();
    if (THParameter* p = THParameterManager::find(address))
        p->resetStringListMinMaxValue(texts, ParameterValue(0), ParameterValue(int(texts.size()) - 1),
                                      ParameterValue(LevelMeterParameter::holdTimeIndex(milliseconds)));
}

}  // namespace

void ViewMenuParameter::setup()
{
    // Position 0 is the player view and position 1 the edit view; isEditView relies on this order.
    RegisterRows({Choice(kID_SwitchView,
                         {MiscUtil::getLocalizedString("Menu_Item_ShowPlayer").toStdString(),
                          MiscUtil::getLocalizedString("Menu_Item_ShowEdit").toStdString()},
                         1),
                  Pending(kID_PeakHoldDuration), Pending(kID_ClipHoldDuration), Exec(kID_ShowFileInfoWindow)});
    RegisterMenuListRows("ViewMenu/", &ViewMenuParameter::refreshMenuList);
    // Nothing turns the edit functions off: any other value is clamped back to 1.
    RegisterRows({{kID_EditFunctionEnable, ParameterDescriptor::TYPE_ONOFF, 1, 1, 1, {}, false}});
    // The results of find are used without a null check, so these lines must stay after the
    // RegisterRows calls that create the three parameters.
    THParameterManager::find(kID_PeakHoldDuration)->RetainListener(new ForwardListener(LevelMeterParameter::kID_PeakHoldDuration));
    THParameterManager::find(kID_ClipHoldDuration)->RetainListener(new ForwardListener(LevelMeterParameter::kID_ClipHoldDuration));
    THParameterManager::find(kID_ShowFileInfoWindow)->RetainListener(new WindowListener(InfoEditorParameter::kID_ShowInfoEditorWindow));
}

// Gives the two lists registered as pending in setup their texts and brings their selection in
// line with the level meter's current hold times.
void ViewMenuParameter::refresh()
{
    ResetHoldList(kID_PeakHoldDuration, LevelMeterParameter::getPeakHoldTime());
    ResetHoldList(kID_ClipHoldDuration, LevelMeterParameter::getClipHoldTime());
}

void ViewMenuParameter::refreshMenuList()
{
    using Tonehaven::MenuListUtil;
    // Without hooks the recording state is unknown, and an empty string stands in for the switch
    // line. While recording, the line is left out altogether, so the background entry comes first.
    const PlayerControlHooks* hooks = playerControlHooks();
    std::vector<std::string> lines;
    // The view cannot switch while recording.
    if (hooks == nullptr || !hooks->recording())
        lines.push_back(hooks != nullptr ? hooks->commandMenuLine(kTogglePageCommand, kID_SwitchView, 'l', false)
                                         : std::string());
    lines.push_back(MenuListUtil::convertToMenuListLine(true, MiscUtil::getLocalizedString("Menu_Item_Background"),
                                                        "BackgroundImage/Image", 'l'));
    MenuListUtil::insertLineBarStringAtLast(lines);
    lines.push_back(MenuListUtil::convertToMenuListLine(true, MiscUtil::getLocalizedString("Menu_Item_PeakHold"),
                                                        kID_PeakHoldDuration, 'l'));
    // The clip entry depends on the view at the moment of the call, so the menu has to be rebuilt
    // after a view switch to show or drop it.
    if (isEditView())
        lines.push_back(MenuListUtil::convertToMenuListLine(true, MiscUtil::getLocalizedString("Menu_Item_ClipHold"),
                                                            kID_ClipHoldDuration, 'l'));
    MenuListUtil::removeLineBarStringIfThereIsAtLast(lines);
    PublishMenuList(kID_MenuList, lines);
}

// Answers false as well when the view parameter is not registered or does not hold an integer,
// which leaves the clip entry out of the menu.
bool ViewMenuParameter::isEditView()
{
    const THParameter* view = THParameterManager::find(kID_SwitchView);
    if (view == nullptr)
        return false;
    const ParameterValue v = view->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER && v.intValue == 1;
}
