/*
 * Turns the positions of lost samples into one read-only text and lets OK dismiss it. setup
 * formats each position through lineFor and fills the list in a single step, so it belongs before
 * the showing; buttonClicked records the answer that getResult gives afterwards and hides the
 * window.
 */
#include "gui/DropDataListComponent.h"

#include "JuceUtils.h"
#include "VelnaDocument.h"
#include "gui/LookAndFeel/LookAndFeels.h"

namespace Velna {

DropDataListComponent::DropDataListComponent() {
    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();

    okButton.setName("okButton");
    okButton.setButtonText(juce::translate("OK"));
    okButton.addListener(this);
    okButton.setLookAndFeel(&lf);
    addAndMakeVisible(okButton);

    messageLabel.setName("messageLabel");
    messageLabel.setText(juce::translate("----"), juce::dontSendNotification);
    messageLabel.setText(JuceUtils::localizedString("Message_DropData"), juce::dontSendNotification);
    messageLabel.setFont(juce::Font(17.4f, juce::Font::plain));
    messageLabel.setJustificationType(juce::Justification::centredLeft);
    messageLabel.setEditable(false, false, false);
    messageLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    messageLabel.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    messageLabel.setColour(juce::TextEditor::backgroundColourId, juce::Colour(0x00000000));
    addAndMakeVisible(messageLabel);

    dropList.setName("new text editor");
    dropList.setMultiLine(true, true);
    dropList.setReturnKeyStartsNewLine(false);
    dropList.setReadOnly(true);
    dropList.setScrollbarsShown(true);
    dropList.setCaretVisible(false);
    dropList.setPopupMenuEnabled(false);
    dropList.setText({}, false);
    dropList.setLookAndFeel(&lf);
    addAndMakeVisible(dropList);

    setSize(kWidth, kHeight);
}

DropDataListComponent::~DropDataListComponent() {
    // The application look-and-feel is shared and not owned here, so the children that were given
    // it let go of it before they are destroyed.
    okButton.removeListener(this);
    okButton.setLookAndFeel(nullptr);
    dropList.setLookAndFeel(nullptr);
}

juce::String DropDataListComponent::lineFor(int64_t position, int rate) {
    // Whole seconds and milliseconds in integers: the milliseconds are truncated exactly,
    // where a division in floating point could land a hair below a whole millisecond.
    int64_t whole = 0, millis = 0;
    // No rate, or a position at or before the start, keeps both parts at zero and avoids a
    // division by zero. At 2822400, position 4233600 gives 1 whole second and a remainder of
    // 1411200, which becomes 500 ms.
    if (rate > 0 && position > 0) {
        whole = position / rate;
        millis = (position % rate) * 1000 / rate;
    }
    return JuceUtils::timeString(double(whole), false) + "." + juce::String::formatted("%03d\n", int(millis));
}

void DropDataListComponent::setup(VelnaDocument* document, const std::vector<int64_t>& positions) {
    result = 0;
    const int rate = document != nullptr && document->isValid() ? document->getAudioDeviceFS() : 0;
    // Collected first and shown once: a long burst of drop-outs (tens of thousands of lines)
    // would take quadratic time if the list were replaced after each line.
    juce::String text;
    // A line such as 00:00:01.500 with its line break takes 13 bytes, so 14 for each position
    // spares repeated reallocation.
    text.preallocateBytes(positions.size() * 14);
    for (int64_t p : positions) text << lineFor(p, rate);
    dropList.setText(text, false);
}

void DropDataListComponent::buttonClicked(juce::Button* button) {
    if (button != &okButton) return;
    // The window has to be the direct parent: under any other parent the click does nothing and
    // the result stays 0.
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(getParentComponent())) {
        result = 1;
        window->setVisible(false);
    }
}

void DropDataListComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

void DropDataListComponent::resized() {
    messageLabel.setBounds(32, 24, 536, 24);
    dropList.setBounds(32, 72, 536, 272);
    okButton.setBounds(178, 360, 256, 24);
}

}  // namespace Velna
