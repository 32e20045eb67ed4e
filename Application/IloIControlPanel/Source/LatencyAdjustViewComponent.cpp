/*
 * Keeps a slider and a number label in step with the sample offset held by the plug-in. A 50 ms
 * timer watches the link: when the plug-in appears, the offset is read into the controls, and a
 * failed read is repeated on later ticks. Slider moves go the other way, are written through
 * setLatency and then read back. While a read is outstanding, m_readPending blocks those writes,
 * so a start value on the slider cannot replace the real setting.
 */
#include "LatencyAdjustViewComponent.h"

#include "ImageResourceManager.h"

LatencyAdjustViewComponent::LatencyAdjustViewComponent(std::weak_ptr<VividControl> control)
    : m_control(std::move(control)) {
    m_slider = std::make_unique<LCSlider>("Magnification");
    m_slider->setRange(1, 127, 1);
    m_slider->setSliderStyle(juce::Slider::LinearHorizontal);
    m_slider->setTextBoxStyle(juce::Slider::NoTextBox, false, 400, 30);
    m_slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xff515751));
    m_slider->setColour(juce::Slider::trackColourId, juce::Colour(0xff01e9e9));
    m_slider->setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
    m_slider->setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x7f01a8c8));
    m_slider->addListener(this);
    addAndMakeVisible(*m_slider);

    m_latencyLabel = std::make_unique<juce::Label>("Latency", TRANS("--------"));
    m_latencyLabel->setFont(juce::Font(21.0f, juce::Font::plain));
    m_latencyLabel->setJustificationType(juce::Justification::centred);
    m_latencyLabel->setEditable(false, false, false);
    m_latencyLabel->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    m_latencyLabel->setColour(juce::Label::textColourId, juce::Colours::white);
    m_latencyLabel->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    m_latencyLabel->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*m_latencyLabel);

    m_unitLabel = std::make_unique<juce::Label>("Unit", TRANS("mSec"));
    m_unitLabel->setFont(juce::Font("Arial", 18.0f, juce::Font::plain));
    m_unitLabel->setJustificationType(juce::Justification::centred);
    m_unitLabel->setEditable(false, false, false);
    m_unitLabel->setColour(juce::Label::textColourId, juce::Colours::white);
    m_unitLabel->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    m_unitLabel->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(*m_unitLabel);

    // Runs resized(), which uses all three controls, so they have to exist by now.
    setSize(600, 360);
    // Disabled has to match m_pluginFound being false: refreshDisplayIfNeeded touches the enabled
    // state only when the found state changes, so a page that starts without a plug-in stays as it
    // is set here.
    setEnabled(false);
    m_slider->setValue(1, juce::sendNotificationAsync);
    m_latencyLabel->setText("1", juce::dontSendNotification);
    m_pluginFound = false;
    refreshDisplayIfNeeded();
    startTimer(kPeriodMs);
}

LatencyAdjustViewComponent::~LatencyAdjustViewComponent() {
    stopTimer();
    m_slider->removeListener(this);
}

// The label is written directly, so it is right even when the slider sends no notification.
void LatencyAdjustViewComponent::show(int value, juce::NotificationType notification) {
    m_slider->setValue(value, notification);
    m_latencyLabel->setText(juce::String(value), juce::dontSendNotification);
}

bool LatencyAdjustViewComponent::readOffset(VividControl& control) {
    // The mutex is recursive because setLatency, called below with the lock held, takes it again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int8_t offset = control.getDriverSampleOffset();
    if (offset == -1) {
        // No answer: nothing is known, so nothing is written; the next tick asks again.
        m_readPending = true;
        m_latencyLabel->setText("-", juce::dontSendNotification);
        return false;
    }
    // Cleared before show(), whose notification arrives later in sliderValueChanged: that call
    // then passes the pending check and writes the same number back. An offset of 0 is written as
    // 1 and shown as 1.
    m_readPending = false;
    int value = offset;
    if (value < 1) {
        // The plug-in answered a value it should never hold: put it right.
        setLatency(1);
        value = 1;
    }
    show(value, juce::sendNotificationAsync);
    return true;
}

// Acts on changes only. The local shared pointer keeps the link alive for the whole call, and
// found can be true only when that pointer is set, which makes the dereferences below valid.
void LatencyAdjustViewComponent::refreshDisplayIfNeeded() {
    auto control = m_control.lock();
    const bool found = control && control->foundDriver();
    if (found == m_pluginFound) {
        if (found && m_readPending)
            readOffset(*control);
        return;
    }
    m_pluginFound = found;
    if (!found) {
        // Ends the retries; the next time the plug-in is found, a new read is made anyway.
        m_readPending = false;
        setEnabled(false);
        return;
    }
    setEnabled(true);
    readOffset(*control);
}

void LatencyAdjustViewComponent::setLatency(int8_t value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (auto control = m_control.lock())
        control->setDriverSampleOffset(value);
}

void LatencyAdjustViewComponent::sliderValueChanged(juce::Slider* slider) {
    if (slider != m_slider.get())
        return;
    // The slider's range of 1 to 127 fits int8_t. A larger number would wrap, 200 becoming -56,
    // and the next check would turn that into 1.
    int value = int8_t(int(slider->getValue()));
    if (value <= 0)
        value = 1;
    m_latencyLabel->setText(juce::String(value), juce::dontSendNotification);
    if (m_readPending)
        return;  // the plug-in's own value is not known yet: nothing is overwritten
    setLatency(int8_t(value));
    // A value the plug-in did not take is not shown as its setting.
    if (auto control = m_control.lock()) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const int8_t held = control->getDriverSampleOffset();
        // A failed read gives -1 and is ignored here. If 100 was written and 64 is held, the
        // controls go back to 64, without a notification so that the correction does not cause
        // another write.
        if (held >= 1 && held != value)
            show(held, juce::dontSendNotification);
    }
}

void LatencyAdjustViewComponent::paint(juce::Graphics& g) {
    ImageResourceManager* images = ImageResourceManager::getInstance();
    if (!images)
        return;
    // The background goes first because the second image is drawn over it.
    if (auto background = images->getImage("mac_buffer"); background.isValid())
        g.drawImageAt(background, 0, 0);
    if (auto buffer = images->getImage("BUFFER"); buffer.isValid())
        g.drawImageAt(buffer, 60, 80);
}

// Fixed positions that do not follow the page's size. The number label lies over the top of the
// slider and is drawn above it, having been added later.
void LatencyAdjustViewComponent::resized() {
    m_slider->setBounds(50, 88, 472, 88);
    m_latencyLabel->setBounds(80, 89, 420, 24);
    m_unitLabel->setBounds(288, 88, 180, 29);
}
