#pragma once
// The recording application's modal dialogs: a document window that hosts one content
// component (owned by the caller) and runs a nested modal loop until the window is hidden.
// Dialog bodies that must validate or confirm before closing answer through CCloseConfirmer.
#include <juce_gui_basics/juce_gui_basics.h>

namespace Velna {

class CCloseConfirmer {
public:
    virtual ~CCloseConfirmer() = default;
    // True when the dialog may close now. May open a nested dialog of its own.
    virtual bool shouldBeClosed() = 0;
};

class VelnaConfirmingDialogWindow : public juce::DocumentWindow {
public:
    // Shows content in a new modal window and returns when the window has closed. The caller
    // keeps content and reads its result afterwards. An empty title gives a window without any
    // title bar; with escapeKeyCloses, Escape presses the window's close button where it has one.
    static void showModalDialog(const juce::String& title, juce::Component* content, juce::Component* centreAround,
                                CCloseConfirmer* confirmer, juce::Colour background, bool escapeKeyCloses,
                                bool resizable, bool useCornerResizer, bool useNativeTitleBar);

    // Dialogs inside showModalDialog now (nested ones count once each). Message thread only.
    static int sNumofModalDialog;

    void resized() override;
    // Escape that reaches the window itself presses the close button, where there is one: a
    // key press whose key state the button's shortcut does not see (one that is not from the
    // keyboard) closes the window as the shortcut would.
    bool keyPressed(const juce::KeyPress& key) override;

protected:
    VelnaConfirmingDialogWindow(const juce::String& title, juce::Colour background, bool escapeKeyCloses,
                                CCloseConfirmer* confirmer);

    bool m_escapeKeyCloses;
    CCloseConfirmer* m_confirmer;
    bool m_closing = false;
};

// The window showModalDialog creates for one dialog.
class CTempConfirmingDialogWindow : public VelnaConfirmingDialogWindow {
public:
    CTempConfirmingDialogWindow(const juce::String& title, juce::Colour background, bool escapeKeyCloses,
                                CCloseConfirmer* confirmer);
    // Hides the window (ending its loop) when there is no confirmer or it agrees; a request
    // that arrives while the confirmer is still asking is ignored.
    void closeButtonPressed() override;
};

}  // namespace Velna
