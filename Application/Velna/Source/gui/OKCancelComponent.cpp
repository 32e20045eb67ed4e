/*
 * Builds three dialog bodies of fixed size: a message or OK/Cancel box, a three-way question and a
 * box with the program's name and version. Constructors style the children through two shared
 * helpers and give them start positions. For the first two, a setup method must then run before
 * showing: it fills in the texts, fits the buttons to their captions and spreads them over the
 * width. A click there stores the answer in result and hides the enclosing window, so the owner
 * reads the field afterwards. The about box keeps no answer and asks its window to close.
 */
#include "OKCancelComponent.h"

#include "JuceUtils.h"
#include "LookAndFeel/LookAndFeels.h"

namespace Velna {

// The revision this build was configured from (a generated source).
const char* buildRevision();

namespace {

const juce::Colour kBodyColour(0xff303030);

// Dresses a label and adds it to the owner. addAndMakeVisible takes no ownership, so the label
// stays a member of the body, whose destructor must undo the look-and-feel set here.
void setupLabel(juce::Component& owner, juce::Label& label, const juce::String& name, const juce::String& text,
                float fontHeight) {
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    label.setFont(juce::Font(fontHeight, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    owner.addAndMakeVisible(label);
}

void setupButton(juce::Component& owner, juce::TextButton& button, const juce::String& text,
                 juce::Button::Listener* listener) {
    button.setButtonText(text);
    button.setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    button.addListener(listener);
    owner.addAndMakeVisible(button);
}

// Hides the nearest DocumentWindow above the body instead of deleting anything, so result can
// still be read. Without such a parent nothing happens beyond the answer already stored.
void hideParentWindow(juce::Component& body) {
    if (auto* window = body.findParentComponentOfClass<juce::DocumentWindow>()) window->setVisible(false);
}

}  // namespace

// ---- OK / Cancel --------------------------------------------------------------------------

OKCancelComponent::OKCancelComponent() {
    setupButton(*this, m_ok, TRANS("OK"), this);
    setupLabel(*this, m_title, "title", "----", 17.4f);
    setupLabel(*this, m_message, "message", "----\n----", 15.0f);
    setupButton(*this, m_cancel, TRANS("Cancel"), this);
    m_title.setBounds(30, 16, 440, 24);
    m_message.setBounds(30, 48, 440, 40);
    // Of these button bounds, the setup methods keep y and height; they recompute the width, and
    // the x of the buttons they show.
    m_ok.setBounds(159, 99, 80, 24);
    m_cancel.setBounds(279, 99, 80, 24);
    setSize(500, 140);
}

OKCancelComponent::~OKCancelComponent() {
    // The look-and-feel is shared, not owned, so the children release it while they still exist;
    // JUCE asserts if one is destroyed while components refer to it. The casts give the list a
    // single element type, which mixed label and button pointers lack.
    for (juce::Component* c : {static_cast<juce::Component*>(&m_ok), static_cast<juce::Component*>(&m_title),
                                static_cast<juce::Component*>(&m_message), static_cast<juce::Component*>(&m_cancel)})
        c->setLookAndFeel(nullptr);
}

// Measures with the font the button's current look-and-feel picks for its height, so caption,
// look-and-feel and height must be set beforehand. A caption 42 pixels wide gives a 72 pixel
// button. The left edge stays put, so callers have to position the button afterwards.
void OKCancelComponent::adjustButtonWidth(juce::TextButton* button) {
    if (button == nullptr) return;
    const juce::Font font = button->getLookAndFeel().getTextButtonFont(*button, button->getHeight());
    button->setSize(font.getStringWidth(button->getButtonText()) + 30, button->getHeight());
}

void OKCancelComponent::setupMessageBox(const juce::String& title, const juce::String& message) {
    m_title.setText(title, juce::dontSendNotification);
    m_message.setText(message, juce::dontSendNotification);
    m_ok.setButtonText("OK");
    m_cancel.setButtonText(JuceUtils::localizedString("Cancel"));
    m_ok.setVisible(true);
    m_cancel.setVisible(false);
    adjustButtonWidth(&m_ok);
    // Centring needs the width just adjusted: in the 500 pixel body a 55 pixel button goes to x =
    // 222.
    m_ok.setTopLeftPosition((getWidth() - m_ok.getWidth()) / 2, m_ok.getY());
}

void OKCancelComponent::setupOkCancelBox(const juce::String& title, const juce::String& message) {
    m_title.setText(title, juce::dontSendNotification);
    m_message.setText(message, juce::dontSendNotification);
    m_ok.setVisible(true);
    m_cancel.setVisible(true);
    m_cancel.setButtonText(JuceUtils::localizedString("Cancel"));
    adjustButtonWidth(&m_ok);
    adjustButtonWidth(&m_cancel);
    // Two buttons leave three equal gaps: left, between and right. With widths 60 and 80 in 500
    // pixels the gap is 360 / 3 = 120, so OK starts at 120 and Cancel at 2 * 120 + 60 = 300,
    // ending 120 before the right edge.
    const int gap = (getWidth() - m_ok.getWidth() - m_cancel.getWidth()) / 3;
    m_ok.setTopLeftPosition(gap, m_ok.getY());
    m_cancel.setTopLeftPosition(2 * gap + m_ok.getWidth(), m_cancel.getY());
}

void OKCancelComponent::paint(juce::Graphics& g) { g.fillAll(kBodyColour); }

// The answer is stored before the window is hidden, because whoever waits for the hiding may read
// it at once. An unknown button changes nothing and leaves the window open.
void OKCancelComponent::buttonClicked(juce::Button* button) {
    if (button == &m_ok)
        result = 1;
    else if (button == &m_cancel)
        result = 0;
    else
        return;
    hideParentWindow(*this);
}

// ---- Yes / No / Cancel --------------------------------------------------------------------

YesNoCancelComponent::YesNoCancelComponent() {
    setupButton(*this, m_yes, JuceUtils::localizedString("Yes"), this);
    setupLabel(*this, m_title, "title", "----", 17.4f);
    setupLabel(*this, m_message, "message", "----\n----", 15.0f);
    setupButton(*this, m_no, JuceUtils::localizedString("No"), this);
    setupButton(*this, m_cancel, JuceUtils::localizedString("Cancel"), this);
    m_title.setBounds(40, 16, 336, 24);
    m_message.setBounds(40, 48, 336, 40);
    m_yes.setBounds(44, 99, 80, 24);
    m_no.setBounds(168, 99, 80, 24);
    m_cancel.setBounds(297, 99, 80, 24);
    setSize(420, 140);
}

YesNoCancelComponent::~YesNoCancelComponent() {
    // A child that is given the look-and-feel in the constructor also needs an entry in this list.
    for (juce::Component* c : {static_cast<juce::Component*>(&m_yes), static_cast<juce::Component*>(&m_title),
                                static_cast<juce::Component*>(&m_message), static_cast<juce::Component*>(&m_no),
                                static_cast<juce::Component*>(&m_cancel)})
        c->setLookAndFeel(nullptr);
}

void YesNoCancelComponent::setupYesNoCancelBox(const juce::String& title, const juce::String& message,
                                               bool escapeCancels) {
    // Closing without a button stores nothing, so this starting value is then the answer: -1 reads
    // as Cancel, 0 as No. Setting it here also clears the answer of an earlier showing.
    result = escapeCancels ? -1 : 0;
    m_title.setText(title, juce::dontSendNotification);
    m_message.setText(message, juce::dontSendNotification);
    m_yes.setVisible(true);
    m_no.setVisible(true);
    m_cancel.setVisible(true);
    adjustButtonWidth(&m_yes);
    adjustButtonWidth(&m_no);
    adjustButtonWidth(&m_cancel);
    // Three buttons leave four gaps. Widths 60, 50 and 80 in 420 pixels give 230 / 4 = 57, so the
    // buttons start at 57, 174 and 281; the two pixels lost in the division widen the right margin
    // to 59.
    const int gap = (getWidth() - m_yes.getWidth() - m_no.getWidth() - m_cancel.getWidth()) / 4;
    m_yes.setTopLeftPosition(gap, m_yes.getY());
    m_no.setTopLeftPosition(2 * gap + m_yes.getWidth(), m_no.getY());
    m_cancel.setTopLeftPosition(3 * gap + m_yes.getWidth() + m_no.getWidth(), m_cancel.getY());
}

void YesNoCancelComponent::paint(juce::Graphics& g) { g.fillAll(kBodyColour); }

void YesNoCancelComponent::buttonClicked(juce::Button* button) {
    if (button == &m_yes)
        result = 1;
    else if (button == &m_no)
        result = 0;
    else if (button == &m_cancel)
        result = -1;
    else
        return;
    hideParentWindow(*this);
}

// ---- About box ----------------------------------------------------------------------------

AboutBoxComponent::AboutBoxComponent() {
    setupButton(*this, m_ok, TRANS("OK"), this);
    m_ok.setName("bOk");
    setupLabel(*this, m_appName, "lAppName", "Tonehaven Recording Studio", 15.0f);
    setupLabel(*this, m_version, "lVersion",
               juce::String("Version ") + kVersion + " (build " + buildNumber() + ")", 15.0f);
    setupLabel(*this, m_copyright, "lCopyright",
               juce::String::fromUTF8("Copyright \xc2\xa9 Tonehaven. All rights reserved."), 15.0f);
    m_appName.setBounds(8, 8, 304, 24);
    m_version.setBounds(8, 32, 304, 24);
    m_copyright.setBounds(8, 56, 304, 24);
    m_ok.setBounds(128, 96, 80, 24);
    setSize(330, 128);
}

AboutBoxComponent::~AboutBoxComponent() {
    for (juce::Component* c : {static_cast<juce::Component*>(&m_ok), static_cast<juce::Component*>(&m_appName),
                                static_cast<juce::Component*>(&m_version), static_cast<juce::Component*>(&m_copyright)})
        c->setLookAndFeel(nullptr);
}

// Trimming comes first so that trailing white space cannot hide the "M". For example "1a2fM"
// becomes "1a2f", shown as 6703.
juce::String AboutBoxComponent::buildNumber() {
    // The revision is a hexadecimal text; a build from a changed tree carries a trailing "M".
    juce::String revision = juce::String(buildRevision()).trim();
    if (revision.endsWithChar('M')) revision = revision.dropLastCharacters(1);
    return juce::String(static_cast<juce::int64>(revision.getHexValue64()));
}

void AboutBoxComponent::paint(juce::Graphics& g) { g.fillAll(kBodyColour); }

void AboutBoxComponent::buttonClicked(juce::Button* button) {
    if (button != &m_ok) return;
    // There is no answer to hand back, so the window's own close handling decides what happens,
    // unlike the two bodies above, which hide it.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>()) window->closeButtonPressed();
}

}  // namespace Velna
