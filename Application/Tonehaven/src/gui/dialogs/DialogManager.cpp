#include "DialogManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <mutex>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "WebSocketRequestHandler.h"
#include "tevo_juce/DispatchLoopWake.h"
#include "application/MiscUtil.h"
#include "application/THPreferences.h"
#include "module/ParameterModules.h"

namespace Tonehaven {

namespace {

using Alert = AlertParameter;

// What a box shows, in the order it is written.
struct Box {
    int icon = 0;
    juce::String title, message;
    juce::StringArray captions;  // by button index
    juce::String checkBoxCaption;
    bool withCheckBox = false;
    bool checked = false;
};

// The one box the interface can show, and who waits for it. Every field under `mutex`.
struct BoxState {
    std::mutex mutex;
    std::condition_variable changed;
    // Number of the box shown last (each show takes the next).
    uint64_t current = 0;
    // Clicks count for the current box: it is on screen and someone waits for it.
    bool accepting = false;
    // The current box was answered, with `answer`.
    bool answered = false;
    int answer = 0;
    // The current box's wait was ended without a click.
    bool cancelled = false;
    // The current box was shown without anyone waiting (m_showingDialogAsync).
    bool async = false;
    // The application is quitting: no box is waited for any more.
    bool quitting = false;
    uint64_t strayClicks = 0;
};

BoxState& State()
{
    static BoxState state;
    return state;
}

void Hide() { THParameterManager::set(Alert::kID_ShowAlertWindow, ParameterValue(0)); }

// The clicks reach the manager once a box has been shown; the last connection's close ends
// the waits (no interface is left to answer).
void InstallHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AlertParameter::setButtonClickHandler(&DialogManager::notifyButtonClick);
        WebSocketRequestHandler::setLastCloseObserver([] { DialogManager::cancelWaits(); });
    });
}

juce::String Caption(const juce::String& given, const char* key)
{
    return given.isNotEmpty() ? given : MiscUtil::getLocalizedString(key);
}

Box MakeBox(DialogManager::IconType icon, const juce::String& title, const juce::String& message,
            const juce::String& additionalText)
{
    Box box;
    box.icon = AlertParameter::getIconTypeIndex(int(icon));
    box.title = title;
    box.message = additionalText.isEmpty() ? message : message + "\n\n" + additionalText;
    return box;
}

Box MessageBox(DialogManager::IconType icon, const juce::String& title, const juce::String& message,
               const juce::String& button, const juce::String& additionalText)
{
    Box box = MakeBox(icon, title, message, additionalText);
    box.captions.add(Caption(button, "Button_Ok"));
    return box;
}

Box OkCancelBox(DialogManager::IconType icon, const juce::String& title, const juce::String& message,
                const juce::String& ok, const juce::String& cancel, const juce::String& additionalText)
{
    Box box = MakeBox(icon, title, message, additionalText);
    box.captions.add(Caption(cancel, "Button_Cancel"));
    box.captions.add(Caption(ok, "Button_Ok"));
    return box;
}

// Writes the alert parameters, each through SetValue so that the interface sees every change.
// Clicks start to count just before the box appears ("Alert/ShowAlertWindow" = 1), so the
// interface's answer to it can never come too early. Returns the box's number.
uint64_t Publish(const Box& box, bool waited)
{
    InstallHooks();
    BoxState& state = State();
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // A box over an open one replaces it: its waiter, if any, ends with Cancel.
        number = ++state.current;
        state.accepting = false;
        state.answered = false;
        state.cancelled = false;
        state.async = false;
    }
    state.changed.notify_all();

    THParameterManager::set(Alert::kID_IconType, ParameterValue(box.icon));
    THParameterManager::set(Alert::kID_Title, ParameterValue(box.title.toRawUTF8()));
    THParameterManager::set(Alert::kID_Message, ParameterValue(box.message.toRawUTF8()));
    if (THParameter* buttons = THParameterManager::find(Alert::kID_ButtonText)) {
        std::vector<std::string> captions;
        for (const juce::String& caption : box.captions)
            captions.push_back(caption.toStdString());
        buttons->resetStringListMinMaxValue(captions);
    }
    THParameterManager::set(Alert::kID_CheckBoxText, ParameterValue(box.withCheckBox ? box.checkBoxCaption.toRawUTF8() : ""));
    THParameterManager::set(Alert::kID_CheckBoxVisible, ParameterValue(box.withCheckBox ? 1 : 0));
    THParameterManager::set(Alert::kID_CheckBoxState, ParameterValue(box.withCheckBox && box.checked ? 1 : 0));
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.current == number) {
            state.accepting = waited;
            state.async = !waited;
        }
    }
    THParameterManager::set(Alert::kID_ShowAlertWindow, ParameterValue(1));
    return number;
}

// Waits until the box is answered, replaced or cancelled; the clicked index, 0 without a click.
int WaitFor(uint64_t number)
{
    // The box must reach the page now, and so must what happens while it is open, even when
    // it is waited for inside a batch of pushes (a timer tick).
    const WebSocketRequestHandler::PushBatch::Pause sendAtOnce;
    BoxState& state = State();
    const auto done = [&] { return state.current != number || state.answered || state.cancelled || state.quitting; };
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread()) {
        // A modal loop: the message thread goes on dispatching while the box is open.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                if (done())
                    break;
            }
            if (!messages->runDispatchLoopUntil(5)) {
                std::lock_guard<std::mutex> lock(state.mutex);
                if (state.current == number && !state.answered)
                    state.cancelled = true;
                break;
            }
        }
        // This loop ran inside the dispatch of a message: that dispatch must get back to the
        // loop that checks for the quit, which may come before it ends (closing the last page
        // posts the quit along with the box's cancel).
        DispatchLoopWake::wakeAfterNestedLoop();
    } else {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.changed.wait(lock, done);
    }

    bool stillShown;
    int answer = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        stillShown = state.current == number;
        if (stillShown) {
            if (state.answered)
                answer = state.answer;
            state.accepting = false;
        }
    }
    if (!stillShown)
        juce::Logger::writeToLog("Alert: a box was replaced by another before its click; answered Cancel");
    else
        Hide();
    return answer;
}

// Shows the box and waits for its click; Cancel (0) at once where no click can come.
int ShowAndWait(const Box& box)
{
    if (ParameterJobManager::isJobThread()) {
        juce::Logger::writeToLog("Alert: \"" + box.title +
                                 "\" cannot be waited for on the parameter job thread, where clicks arrive; "
                                 "answered Cancel");
        return 0;
    }
    {
        BoxState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.quitting) {
            juce::Logger::writeToLog("Alert: \"" + box.title + "\" shown while quitting; answered Cancel");
            return 0;
        }
    }
    return WaitFor(Publish(box, true));
}

}  // namespace

const char* const DialogManager::kFileChooserAddresses[kNumFileChooserPaths] = {
    "FileChooser/InitialPath/THSL", "FileChooser/InitialPath/Audio", "FileChooser/InitialPath/Folder",
    "FileChooser/InitialPath/Image"};

juce::String DialogManager::fileChooserPreferenceKey(int index) { return "FileChooser_InitialPath_" + juce::String(index); }

DialogManager::DialogManager()
{
    CTHPreferences* preferences = CTHPreferences::CreateInstance();
    auto* registry = THParameterManager::getInstance();
    for (int i = 0; i < kNumFileChooserPaths; ++i) {
        const juce::String folder = preferences->ReadString(fileChooserPreferenceKey(i).toRawUTF8(), {});
        m_fileChooserParameters.push_back(registry->CreateStringParameter(kFileChooserAddresses[i], folder.toRawUTF8()));
    }
    {
        BoxState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.async = false;
        state.quitting = false;
    }
    InstallHooks();
}

DialogManager::~DialogManager()
{
    stopTimer(0);
    cancelWaits();
    CTHPreferences* preferences = CTHPreferences::GetInstance();
    if (preferences != nullptr && THParameterManager::hasInstance()) {
        for (int i = 0; i < kNumFileChooserPaths; ++i) {
            const ParameterValue value = m_fileChooserParameters[size_t(i)]->GetValue();
            const char* text = value.tag == ParameterValue::VALUE_STRING ? value.stringValue : "";
            preferences->WriteString(fileChooserPreferenceKey(i).toRawUTF8(), juce::String::fromUTF8(text));
        }
        preferences->Synchronize();
    }
    CTHPreferences::ReleaseInstance();
}

void DialogManager::showMessageBox(IconType icon, const juce::String& title, const juce::String& message,
                                   const juce::String& buttonCaption, const juce::String& additionalText)
{
    ShowAndWait(MessageBox(icon, title, message, buttonCaption, additionalText));
}

bool DialogManager::showOkCancelBox(IconType icon, const juce::String& title, const juce::String& message,
                                    const juce::String& okCaption, const juce::String& cancelCaption,
                                    const juce::String& additionalText)
{
    return ShowAndWait(OkCancelBox(icon, title, message, okCaption, cancelCaption, additionalText)) != 0;
}

void DialogManager::showMessageBoxWithCheckBox(IconType icon, const juce::String& title, const juce::String& message,
                                               const juce::String& checkBoxCaption, const juce::String& buttonCaption,
                                               const juce::String& additionalText, bool checked)
{
    Box box = MessageBox(icon, title, message, buttonCaption, additionalText);
    box.withCheckBox = true;
    box.checkBoxCaption = checkBoxCaption;
    box.checked = checked;
    ShowAndWait(box);
}

bool DialogManager::showOkCancelBoxWithCheckBox(IconType icon, const juce::String& title, const juce::String& message,
                                                const juce::String& checkBoxCaption, const juce::String& okCaption,
                                                const juce::String& cancelCaption, const juce::String& additionalText,
                                                bool checked)
{
    Box box = OkCancelBox(icon, title, message, okCaption, cancelCaption, additionalText);
    box.withCheckBox = true;
    box.checkBoxCaption = checkBoxCaption;
    box.checked = checked;
    return ShowAndWait(box) != 0;
}

void DialogManager::showMessageBoxAndWaitInThread(IconType icon, const juce::String& title, const juce::String& message,
                                                  const juce::String& buttonCaption, const juce::String& additionalText)
{
    m_boxForTimer = Publish(MessageBox(icon, title, message, buttonCaption, additionalText), true);
    startTimer(0, 1);
}

void DialogManager::showMessageBoxAsync(IconType icon, const juce::String& title, const juce::String& message,
                                        const juce::String& buttonCaption, const juce::String& additionalText)
{
    Publish(MessageBox(icon, title, message, buttonCaption, additionalText), false);
}

void DialogManager::timerCallback(int timerID)
{
    if (timerID != 0)
        return;
    stopTimer(0);
    WaitFor(m_boxForTimer);
}

void DialogManager::notifyButtonClick()
{
    int clicked = 0;
    if (const THParameter* click = THParameterManager::find(Alert::kID_ButtonClick)) {
        const ParameterValue value = click->GetValue();
        clicked = value.tag == ParameterValue::VALUE_INTEGER ? value.intValue : 0;
    }
    BoxState& state = State();
    bool hide = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.async) {
            // The box nobody waits for closes itself.
            state.async = false;
            hide = true;
        } else if (state.accepting && !state.answered && !state.cancelled) {
            state.answered = true;
            state.answer = clicked;
        } else {
            ++state.strayClicks;
        }
    }
    if (hide)
        Hide();
    else
        state.changed.notify_all();
}

bool DialogManager::answerOpenBox(int buttonIndex)
{
    BoxState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.accepting || state.answered || state.cancelled || state.async)
            return false;
        state.answered = true;
        state.answer = buttonIndex;
    }
    state.changed.notify_all();
    return true;
}

bool DialogManager::isCheckBoxChecked()
{
    const THParameter* checkBox = THParameterManager::find(Alert::kID_CheckBoxState);
    if (checkBox == nullptr)
        return false;
    const ParameterValue value = checkBox->GetValue();
    return value.tag == ParameterValue::VALUE_INTEGER && value.intValue == 1;
}

void DialogManager::cancelWaits(bool forever)
{
    BoxState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Also a box still being written: its wait then ends as soon as it starts.
        if (!state.answered)
            state.cancelled = true;
        if (forever)
            state.quitting = true;
    }
    state.changed.notify_all();
}

uint64_t DialogManager::getNumStrayClicks()
{
    BoxState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.strayClicks;
}

}  // namespace Tonehaven
