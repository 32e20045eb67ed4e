/*
 * Carries a job's reports from its own threads to a modal dialog and carries the user's cancel
 * back to the job's owner. Each report is first stored, in an atomic or under a lock, and then an
 * asynchronous update is triggered, so labels, bar and window are touched on the message thread
 * alone. The cancel button, Escape and a close request all end in cancel(), which asks the owner
 * to stop but leaves the window open. Only finished() leads to closeWhenFinished(), which hides
 * it.
 */
#include "ProgressComponent.h"

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"

namespace Velna {

namespace {

const juce::Colour kBodyColour(0xff303030);
const juce::Colour kBarColour(0xff487d99);

// With applicationLook set, the label keeps a pointer to the shared look and feel, which the
// destructor of ProgressComponent has to clear for that label.
void setupLabel(juce::Component& owner, juce::Label& label, const juce::String& name, const juce::String& text,
                float fontHeight, bool applicationLook) {
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    if (applicationLook) label.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    label.setFont(juce::Font(fontHeight, juce::Font::plain));
    label.setJustificationType(juce::Justification::centred);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    owner.addAndMakeVisible(label);
}

}  // namespace

// ---- the bar ------------------------------------------------------------------------------

ProgressComponent::ProgressBar::ProgressBar() { setName("progressBar"); }

ProgressComponent::ProgressBar::~ProgressBar() { cancelPendingUpdate(); }

// The value is stored before the update is triggered, so the repaint finds it. Several calls
// before the message thread gets there merge into one repaint that shows the latest value.
void ProgressComponent::ProgressBar::setPercent(double percent) {
    m_percent.store(percent);
    triggerAsyncUpdate();
}

void ProgressComponent::ProgressBar::handleAsyncUpdate() { repaint(); }

void ProgressComponent::ProgressBar::paint(juce::Graphics& g) {
    g.setColour(juce::Colours::white);
    g.fillRect(getLocalBounds());
    // Leaves one pixel of the white fill showing as a frame.
    const juce::Rectangle<int> inner = getLocalBounds().reduced(1);
    g.setColour(kBodyColour);
    g.fillRect(inner);
    double percent = m_percent.load();
    if (!(percent >= 0.0)) percent = 0.0;  // NaN too
    if (percent > 100.0) percent = 100.0;
    // The clamped value keeps the fill inside the frame, and the fraction is cut off: at the
    // dialog's bar width of 352 the inside is 350, so 50 percent fills 175 pixels and 33.3 percent
    // fills 116.
    const int width = static_cast<int>(percent * 0.01 * inner.getWidth());
    g.setColour(kBarColour);
    g.fillRect(inner.withWidth(width));
}

// ---- the dialog ---------------------------------------------------------------------------

ProgressComponent::ProgressComponent(ProgressModule::Owner* owner) : m_owner(owner) {
    setupLabel(*this, m_titleLabel, "titleLabel", "Export", 17.4f, true);
    setupLabel(*this, m_messageLabel, "messageLabel", "Converting", 15.0f, true);
    setupLabel(*this, m_statusLabel, "statusLabel", "---", 15.0f, false);
    addAndMakeVisible(m_progressBar);
    m_cancelButton.setName("cancelButton");
    m_cancelButton.setButtonText(JuceUtils::localizedString("Cancel"));
    m_cancelButton.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    m_cancelButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    m_cancelButton.addListener(this);
    addAndMakeVisible(m_cancelButton);
    setWantsKeyboardFocus(true);
    setSize(400, 200);
    // Registered last, because reports may arrive from another thread from here on and need the
    // finished dialog.
    if (m_owner != nullptr) m_owner->addProgressListener(this);
}

ProgressComponent::~ProgressComponent() {
    // First out of the list, so that no report starts any more; then nothing pending remains.
    if (m_owner != nullptr) m_owner->removeProgressListener(this);
    cancelPendingUpdate();
    m_cancelButton.removeListener(this);
    // The status label is not in the list because it was set up without the application's look and
    // feel. The casts give the list a single element type.
    for (juce::Component* c : {static_cast<juce::Component*>(&m_titleLabel),
                                static_cast<juce::Component*>(&m_messageLabel),
                                static_cast<juce::Component*>(&m_cancelButton)})
        c->setLookAndFeel(nullptr);
}

// Sets the labels directly, so unlike message() it belongs on the message thread.
void ProgressComponent::setupMessage(const juce::String& title, const juce::String& message) {
    m_titleLabel.setText(title, juce::dontSendNotification);
    m_messageLabel.setText(message, juce::dontSendNotification);
}

void ProgressComponent::runModal(juce::Component* centreAround) {
    VelnaConfirmingDialogWindow::showModalDialog({}, this, centreAround, this, juce::Colour(0xffeeeeee), true, false,
                                                 false, true);
}

void ProgressComponent::donePercent(double percent) {
    // A cancelled job's last values would move the bar after the user asked it to stop.
    if (m_cancelled.load()) return;
    m_progressBar.setPercent(percent);
}

void ProgressComponent::message(const juce::String& text) {
    {
        // The string is shared between threads and needs the lock. A newer text replaces one not
        // yet shown, and the separate flag lets an empty text through, which clears the label.
        const juce::ScopedLock lock(m_statusLock);
        m_pendingStatus = text;
        m_hasPendingStatus = true;
    }
    triggerAsyncUpdate();
}

void ProgressComponent::finished() {
    // Nothing sets this flag back, so a component serves one job.
    m_finished.store(true);
    triggerAsyncUpdate();
}

void ProgressComponent::handleAsyncUpdate() {
    juce::String status;
    bool hasStatus = false;
    {
        const juce::ScopedLock lock(m_statusLock);
        // Takes the text and clears the flag in one locked step; the label is changed after the
        // lock is released, so a reporting thread does not wait for it.
        std::swap(hasStatus, m_hasPendingStatus);
        status.swapWith(m_pendingStatus);
    }
    if (hasStatus) m_statusLabel.setText(status, juce::dontSendNotification);
    closeWhenFinished();
}

void ProgressComponent::closeWhenFinished() {
    if (!m_finished.load()) return;
    // Before the dialog's window exists there is nothing to close yet: the window's arrival
    // (parentHierarchyChanged, visibilityChanged) brings the close back here.
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent()))
        if (window->isVisible()) window->setVisible(false);
}

void ProgressComponent::parentHierarchyChanged() {
    // Covers a job that finishes before the window exists: the first update found no window to
    // hide, so another is queued now. It runs after this callback has returned, not in the middle
    // of the change.
    if (m_finished.load()) triggerAsyncUpdate();
}

void ProgressComponent::visibilityChanged() {
    if (m_finished.load()) triggerAsyncUpdate();
}

void ProgressComponent::cancel() {
    // Once the job has finished there is nothing left to stop, and the window is about to close.
    if (m_finished.load()) return;
    // Set before the owner is told, so that donePercent() already ignores what the job reports
    // while it stops. Status texts are still shown.
    m_cancelled.store(true);
    if (m_owner != nullptr) m_owner->cancelProgress();
}

void ProgressComponent::buttonClicked(juce::Button* button) {
    if (button == &m_cancelButton) cancel();
}

bool ProgressComponent::keyPressed(const juce::KeyPress& key) {
    if (key == juce::KeyPress(juce::KeyPress::escapeKey)) {
        cancel();
        // Consumes the key, so that Escape does not travel on to the parent component.
        return true;
    }
    return false;
}

bool ProgressComponent::shouldBeClosed() {
    if (m_finished.load()) return true;
    cancel();
    // Keeps the window up while the job winds down; closeWhenFinished() hides it later.
    return false;
}

void ProgressComponent::paint(juce::Graphics& g) { g.fillAll(kBodyColour); }

void ProgressComponent::resized() {
    m_titleLabel.setBounds(24, 12, 352, 24);
    m_messageLabel.setBounds(24, 43, 352, 24);
    m_statusLabel.setBounds(24, 83, 352, 24);
    m_progressBar.setBounds(24, 123, 352, 16);
    m_cancelButton.setBounds(96, 157, 200, 24);
}

}  // namespace Velna
