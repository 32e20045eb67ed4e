/*
 * Keeps a three-page song panel (play, info, picture) in step with the host's current song, the
 * audio device and a running export. The constructor builds labels and edit fields from two
 * position-dependent tables. Host, device and song callbacks then lead to the refresh methods,
 * which move to the message thread, read the state again and write it to the controls without
 * notifications. Data flows the other way through the time slider, whose drag is marked on the
 * host and ends in a seek. m_timeShown remembers whether the time field currently carries a live
 * time or the placeholder.
 */
#include "gui/CTHLayerInfo.h"

#include "application/MiscUtil.h"
#include "application/TimeTextUtil.h"
#include "commands/CommandManager.h"
#include "devices/THAudioDeviceManager.h"
#include "export/ExportManager.h"
#include "gui/CTHLookAndFeel.h"
#include "parameter/module/SongInformationParameter.h"

using Tonehaven::TrackInfo;

namespace {
const auto kRight = juce::Justification::right;
const auto kCentredLeft = juce::Justification::centredLeft;
const auto kCentredRight = juce::Justification::centredRight;
const auto kCentred = juce::Justification::centred;
constexpr const char* kDigits = "0123456789";
}  // namespace

// The first number is the page; -1 puts the label on the panel itself, so it stays visible
// whichever page is selected. Other code addresses rows by position: 0 is the device or export
// rate, 4 the total time, and 5 to 8 the format, channels, sample rate and bit depth. A row
// inserted ahead of these shifts them, and the indices in the constructor and the refresh methods
// must follow.
const CTHLayerInfo::LabelParam CTHLayerInfo::sm_amLabelParam[kNumLabels] = {
    {-1, 190, 48, 60, 13, 13, kRight, 0xffffffff, "176.4kHz", false},
    {0, 87, 108, 50, 12, 12, kCentredLeft, 0xffff0000, "TITLE", true},
    {0, 87, 150, 50, 12, 12, kCentredLeft, 0xffff0000, "ARTIST", true},
    {0, 87, 195, 50, 12, 12, kCentredLeft, 0xffff0000, "TIME", true},
    {0, 123, 193, 88, 14, 14, kCentredLeft, 0xffffffff, "/ 00:00:00.000", false},
    {0, 18, 108, 63, 14, 13, kCentred, 0xff3a31c0, "", false},
    {0, 18, 127, 63, 14, 13, kCentred, 0xff3a31c0, "", false},
    {0, 18, 146, 63, 14, 13, kCentred, 0xff3a31c0, "", false},
    {0, 18, 165, 63, 14, 13, kCentred, 0xff3a31c0, "", false},
    {1, 26, 108, 60, 14, 12, kCentredRight, 0xffff0000, "TITLE", true},
    {1, 26, 128, 60, 14, 12, kCentredRight, 0xffff0000, "ARTIST", true},
    {1, 26, 148, 60, 14, 12, kCentredRight, 0xffff0000, "ALBUM", true},
    {1, 26, 168, 60, 14, 12, kCentredRight, 0xffff0000, "GENRE", true},
    {1, 26, 188, 60, 14, 12, kCentredRight, 0xffff0000, "LOCATION", true},
    {1, 26, 208, 60, 14, 12, kCentredRight, 0xffff0000, "REC DATE", true},
    {1, 122, 208, 16, 14, 14, kCentred, 0xffffffff, "-", false},
    {1, 158, 208, 16, 14, 14, kCentred, 0xffffffff, "-", false},
    {1, 26, 228, 60, 14, 12, kCentredRight, 0xffff0000, "REC TIME", true},
    {1, 122, 228, 16, 14, 14, kCentred, 0xffffffff, ":", false},
    {1, 158, 228, 16, 14, 14, kCentred, 0xffffffff, ":", false},
};

// The slot links a field to one text of TrackInfo. kSongName occurs once per page, so one change
// of the name has to reach three fields. The row with slot -1 is the time entry, which has no text
// in the song and is filled by refreshCurTime. A list of allowed characters also decides the font:
// rows without one use the local text font.
const CTHLayerInfo::EditTextParam CTHLayerInfo::sm_amEditTextParam[kNumFields] = {
    {0, 23, 71, 230, 26, 20, kCentred, TrackInfo::kSongName, nullptr},
    {0, 87, 119, 169, 20, 14, kCentredLeft, TrackInfo::kTitle, nullptr},
    {0, 87, 161, 169, 20, 14, kCentredLeft, TrackInfo::kArtist, nullptr},
    {0, 87, 207, 140, 30, 24, kCentredLeft, -1, "0123456789:."},
    {1, 23, 71, 230, 26, 20, kCentred, TrackInfo::kSongName, nullptr},
    {1, 86, 104, 169, 20, 14, kCentredLeft, TrackInfo::kTitle, nullptr},
    {1, 86, 124, 169, 20, 14, kCentredLeft, TrackInfo::kArtist, nullptr},
    {1, 86, 144, 169, 20, 14, kCentredLeft, TrackInfo::kAlbum, nullptr},
    {1, 86, 164, 169, 20, 14, kCentredLeft, TrackInfo::kGenre, nullptr},
    {1, 86, 184, 169, 20, 14, kCentredLeft, TrackInfo::kLocation, nullptr},
    {1, 86, 204, 40, 20, 14, kCentredRight, TrackInfo::kRecYear, kDigits},
    {1, 134, 204, 28, 20, 14, kCentred, TrackInfo::kRecMonth, kDigits},
    {1, 170, 204, 28, 20, 14, kCentred, TrackInfo::kRecDay, kDigits},
    {1, 98, 224, 28, 20, 14, kCentredRight, TrackInfo::kRecHour, kDigits},
    {1, 134, 224, 28, 20, 14, kCentred, TrackInfo::kRecMinute, kDigits},
    {1, 170, 224, 28, 20, 14, kCentred, TrackInfo::kRecSecond, kDigits},
    {2, 23, 71, 230, 26, 20, kCentred, TrackInfo::kSongName, nullptr},
};

// The three font helpers fall back to a plain JUCE font of the same height when the application's
// look and feel does not exist, so the panel can be built without it.
juce::Font CTHLayerInfo::asciiFont(float height, bool bold) const {
    const int style = bold ? juce::Font::bold : juce::Font::plain;
    if (auto* lookAndFeel = CTHLookAndFeel::GetInstance())
        return lookAndFeel->getAsciiFont(height, style);
    return juce::Font(height, style);
}

juce::Font CTHLayerInfo::localTextFont(float height) const {
    if (auto* lookAndFeel = CTHLookAndFeel::GetInstance())
        return lookAndFeel->getLocalTextFont(height, juce::Font::plain);
    return juce::Font(height);
}

// The active flag picks between the two looks of the time font; callers pass false while only the
// placeholder time is shown.
juce::Font CTHLayerInfo::timeFont(float height, bool active) const {
    if (auto* lookAndFeel = CTHLookAndFeel::GetInstance())
        return lookAndFeel->getTimeFont(active, height, 1);
    return juce::Font(height);
}

CTHLayerInfo::CTHLayerInfo() : m_host(CTHHost::GetInstance()) {
    // Each page is an outer component holding an inner one that is a keyboard focus container.
    // Edit fields go into the inner one, which keeps tabbing among the fields of that page. The
    // time field and the time slider sit on the outer component and so stay out of that group.
    for (size_t page = 0; page < 3; ++page) {
        m_outer[page] = std::make_unique<juce::Component>();
        m_inner[page] = std::make_unique<juce::Component>();
        m_outer[page]->setBounds(getLocalBounds());
        m_inner[page]->setBounds(getLocalBounds());
        m_inner[page]->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
        m_outer[page]->addAndMakeVisible(*m_inner[page]);
        addChildComponent(*m_outer[page]);
    }
    m_outer[0]->setVisible(true);

    const char* const pageNames[3] = {"PageButtonPlay", "PageButtonInfo", "PageButtonPicture"};
    const int pageX[3] = {32, 74, 113};
    for (size_t page = 0; page < 3; ++page) {
        auto button = std::make_unique<SimpleImageButton>(pageNames[page], juce::Image(), 1, 0, 0, 0, 0, 0.5f);
        button->setClickingTogglesState(true);
        button->setRadioGroupId(1);
        button->setTopLeftPosition(pageX[page], 48);
        button->addListener(this);
        addAndMakeVisible(*button);
        m_pageButtons[page] = std::move(button);
    }

    m_playerIcon.setTopLeftPosition(174, 47);
    m_playerIcon.SetState(1);
    addAndMakeVisible(m_playerIcon);
    m_converterIcon.setTopLeftPosition(182, 49);
    // Added hidden: refreshPlayingSampleRate shows it in place of the player icon while an export
    // session exists.
    addChildComponent(m_converterIcon);

    m_pictureView.setBounds(20, 102, 236, 144);
    m_pictureView.setColour(0x1000281, juce::Colours::white);
    m_pictureView.setColour(0, juce::Colours::white.withAlpha(0.5f));
    m_pictureView.AddListener(this);
    m_outer[2]->addAndMakeVisible(m_pictureView);

    // The buttons start one pixel above labels 5 to 8 (107 against 108, 164 against 165) and are
    // added to the page first, so the label texts are drawn over them. m_type runs from 0 to 3 in
    // the same order as those labels.
    const int buttonY[4] = {107, 126, 145, 164};
    for (size_t i = 0; i < 4; ++i) {
        auto button = std::make_unique<CTfcCtrlButton>("Button");
        button->m_id = 0;
        button->m_type = int(i);
        button->m_actionMode = 1;
        button->setTopLeftPosition(18, buttonY[i]);
        m_outer[0]->addAndMakeVisible(*button);
        m_formatButtons[i] = std::move(button);
    }

    for (size_t i = 0; i < size_t(kNumLabels); ++i) {
        const auto& p = sm_amLabelParam[i];
        auto label = std::make_unique<CTfcCtrlLabel>("Label", juce::String::fromUTF8(p.text));
        label->setBounds(p.x, p.y, p.w, p.h);
        // Row 0 and rows 5 to 8, the ones showing technical values of the device or the song, are
        // bold.
        label->setFont(asciiFont(p.fontHeight, i == 0 || (i >= 5 && i <= 8)));
        label->setJustificationType(p.justification);
        label->setColour(juce::Label::textColourId, juce::Colour(p.colour));
        label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setBorderSize(juce::BorderSize<int>(0));
        if (p.shadow)
            label->setComponentEffect(&m_shadow);
        // Only the label outside the pages reports to this panel; its double click is handled in
        // OnTfcComponentMouseDoubleClick.
        if (p.page < 0) {
            label->m_listener = this;
            addAndMakeVisible(*label);
        } else {
            m_outer[size_t(p.page)]->addAndMakeVisible(*label);
        }
        m_labels[i] = std::move(label);
    }

    for (size_t i = 0; i < size_t(kNumFields); ++i) {
        const auto& p = sm_amEditTextParam[i];
        auto field = std::make_unique<LabelWithInlineEditor>("EditText");
        field->m_id = 2;
        field->m_type = int(i);
        field->setBounds(p.x, p.y, p.w, p.h);
        field->setJustificationType(p.justification);
        field->setFont(p.allowed == nullptr ? localTextFont(p.fontHeight) : asciiFont(p.fontHeight, false));
        field->setColour(juce::Label::textColourId, juce::Colours::white);
        field->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        field->setColour(juce::TextEditor::textColourId, juce::Colours::white);
        field->setColour(juce::CaretComponent::caretColourId, juce::Colours::white);
        field->setColour(juce::TextEditor::backgroundColourId, juce::Colours::black.withAlpha(0.25f));
        field->setColour(juce::TextEditor::highlightColourId, juce::Colour(0x5011bbeeu));
        field->setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
        field->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        field->setInputRestrictions(0, p.allowed != nullptr ? juce::String(p.allowed) : juce::String(),
                                    LabelWithInlineEditorBase::kInputTypeDefault);
        // Fields start read-only. The refresh at the end of the constructor opens them if there is
        // a song to edit.
        field->setEditable(false, false, false);
        // The time field replaces the font chosen above with the inactive time font and starts
        // with the placeholder, which matches a panel that has no time to show yet.
        if (i == size_t(kTimeField)) {
            field->setText(kNoTimeText, juce::dontSendNotification);
            field->setFont(timeFont(24.0f, false));
            m_outer[0]->addAndMakeVisible(*field);
        } else {
            m_inner[size_t(p.page)]->addAndMakeVisible(*field);
        }
        m_fields[i] = std::move(field);
    }

    m_timeSlider.m_id = 3;
    m_timeSlider.m_listener = this;
    m_timeSlider.setTopLeftPosition(-6, 244);
    m_timeSlider.setEnabled(false);
    m_outer[0]->addAndMakeVisible(m_timeSlider);

    // These two come last because they use the page buttons, labels, fields and slider without
    // checking that they exist.
    selectPage(0);
    refresh();
}

// Callbacks are cut off first, the timer and the listeners, so that none arrives while the
// controls are being taken apart.
CTHLayerInfo::~CTHLayerInfo() {
    stopTimer();
    m_converterIcon.StopAnimation();
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    // Asks for an existing device manager only; creating one here would bring it to life during
    // shutdown.
    if (auto* devices = CTHAudioDeviceManager::getInstanceWithoutCreating())
        devices->RemoveListener(this);
    m_pictureView.RemoveListener(this);
    // The labels hold a plain pointer to the shadow effect, which is a member of this panel.
    // Clearing it means no label refers to the effect once the members are destroyed, whatever
    // their order.
    for (auto& label : m_labels)
        label->setComponentEffect(nullptr);
    for (auto& page : m_outer)
        page->removeAllChildren();
    removeAllChildren();
}

void CTHLayerInfo::setBackgroundImage(const juce::Image& image) {
    m_background = image;
    repaint();
}

void CTHLayerInfo::paint(juce::Graphics& g) {
    if (m_background.isValid())
        g.drawImageAt(m_background, 0, 0);
}

// The page must be 0 to 2, as it indexes the buttons directly. The button is lit without a
// notification, so the call does not come back through buttonClicked.
void CTHLayerInfo::selectPage(int page) {
    m_currentPage = page;
    for (int i = 0; i < 3; ++i)
        m_outer[size_t(i)]->setVisible(i == page);
    m_pageButtons[size_t(page)]->setToggleState(true, juce::dontSendNotification);
}

void CTHLayerInfo::buttonClicked(juce::Button* button) {
    for (int page = 0; page < 3; ++page)
        if (button == m_pageButtons[size_t(page)].get())
            selectPage(page);
}

bool CTHLayerInfo::exporting() const { return m_host != nullptr && m_host->getExportingMode() != 0; }

// Returns 0.0 for all cases without a usable rate: no device manager, no open device, or a device
// that is not running. Callers therefore test for a rate above zero.
double CTHLayerInfo::runningDeviceRate() const {
    auto* devices = CTHAudioDeviceManager::getInstanceWithoutCreating();
    if (devices == nullptr || devices->getCurrentDevice() == nullptr || !devices->isRunning())
        return 0.0;
    return devices->getCurrentDevice()->getCurrentSampleRate();
}

void CTHLayerInfo::refresh() {
    // The methods called inside wrap themselves in the same way because listener callbacks also
    // call them directly.
    Tonehaven::runOnMessageThread(*this, [this] {
        // The shared pointer keeps the song alive for the length of the update, even if the host
        // switches to another one meanwhile.
        const std::shared_ptr<TrackInfo> song = m_host != nullptr ? m_host->getCurrentSongModel() : nullptr;
        m_timeSlider.setEnabled(song != nullptr && song->isOpened());
        const bool editable = song != nullptr && !exporting();
        // The time field additionally needs a live time. This loop has to cover it because
        // switchCurTimeEditText returns early when the shown state stays the same, for example
        // when an export ends while the time remains visible. If the state does change,
        // refreshCurTime below adjusts the field itself.
        for (int i = 0; i < kNumFields; ++i)
            m_fields[size_t(i)]->setEditable(editable && (i != kTimeField || m_timeShown), false, false);
        refreshCurTime();
        refreshPlayingSampleRate();
        refreshSongInfo();
        refreshSongPicture();
    });
}

void CTHLayerInfo::refreshCurTime() {
    Tonehaven::runOnMessageThread(*this, [this] {
        const std::shared_ptr<TrackInfo> song = m_host != nullptr ? m_host->getCurrentSongModel() : nullptr;
        // During an export the time is shown even without a current song or a running device.
        // Otherwise both are needed, and without them the slider returns to the start and the
        // field to its placeholder.
        if (m_host == nullptr || (!exporting() && (song == nullptr || runningDeviceRate() <= 0.0))) {
            m_timeSlider.SetCurPosition(0.0f);
            switchCurTimeEditText(false, false);
            return;
        }
        switchCurTimeEditText(true, false);
        auto& field = *m_fields[size_t(kTimeField)];
        // While the user is typing a time the text is left alone, or each time change from the
        // host would overwrite the entry. The slider keeps moving regardless.
        if (!field.isBeingEdited()) {
            int hours = 0, minutes = 0;
            float seconds = 0.0f;
            m_host->GetCurTime(&hours, &minutes, &seconds);
            field.setText(TimeTextUtil::convertTimeToString(hours, minutes, seconds, 0), juce::dontSendNotification);
        }
        m_timeSlider.SetCurPosition(m_host->GetCurTimeBarPosition());
    });
}

// Does its work only when the state changes, since refreshCurTime calls it on every time change;
// force skips that check.
void CTHLayerInfo::switchCurTimeEditText(bool show, bool force) {
    if (show == m_timeShown && !force)
        return;
    m_timeShown = show;
    auto& field = *m_fields[size_t(kTimeField)];
    field.setFont(timeFont(24.0f, show));
    if (show) {
        // During an export the field turns to the active font but stays read-only, as refresh has
        // set it.
        if (!exporting())
            field.setEditable(m_host != nullptr && m_host->getCurrentSongModel() != nullptr, false, false);
    } else {
        field.setText(kNoTimeText, juce::dontSendNotification);
        field.setEditable(false, false, false);
    }
}

void CTHLayerInfo::showDeviceRate(double rate) {
    auto& label = *m_labels[0];
    if (rate > 0.0)
        label.setText(MiscUtil::convertSampleRateToString(rate, false), juce::dontSendNotification);
    else
        label.setText(kNoDeviceText, juce::dontSendNotification);
    m_playerIcon.setVisible(rate > 0.0);
    m_playerIcon.SetState(m_host != nullptr && m_host->GetPlayerStatus() == CTHHost::kPlaying ? 1 : 0);
    m_converterIcon.setVisible(false);
}

// Label 0 has two sources: the output rate of the session while exporting, otherwise the rate of
// the running device. The player and converter icons swap with it.
void CTHLayerInfo::refreshPlayingSampleRate() {
    Tonehaven::runOnMessageThread(*this, [this] {
        if (exporting()) {
            auto* exports = Tonehaven::ExportManager::GetInstance();
            Tonehaven::ExportSession* session = exports != nullptr ? exports->getCurrentSession() : nullptr;
            m_labels[0]->setText(session != nullptr
                                     ? MiscUtil::convertSampleRateToString(session->getOutputSampleRate(), false)
                                     : juce::String(),
                                 juce::dontSendNotification);
            m_playerIcon.setVisible(false);
            m_converterIcon.setVisible(session != nullptr);
            return;
        }
        // A rate of zero is not shown at once. The timer reads the rate again after
        // kDeviceTimerMs, so a device that stops and restarts within that time goes from the old
        // rate to the new one without the no-device text in between.
        const double rate = runningDeviceRate();
        if (rate > 0.0)
            showDeviceRate(rate);
        else
            startTimer(kDeviceTimerMs);
    });
}

// Stopping first makes this a single delayed check. The rate read now is shown even if it is still
// zero, which is when the no-device text appears.
void CTHLayerInfo::timerCallback() {
    stopTimer();
    showDeviceRate(runningDeviceRate());
}

void CTHLayerInfo::refreshSongInfo() {
    Tonehaven::runOnMessageThread(*this, [this] {
        const std::shared_ptr<TrackInfo> song = m_host != nullptr ? m_host->getCurrentSongModel() : nullptr;
        if (song != nullptr) {
            m_labels[7]->setText(MiscUtil::convertSampleRateToString(song->getSampleRate(), true), juce::dontSendNotification);
            // The reload comes before the bit depth text is built, because for lossy songs that
            // text takes its bit rate from the song as it stands afterwards.
            if (!song->isLossless() && song->needsReload())
                song->reload(false);
            m_labels[8]->setText(juce::String(SongInformationParameter::bitDepthText(song->isLossless(), song->getBitsPerSample(),
                                                                                      song->getBitRate())),
                                 juce::dontSendNotification);
            m_labels[6]->setText(juce::String(SongInformationParameter::channelText(song->getNumChannels())),
                                 juce::dontSendNotification);
            m_labels[5]->setText(song->getFormatID(), juce::dontSendNotification);
        } else {
            for (int i = 5; i <= 8; ++i)
                m_labels[size_t(i)]->setText({}, juce::dontSendNotification);
        }
        for (auto& button : m_formatButtons)
            button->setEnabled(song != nullptr);
        auto& total = *m_labels[4];
        total.setFont(timeFont(14.0f, song != nullptr));
        total.setText(song != nullptr ? TimeTextUtil::convertTimeToString(song->getTotalTimeSecond(), 0)
                                      : juce::String(kNoTimeText),
                      juce::dontSendNotification);
        // Without a song the fields are filled from a default TrackInfo, so one loop serves both
        // cases. The time field is skipped: its slot of -1 is no song text, and refreshCurTime
        // owns its content.
        const TrackInfo empty;
        const TrackInfo& shown = song != nullptr ? *song : empty;
        for (int i = 0; i < kNumFields; ++i)
            if (i != kTimeField)
                m_fields[size_t(i)]->setText(shown.getText(sm_amEditTextParam[i].slot), juce::dontSendNotification);
    });
}

void CTHLayerInfo::refreshSongPicture() {
    Tonehaven::runOnMessageThread(*this, [this] {
        const std::shared_ptr<TrackInfo> song = m_host != nullptr ? m_host->getCurrentSongModel() : nullptr;
        m_pictureView.setEnabled(song != nullptr && !exporting());
        m_pictureView.setFilePath(song != nullptr ? song->getPicturePath() : juce::String(), false);
    });
}

// A drag is refused during an export or while play-from/play-to is active. Source 2 marks the drag
// as this panel's, and OnTfcComponentEndEdit looks for that mark before it seeks.
void CTHLayerInfo::OnTfcComponentBeginEdit(CTfcComponent* control) {
    if (control != &m_timeSlider || m_host == nullptr || exporting() || m_host->GetFromToPlayStatus() != 0)
        return;
    m_timeSliderValue = 0.0;
    m_host->m_draggingSource = 2;
    m_host->SetDraggingValue(0.0, 2);
}

void CTHLayerInfo::OnTfcComponentValueChanged(CTfcComponent* control, double value) {
    if (control != &m_timeSlider || m_host == nullptr || exporting())
        return;
    m_host->SetDraggingValue(value, 2);
    // Kept because the end of the drag brings no value of its own; the seek uses the last one
    // stored here.
    m_timeSliderValue = value;
}

void CTHLayerInfo::OnTfcComponentEndEdit(CTfcComponent* control) {
    // Only a drag this panel began seeks: play-from/play-to may have started meanwhile.
    if (control != &m_timeSlider || m_host == nullptr || exporting() || m_host->GetFromToPlayStatus() != 0 ||
        m_host->m_draggingSource != 2)
        return;
    m_host->SkipByTimeBar(m_timeSliderValue);
    m_host->m_draggingSource = 0;
    // If the host still reports stopped after the seek, it is set to paused; a playing or already
    // paused host keeps its state.
    if (m_host->GetPlayerStatus() == CTHHost::kStopped)
        m_host->SetPlayerStatus(CTHHost::kPaused);
}

bool CTHLayerInfo::OnTfcComponentMouseDoubleClick(CTfcComponent* control, const juce::MouseEvent&) {
    if (control == m_labels[0].get())
        if (auto* commands = Tonehaven::CommandManager::GetInstance())
            commands->invokeDirectly(kCommandPreferences, false);
    return false;
}

void CTHLayerInfo::OnTHHostCurPlayTrackChanged(CTHHost*, int) { refresh(); }

void CTHLayerInfo::OnTHHostCurTimeChanged(CTHHost*) { refreshCurTime(); }

// Mode 0 means no export. refresh settles which icon is visible, and the second step only starts
// or stops the animation. It goes by the mode passed in, so disabling the picture does not depend
// on what the host reports at that moment.
void CTHLayerInfo::OnTHHostModeChanged(CTHHost*, int mode) {
    refresh();
    Tonehaven::runOnMessageThread(*this, [this, mode] {
        if (mode == 0) {
            m_converterIcon.StopAnimation();
        } else {
            m_pictureView.setEnabled(false);
            m_converterIcon.StartAnimation();
        }
    });
}

void CTHLayerInfo::songTextChanged(TrackInfo* song, int slot) {
    if (song == nullptr)
        return;
    // The text is copied before the work is handed over, so the posted step never touches the raw
    // song pointer, which may no longer be valid by then.
    const juce::String text = song->getText(slot);
    Tonehaven::runOnMessageThread(*this, [this, slot, text] {
        // The loop runs through all rows instead of stopping at the first match: a changed song
        // name updates rows 0, 4 and 16, one on each page.
        for (int i = 0; i < kNumFields; ++i)
            if (sm_amEditTextParam[i].slot == slot)
                m_fields[size_t(i)]->setText(text, juce::dontSendNotification);
    });
}

void CTHLayerInfo::songPictureChanged(TrackInfo*) { refreshSongPicture(); }

void CTHLayerInfo::songReloaded(TrackInfo*) { refreshSongInfo(); }

// If the device does not count as running yet at this point, the rate reads as zero and the
// delayed check in timerCallback picks it up.
void CTHLayerInfo::audioDeviceAboutToStart(juce::AudioIODevice*) { refreshPlayingSampleRate(); }
