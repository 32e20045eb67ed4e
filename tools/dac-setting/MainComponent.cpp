/*
 * Lays out the setting tool's controls and keeps them in step with the DAC through a PxConv7Host.
 * The host's parsers leave their results in static fields and raise a flag; the 50 ms timer picks
 * the flag up, lowers it and updates the control. In the other direction, a slider move becomes a
 * gain code and goes to the host at once. The same timer opens the link and, once it is open,
 * checks it before doing anything else. Both directions rely on level = code * 0.5 - 95.5.
 */
#include "MainComponent.h"

namespace PxConv7 {

// True once the ports are open, which does not mean that the DAC has answered; the host's
// isConnected tells that.
bool MainComponent::isOpened = false;
int MainComponent::inputSelectValue = -1;
int MainComponent::majorVersion = 0;
int MainComponent::minorVersion = 0;
int MainComponent::subVersion = 0;
char MainComponent::optionVersion[3] = {'0', 'A', 0};
int MainComponent::inputGaintoSend = 0;
bool MainComponent::isInputSelectUpdated = false;
bool MainComponent::isInputGainUpdated = false;
bool MainComponent::isFirmwareVersionUpdated = false;

namespace {

const juce::Colour kTitleBackground(0xff4468c8);
const juce::Colour kBody(0xff3b496f);
const juce::Colour kBorder(0xff010c65);
const juce::Colour kTextBoxBackground(0xff9eaed0);

std::unique_ptr<juce::Label> makeLabel(juce::Component& parent, const char* name, const char* text,
                                       juce::Rectangle<int> bounds, float fontSize, juce::Colour textColour) {
    auto label = std::make_unique<juce::Label>(name, TRANS(text));
    label->setFont(juce::Font(fontSize, juce::Font::plain));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, textColour);
    parent.addAndMakeVisible(*label);
    label->setBounds(bounds);
    return label;
}

}  // namespace

MainComponent::MainComponent(platform::MidiBackend* backend) {
    labelTitle = makeLabel(*this, "labelTitle", "PX-CONV-7 Setting Tool", {4, 4, 344, 28}, 18.8f, juce::Colours::white);
    labelTitle->setJustificationType(juce::Justification::centred);
    labelTitle->setColour(juce::Label::backgroundColourId, kTitleBackground);
    labelTitle->setColour(juce::Label::outlineColourId, kBody);

    groupInputSelect = std::make_unique<juce::GroupComponent>("groupInputSelect", TRANS("Input"));
    groupInputSelect->setTextLabelPosition(juce::Justification::centred);
    groupInputSelect->setColour(juce::GroupComponent::outlineColourId, juce::Colours::aliceblue);
    groupInputSelect->setColour(juce::GroupComponent::textColourId, juce::Colours::white);
    addAndMakeVisible(*groupInputSelect);
    groupInputSelect->setBounds(30, 63, 290, 177);

    labelCurrentInput = makeLabel(*this, "labelCurrentInput", "Current Input : ", {45, 98, 99, 24}, 15.0f,
                                  juce::Colours::white);
    labelCurrentInputValue = makeLabel(*this, "labelCurrentInputValue", "--------", {147, 98, 120, 24}, 15.0f,
                                       juce::Colours::aliceblue);
    labelInputGain = makeLabel(*this, "labelInputGain", "Input Level :\n", {45, 152, 91, 24}, 15.0f,
                               juce::Colours::white);

    sliderInputGain = std::make_unique<juce::Slider>("sliderInputGain");
    sliderInputGain->setSliderStyle(juce::Slider::LinearHorizontal);
    sliderInputGain->setRange(-60.0, 20.0, 0.5);
    // A skew above 1 gives the upper levels more of the track: the position is the square of the
    // linear share, so -20 sits at a quarter and 0 at 0.75 * 0.75 = 0.5625.
    sliderInputGain->setSkewFactor(2.0);
    sliderInputGain->setTextBoxStyle(juce::Slider::TextBoxAbove, false, 55, 20);
    sliderInputGain->setTextBoxIsEditable(true);
    sliderInputGain->setColour(juce::Slider::textBoxBackgroundColourId, kTextBoxBackground);
    sliderInputGain->setValue(0.0, juce::dontSendNotification);
    sliderInputGain->valueFromTextFunction = [this](const juce::String& text) {
        return levelFromText(text, sliderInputGain->getValue());
    };
    addAndMakeVisible(*sliderInputGain);
    sliderInputGain->setBounds(40, 155, 272, 55);
    // Registered after the silent setValue above, because sliderValueChanged uses m_host, which
    // does not exist until further down.
    sliderInputGain->addListener(this);

    labelDb = makeLabel(*this, "new label", "dB", {201, 157, 32, 16}, 15.0f, juce::Colours::white);
    labelVersion = makeLabel(*this, "labelVersion", "Firmware Version : ", {45, 287, 152, 24}, 15.0f,
                             juce::Colours::cadetblue);
    labelVersionNumver = makeLabel(*this, "labelVersionNumver", "--.--.--", {177, 287, 120, 24}, 15.0f,
                                   juce::Colours::cadetblue);

    setSize(kWidth, kHeight);

    m_host = std::make_unique<PxConv7Host>(backend);
    // These fields are static and outlive a component, so what an earlier one left is cleared
    // before the first tick could show it.
    inputSelectValue = -1;
    majorVersion = minorVersion = subVersion = 0;
    isInputSelectUpdated = isInputGainUpdated = isFirmwareVersionUpdated = false;
    isOpened = m_host->initialize();
    startTimer(50);
}

MainComponent::~MainComponent() {
    // Stopped first, since timerCallback uses m_host without checking it.
    stopTimer();
    sliderInputGain->removeListener(this);
    m_host.reset();  // closes the ports before the controls go
}

void MainComponent::paint(juce::Graphics& g) {
    g.fillAll(juce::Colours::aliceblue);
    g.setColour(kBody);
    g.fillRect(0, 0, kWidth, kHeight);
    g.setColour(kBorder);
    g.drawRect(0, 0, kWidth, kHeight, 5);
}

void MainComponent::setFirmwareVersion(int major, int minor, int sub, const char* option) {
    majorVersion = major;
    minorVersion = minor;
    subVersion = sub;
    // A null option keeps the two characters stored before; otherwise exactly two are read, so the
    // source needs no terminator.
    if (option != nullptr) {
        optionVersion[0] = option[0];
        optionVersion[1] = option[1];
    }
    optionVersion[2] = 0;
    isFirmwareVersionUpdated = true;
}

void MainComponent::setInputGain(int gainCode) {
    inputGaintoSend = gainCode;
    isInputGainUpdated = true;
}

void MainComponent::setInputSelect(InputSelectID input) {
    inputSelectValue = int(input);
    isInputSelectUpdated = true;
}

// "-12.5 dB" loses its suffix, passes as a sign, three digits and one point, and gives -12.5;
// "1e3" stops at the e and returns current.
double MainComponent::levelFromText(const juce::String& text, double current) {
    juce::String t = text.trim();
    if (t.endsWithIgnoreCase("dB")) t = t.dropLastCharacters(2).trimEnd();
    int i = 0;
    if (t[0] == '-' || t[0] == '+') ++i;
    int digits = 0, points = 0;
    for (; i < t.length(); ++i) {
        if (juce::CharacterFunctions::isDigit(t[i]))
            ++digits;
        else if (t[i] == '.' && points == 0)
            ++points;
        else
            return current;
    }
    // An empty box, a lone sign or a lone point gets through the loop, and getDoubleValue would
    // make 0 of it.
    if (digits == 0) return current;
    return t.getDoubleValue();
}

// The value is cast straight from a byte of the dump, so numbers other than Line and Phono can
// arrive and take the last branch.
void MainComponent::updateInputSelect() {
    const char* text = inputSelectValue == Line ? "Line" : inputSelectValue == Phono ? "Phono" : "";
    labelCurrentInputValue->setText(TRANS(text), juce::dontSendNotification);
}

void MainComponent::updateFirmwareVersion() {
    // The suffix is two bytes of the DAC's reply, shown as they are (Latin-1 at most).
    const juce::String suffix = juce::String::charToString(juce::juce_wchar(uint8_t(optionVersion[0]))) +
                                juce::String::charToString(juce::juce_wchar(uint8_t(optionVersion[1])));
    labelVersionNumver->setText(juce::String::formatted("%d.%d.%d-", majorVersion, minorVersion, subVersion) + suffix,
                                juce::dontSendNotification);
}

void MainComponent::timerCallback() {
    if (!isOpened) {
        labelVersionNumver->setText(TRANS("Disconnected"), juce::dontSendNotification);
        labelCurrentInputValue->setText(TRANS("--------"), juce::dontSendNotification);
        // Tried again on each tick until both ports open; the texts set above stay until the DAC's
        // replies replace them.
        isOpened = m_host->initialize();
        return;
    }
    // The link is watched from the moment it opens: a DAC unplugged before it answered the
    // search must close it too, or it would never be opened again.
    isOpened = m_host->watchConnection();
    // The host has already released the ports here; the next tick shows "Disconnected" and starts
    // looking again.
    if (!isOpened)
        return;
    m_host->searchTick();

    // The slider holds its value within -60 to 20, so codes 71 to 231 show exactly and code 0,
    // which is -95.5, shows as -60.
    if (isInputGainUpdated) {
        isInputGainUpdated = false;
        // Showing the DAC's level must not send it back: no notification.
        sliderInputGain->setValue(inputGaintoSend * 0.5 - 95.5, juce::dontSendNotification);
    }
    if (isInputSelectUpdated) {
        isInputSelectUpdated = false;
        updateInputSelect();
    }
    if (isFirmwareVersionUpdated) {
        isFirmwareVersionUpdated = false;
        updateFirmwareVersion();
    }
}

void MainComponent::sliderValueChanged(juce::Slider* slider) {
    if (slider != sliderInputGain.get())
        return;
    // The slider's steps of 0.5 come out as whole numbers, so the cast loses nothing: -12.5 gives
    // 83 * 2 = 166, and 166 * 0.5 - 95.5 is -12.5 again.
    const int code = int((slider->getValue() + 95.5) * 2.0);
    inputGaintoSend = code;
    // Before the DAC has answered, a move stays on the screen only, and the first dump after the
    // connection puts the DAC's own level back.
    if (m_host->isConnected)
        m_host->sendInputGainVolume(code);
}

}  // namespace PxConv7
