/*
 * Puts a message or question body into an untitled modal window and waits there until it closes; a
 * question then returns the answer its body holds.
 */
#include "VelnaDialog.h"

#include <memory>

#include "OKCancelComponent.h"
#include "VelnaConfirmingDialogWindow.h"

namespace Velna {

namespace {

void show(juce::Component* body) {
    // The empty title gives a window with no title bar, so callers hand their title to the body
    // instead.
    VelnaConfirmingDialogWindow::showModalDialog({}, body, nullptr, nullptr, juce::Colour(0xffeeeeee), true, false,
                                                 false, true);
}

}  // namespace

void VelnaDialog::Message(const juce::String& title, const juce::String& message) {
    auto body = std::make_unique<OKCancelComponent>();
    body->setupMessageBox(title, message);
    show(body.get());
}

int VelnaDialog::YesNoCancel(const juce::String& title, const juce::String& message, EscapeAnswer escape) {
    auto body = std::make_unique<YesNoCancelComponent>();
    body->setupYesNoCancelBox(title, message, escape == kEscapeCancels);
    show(body.get());
    return body->result;
}

}  // namespace Velna
