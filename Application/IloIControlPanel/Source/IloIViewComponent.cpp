/*
 * Shows one row per device channel and keeps the rows in step with the MIDI host by polling it
 * from a timer. Each tick either rescans for interfaces or checks the link, sends pending dump
 * requests and copies newly reported values into the rows. The other way, a moved slider blocks
 * updates to itself, posts a command message to the page, and the page sends the gain and starts a
 * hold timer. When the hold ends the row accepts updates again and asks for a dump, so it settles
 * on the device's own value. The host, the status and the row table are static, so one page is
 * expected at a time.
 */
#include "IloIViewComponent.h"

#include "ImageResourceManager.h"

namespace {

// Releases a host still held when the program ends.
struct HostAtExit {
    // If a page has already released the host the pointer is null and the delete does nothing.
    ~HostAtExit() {
        delete IloIViewComponent::host;
        IloIViewComponent::host = nullptr;
    }
};

// A timer's callback is a plain function: each raises its row's slider updates again.
template <int Channel>
void holdEnded() {
    // The page's destructor clears this table, so a callback without a page finds null and is
    // ignored.
    if (DeviceViewComponent* row = IloIViewComponent::devices[Channel])
        row->setEnableSliderUpdate(true);
}

// A plain function pointer can't carry a channel, so the template makes one function for each; the
// order here must follow the channel numbers.
constexpr timerobj::Callback kHoldEnded[IloHost::kNumChannels] = {holdEnded<0>, holdEnded<1>, holdEnded<2>, holdEnded<3>};

// The rows are 73 pixels apart except the last, which is 71 below the third, so the positions are
// listed and not computed.
const juce::Point<int> kRowPositions[IloHost::kNumChannels] = {{53, 56}, {53, 129}, {53, 202}, {53, 273}};

std::unique_ptr<juce::Label> makeLabel(juce::Component& parent, const char* name, const char* text, juce::Font font,
                                       juce::Justification justification) {
    auto label = std::make_unique<juce::Label>(name, TRANS(text));
    label->setFont(font);
    label->setJustificationType(justification);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    parent.addAndMakeVisible(*label);
    return label;
}

}  // namespace

// Made during static initialisation, which is possible because the host opens no port until
// initialize.
IloHost* IloIViewComponent::host = new IloHost();
int IloIViewComponent::deviceStatus = -1;
DeviceViewComponent* IloIViewComponent::devices[IloHost::kNumChannels] = {};

static HostAtExit s_hostAtExit;

// ---- a row ----------------------------------------------------------------------------
DeviceViewComponent::DeviceViewComponent(int channel, IloIViewComponent& owner) : m_channel(channel), m_owner(owner) {
    setName("DeviceView");

    m_slider = std::make_unique<LCSlider>("input level");
    // One step of 0.5 dB is exactly one gain code, and the range covers codes 1 to 251.
    m_slider->setRange(-95.0, 30.0, 0.5);
    m_slider->setSliderStyle(juce::Slider::LinearHorizontal);
    m_slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 100, 35);
    m_slider->setTextBoxIsEditable(true);
    // A factor above 1 gives the upper part of the range more of the track: 0 dB is 76% of the way
    // through the range but sits at about 58% of the track.
    m_slider->setSkewFactor(2.0);
    m_slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xff515751));
    m_slider->setColour(juce::Slider::trackColourId, juce::Colour(0xff01e9e9));
    m_slider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
    m_slider->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    m_slider->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    m_slider->setColour(juce::Slider::textBoxHighlightColourId, juce::Colour(0xff51d0ea));
    addAndMakeVisible(*m_slider);
    m_slider->addListener(this);

    m_deviceId = makeLabel(*this, "device id", "1", juce::Font("Arial", 18.0f, juce::Font::bold),
                           juce::Justification::centred);
    m_deviceId->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    m_firmware = makeLabel(*this, "firmware version number", "1.1.0-0D", juce::Font("Arial", 14.0f, juce::Font::plain),
                           juce::Justification::centredLeft);
    m_inputSource = makeLabel(*this, "input source status", "PHONO IN [FLAT]",
                              juce::Font("Arial", 19.0f, juce::Font::plain), juce::Justification::centred);

    // Sizing calls resized, which places the slider and all three labels, so they must exist by
    // now.
    setSize(kWidth, kHeight);
    initDisplay();
}

DeviceViewComponent::~DeviceViewComponent() { m_slider->removeListener(this); }

// Returns the row to its unconnected look and ends any block on updates. No notification is sent,
// as otherwise setting the slider to 0.0 would count as a user change and send a gain.
void DeviceViewComponent::initDisplay() {
    m_sliderUpdate = true;
    m_deviceId->setText("-", juce::dontSendNotification);
    m_slider->setValue(0.0, juce::dontSendNotification);
    m_inputSource->setText(Disconnected, juce::dontSendNotification);
    m_firmware->setText(NoFirmware, juce::dontSendNotification);
}

void DeviceViewComponent::sliderValueChanged(juce::Slider* slider) {
    if (slider != m_slider.get())
        return;
    // From here until the hold ends, reported gains are ignored, so an older report can't pull the
    // slider away from the user.
    m_sliderUpdate = false;
    m_userLevel = slider->getValue();
    // The channel serves as the command id. The message is handled later and reads the level
    // stored at that time, so queued messages from a quick drag send the newest value.
    m_owner.postCommandMessage(m_channel);
}

void DeviceViewComponent::setEnableSliderUpdate(bool enable) {
    m_sliderUpdate = enable;
    // Gains reported during the hold were dropped, so the device is asked again for its present
    // value.
    m_owner.requestDump(m_channel);
}

void DeviceViewComponent::setCurrentInputText(const juce::String& text) {
    m_inputSource->setText(text, juce::dontSendNotification);
}

void DeviceViewComponent::setFirmwareVersion(const juce::String& text) {
    m_firmware->setText(text, juce::dontSendNotification);
}

// A value that arrives while updates are blocked is lost, since the host has already marked it as
// read; the dump requested after the hold replaces it.
void DeviceViewComponent::setSliderValue(double level) {
    if (m_sliderUpdate)
        m_slider->setValue(level, juce::dontSendNotification);
}

void DeviceViewComponent::drawDeviceId() {
    m_deviceId->setText(juce::String(m_channel + 1), juce::dontSendNotification);
}

void DeviceViewComponent::paint(juce::Graphics& g) {
    const juce::Image box = ImageResourceManager::getInstance()->getImage("DBBOX");
    // The slider's text box is 100 wide at the right of 456 pixels, so it begins at 356. The
    // picture lies behind it and shows through the transparent background.
    if (box.isValid())
        g.drawImageAt(box, 357, 12);
}

void DeviceViewComponent::resized() {
    m_slider->setBounds(0, 8, 456, 56);
    m_deviceId->setBounds(0, 0, 24, 24);
    m_firmware->setBounds(270, 7, 68, 13);
    m_inputSource->setBounds(84, 0, 144, 24);
}

// ---- the page -----------------------------------------------------------------------------
IloIViewComponent::IloIViewComponent() {
    // The host is made once at start; a page made again after an earlier one released it
    // makes a new one.
    if (host == nullptr)
        host = new IloHost();
    for (int channel = 0; channel < IloHost::kNumChannels; ++channel) {
        m_rows[channel] = std::make_unique<DeviceViewComponent>(channel, *this);
        m_rows[channel]->setName("deviceView");
        addAndMakeVisible(*m_rows[channel]);
    }
    // The rows must all exist before this, because resized uses each of them without a check.
    setSize(kWidth, kHeight);

    for (int channel = 0; channel < IloHost::kNumChannels; ++channel) {
        m_timers[channel] = std::make_unique<timerobj>(kHoldEnded[channel], kHoldMs);
        devices[channel] = m_rows[channel].get();
        m_timerProc.add(m_timers[channel].get());
        m_dumpRequest[channel] = false;
    }

    // The first tick can't come before control returns to the message loop, so initialize finishes
    // first.
    startTimer(kTickMs);
    deviceStatus = host->initialize();
}

// The timer stops before the host is deleted, so no tick can use it. The rows and hold timers are
// members and go after this body, by which time the table no longer points to the rows.
IloIViewComponent::~IloIViewComponent() {
    stopTimer();
    for (DeviceViewComponent*& device : devices)
        device = nullptr;
    delete host;
    host = nullptr;
}

juce::String IloIViewComponent::inputSourceText(int id) {
    switch (id) {
        case 0: return "LINE [XLR]";
        case 1: return "LINE [RCA]";
        case 2: return "PHONO [RIAA]";
        case 3: return "PHONO [FLAT]";
        // An id that isn't known shows as an empty text.
        default: return {};
    }
}

// Version 1, 1, 0 with the options '0' and 'D' gives "1.1.0-0D". Passing through uint8_t keeps a
// byte above 0x7F from turning negative where char is signed.
juce::String IloIViewComponent::firmwareText(const FirmwareVersion& version) {
    // The option characters are two bytes of the device's reply, shown as they are.
    return juce::String::formatted("%d.%d.%d-", int(version.major), int(version.minor), int(version.sub)) +
           juce::String::charToString(juce::juce_wchar(uint8_t(version.option[0]))) +
           juce::String::charToString(juce::juce_wchar(uint8_t(version.option[1])));
}

// Only sets a flag, so several requests before the next tick become one message.
void IloIViewComponent::requestDump(int channel) {
    if (channel >= 0 && channel < IloHost::kNumChannels)
        m_dumpRequest[channel] = true;
}

void IloIViewComponent::timerCallback() {
    if (host == nullptr)
        return;
    m_timerProc.slicedProcess();

    // While nothing is connected, each tick resets the rows and scans again, and the rest of the
    // tick is skipped.
    if (deviceStatus == -1) {
        for (auto& row : m_rows)
            row->initDisplay();
        deviceStatus = host->initialize();
        return;
    }
    // A closed link shows as absent on the next tick, which rescans.
    deviceStatus = host->watchConnection();

    for (int channel = 0; channel < IloHost::kNumChannels; ++channel)
        if (host->deviceState[channel].isRightDevice)
            m_rows[channel]->drawDeviceId();

    for (int channel = 0; channel < IloHost::kNumChannels; ++channel) {
        if (m_dumpRequest[channel]) {
            m_dumpRequest[channel] = false;
            // The reply comes back through the message loop, so its values appear on a later tick.
            host->sendSystemInformationDumpRequest(uint8_t(channel));
        }
    }
    setInputGainIfUpdated();
    setInputSorceIfUpdated();
    setFirmwareVersionIfUpdated();
}

void IloIViewComponent::handleCommandMessage(int channel) {
    if (host == nullptr || channel < 0 || channel >= IloHost::kNumChannels || !m_rows[channel] ||
        !host->deviceState[channel].isRightDevice)
        return;
    // A level of -20.5 is sent as code 150, and a report of 150 is shown as -20.5 again.
    host->sendInputGainVolume(IloHost::gainCodeOf(m_rows[channel]->userLevel()), uint8_t(channel));
    // Stopping before starting makes the hold count from the latest change, so it doesn't run out
    // in the middle of a drag.
    m_timers[channel]->stop();
    m_timers[channel]->start(true);
}

void IloIViewComponent::setInputGainIfUpdated() {
    for (int channel = 0; channel < IloHost::kNumChannels; ++channel)
        if (host->deviceState[channel].isInputGainUpdated)
            m_rows[channel]->setSliderValue(host->getCurrentInputGain(uint8_t(channel)) * 0.5 - 95.5);
}

// The getter clears the flag, so the label is set once per report and not on every tick.
void IloIViewComponent::setInputSorceIfUpdated() {
    for (int channel = 0; channel < IloHost::kNumChannels; ++channel)
        if (host->deviceState[channel].isInputSelectUpdated)
            m_rows[channel]->setCurrentInputText(inputSourceText(host->getCurrentInputId(uint8_t(channel))));
}

void IloIViewComponent::setFirmwareVersionIfUpdated() {
    for (int channel = 0; channel < IloHost::kNumChannels; ++channel) {
        if (host->deviceState[channel].isFirmwareVersionUpdated) {
            FirmwareVersion version;
            host->getFirmwareVersion(uint8_t(channel), version);
            m_rows[channel]->setFirmwareVersion(firmwareText(version));
        }
    }
}

void IloIViewComponent::paint(juce::Graphics& g) {
    const juce::Image silk = ImageResourceManager::getInstance()->getImage("OTHER_SILK");
    if (silk.isValid())
        g.drawImageAt(silk, 0, 0);
}

void IloIViewComponent::resized() {
    for (int channel = 0; channel < IloHost::kNumChannels; ++channel)
        m_rows[channel]->setBounds(kRowPositions[channel].x, kRowPositions[channel].y, DeviceViewComponent::kWidth,
                                   DeviceViewComponent::kHeight);
}
