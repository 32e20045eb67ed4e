/*
 * Keeps the page's controls, the driver behind VividControl and the stored set lists in step. User
 * edits arrive through the button, combo box and slider callbacks, go to the driver, and in the
 * case of sliders and presets drop the set-list selection. Updates made by the code itself mostly
 * use dontSendNotification, so that they do not come back as user edits. Three timers watch for
 * the driver, feed the level meter and, after a delay, load the page from a driver that has just
 * appeared. Knobs hold gains without the fixed EQ offsets; the driver and the set lists hold them
 * with the offsets added.
 */
#include "VividViewComponent.h"

#include "ImageResourceManager.h"
#include "LookAndFeels.h"
#include "TJEResource.h"
#include "corvana/CorvanaRemasteringPreset.h"

// ---- switches ---------------------------------------------------------------------------------
LCImageSwitch::LCImageSwitch(const juce::String& name, const char* onImage, const char* offImage)
    : juce::TextButton(name), m_onImage(onImage), m_offImage(offImage) {
    setOpaque(false);
    setTriggeredOnMouseDown(true);
}

// The picture follows m_isOn, not the button's own toggle state. The page sets m_isOn from what
// the driver reports, so a click that the driver refuses leaves the picture unchanged. Whoever
// sets it has to call repaint.
juce::Image LCImageSwitch::stateImage() const {
    ImageResourceManager* images = ImageResourceManager::getInstance();
    return images ? images->getImage(m_isOn ? m_onImage : m_offImage) : juce::Image();
}

void LCImageSwitch::paint(juce::Graphics& g) {
    const juce::Image image = stateImage();
    if (!image.isValid())
        return;
    // An image is drawn with the opacity of the current colour, so a disabled switch appears at 40
    // percent.
    g.setColour(juce::Colour(kColour).withAlpha(isEnabled() ? 1.0f : 0.4f));
    g.drawImageAt(image, 0, 0);
}

LCVIVIDSwitch::LCVIVIDSwitch() : LCImageSwitch("enableVividButton", "VIVID_UI_SW_ON", "VIVID_UI_SW_OFF") {}

LCBYPASSSwitch::LCBYPASSSwitch() : LCImageSwitch("", "BYPASS_UI_SW_ON", "BYPASS_UI_SW_OFF") {}

// ---- dialogs ------------------------------------------------------------------------------------
bool VividViewComponent::Dialogs::askName(const juce::String& title, const juce::String& label, juce::String& name) {
    // Blocks in a modal loop until the window closes. The name passed in is the editor's first
    // text.
    juce::AlertWindow window(title, "", juce::MessageBoxIconType::NoIcon);
    window.addTextEditor("text", name, label);
    window.addButton("OK", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window.addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // Only OK returns 1, so any other way out leaves the caller's name untouched.
    if (window.runModalLoop() != 1)
        return false;
    name = window.getTextEditorContents("text");
    return true;
}

void VividViewComponent::Dialogs::warn(const juce::String& title, const juce::String& message) {
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message);
}

bool VividViewComponent::Dialogs::confirm(const juce::String& title, const juce::String& message) {
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, message);
}

// ---- the page -----------------------------------------------------------------------------------
namespace {
void StyleCombo(LCComboBox& box) {
    box.setEditableText(false);
    box.setJustificationType(juce::Justification::centred);
    box.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff44b0d3));
    box.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    box.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff5deff9));
    box.setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff44b0d3));
}
}  // namespace

// Falls back to the key itself when there is no resource or its text is empty, so a dialog still
// shows something readable.
juce::String VividViewComponent::localized(const char* key) {
    if (CTJEResource* resource = CTJEResource::GetInstance()) {
        const juce::String text = resource->GetLocalizedString(key);
        if (text.isNotEmpty())
            return text;
    }
    return key;
}

// The slider's lowest stop is sent as the muted level instead of its own value. The conversion
// happens only on the way to the driver: the slider and the saved set lists keep the plain slider
// value, which is converted again when it is applied.
float VividViewComponent::sentInputLevel(double slider) {
    return slider <= kMinInputLeveldB ? kMutedInputLeveldB : float(slider);
}

VividViewComponent::VividViewComponent(std::weak_ptr<VividControl> control, std::unique_ptr<Dialogs> dialogs)
    : m_control(std::move(control)), m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<Dialogs>()) {
    // Created before the controls are filled, because initialiseComboBoxes reads its lists. Its
    // constructor has already loaded them from storage.
    m_setlist = std::make_unique<VividSetlist>();
    juce::LookAndFeel* look = &LookAndFeels::getInstance()->getDefaultLookAndFeel();

    m_meter = std::make_unique<LCStereoPeakMeter>();
    m_meter->setName("stereoPeakMeter");
    addAndMakeVisible(*m_meter);

    m_enableSwitch = std::make_unique<LCVIVIDSwitch>();
    m_enableSwitch->setLookAndFeel(look);
    m_enableSwitch->addListener(this);
    addAndMakeVisible(*m_enableSwitch);

    m_setlistBox = std::make_unique<LCComboBox>("setlistComboBox");
    StyleCombo(*m_setlistBox);
    m_setlistBox->setTextWhenNothingSelected("Manual");
    m_setlistBox->setTextWhenNoChoicesAvailable("Manual");
    m_setlistBox->addListener(this);
    addAndMakeVisible(*m_setlistBox);

    m_inputSlider = std::make_unique<LCSlider>("inputLevelSlider");
    m_inputSlider->setSliderStyle(juce::Slider::LinearHorizontal);
    m_inputSlider->setRange(kMinInputLeveldB, 0.0, 0.01);
    m_inputSlider->setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
    m_inputSlider->setColour(juce::Slider::thumbColourId, juce::Colour(0xff515751));
    m_inputSlider->setColour(juce::Slider::trackColourId, juce::Colour(0xff01e9e9));
    m_inputSlider->addListener(this);
    addAndMakeVisible(*m_inputSlider);

    m_presetBox = std::make_unique<LCComboBox>("presetComboBox");
    StyleCombo(*m_presetBox);
    m_presetBox->setTextWhenNothingSelected("");
    m_presetBox->setTextWhenNoChoicesAvailable(TRANS("(no choices)"));
    m_presetBox->addListener(this);
    addAndMakeVisible(*m_presetBox);

    m_bypassSwitch = std::make_unique<LCBYPASSSwitch>();
    m_bypassSwitch->setLookAndFeel(look);
    m_bypassSwitch->addListener(this);
    addAndMakeVisible(*m_bypassSwitch);

    // The order low, tone1, high is a rule for the whole class: m_knobs[0], [1] and [2] are
    // matched with the corresponding gains and offsets wherever values are read, sent or saved.
    const char* knobImages[3] = {"VIVID_knob_124X124_101", "VIVID_knob_80X80_101", "VIVID_knob_124X124_101"};
    const char* knobNames[3] = {"eqLowKnob", "eqTone1Knob", "eqHighKnob"};
    for (int i = 0; i < 3; ++i) {
        auto& k = m_knobs[i];
        k = std::make_unique<LCKnob>(knobImages[i], LCKnob::kNoFocusDraw, juce::Colours::yellow);
        k->setName(knobNames[i]);
        k->setRange(-10.0, 10.0, 0.01);
        k->setSkewFactor(0.39);
        k->setTextBoxStyle(juce::Slider::NoTextBox, false, 40, 20);
        k->setDoubleClickReturnValue(true, 0.0);
        k->setLookAndFeel(look);
        k->addListener(this);
        addAndMakeVisible(*k);
    }

    // Added without being made visible; resized uses its bounds to place the meter.
    m_levelMeterGroup = std::make_unique<juce::GroupComponent>("levelMeterGroupComponent", TRANS("LEVEL METER"));
    addChildComponent(*m_levelMeterGroup);

    // Changing the size calls resized, which dereferences the controls without a null test, so
    // they all have to exist by now.
    setSize(560, 360);

    // Has to be silent: sliderValueChanged would clear the current set-list index that was just
    // loaded and send zero gains to the driver.
    initialiseAllParameters(juce::dontSendNotification);
    m_remasteringOn = false;
    if (foundDriver()) {
        try {
            // The driver's own state comes first and the stored set list after it, so a valid
            // current set list wins and is sent to the driver. An invalid preset is ignored here
            // and the initial settings stay.
            restoreVividUIFromDriver();
        } catch (const PresetTypeError&) {
        }
    } else {
        setEnabled(false);
    }
    restoreSetlistUIFromSetlistParameter();
    // Started last, when the controls that the callbacks use are complete.
    startTimer(TimerID_RefreshDriverState, kRefreshPeriodMs);
    startTimer(TimerID_LevelMeter, kLevelMeterPeriodMs);
}

VividViewComponent::~VividViewComponent() {
    // The timers stop before anything is freed, so that no callback can reach a control that is
    // gone.
    stopTimer(TimerID_RefreshDriverState);
    stopTimer(TimerID_LevelMeter);
    stopTimer(TimerID_RestoreVividUI);
    // The shared look-and-feel is detached before the controls go, since it does not belong to
    // them.
    for (auto& k : m_knobs)
        if (k)
            k->setLookAndFeel(nullptr);
    m_enableSwitch->setLookAndFeel(nullptr);
    m_bypassSwitch->setLookAndFeel(nullptr);
    removeAllChildren();
    m_levelMeterGroup.reset();
    for (auto& k : m_knobs)
        k.reset();
    m_bypassSwitch.reset();
    m_presetBox.reset();
    m_inputSlider.reset();
    m_setlistBox.reset();
    m_enableSwitch.reset();
    m_meter.reset();
    m_control.reset();
    m_setlist.reset();  // writes the set lists
}

bool VividViewComponent::foundDriver() const {
    auto c = control();
    return c && c->foundDriver();
}

bool VividViewComponent::remasteringOn() const {
    // After construction, m_remasteringOn is written under this same lock. Keep it so when adding
    // a writer.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_remasteringOn;
}

// The notification type applies to the sliders only; the combo boxes are always refilled silently.
void VividViewComponent::initialiseAllParameters(juce::NotificationType notification) {
    m_inputSlider->setValue(0.0, notification);
    m_inputSlider->setDoubleClickReturnValue(false, 0.0);
    for (auto& k : m_knobs) {
        k->setValue(0.0, notification);
        k->setDoubleClickReturnValue(true, 0.0);
    }
    initialiseComboBoxes();
}

void VividViewComponent::initialiseComboBoxes() {
    m_presetBox->clear(juce::dontSendNotification);
    {
        CorvanaRemasteringPreset presets;  // built for the names, freed again
        // Item IDs start at 1 because a ComboBox reserves 0 for no selection: preset 0 has ID 1.
        // Other methods use the item's position as the preset number, so the items have to stay in
        // preset order without gaps.
        for (size_t i = 0; i < presets.GetNumPresets(); ++i)
            if (const auto* p = presets.getPresetParameter(int(i)))
                m_presetBox->addItem(juce::String::fromUTF8(p->name.c_str()), int(i) + 1);
    }
    m_presetBox->setSelectedItemIndex(0, juce::dontSendNotification);
    m_setlistBox->clear(juce::dontSendNotification);
    for (size_t i = 0; i < m_setlist->m_setlists.size(); ++i)
        m_setlistBox->addItem(m_setlist->m_setlists[i].name, int(i) + 1);
    m_setlistBox->setSelectedItemIndex(0, juce::dontSendNotification);
}

// Changes only what is displayed and sends nothing. Callers pass the value read back from the
// driver, so the switch shows what took effect. applyAllParametersToDriver later takes the bypass
// state from this same flag.
void VividViewComponent::showBypass(bool on) {
    m_bypassSwitch->m_isOn = on;
    m_presetBox->m_highlight = on;
    m_bypassSwitch->repaint();
    m_presetBox->repaint();
}

// Copies the driver's state into the controls, the reverse of applyAllParametersToDriver. Without
// a driver it logs and leaves the page as it is.
void VividViewComponent::restoreVividUIFromDriver() {
    auto c = control();
    if (!c || !c->foundDriver()) {
        juce::Logger::writeToLog("restoreVividUIFromDriver : driver is not found");
        return;
    }
    const int state = c->getRemasteringState();
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_remasteringOn = state == 1;
        m_enableSwitch->m_isOn = state == 1;
    }
    m_enableSwitch->repaint();
    const int32_t preset = c->getPreset();
    // The unsigned comparison also catches negative values: -1 becomes 4294967295. The throw comes
    // after the enable switch is updated but before the preset, level, EQ and bypass controls are
    // touched, so the page's settings survive and the timer callback can send them instead.
    if (uint32_t(preset) > uint32_t(kCorvanaRemasteringPresetLast)) {
        juce::Logger::writeToLog("Vivid PresetTypeError : " + juce::String(preset));
        throw PresetTypeError{};
    }
    m_presetBox->setSelectedItemIndex(preset, juce::dontSendNotification);
    juce::Logger::writeToLog("Vivid PresetType :" + juce::String(preset));
    m_inputSlider->setValue(c->getInputLeveldB(), juce::dontSendNotification);
    // The offset is taken off again, so a gain equal to the offset puts the knob at 0. A silent
    // update keeps the set-list selection.
    m_knobs[0]->setValue(c->getEqLowGain() - kEqLowOffset, juce::dontSendNotification);
    m_knobs[1]->setValue(c->getEqTone1Gain() - kEqTone1Offset, juce::dontSendNotification);
    m_knobs[2]->setValue(c->getEqHighGain() - kEqHighOffset, juce::dontSendNotification);
    showBypass(c->getBypassRemastering() == 1);
}

// Sends the page's settings, but not the on/off state, which buttonClicked handles. With no preset
// selected the index is -1, and jmax turns that into preset 0.
void VividViewComponent::applyAllParametersToDriver() {
    auto c = control();
    if (!c || !c->foundDriver())
        return;
    // A preset resets the library's input level and EQ: it goes first.
    c->setPreset(CorvanaRemasteringPresetType(juce::jmax(0, m_presetBox->getSelectedItemIndex())));
    c->setEqLowGain(float(m_knobs[0]->getValue()) + kEqLowOffset);
    c->setEqTone1Gain(float(m_knobs[1]->getValue()) + kEqTone1Offset);
    c->setEqHighGain(float(m_knobs[2]->getValue()) + kEqHighOffset);
    c->setInputLeveldB(sentInputLevel(m_inputSlider->getValue()));
    // Taken from the switch as displayed, not from the driver, so a bypass shown on the page is
    // applied again along with the rest.
    c->setBypassRemastering(m_bypassSwitch->m_isOn ? VividControl::VividBypassRemasteringBypass
                                                   : VividControl::VividBypassRemasteringProcessing);
}

// Rebuilds the box and applies the current set list, if there is one, to the controls and the
// driver. Controls are set silently and then sent in one go, so that the required order of preset
// before levels is kept.
void VividViewComponent::restoreSetlistUIFromSetlistParameter() {
    m_setlistBox->clear(juce::dontSendNotification);
    for (const auto& s : m_setlist->m_setlists)
        m_setlistBox->addItem(s.name, m_setlistBox->getNumItems() + 1);
    const int32_t index = m_setlist->m_currentSetlistIndex;
    m_setlistBox->setSelectedItemIndex(index, juce::dontSendNotification);
    // Covers both -1 and an index past the end. After the last of three lists is deleted the index
    // is still 2 while the size is 2: the box shows \"Manual\" and the controls keep their values.
    if (index >= 0 && size_t(index) < m_setlist->m_setlists.size()) {
        const auto& s = m_setlist->m_setlists[size_t(index)];
        m_inputSlider->setValue(s.inputLevel, juce::dontSendNotification);
        m_presetBox->setSelectedItemIndex(s.presetType, juce::dontSendNotification);
        m_knobs[0]->setValue(s.eqLow - kEqLowOffset, juce::dontSendNotification);
        m_knobs[1]->setValue(s.eqTone1 - kEqTone1Offset, juce::dontSendNotification);
        m_knobs[2]->setValue(s.eqHigh - kEqHighOffset, juce::dontSendNotification);
        applyAllParametersToDriver();
    }
}

// Used when the settings no longer match a stored set list. The controls keep their values and the
// set list itself is not changed; only the selection goes.
void VividViewComponent::clearSetlistSelection() {
    m_setlistBox->setSelectedItemIndex(-1, juce::dontSendNotification);
    m_setlist->setCurrentSetlistIndex(uint32_t(-1));
}

// Ends an active bypass after an edit. It does nothing unless the driver reports bypass as 1, so
// calling it after each slider step sends at most what is needed.
void VividViewComponent::releaseBypass() {
    auto c = control();
    if (!c || !c->foundDriver() || c->getBypassRemastering() != 1)
        return;
    c->setBypassRemastering(VividControl::VividBypassRemasteringProcessing);
    showBypass(c->getBypassRemastering() == 1);
}

void VividViewComponent::commandStatesChanged() {
    if (onCommandStatesChanged)
        onCommandStatesChanged();
}

void VividViewComponent::buttonClicked(juce::Button* button) {
    auto c = control();
    if (button == m_enableSwitch.get()) {
        if (!c)
            return;
        // The toggle starts from the driver's state and not from the picture, so it is right even
        // if the two have drifted apart.
        const int state = c->getRemasteringState();
        const int result = c->setRemasteringState(state == 1 ? VividControl::RemasteringStateOff
                                                             : VividControl::RemasteringStateOn);
        if (result != 0) {
            // The plug-in kept its state: say so, and send nothing more.
            m_dialogs->warn(localized("CannotChangeVividState"), localized("Message_CannotChangeVividState"));
            return;
        }
        // Follows a successful change in either direction, so the driver takes on what the page
        // shows. The state is then read again, because the displayed state has to be the driver's
        // and not the requested one.
        applyAllParametersToDriver();
        const int now = c->getRemasteringState();
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_remasteringOn = now == 1;
            m_enableSwitch->m_isOn = now == 1;
        }
        m_enableSwitch->repaint();
    } else if (button == m_bypassSwitch.get()) {
        if (!c || !c->foundDriver())
            return;
        const int bypass = c->getBypassRemastering();
        c->setBypassRemastering(bypass == 1 ? VividControl::VividBypassRemasteringProcessing
                                            : VividControl::VividBypassRemasteringBypass);
        showBypass(c->getBypassRemastering() == 1);
    }
}

void VividViewComponent::comboBoxChanged(juce::ComboBox* box) {
    if (box == m_setlistBox.get()) {
        // With nothing selected, -1 passes through the unsigned parameter and comes back as -1.
        // The index has to be stored first, because the restore call reads it from there.
        m_setlist->setCurrentSetlistIndex(uint32_t(m_setlistBox->getSelectedItemIndex()));
        restoreSetlistUIFromSetlistParameter();
    } else if (box == m_presetBox.get()) {
        if (auto c = control(); c && c->foundDriver()) {
            c->setPreset(CorvanaRemasteringPresetType(juce::jmax(0, m_presetBox->getSelectedItemIndex())));
            // The preset has just changed the driver's input level, so the slider is read back
            // instead of being sent.
            m_inputSlider->setValue(c->getInputLeveldB(), juce::dontSendNotification);
            // The knobs' own callbacks then send the preset's default gains.
            for (auto& k : m_knobs)
                k->setValue(0.0, juce::sendNotificationAsync);
        }
        // A preset chosen by hand departs from the set list, so the selection goes, with or
        // without a driver.
        clearSetlistSelection();
    } else {
        return;
    }
    // Reached for both boxes. For a set list it runs after the settings were sent, and so also
    // lifts a bypass that was sent with them.
    releaseBypass();
}

void VividViewComponent::sliderValueChanged(juce::Slider* slider) {
    if (auto c = control(); c && c->foundDriver()) {
        const float v = float(slider->getValue());
        if (slider == m_inputSlider.get())
            c->setInputLeveldB(sentInputLevel(slider->getValue()));
        else if (slider == m_knobs[0].get())
            c->setEqLowGain(v + kEqLowOffset);
        else if (slider == m_knobs[1].get())
            c->setEqTone1Gain(v + kEqTone1Offset);
        else if (slider == m_knobs[2].get())
            c->setEqHighGain(v + kEqHighOffset);
    }
    // Runs for each slider change, including the knob resets that a new preset triggers, and also
    // when no driver is present.
    clearSetlistSelection();
    releaseBypass();
}

void VividViewComponent::refreshUIWithDriverState() {
    auto c = control();
    // Read before searchDriver, so that comparing the two shows a driver that has just appeared.
    const bool was = c && c->foundDriver();
    const bool now = c && c->searchDriver();
    if (!now) {
        // Testing isEnabled makes the loss of the driver a single event; later ticks without a
        // driver do nothing.
        if (isEnabled()) {
            m_enableSwitch->m_isOn = false;
            m_enableSwitch->repaint();
            setEnabled(false);
            commandStatesChanged();
        }
    } else if (!was) {
        // A driver that has just appeared is not read at once; the one-shot timer loads the page
        // from it after the delay.
        startTimer(TimerID_RestoreVividUI, kRestoreDelayMs);
        juce::Logger::writeToLog("start timer (3000) : TimerID_RestoreVividUI ");
        commandStatesChanged();
    } else if (!isEnabled()) {
        setEnabled(true);
        commandStatesChanged();
    }
}

void VividViewComponent::restoreLevelMeterFromDriver() {
    const bool on = remasteringOn();
    auto c = control();
    if (on && c && c->foundDriver()) {
        // Both channels from one read: one property call an update.
        float peaks[2];
        c->getPeakLevelsdB(peaks);
        // A new peak raises the held value at once, and a lower one leaves it to the decay below.
        for (int ch = 0; ch < 2; ++ch)
            if (peaks[ch] > m_heldPeak[ch])
                m_heldPeak[ch] = peaks[ch];
        m_meter->setValue(m_heldPeak);
        // The held value falls after it was shown, faster the lower it is. From -5 dB with no new
        // peaks it goes to -6.5, -9.5, -12.5, -18.5, -24.5 and -36.5.
        for (float& held : m_heldPeak)
            held -= held < -24.0f ? 12.0f : held < -12.0f ? 6.0f : held < -6.0f ? 3.0f : 1.5f;
    } else {
        // Drops the bars at once instead of letting them decay: -10 becomes -200, while a value
        // already below -200 stays.
        for (float& held : m_heldPeak)
            held = juce::jmin(held, -200.0f);
        m_meter->setValue(m_heldPeak);
    }
    m_meter->repaintBar();
}

void VividViewComponent::timerCallback(int timerID) {
    switch (timerID) {
        case TimerID_RefreshDriverState: refreshUIWithDriverState(); break;
        case TimerID_LevelMeter: restoreLevelMeterFromDriver(); break;
        case TimerID_RestoreVividUI:
            // Stopped before the work, which makes this timer fire once for each start.
            stopTimer(TimerID_RestoreVividUI);
            juce::Logger::writeToLog("stop timer : TimerID_RestoreVividUI");
            try {
                restoreVividUIFromDriver();
            } catch (const PresetTypeError&) {
                // The plug-in holds no valid preset (a new server, a stream without engine):
                // it gets the page's settings.
                applyAllParametersToDriver();
                // Leaves without enabling the page; refreshUIWithDriverState does that on a later
                // tick if it finds the driver present and the page disabled.
                return;
            }
            if (!isEnabled())
                setEnabled(true);
            break;
        default: break;
    }
}

// Asks until the name is new or the user cancels. The refused name stays in the variable, so the
// next prompt starts from it.
void VividViewComponent::processCreateNewSetlist(const juce::String& defaultName) {
    juce::String name = defaultName;
    for (;;) {
        if (!m_dialogs->askName(localized("CreateNewSetlist"), localized("SetlistName"), name))
            return;
        // The comparison is exact, so names that differ only in case count as different.
        const std::string wanted = name.toStdString();
        bool taken = false;
        for (const auto& s : m_setlist->m_setlists)
            taken = taken || s.name.toStdString() == wanted;
        if (!taken)
            break;
        m_dialogs->warn(localized("CannotCreateSetlist"), localized("Message_AlreadyExistsSetlistName"));
    }
    VividSetlist::VividSetlistParameter s;
    s.name = name;
    // The plain slider value is stored, not the muted level, while the EQ gains are stored with
    // their offsets, as restoreSetlistUIFromSetlistParameter expects.
    s.inputLevel = float(m_inputSlider->getValue());
    s.presetType = juce::jmax(0, m_presetBox->getSelectedItemIndex());
    s.eqLow = float(m_knobs[0]->getValue()) + kEqLowOffset;
    s.eqTone1 = float(m_knobs[1]->getValue()) + kEqTone1Offset;
    s.eqHigh = float(m_knobs[2]->getValue()) + kEqHighOffset;
    m_setlist->addSetlist(s);
    m_setlist->setCurrentSetlistIndex(uint32_t(m_setlist->m_setlists.size() - 1));
    // A new set list is written at once. Deletions are not; they reach the file with the next
    // write, at the latest when the page is destroyed.
    m_setlist->writePreferences();
    restoreSetlistUIFromSetlistParameter();
}

void VividViewComponent::processDeleteSetlist() {
    if (!m_dialogs->confirm(localized("DeleteSetlist"), localized("Message_AreYouSure")))
        return;
    // Without a current set list nothing is removed. Otherwise the index usually names the
    // following list afterwards: deleting the second of three makes the former third current, and
    // the restore below applies it to the driver.
    if (m_setlist->m_currentSetlistIndex >= 0)
        m_setlist->removeSetlistAtIndex(uint32_t(m_setlist->m_currentSetlistIndex));
    restoreSetlistUIFromSetlistParameter();
}

void VividViewComponent::processDeleteAllSetlist() {
    if (!m_dialogs->confirm(localized("DeleteAllSetlist"), localized("Message_AreYouSure")))
        return;
    // Also resets the index to -1, so the restore only empties the box and the sound settings stay
    // as they are.
    m_setlist->removeAllSetlists();
    restoreSetlistUIFromSetlistParameter();
}

void VividViewComponent::paint(juce::Graphics& g) {
    ImageResourceManager* images = ImageResourceManager::getInstance();
    if (!images)
        return;
    if (auto silk = images->getImage("VIVID_SILK"); silk.isValid())
        g.drawImageAt(silk, 0, 0);
    // Child components are painted after this method, so the meter's bars appear on top of this
    // base, which shares their top left corner.
    if (auto base = images->getImage("meterbase"); base.isValid())
        g.drawImage(base, juce::Rectangle<float>(56, 315, 458, 38));
    if (auto shadow = images->getImage("VividView_Shadow"); shadow.isValid())
        g.drawImageAt(shadow, 7, 0);
}

// Fixed pixel positions that match the background images, so they have to move together with the
// coordinates in paint.
void VividViewComponent::resized() {
    m_levelMeterGroup->setBounds(56, 315, 431, 38);
    m_meter->setBounds(m_levelMeterGroup->getBounds());
    m_enableSwitch->setBounds(60, 44, 67, 26);
    m_setlistBox->setBounds(232, 37, 282, 38);
    m_inputSlider->setBounds(144, 88, 386, 32);
    m_presetBox->setBounds(232, 131, 282, 38);
    m_bypassSwitch->setBounds(152, 143, 70, 17);
    m_knobs[0]->setBounds(80, 180, 124, 124);
    m_knobs[1]->setBounds(248, 200, 80, 80);
    m_knobs[2]->setBounds(373, 180, 124, 124);
}
