#pragma once
// Message boxes drawn by the browser interface. A box is shown by writing the "Alert/"
// parameters in a fixed order and switching "Alert/ShowAlertWindow" on; the interface answers
// by setting "Alert/ButtonClick" to the clicked button's index (OK/Cancel boxes: Cancel 0,
// OK 1). Every show operation is static and may be called from any thread; the singleton keeps
// the four file-chooser folders of the interface across runs and the timer of
// showMessageBoxAndWaitInThread.
//
// How waiting is kept safe:
// - On the message thread a box keeps dispatching messages while it waits (a modal loop), so
//   work of other threads that needs the message thread (a message-manager lock, a posted
//   call) runs meanwhile and can never deadlock the box.
// - Clicks arrive on the parameter job thread; a box is never waited for there (the click
//   could not come): it answers Cancel at once and logs it.
// - Showing a box forgets earlier clicks, and a click counts only while a box is open: a
//   stray click never answers the next question.
// - A wait ends with Cancel (index 0) when the box is replaced by another, when the last
//   interface connection closes and when the application quits (cancelWaits); no thread
//   waits for ever.
#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

#include "tevo_juce/TJESingleton.h"

class THParameter;

namespace juce {
enum class MessageBoxIconType;
}

namespace Tonehaven {

class DialogManager : public CTJESingleton<DialogManager>, public juce::MultiTimer {
public:
    using IconType = juce::MessageBoxIconType;
    // The file-chooser folders, by index: song-list files, audio, folders, images.
    static constexpr int kNumFileChooserPaths = 4;
    static const char* const kFileChooserAddresses[kNumFileChooserPaths];
    // "FileChooser_InitialPath_<index>".
    static juce::String fileChooserPreferenceKey(int index);

    // Empty captions stand for the localised "Button_Ok" and "Button_Cancel". A non-empty
    // additional text follows the message after two line feeds.
    static void showMessageBox(IconType icon, const juce::String& title, const juce::String& message,
                               const juce::String& buttonCaption = {}, const juce::String& additionalText = {});
    // True when OK (or the third button) was clicked; false for Cancel and for a wait that
    // ended without a click.
    static bool showOkCancelBox(IconType icon, const juce::String& title, const juce::String& message,
                                const juce::String& okCaption = {}, const juce::String& cancelCaption = {},
                                const juce::String& additionalText = {});
    static void showMessageBoxWithCheckBox(IconType icon, const juce::String& title, const juce::String& message,
                                           const juce::String& checkBoxCaption, const juce::String& buttonCaption,
                                           const juce::String& additionalText, bool checked);
    static bool showOkCancelBoxWithCheckBox(IconType icon, const juce::String& title, const juce::String& message,
                                            const juce::String& checkBoxCaption, const juce::String& okCaption,
                                            const juce::String& cancelCaption, const juce::String& additionalText,
                                            bool checked);
    // Shows the box and returns at once; the message thread waits for its click on the next
    // tick of timer 0, after the caller has finished its current work.
    void showMessageBoxAndWaitInThread(IconType icon, const juce::String& title, const juce::String& message,
                                       const juce::String& buttonCaption = {}, const juce::String& additionalText = {});
    // Shows the box and returns at once; a click closes it and answers nothing else.
    static void showMessageBoxAsync(IconType icon, const juce::String& title, const juce::String& message,
                                    const juce::String& buttonCaption = {}, const juce::String& additionalText = {});

    // Called for every accepted value of "Alert/ButtonClick" (on the thread that set it).
    static void notifyButtonClick();
    // Answers the box being waited for as a click on buttonIndex would (OK/Cancel boxes: OK 1),
    // for an answer that comes from the program itself rather than the interface (a second
    // quit signal). False when no box is waited for.
    static bool answerOpenBox(int buttonIndex);
    // "Alert/CheckBoxState" holds 1.
    static bool isCheckBoxChecked();

    // Ends the current wait, if any, with Cancel. With `forever`, every later wait also ends at
    // once (the application is quitting).
    static void cancelWaits(bool forever = false);
    // Clicks that came while no box was open (and were dropped).
    static uint64_t getNumStrayClicks();

    ~DialogManager() override;
    void timerCallback(int timerID) override;

private:
    friend class CTJESingleton<DialogManager>;
    DialogManager();

    std::vector<THParameter*> m_fileChooserParameters;
    // The box of showMessageBoxAndWaitInThread that timer 0 waits for.
    uint64_t m_boxForTimer = 0;
};

}  // namespace Tonehaven
