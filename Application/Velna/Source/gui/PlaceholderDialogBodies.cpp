/*
 * Provides a simple dialog body with a caption, a text and OK and Cancel buttons, and two variants
 * built on it: one lists positions as times, the other holds a device setting that Cancel reverts.
 * A click sets result and then hides the enclosing window. The variants' setup methods supply the
 * data for a showing and count their successful calls.
 */
#include "PlaceholderDialogBodies.h"

#include "AudioSetting.h"
#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"
#include "VelnaDocument.h"

namespace Velna {

PlaceholderDialogBody::PlaceholderDialogBody(const juce::String& caption, bool withCancel) {
    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    for (juce::Label* label : {&m_caption, &m_text}) {
        label->setLookAndFeel(&lf);
        label->setJustificationType(juce::Justification::centredLeft);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(*label);
    }
    m_caption.setName("caption");
    m_caption.setFont(juce::Font(17.4f));
    m_caption.setText(caption, juce::dontSendNotification);
    m_text.setName("text");
    m_text.setFont(juce::Font(15.0f));
    m_text.setText("(placeholder)", juce::dontSendNotification);
    m_ok.setButtonText("OK");
    m_cancel.setButtonText(JuceUtils::localizedString("Cancel"));
    for (juce::TextButton* button : {&m_ok, &m_cancel}) {
        button->setLookAndFeel(&lf);
        button->setColour(juce::TextButton::textColourOnId, juce::Colours::white);
        button->addListener(this);
        addAndMakeVisible(*button);
    }
    // The IDs do not depend on the translated captions; the launcher variant tells its buttons
    // apart by them.
    m_ok.setComponentID("OK");
    m_cancel.setComponentID("Cancel");
    m_cancel.setVisible(withCancel);
    // Setting the size last runs resized(), which places the children: at 500 x 160 OK lands at x
    // = 380 and Cancel at x = 280, both at y = 120.
    setSize(500, 160);
}

PlaceholderDialogBody::~PlaceholderDialogBody() {
    for (juce::Component* c : {static_cast<juce::Component*>(&m_caption), static_cast<juce::Component*>(&m_text),
                                static_cast<juce::Component*>(&m_ok), static_cast<juce::Component*>(&m_cancel)})
        c->setLookAndFeel(nullptr);
}

void PlaceholderDialogBody::setText(const juce::String& text) { m_text.setText(text, juce::dontSendNotification); }

void PlaceholderDialogBody::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff303030)); }

void PlaceholderDialogBody::resized() {
    m_caption.setBounds(30, 16, getWidth() - 60, 24);
    m_text.setBounds(30, 48, getWidth() - 60, getHeight() - 100);
    m_ok.setBounds(getWidth() - 120, getHeight() - 40, 90, 24);
    m_cancel.setBounds(getWidth() - 220, getHeight() - 40, 90, 24);
}

void PlaceholderDialogBody::closeWindow() {
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) window->setVisible(false);
}

void PlaceholderDialogBody::buttonClicked(juce::Button* button) {
    // Any button other than OK counts as Cancel, and the answer is in place before the window
    // disappears.
    result = button == &m_ok ? 1 : 0;
    closeWindow();
}

PlaceholderDropListBody::PlaceholderDropListBody() : PlaceholderDialogBody("Drop-outs", false) {}

void PlaceholderDropListBody::setup(VelnaDocument* document, const std::vector<int64_t>& positions) {
    ++setupCount;
    result = 0;
    // Without a document or its root the rate is 0, and the loop below then shows every position
    // as time 0 instead of dividing by zero. At 48000 a position of 72000 becomes 1.5 seconds.
    const int rate = document != nullptr && document->hasRoot() ? document->getAudioDeviceFS() : 0;
    juce::StringArray times;
    for (int64_t p : positions) times.add(JuceUtils::timeString(rate > 0 ? double(p) / rate : 0.0, true));
    setText(times.joinIntoString(", "));
}

PlaceholderLauncherBody::PlaceholderLauncherBody() : PlaceholderDialogBody("Launcher", true) {}

// A null setting is refused before anything changes, so an earlier one stays in use. The setting
// must still be valid when a button is clicked, since Cancel calls undo() on it.
bool PlaceholderLauncherBody::setupAudioSetting(AudioSetting* setting) {
    if (setting == nullptr) return false;
    m_setting = setting;
    ++setupCount;
    return true;
}

void PlaceholderLauncherBody::selectPage(int page) { m_page = page; }

// Replaces the base handler, so it must set result and close the window itself. The undo comes
// before the hiding, so the old set-up is requested before the owner carries on; OK leaves the
// setting as it is.
void PlaceholderLauncherBody::buttonClicked(juce::Button* button) {
    result = button->getComponentID() == "OK" ? 1 : 0;
    // Cancel puts back the device set-up that was in use when the launcher opened.
    if (result == 0 && m_setting != nullptr) m_setting->undo();
    closeWindow();
}

}  // namespace Velna
