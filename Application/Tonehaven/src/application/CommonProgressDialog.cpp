/*
 * Keeps each dialog's own title, message, fraction and shown flag, and mirrors every change into
 * the progress window's parameters. A change runs in a fixed order: the member first, then the
 * parameter if it is registered, then the handler, so a handler that reads the dialog sees the new
 * state. The parameters and the handler are shared by all dialogs, while the members belong to
 * one. isProcessing therefore answers for the window, whichever dialog showed it, and isShown only
 * for its own dialog.
 */
#include "CommonProgressDialog.h"

#include <algorithm>

#include "HandlerSlot.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

HandlerSlot<CommonProgressDialog::Handler>& slot()
{
    // Built at the first call, so a handler can be installed at any point of the program's start.
    static HandlerSlot<CommonProgressDialog::Handler> s;
    return s;
}

using Window = ProgressWindowParameter;

}  // namespace

CommonProgressDialog::Handler CommonProgressDialog::setHandler(Handler handler)
{
    return slot().exchange(std::move(handler));
}

void CommonProgressDialog::report(Change change) const { slot().call(change, *this); }

THParameter* CommonProgressDialog::parameter(const std::string& address)
{
    if (!THParameterManager::hasInstance())
        return nullptr;
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

void CommonProgressDialog::show(const juce::String& title)
{
    // Emptied before the window is shown, so that choices left by an earlier operation don't
    // appear with this one.
    if (THParameter* buttons = parameter(Window::kID_ButtonText))
        buttons->resetStringListMinMaxValue({});
    setTitleAndShow(title);
}

void CommonProgressDialog::setTitleAndShow(const juce::String& title)
{
    m_title = title;
    m_shown = true;
    if (THParameter* p = parameter(Window::kID_Title))
        p->SetValue(ParameterValue(title.toRawUTF8()));
    if (THParameter* p = parameter(Window::kID_ShowProgressWindow))
        p->SetValue(ParameterValue(1));
    report(Change::Show);
}

void CommonProgressDialog::updateMessage(const juce::String& message)
{
    m_message = message;
    if (THParameter* p = parameter(Window::kID_Message))
        p->SetValue(ParameterValue(message.toRawUTF8()));
    report(Change::Message);
}

void CommonProgressDialog::updateProgress(float progress)
{
    // A NaN counts as nothing done, as the parameter's clamp has it.
    m_progress = progress >= 0.0f ? std::min(progress, 1.0f) : 0.0f;
    // The parameter gets the fraction as given and applies its own clamp: for 1.5, m_progress
    // holds 1 while 1.5 is passed on.
    if (THParameter* p = parameter(Window::kID_Progress))
        p->SetValue(ParameterValue(progress));
    report(Change::Progress);
}

void CommonProgressDialog::hide()
{
    m_shown = false;
    if (THParameter* p = parameter(Window::kID_ShowProgressWindow))
        p->SetValue(ParameterValue(0));
    report(Change::Hide);
}

bool CommonProgressDialog::isProcessing() const
{
    const THParameter* p = parameter(Window::kID_ShowProgressWindow);
    if (p == nullptr)
        return false;
    const ParameterValue value = p->GetValue();
    return value.tag == ParameterValue::VALUE_INTEGER && value.intValue == 1;
}

}  // namespace Tonehaven
