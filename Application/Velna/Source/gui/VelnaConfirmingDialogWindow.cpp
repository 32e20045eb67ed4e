#include "VelnaConfirmingDialogWindow.h"

#include "TLogger.h"
#include "tevo_juce/DispatchLoopWake.h"

namespace Velna {

namespace {

void trace(const char* line) {
    TLogger::DebugIF* log = TLogger::DebugIF::instance(false);
    if (log->isEnabled()) log->print(0, __FILE__, __LINE__, "%s", line);
}

}  // namespace

int VelnaConfirmingDialogWindow::sNumofModalDialog = 0;

VelnaConfirmingDialogWindow::VelnaConfirmingDialogWindow(const juce::String& title, juce::Colour background,
                                                         bool escapeKeyCloses, CCloseConfirmer* confirmer)
    : juce::DocumentWindow(title, background, juce::DocumentWindow::closeButton, true),
      m_escapeKeyCloses(escapeKeyCloses),
      m_confirmer(confirmer) {}

void VelnaConfirmingDialogWindow::resized() {
    juce::DocumentWindow::resized();
    if (!m_escapeKeyCloses) return;
    // A window without any title bar still owns its (zero-sized) close button: Escape pressed
    // anywhere in the window reaches it as a shortcut.
    if (juce::Button* close = getCloseButton()) {
        const juce::KeyPress escape(juce::KeyPress::escapeKey, juce::ModifierKeys(), 0);
        if (!close->isRegisteredForShortcut(escape)) close->addShortcut(escape);
    }
}

bool VelnaConfirmingDialogWindow::keyPressed(const juce::KeyPress& key) {
    if (m_escapeKeyCloses && key == juce::KeyPress(juce::KeyPress::escapeKey) && getCloseButton() != nullptr) {
        closeButtonPressed();
        return true;
    }
    return juce::DocumentWindow::keyPressed(key);
}

CTempConfirmingDialogWindow::CTempConfirmingDialogWindow(const juce::String& title, juce::Colour background,
                                                         bool escapeKeyCloses, CCloseConfirmer* confirmer)
    : VelnaConfirmingDialogWindow(title, background, escapeKeyCloses, confirmer) {}

void CTempConfirmingDialogWindow::closeButtonPressed() {
    if (m_closing) return;
    m_closing = true;
    // The confirmer may run a dialog of its own; this window may be asked again meanwhile.
    juce::Component::SafePointer<juce::Component> self(this);
    const bool close = m_confirmer == nullptr || m_confirmer->shouldBeClosed();
    if (self == nullptr) return;
    if (close) setVisible(false);
    m_closing = false;
}

void VelnaConfirmingDialogWindow::showModalDialog(const juce::String& title, juce::Component* content,
                                                  juce::Component* centreAround, CCloseConfirmer* confirmer,
                                                  juce::Colour background, bool escapeKeyCloses, bool resizable,
                                                  bool useCornerResizer, bool useNativeTitleBar) {
    ++sNumofModalDialog;
    // The count comes down however the dialog ends.
    struct CountGuard {
        ~CountGuard() { --sNumofModalDialog; }
    } countGuard;

    CTempConfirmingDialogWindow window(title, background, escapeKeyCloses, confirmer);
    if (title.isEmpty()) {
        window.setUsingNativeTitleBar(false);
        window.setTitleBarHeight(0);
    } else {
        window.setUsingNativeTitleBar(useNativeTitleBar);
    }
    if (content != nullptr) window.setContentNonOwned(content, true);
    window.centreAroundComponent(centreAround, window.getWidth(), window.getHeight());
    window.setResizable(resizable, useCornerResizer);
    window.setVisible(true);

    trace("showModalDialog bgn");
    window.enterModalState(false);
    if (content != nullptr) content->grabKeyboardFocus();
    window.runModalLoop();
    // The modal loop ran inside a message's dispatch, which must still reach the loop that
    // checks for the quit.
    Tonehaven::DispatchLoopWake::wakeAfterNestedLoop();
    trace("showModalDialog end");

    // The content belongs to the caller: take it out before the window goes.
    window.clearContentComponent();
}

}  // namespace Velna
