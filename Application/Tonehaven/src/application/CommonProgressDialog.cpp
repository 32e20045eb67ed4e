#include "CommonProgressDialog.h"

#include "parameter/HandlerSlot.h"

namespace Tonehaven {

namespace {

HandlerSlot<CommonProgressDialog::Handler>& slot()
{
    static HandlerSlot<CommonProgressDialog::Handler> s;
    return s;
}

}  // namespace

CommonProgressDialog::Handler CommonProgressDialog::setHandler(Handler handler)
{
    return slot().exchange(std::move(handler));
}

void CommonProgressDialog::report(Change change) const { slot().call(change, *this); }

void CommonProgressDialog::show(const juce::String& title)
{
    m_title = title;
    m_shown = true;
    report(Change::Show);
}

void CommonProgressDialog::updateMessage(const juce::String& message)
{
    m_message = message;
    report(Change::Message);
}

void CommonProgressDialog::updateProgress(float progress)
{
    m_progress = progress;
    report(Change::Progress);
}

void CommonProgressDialog::hide()
{
    m_shown = false;
    report(Change::Hide);
}

}  // namespace Tonehaven
