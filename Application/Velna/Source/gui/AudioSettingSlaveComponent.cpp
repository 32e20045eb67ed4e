/*
 * Shows the audio device settings and passes the user's choices on to an AudioSetting. Each combo
 * box is paired with a Choice that holds its items and selection, and the AudioSetting is handed
 * the panel to work on these. A device report runs through refillFromDevice(), which has the
 * choices restored, copies them into the boxes and tells the holder. A user's pick goes the other
 * way: comboBoxChanged() stores it in the Choice, calls the AudioSetting and shows the choices
 * again. The working directory takes its own path, between its text editor and Preference.
 */
#include "gui/AudioSettingSlaveComponent.h"

#include "JuceUtils.h"
#include "Preference.h"
#include "gui/LookAndFeel/LookAndFeels.h"

namespace Velna {

namespace {

juce::String text(const char* key) { return JuceUtils::localizedString(key); }

void setupLabel(juce::Label& label, const juce::String& firstText) {
    label.setText(firstText, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f));
    label.setJustificationType(juce::Justification::centredLeft);
    label.setEditable(false, false, false);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
}

}  // namespace

// ---- the project name's filter ----

juce::String FilenameTextFilter::filter(const juce::String& text) { return text.removeCharacters("\"\\/*"); }

// JUCE passes text here before it is inserted, so only the new piece is filtered: pasting a/b*c
// inserts abc.
juce::String FilenameTextFilter::filterNewText(juce::TextEditor&, const juce::String& newInput) {
    return filter(newInput);
}

// ---- the device list ----

void AudioSettingSlaveComponent::AudioDeviceComboBox::mouseDown(const juce::MouseEvent& event) {
    // A box whose parent is not this panel, that is disabled, or whose panel has no AudioSetting
    // yet opens at once like a plain combo box.
    auto* panel = dynamic_cast<AudioSettingSlaveComponent*>(getParentComponent());
    if (panel == nullptr || panel->getAudioSetting() == nullptr || !isEnabled()) {
        juce::ComboBox::mouseDown(event);
        return;
    }
    // The list opens once the rescan's report has refilled it (refreshAudioDevices).
    m_pendingMouseDown = std::make_unique<juce::MouseEvent>(event);
    // Called after the click is stored, so a report that arrives during this call already finds
    // it. The event is copied because JUCE's reference ends with mouseDown(); another click before
    // the report replaces the stored one.
    panel->getAudioSetting()->aggregateDeviceChanged();
}

// Moving the event out first leaves nothing pending, so one click opens the list once. A report
// without a waiting click does nothing here.
void AudioSettingSlaveComponent::AudioDeviceComboBox::handlePendingMouseDown() {
    std::unique_ptr<juce::MouseEvent> event = std::move(m_pendingMouseDown);
    if (event != nullptr) juce::ComboBox::mouseDown(*event);
}

// ---- the panel ----

AudioSettingSlaveComponent::AudioSettingSlaveComponent(IAudioSettingSlaveHolder* holder)
    : m_holder(holder),
      m_deviceTypeBox("audioDeviceType"),
      m_projectNameLabel("projectNameLabel"),
      projectNameEditor("projectName"),
      m_workingDirectoryLabel("workingDirectoryLabel"),
      m_deviceNameLabel("audioDeviceNameLabel"),
      m_deviceNameBox("audioDeviceName"),
      m_bufferSizeLabel("bufferSizeLabel"),
      m_bufferSizeBox("bufferSize"),
      m_sampleRateLabel("sampleRateLabel"),
      m_sampleRateBox("sampleRate"),
      m_numberOfTracksLabel("numberOfTracksLabel"),
      m_numberOfTracksBox("numberOfTracks"),
      m_controlPanelButton("showControlPanel") {
    // The holder is required: refillFromDevice() and textEditorTextChanged() call it without a
    // null test.
    jassert(holder != nullptr);
    auto& lookAndFeel = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    for (juce::ComboBox* box :
         {&m_deviceTypeBox, static_cast<juce::ComboBox*>(&m_deviceNameBox), &m_bufferSizeBox, &m_sampleRateBox,
          &m_numberOfTracksBox}) {
        box->setEditableText(false);
        box->setJustificationType(juce::Justification::centredLeft);
        box->setTextWhenNothingSelected({});
        box->setTextWhenNoChoicesAvailable(TRANS("(no choices)"));
        box->addListener(this);
        // The look is shared and not owned by the boxes, so the destructor takes it off again. The
        // device type box keeps the default one.
        if (box != &m_deviceTypeBox) box->setLookAndFeel(&lookAndFeel);
    }
    setupLabel(m_projectNameLabel, "Project Name");
    setupLabel(m_workingDirectoryLabel, "Working Directory");
    setupLabel(m_deviceNameLabel, "Audio Device Name");
    setupLabel(m_bufferSizeLabel, "Buffer Size");
    setupLabel(m_sampleRateLabel, "Sample Rate");
    setupLabel(m_numberOfTracksLabel, "Number Of Tracks");

    projectNameEditor.setMultiLine(false);
    projectNameEditor.setReturnKeyStartsNewLine(false);
    projectNameEditor.setReadOnly(false);
    projectNameEditor.setScrollbarsShown(true);
    projectNameEditor.setCaretVisible(true);
    projectNameEditor.setPopupMenuEnabled(true);
    projectNameEditor.setText({}, false);
    projectNameEditor.setLookAndFeel(&lookAndFeel);
    // The second argument gives the editor ownership of the filter, so it is not deleted here.
    projectNameEditor.setInputFilter(new FilenameTextFilter(), true);

    // The constructor's track list; AudioSetting replaces it once a device is known.
    for (int k = 1; k <= 4; ++k) m_numberOfTracksBox.addItem(juce::String(2 * k) + " TRACKS", k);

    m_controlPanelButton.setButtonText("Show Control Panel");
    m_controlPanelButton.addListener(this);
    m_controlPanelButton.setLookAndFeel(&lookAndFeel);

    // Added without being made visible, unlike the children below; resized() gives it no bounds
    // either.
    addChildComponent(m_deviceTypeBox);
    for (juce::Component* child :
         {static_cast<juce::Component*>(&m_projectNameLabel), static_cast<juce::Component*>(&projectNameEditor),
          static_cast<juce::Component*>(&m_workingDirectoryLabel), static_cast<juce::Component*>(&m_deviceNameLabel),
          static_cast<juce::Component*>(&m_deviceNameBox), static_cast<juce::Component*>(&m_bufferSizeLabel),
          static_cast<juce::Component*>(&m_bufferSizeBox), static_cast<juce::Component*>(&m_sampleRateLabel),
          static_cast<juce::Component*>(&m_sampleRateBox), static_cast<juce::Component*>(&m_numberOfTracksLabel),
          static_cast<juce::Component*>(&m_numberOfTracksBox), static_cast<juce::Component*>(&m_workingDirectory),
          static_cast<juce::Component*>(&m_controlPanelButton)})
        addAndMakeVisible(child);

    m_projectNameLabel.setText(text("ProjectName"), juce::dontSendNotification);
    m_workingDirectoryLabel.setText(text("WorkingDirectory"), juce::dontSendNotification);
    m_deviceNameLabel.setText(text("AudioDevice"), juce::dontSendNotification);
    m_bufferSizeLabel.setText(text("BufferSize"), juce::dontSendNotification);
    m_sampleRateLabel.setText(text("SampleRate"), juce::dontSendNotification);
    m_numberOfTracksLabel.setText(text("NumberOfTracks"), juce::dontSendNotification);
    m_controlPanelButton.setButtonText(text("Button_ShowControlPanel"));

    m_workingDirectory.getPathEditor().addListener(this);
    setSize(kWidth, kHeight);
    // Listening to the path editor has already begun, but the path is set without a notification,
    // so opening the panel does not write the preference back.
    readWorkingDirectory();
}

// Undoes the registrations of the constructor and setupAudioSetting(). An AudioSetting still set
// here must be alive, since it is called to remove the listener.
AudioSettingSlaveComponent::~AudioSettingSlaveComponent() {
    if (m_setting != nullptr) m_setting->removeListener(this);
    m_workingDirectory.getPathEditor().removeListener(this);
    for (juce::ComboBox* box : {&m_deviceTypeBox, static_cast<juce::ComboBox*>(&m_deviceNameBox), &m_bufferSizeBox,
                                &m_sampleRateBox, &m_numberOfTracksBox}) {
        box->removeListener(this);
        box->setLookAndFeel(nullptr);
    }
    projectNameEditor.setLookAndFeel(nullptr);
    m_controlPanelButton.setLookAndFeel(nullptr);
}

// A listener added twice is kept once, so it hears each change once and one removeListener() is
// enough.
void AudioSettingSlaveComponent::addListener(Listener* listener) { m_listeners.addIfNotAlreadyThere(listener); }

void AudioSettingSlaveComponent::removeListener(Listener* listener) { m_listeners.removeFirstMatchingValue(listener); }

// Moves the panel from its earlier AudioSetting to this one; null returns false and leaves the
// earlier one in place. Removing the listener before adding it keeps a repeated call with the same
// object from registering twice. The fixed rate is set before the refill, so that the choices are
// restored with it in force.
bool AudioSettingSlaveComponent::setupAudioSetting(AudioSetting* setting, int fixedRate) {
    if (setting == nullptr) return false;
    if (m_setting != nullptr) m_setting->removeListener(this);
    setting->removeListener(this);
    m_setting = setting;
    setting->addListener(this);
    setting->setFixedFS(fixedRate);
    refillFromDevice();
    return true;
}

void AudioSettingSlaveComponent::clearFixedFS() {
    if (m_setting != nullptr) m_setting->setFixedFS(0);
}

// Keeps the current device and buffer size and changes only the rate. The result is that of
// setDevice(), or false when there is no AudioSetting.
bool AudioSettingSlaveComponent::changeSampleRate(int rate) {
    if (m_setting == nullptr) return false;
    return m_setting->setDevice(m_setting->getAudioDeviceName(), m_setting->getAudioDeviceBufferSize(), rate);
}

// Selects the entry with id 1 as if the user had: the notification comes later through
// comboBoxChanged(), which passes it to the AudioSetting. If that entry is already selected, JUCE
// sends nothing.
void AudioSettingSlaveComponent::deselectAudioDevice() { m_deviceNameBox.setSelectedId(1, juce::sendNotificationAsync); }

// The editor may hold a half-typed path, so the text is checked on each call and the user's
// documents folder is returned when it is no existing folder. The editor's text is left as it is.
// The absolute path test comes first because juce::File expects an absolute path.
juce::String AudioSettingSlaveComponent::getWorkingDirectory() const {
    const juce::String path = const_cast<FileSelectorText&>(m_workingDirectory).getPathEditor().getText();
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).isDirectory()) return path;
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
}

// A stored folder may have been removed since, so it is checked before it is shown; without a
// usable one the documents folder appears.
void AudioSettingSlaveComponent::readWorkingDirectory() {
    juce::String path;
    if (Preference* preference = Preference::GetInstance())
        path = preference->readString(kWorkingDirectoryKey, {});
    if (path.isEmpty() || !juce::File::isAbsolutePath(path) || !juce::File(path).isDirectory())
        path = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getFullPathName();
    m_workingDirectory.getPathEditor().setText(path, false);
}

// Stores the text unchecked, even while it is being typed; readWorkingDirectory() does the
// checking when it is loaded.
void AudioSettingSlaveComponent::writeWorkingDirectory() {
    if (Preference* preference = Preference::GetInstance())
        preference->writeString(kWorkingDirectoryKey, m_workingDirectory.getPathEditor().getText());
}

// The order matters: the choices are restored first, then shown, and the holder is told last, when
// the boxes already hold the new state.
void AudioSettingSlaveComponent::refillFromDevice() {
    if (m_setting == nullptr) return;
    m_setting->restoreFromAudioDevice(*this);
    showChoices();
    m_holder->audioSettingUIChanged(this);
}

void AudioSettingSlaveComponent::audioDevicesChanged(AudioSetting*) { refillFromDevice(); }

void AudioSettingSlaveComponent::refreshAudioDevices(AudioSetting*) {
    // The refill must come before the waiting click is replayed, or the list would open with the
    // old devices.
    refillFromDevice();
    m_deviceNameBox.handlePendingMouseDown();
}

void AudioSettingSlaveComponent::audioDeviceIsMissed() {
    // The loop runs over a copy, so a listener that adds or removes one during the call does not
    // disturb it.
    const auto listeners = m_listeners;
    for (Listener* listener : listeners) listener->audioDeviceIsMissed();
}

// Fills a box without notifying anyone. JUCE reserves id 0 for no selection, so an item with that
// id marks a separator. A selectedId of 0 falls back to the text, which can name something that is
// not in the list; with neither, the box stays empty.
void AudioSettingSlaveComponent::showChoice(juce::ComboBox& box, const Choice& choice) {
    box.clear(juce::dontSendNotification);
    for (const auto& item : choice.items) {
        if (item.id == 0)
            box.addSeparator();
        else
            box.addItem(item.text, item.id);
    }
    if (choice.selectedId != 0)
        box.setSelectedId(choice.selectedId, juce::dontSendNotification);
    else if (choice.text.isNotEmpty())
        box.setText(choice.text, juce::dontSendNotification);
}

void AudioSettingSlaveComponent::showChoices() {
    // While this is set, comboBoxChanged() ignores the device boxes, so filling them cannot start
    // a device change. It is restored on leaving.
    const juce::ScopedValueSetter<bool> showing(m_showing, true);
    showChoice(m_deviceTypeBox, deviceTypes);
    showChoice(m_deviceNameBox, deviceNames);
    showChoice(m_bufferSizeBox, bufferSizes);
    showChoice(m_sampleRateBox, sampleRates);
    showChoice(m_numberOfTracksBox, numberOfTracks);
    // A counter is compared and not the selection, so a refill that ends on the same entry is
    // still reported, and showing the same choices again is not.
    if (numberOfTracks.selectionNotifications != m_shownTrackNotifications) {
        // The refill chose the first entry with a notification and then put the earlier
        // position back silently: the listeners hear once, later, of the entry then shown.
        m_shownTrackNotifications = numberOfTracks.selectionNotifications;
        if (numberOfTracks.numItems() > 0) {
            // JUCE notifies only when the id changes, so the selection is cleared before 1 is
            // chosen. With a selectedId of 3 the box goes 0, 1, 3; the delayed call then reads 3
            // and reports 6 tracks.
            m_numberOfTracksBox.setSelectedId(0, juce::dontSendNotification);
            m_numberOfTracksBox.setSelectedId(1, juce::sendNotificationAsync);
            m_numberOfTracksBox.setSelectedId(numberOfTracks.selectedId, juce::dontSendNotification);
        }
    }
    m_controlPanelButton.setEnabled(controlPanelEnabled);
}

// Copies back the selection only; the items stay as the AudioSetting left them.
void AudioSettingSlaveComponent::takeChoice(const juce::ComboBox& box, Choice& choice) {
    choice.selectedId = box.getSelectedId();
    choice.text = box.getText();
}

void AudioSettingSlaveComponent::comboBoxChanged(juce::ComboBox* box) {
    // Handled before the tests below, so a change in the number of tracks reaches the listeners
    // even without an AudioSetting.
    if (box == &m_numberOfTracksBox) {
        numberOfTracks.selectedId = m_numberOfTracksBox.getSelectedId();
        numberOfTracks.text = m_numberOfTracksBox.getText();
        // Entry ids stand for pairs of tracks: id 1 is 2 tracks and id 4 is 8. A list with other
        // ids would report wrong counts here.
        const int count = 2 * m_numberOfTracksBox.getSelectedId();
        const auto listeners = m_listeners;
        for (Listener* listener : listeners) listener->numberOfTracksChanged(count);
        return;
    }
    if (m_setting == nullptr || m_showing) return;
    if (box == &m_deviceTypeBox) {
        // In each branch the pick is stored before the AudioSetting gets the panel, and the
        // choices are shown again afterwards because the call may have changed them, also for the
        // other boxes.
        takeChoice(m_deviceTypeBox, deviceTypes);
        m_setting->changeDeviceType(*this, false);
        showChoices();
    } else if (box == &m_deviceNameBox) {
        takeChoice(m_deviceNameBox, deviceNames);
        m_setting->changeDeviceName(*this);
        showChoices();
    } else if (box == &m_bufferSizeBox || box == &m_sampleRateBox) {
        // Buffer size and sample rate are both taken whichever box changed, since
        // changeParameters() covers the two together.
        takeChoice(m_bufferSizeBox, bufferSizes);
        takeChoice(m_sampleRateBox, sampleRates);
        m_setting->changeParameters(*this);
        showChoices();
    }
}

void AudioSettingSlaveComponent::buttonClicked(juce::Button* button) {
    if (button == &m_controlPanelButton && m_setting != nullptr) m_setting->showControlPanel();
}

void AudioSettingSlaveComponent::textEditorTextChanged(juce::TextEditor& editor) {
    // Only the path editor concerns this method. Each edit is saved and reported at once, so the
    // holder may be told of an unfinished path; getWorkingDirectory() gives it a checked one.
    if (&editor != &m_workingDirectory.getPathEditor()) return;
    writeWorkingDirectory();
    m_holder->workingDirectoryChanged(this);
}

void AudioSettingSlaveComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff3c3c3c)); }

// A fixed layout that does not follow the panel's size: rows are 40 pixels apart and 24 high, with
// fields from 144 to 624. In the buffer size row the box ends at 408 and the button runs from 432
// to the same right edge, 624.
void AudioSettingSlaveComponent::resized() {
    m_projectNameLabel.setBounds(8, 8, 128, 24);
    projectNameEditor.setBounds(144, 8, 480, 24);
    m_workingDirectoryLabel.setBounds(8, 48, 128, 24);
    m_workingDirectory.setBounds(144, 48, 480, 24);
    m_deviceNameLabel.setBounds(8, 88, 128, 24);
    m_deviceNameBox.setBounds(144, 88, 480, 24);
    m_bufferSizeLabel.setBounds(8, 128, 128, 24);
    m_bufferSizeBox.setBounds(144, 128, 264, 24);
    m_controlPanelButton.setBounds(432, 128, 192, 24);
    m_sampleRateLabel.setBounds(8, 168, 128, 24);
    m_sampleRateBox.setBounds(144, 168, 480, 24);
    m_numberOfTracksLabel.setBounds(8, 208, 128, 24);
    m_numberOfTracksBox.setBounds(144, 208, 480, 24);
}

}  // namespace Velna
