#include "VelnaComponent.h"

#include <algorithm>
#include <filesystem>

#include "FileSystemInfo.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/OKCancelComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaDialog.h"

namespace Velna {

namespace {

juce::ApplicationCommandManager* g_commandManager = nullptr;
RecentFiles* g_recentFiles = nullptr;

// The buttons in layout order: nine view buttons, then five transport buttons.
enum ButtonIndex {
    kWhole, kWaveExpand, kWaveShrink, kTrackExpand, kTrackShrink, kSplit, kJoin, kUndo, kRedo,
    kToTop, kRewind, kPlayRecord, kFastForward, kToEnd, kNumButtons
};
constexpr int kViewButtonX[9] = {-595, -555, -521, -481, -447, -407, -373, -333, -299};
constexpr int kTransportButtonX[5] = {316, 356, 396, 436, 476};
// Icon numbers of VelnaImages for each button.
constexpr int kButtonImage[kNumButtons] = {11, 9, 10, 12, 13, 14, 15, 16, 17, 8, 6, 0, 5, 7};
const char* const kButtonNames[kNumButtons] = {"Whole", "WaveExpand", "WaveShrink", "TrackExpand", "TrackShrink",
                                               "Split", "Join", "Undo", "Redo", "ToTop", "Rewind", "PlayRecord",
                                               "FastForward", "ToEnd"};

juce::String text(const char* key) { return JuceUtils::localizedString(key); }

int readPreference(const char* key, int fallback) {
    Preference* preference = Preference::GetInstance();
    return preference != nullptr ? preference->readInteger(key, fallback) : fallback;
}

}  // namespace

// ---- drop-out positions ---------------------------------------------------------------------

VelnaComponent::RecDropPositionList::RecDropPositionList() {
    m_pending.reserve(kMaxDropPositions);
    m_all.reserve(kMaxDropPositions);
}

void VelnaComponent::RecDropPositionList::add(int64_t position) {
    const juce::ScopedLock lock(m_lock);
    if (!m_all.empty() && m_all.back() == position) return;
    // Within the reserve only: the reporting thread may be the audio thread.
    if (m_all.size() >= kMaxDropPositions || m_pending.size() >= kMaxDropPositions) {
        ++m_overflowed;
        return;
    }
    m_pending.push_back(position);
    m_all.push_back(position);
}

std::vector<int64_t> VelnaComponent::RecDropPositionList::takePending() {
    std::vector<int64_t> spare;
    spare.reserve(kMaxDropPositions);  // allocated outside the lock
    const juce::ScopedLock lock(m_lock);
    std::swap(spare, m_pending);
    return spare;
}

void VelnaComponent::RecDropPositionList::clear() {
    const juce::ScopedLock lock(m_lock);
    m_pending.clear();
    m_all.clear();
    m_overflowed = 0;
}

std::vector<int64_t> VelnaComponent::RecDropPositionList::all() const {
    const juce::ScopedLock lock(m_lock);
    return m_all;
}

// ---- the meters' view of the transport -------------------------------------------------------

class VelnaComponent::MeterSource : public LevelMeterFeed::Source {
public:
    explicit MeterSource(VelnaComponent& c) : owner(c) {}
    bool hasOpenDevice() override { return owner.deviceManager.getCurrentAudioDevice() != nullptr; }
    int activeOutputChannels() override {
        auto* d = owner.deviceManager.getCurrentAudioDevice();
        return d != nullptr ? d->getActiveOutputChannels().countNumberOfSetBits() : 0;
    }
    int activeInputChannels() override {
        auto* d = owner.deviceManager.getCurrentAudioDevice();
        return d != nullptr ? d->getActiveInputChannels().countNumberOfSetBits() : 0;
    }
    bool isPlaying() override { return owner.transportManager != nullptr && owner.transportManager->isPlaying(); }
    bool getPeakLeveldB(float* levels, int capacity) override {
        TransportManager& m = *owner.transportManager;
        const juce::ScopedLock a(m.transportLock);
        AudioTransport* t = m.getLevelMeter() != nullptr ? static_cast<AudioTransport*>(m.getLevelMeter())
                                                          : m.getTransport();
        auto* channels = dynamic_cast<IDSDTransport*>(t);
        if (t == nullptr || channels == nullptr || channels->getNumChannels() > capacity) return false;
        t->GetPeakLeveldB(levels);
        return true;
    }
    int numberOfTracks() override { return owner.document ? owner.document->getNumberOfTracks() : 0; }
    bool isClipped(int channel) override {
        TransportManager& m = *owner.transportManager;
        const juce::ScopedLock a(m.transportLock);
        return m.getPlayer() != nullptr && m.getPlayer()->IsClipped((unsigned short)channel);
    }
    int signalType(int channel) override {
        TransportManager& m = *owner.transportManager;
        const juce::ScopedLock a(m.transportLock);
        return m.getPlayer() != nullptr ? m.getPlayer()->GetCurrentDsdSignalStatus((unsigned short)channel) : 0;
    }

private:
    VelnaComponent& owner;
};

// ---- construction ----------------------------------------------------------------------------

void VelnaComponent::setApplicationServices(juce::ApplicationCommandManager* commands, RecentFiles* recent) {
    g_commandManager = commands;
    g_recentFiles = recent;
}

void VelnaComponent::StartupProcessTimer::timerCallback() {
    stopTimer();
    const bool launch = launchOnFire;
    VelnaComponent& owner = m_owner;
    owner.startupTimer.reset();  // deletes this timer; nothing of it is touched below
    if (launch) owner.postAsyncFlags(asyncShowLauncher);
}

VelnaComponent::VelnaComponent() {
    commandManager = g_commandManager;
    recentFiles = g_recentFiles;
    if (Preference* preference = Preference::GetInstance()) developerMode = preference->isDeveloperMode();

    audioSetting = std::make_unique<AudioSetting>(deviceManager);
    setupTooltipWindow();
    meterSource = std::make_unique<MeterSource>(*this);

    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    for (int i = 0; i < kNumButtons; ++i) {
        auto button = std::make_unique<juce::ImageButton>(kButtonNames[i]);
        button->setComponentID(kButtonNames[i]);
        const juce::Image image = VelnaImages::getImage(kButtonImage[i]);
        button->setImages(false, true, true, image, 1.0f, {}, image, 0.7f, {}, image, 0.5f, {});
        button->addListener(this);
        addAndMakeVisible(*button);
        buttons[size_t(i)] = std::move(button);
    }
    const auto makeLabel = [&](const char* name, const juce::String& shown) {
        auto label = std::make_unique<juce::Label>(name, shown);
        label->setLookAndFeel(&lf);
        label->setColour(juce::Label::textColourId, juce::Colours::white);
        addAndMakeVisible(*label);
        return label;
    };
    formatLabel = makeLabel("formatLabel", {});
    timeCaptionLabel = makeLabel("timeCaptionLabel", "Total Time:");
    timeValueLabel = makeLabel("timeValueLabel", JuceUtils::timeString(0.0, false));
    locationLabel = makeLabel("locationLabel", JuceUtils::timeString(0.0, true));
    locationLabel->setFont(juce::Font(30.0f));
    locationLabel->setJustificationType(juce::Justification::centred);
    locationLabel->setEditable(false, true, false);
    locationLabel->addListener(this);
    trackViewPanel = std::make_unique<TrackViewPanel>(kMaxTracks);
    trackViewPanel->setName("TrackViewPanel");
    addAndMakeVisible(*trackViewPanel);
    levelMeterPanel = std::make_unique<LevelMeterPanel>(kMaxTracks);
    levelMeterPanel->setName("LevelMeter Panel");
    addAndMakeVisible(*levelMeterPanel);
    bufferStatusLabel = makeLabel("bufferStatusLabel", {});
    ioTimeLabel = makeLabel("ioTimeLabel", {});

    levelMeterPanel->setLookAndFeel(&lf);
    levelMeterPanel->_setColour(LevelMeterPanel::kBackgroundColourId, juce::Colour(0xff3c3c3c));
    levelMeterPanel->_setColour(LevelMeterPanel::kMeterAreaColourId, juce::Colour(0xff232323));
    levelMeterPanel->_setColour(LevelMeterPanel::kScaleTextColourId, juce::Colour(0xffe6e6e6));
    levelMeterPanel->_setColour(LevelMeterPanel::kPeakTextColourId, juce::Colour(0xff80ff98));
    levelMeterPanel->setMeterBarColour(juce::Colour(0xff80ff96), juce::Colour(0xffffff9f), juce::Colour(0xffff0000));
    levelMeterPanel->setBarWidth(18);
    applyPreferences();

    trackViewPanel->addListener(this);
    trackViewPanel->getSongListBar()->addListener(this);
    trackViewPanel->setCurrentPos(0);
    setSoundLength(false, 0, false, false);
    setWantsKeyboardFocus(false);
    for (auto* child : getChildren()) child->setWantsKeyboardFocus(false);
    bufferStatusLabel->setVisible(developerMode);
    ioTimeLabel->setVisible(developerMode);

    setSize(kWidth, kHeight);
    peakLevels.fill(-200.0f);
    levelMeterPanel->setNumOfTrack(2);
    trackViewPanel->setNumOfTrack(2);
    relayout();

    transportManager = std::make_unique<TransportManager>(this);
    deviceManager.addAudioCallback(transportManager.get());
    deviceManager.addChangeListener(this);
    transportManager->removeDCFromPeakMeter(removeDC);

    if (commandManager != nullptr) commandManager->registerAllCommandsForTarget(this);
    startupTimer = std::make_unique<StartupProcessTimer>(*this);
    startupTimer->startTimer(kStartupMs);
    startTimer(kTimerMs);
}

VelnaComponent::~VelnaComponent() {
    stopTimer();
    cancelPendingUpdate();
    if (trackViewPanel) {
        trackViewPanel->removeListener(this);
        trackViewPanel->getSongListBar()->removeListener(this);
    }
    deviceManager.removeChangeListener(this);
    deviceManager.removeAudioCallback(transportManager.get());
    startupTimer.reset();
    dropPositions.clear();
    transportManager.reset();
    // Without a transport nothing reports any more; what is still posted is dropped.
    cancelPendingUpdate();
    for (auto& b : buttons) b.reset();
    for (auto* label : {formatLabel.get(), timeCaptionLabel.get(), timeValueLabel.get(), locationLabel.get(),
                        bufferStatusLabel.get(), ioTimeLabel.get()})
        label->setLookAndFeel(nullptr);
    formatLabel.reset();
    timeCaptionLabel.reset();
    timeValueLabel.reset();
    locationLabel.reset();
    trackViewPanel.reset();
    levelMeterPanel->setLookAndFeel(nullptr);
    levelMeterPanel.reset();
    bufferStatusLabel.reset();
    ioTimeLabel.reset();
    document.reset();
    audioSetting.reset();
    tooltipWindow.reset();
    deviceManager.closeAudioDevice();
}

void VelnaComponent::applyPreferences() {
    const int hold = readPreference("MeterHoldDurationMS", 2000);
    levelMeterPanel->setHoldDurationMS(hold, hold);
    levelMeterPanel->setSignalTypeMode(readPreference("PeakIndicatorDispType", 0) == 1);
    removeDC = readPreference("LevelMeterDispType", 0) == 0;
    if (transportManager) transportManager->removeDCFromPeakMeter(removeDC);
    setupTooltipWindow();
}

void VelnaComponent::setupTooltipWindow() {
    if (readPreference("ShowPopupHelp", 1) == 0) {
        tooltipWindow.reset();
    } else if (tooltipWindow == nullptr) {
        tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, 700);
        tooltipWindow->setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    }
}

// ---- layout ----------------------------------------------------------------------------------

void VelnaComponent::resized() {
    const int w = getWidth(), h = getHeight(), half = w / 2;
    const int n = levelMeterPanel->getNumOfTrack();
    for (int i = 0; i < 9; ++i) buttons[size_t(i)]->setBounds(half + kViewButtonX[i], 45, 28, 28);
    for (int i = 0; i < 5; ++i) buttons[size_t(9 + i)]->setBounds(half + kTransportButtonX[i], 45, 28, 28);
    formatLabel->setBounds(half - 248, 16, 240, 20);
    timeCaptionLabel->setBounds(half + 54, 16, 88, 20);
    timeValueLabel->setBounds(half + 150, 16, 96, 20);
    locationLabel->setBounds(half - 128, 44, 256, 36);
    bufferStatusLabel->setBounds(half - 248, 62, 136, 20);
    ioTimeLabel->setBounds(half + 112, 62, 136, 20);
    levelMeterPanel->setBounds(w - 39 * n - 54, 110, 39 * n + 54, h - 110);
    trackViewPanel->setBounds(0, 96, w - 39 * n - 56, h - 96);
}

void VelnaComponent::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight(), half = w / 2;
    const int n = levelMeterPanel->getNumOfTrack();
    g.fillAll(juce::Colour(0xff3c3c3c));
    g.setColour(juce::Colours::black);
    g.fillRect(half - 250, 14, 500, 70);
    g.fillRect(0, 94, w, 2);
    g.fillRect(w - 39 * n - 56, 96, 2, h - 96);
}

void VelnaComponent::relayout() {
    resized();
    repaint();
}

void VelnaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers) { currentModifiers = modifiers; }

bool VelnaComponent::keyPressed(const juce::KeyPress&, juce::Component*) { return false; }

bool VelnaComponent::keyStateChanged(bool, juce::Component*) { return false; }

// ---- commands --------------------------------------------------------------------------------

void VelnaComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.add(kCmdStop);
    commands.add(kCmdJumpToTop);
}

void VelnaComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    const bool busy = VelnaConfirmingDialogWindow::sNumofModalDialog > 0 || startupTimer != nullptr;
    if (id == kCmdStop) {
        info.setInfo(text("Menu_Stop"), {}, "Transport", 0);
        info.setActive(!busy && transportManager != nullptr && !transportManager->isStop());
    } else if (id == kCmdJumpToTop) {
        info.setInfo(text("Menu_JumpToTop"), {}, "Transport", 0);
        info.setActive(!busy && document != nullptr && !transportManager->isRecording());
    }
}

bool VelnaComponent::perform(const InvocationInfo& info) {
    switch (info.commandID) {
    case kCmdStop: performStop(); return true;
    case kCmdJumpToTop: jumpToTop(); return true;
    default: return false;
    }
}

void VelnaComponent::commandStatusChanged() {
    if (commandManager != nullptr) commandManager->commandStatusChanged();
}

void VelnaComponent::performStop() {
    if (transportManager == nullptr) return;
    transportManager->stop(false);
    trackViewPanel->setRecMode(transportManager->isRecording());
    commandStatusChanged();
}

void VelnaComponent::jumpToTop() {
    if (document == nullptr || transportManager == nullptr || transportManager->isRecording()) return;
    const int64_t begin = trackViewPanel->getBeginSample();
    if (begin >= 0) jumpTo(begin);
}

void VelnaComponent::buttonClicked(juce::Button* button) {
    if (transportManager == nullptr) return;
    if (button == buttons[kPlayRecord].get()) {
        transportManager->startstop_recplay();
        trackViewPanel->setRecMode(transportManager->isRecording());
        trackViewPanel->setTransportRunning(transportManager->isRecording() || transportManager->isPlaying());
    } else if (button == buttons[kToTop].get()) {
        jumpToTop();
    } else if (button == buttons[kToEnd].get()) {
        if (document != nullptr) jumpTo(trackViewPanel->getEndSample());
    }
    commandStatusChanged();
}

void VelnaComponent::labelTextChanged(juce::Label* label) {
    if (label != locationLabel.get()) return;
    double seconds = 0.0;
    if (document == nullptr || !TimeTextUtil::convertStringToTime(label->getText(), seconds)) {
        updatePosition();
        return;
    }
    int64_t target = secondsToSamples(seconds);
    int64_t total = 0;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) total = t->GetTotalTime().m_position;
    }
    target = std::min(target, total);
    if (target >= 0) jumpTo(target);
}

// ---- documents -------------------------------------------------------------------------------

bool VelnaComponent::setAudioSettingMode(bool settingMode, const juce::String& name, int bufferSize, int rate) {
    if (!settingMode) transportManager->setAudioSettingMode(false);
    bool ok = name.isNotEmpty() && bufferSize != 0 && rate != 0 ? audioSetting->setDevice(name, bufferSize, rate)
                                                                 : audioSetting->resetDevice();
    if (settingMode) {
        transportManager->setAudioSettingMode(true);
        if (auto* device = deviceManager.getCurrentAudioDevice()) {
            if (transportManager->getLevelMeter() != nullptr) {
                levelMeterPanel->setNumOfTrack(device->getActiveInputChannels().countNumberOfSetBits());
                relayout();
            }
            return ok;
        }
    }
    if (document != nullptr) {
        levelMeterPanel->setNumOfTrack(document->getNumberOfTracks());
        relayout();
    }
    return ok;
}

void VelnaComponent::setAudioSettingLevelmeterTrack(int count) {
    if (transportManager != nullptr && transportManager->settingMode && transportManager->getLevelMeter() != nullptr) {
        levelMeterPanel->setNumOfTrack(count);
        relayout();
    }
}

void VelnaComponent::setEnableIOCallback(bool enable) {
    if (transportManager != nullptr) transportManager->callbackEnabled = enable;
}

void VelnaComponent::setDocument(VelnaDocument* d) {
    if (d == nullptr) return;
    std::unique_ptr<VelnaDocument> incoming(d);
    transportManager->stop(true);
    deleteDocument();
    document = std::move(incoming);
    dropPositions.clear();
    const bool ok = setAudioSettingMode(false, document->getAudioDeviceName(), document->getAudioDeviceBufferSize(),
                                        document->getAudioDeviceFS());
    const int tracks = std::clamp(document->getNumberOfTracks(), 0, kMaxTracks);
    levelMeterPanel->setNumOfTrack(tracks);
    trackViewPanel->setNumOfTrack(tracks);
    relayout();
    const int outputs = audioSetting->getNumOfOutputChannel();
    levelMeterPanel->setNumOfAudioOutputChannel(outputs);
    trackViewPanel->setNumOfAudioOutputChannel(outputs);
    trackViewPanel->clear();
    trackViewPanel->setSampleRate(document->getAudioDeviceFS());
    setAudioFormat();
    transportManager->createTransport(nullptr, true);
    applyDocumentContents();
    jumpToTop();
    if (recentFiles != nullptr) recentFiles->paths.insert(document->getFullPath());
    setupWaveform(true);
    setupWaveformVerticalOffset();
    if (!ok) postAsyncFlags(asyncDeviceOpenFailed);
    commandStatusChanged();
}

void VelnaComponent::setAudioFormat() {
    if (document == nullptr) {
        formatLabel->setText({}, juce::dontSendNotification);
        return;
    }
    formatLabel->setText("DSD " + JuceUtils::sampleRateString(document->getAudioDeviceFS(), true) + " " +
                             JuceUtils::numTrackString(document->getNumberOfTracks(), true),
                         juce::dontSendNotification);
}

void VelnaComponent::setSoundLength(bool, int64_t length, bool notifySongList, bool follow) {
    trackViewPanel->setSoundLength(length, notifySongList, follow);
    const int rate = document != nullptr ? document->getAudioDeviceFS() : 0;
    timeValueLabel->setText(JuceUtils::timeString(rate > 0 ? double(length) / rate : 0.0, false),
                            juce::dontSendNotification);
}

void VelnaComponent::applyDocumentContents() {
    if (document == nullptr) return;
    SongListBar* bar = trackViewPanel->getSongListBar();
    if (!document->getSongList().empty()) {
        bar->setDocSongList(document->getSongList());
    } else {
        bar->setInitialSong();
        const SongListBar::SongList list = bar->getSongList();
        document->setSongList(list);
        document->save();
    }
    trackViewPanel->clearFadeInOutPosition();
    if (transportManager == nullptr) return;
    int64_t total = 0;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) total = t->GetTotalTime().m_position;
    }
    setSoundLength(false, total, false, false);
    const bool recording = transportManager->isRecording();
    trackViewPanel->setGain(document->getGainValue());
    trackViewPanel->setEnableFade(document->getRecorded() != 0, false);
    trackViewPanel->setRecMode(recording);
    trackViewPanel->setTransportRunning(recording || transportManager->isPlaying());
    trackViewPanel->restoreFadeInPosition(int64_t(document->getFadeInPosition()));
    trackViewPanel->restoreFadeOutPosition(int64_t(document->getFadeOutPosition()));
    if (auto* player = transportManager->getPlayer()) {
        player->SetFadeLength(AudioTime(int64_t(document->getFadeInLength())),
                              AudioTime(int64_t(document->getFadeOutLength())));
        player->LimitPlaybackRange(AudioTime(trackViewPanel->getBeginSample()), AudioTime(trackViewPanel->getEndSample()));
        player->SetGain(float(document->getGainValue()));
    }
    FileSystemInfo fs(document->getWorkingDirectory().toRawUTF8());
    transportManager->fileLimitSamples = fs.m_isMsdos ? kFatFileLimitSamples : -1;
}

void VelnaComponent::setupWaveform(bool forgetCached) {
    if (document == nullptr || transportManager == nullptr) return;
    if (document->getRecorded() == 0) {
        trackViewPanel->setWaveform(transportManager->getWaveformFiles());
        trackViewPanel->initialRecModeScale();
        return;
    }
    juce::StringArray paths;
    for (int i = 0; i < document->getNumberOfTracks(); ++i) paths.add(document->getTrackFullpath(i));
    trackViewPanel->setWaveform(transportManager->getWaveformFiles(), paths, forgetCached);
    trackViewPanel->fitHorzVertScale(false);
}

void VelnaComponent::setupWaveformVerticalOffset() {
    if (document == nullptr || trackViewPanel == nullptr) return;
    std::vector<double> offsets;
    const double expected =
        document->getRecorded() == 0 && removeDC
            ? AudioSetting::dcOffsetLevel(deviceManager.getCurrentDeviceTypeObject(), audioSetting->getAudioDeviceName())
            : 0.0;
    for (int i = 0; i < document->getNumberOfTracks(); ++i)
        offsets.push_back(!removeDC ? 0.0 : document->getRecorded() != 0 ? document->getDCOffset(i) : expected);
    trackViewPanel->setWaveformVerticalOffset(offsets);
}

int VelnaComponent::askSaveChanges() {
    return VelnaDialog::YesNoCancel(text("Message_ClosingDocument"), text("Message_DoYouWantToSaveTheChanges"),
                                    VelnaDialog::kEscapeCancels);
}

bool VelnaComponent::closeDocument(bool deleteIt) {
    if (document == nullptr) return true;
    if (document->getRecorded() != 0 && document->isChangedFromStored()) {
        const int answer = askSaveChanges();
        if (answer < 0) return false;
        if (answer == 1) document->save();
    }
    if (deleteIt) deleteDocument();
    return true;
}

void VelnaComponent::deleteDocument() {
    if (document == nullptr) return;
    if (document->getRecorded() == 0) {
        // The lanes draw the take's caches, which go with the recorder.
        trackViewPanel->setWaveform(nullptr);
        transportManager->forceStopRecording();
        // Only what this project made goes: the user's files in a chosen folder and the
        // tracks of an older project it replaced stay, and so does a folder it did not make
        // or that still holds anything.
        namespace fs = std::filesystem;
        std::error_code error;
        for (const juce::String& path : document->ownFiles())
            if (document->madeFile(path)) fs::remove(path.toStdString(), error);
        const std::string folder = document->getWorkingDirectory().toStdString();
        if (document->madeWorkingDirectory() && fs::is_directory(folder, error) && fs::is_empty(folder, error))
            fs::remove(folder, error);
    }
    document.reset();
}

bool VelnaComponent::openDocumentFile(const juce::String& path) {
    transportManager->stop(false);
    if (!closeDocument(false)) return false;
    auto opened = std::make_unique<VelnaDocument>(MiscUtil::convertToPrecomposedUnicode(path));
    if (!opened->hasRoot() || !opened->isValid()) {
        showMessage(text("ErrMsg_OpenFile"), {});
        return false;
    }
    setDocument(opened.release());
    if (startupTimer != nullptr) startupTimer->launchOnFire = false;
    return true;
}

juce::String VelnaComponent::browseForProjectFile() {
    juce::FileChooser chooser("Open", {}, "*.thprj", true);
    return chooser.browseForFileToOpen() ? chooser.getResult().getFullPathName() : juce::String();
}

bool VelnaComponent::openDocumentByFileBrowser() {
    if (!closeDocument(false)) return false;
    const juce::String path = browseForProjectFile();
    if (path.isEmpty()) return false;
    auto opened = std::make_unique<VelnaDocument>(MiscUtil::convertToPrecomposedUnicode(path));
    if (!opened->hasRoot() || !opened->isValid()) {
        showMessage(text("ErrMsg_OpenFile"), {});
        return false;
    }
    setDocument(opened.release());
    return true;
}

bool VelnaComponent::shutdown() {
    if (transportManager != nullptr && (transportManager->isRecording() || transportManager->isPlaying())) {
        transportManager->stop(false);
        trackViewPanel->setRecMode(transportManager->isRecording());
    }
    return closeDocument(true);
}

// ---- dialog sequences ------------------------------------------------------------------------

void VelnaComponent::showMessage(const juce::String& title, const juce::String& message) {
    VelnaDialog::Message(title, message);
}

void VelnaComponent::showQuickLauncher(int) {}

void VelnaComponent::showProjectSettings() {}

void VelnaComponent::showDropDataList(const std::vector<int64_t>& positions) {
    const int rate = document != nullptr ? document->getAudioDeviceFS() : 0;
    juce::StringArray times;
    for (int64_t p : positions) times.add(JuceUtils::timeString(rate > 0 ? double(p) / rate : 0.0, true));
    showMessage(text("ErrMsgTitle_RecDropped"), times.joinIntoString("\n"));
}

void VelnaComponent::confirmProjectAudioDevice() {
    auto body = std::make_unique<OKCancelComponent>();
    body->setupOkCancelBox(text("Message_UnableToOpenDevice"), text("Message_DoYouWantToChangeProject"));
    VelnaConfirmingDialogWindow::showModalDialog({}, body.get(), nullptr, nullptr, juce::Colour(0xffeeeeee), true,
                                                 false, false, true);
    if (body->result == 1) {
        showProjectSettings();
        commandStatusChanged();
    }
}

// ---- track view ------------------------------------------------------------------------------

int64_t VelnaComponent::secondsToSamples(double seconds) const {
    const int rate = document != nullptr && document->hasRoot() ? document->getAudioDeviceFS() : 0;
    if (rate <= 0) return 0;
    int64_t samples = int64_t(seconds * rate);
    if (rate >= 2822400) samples -= samples % 8;
    return samples;
}

void VelnaComponent::fadeInOutChanged(int64_t fadeIn, int64_t fadeOut) {
    if (document == nullptr) return;
    document->setFadeInPosition(double(fadeIn));
    document->setFadeOutPosition(double(fadeOut));
    if (auto* player = transportManager->getPlayer())
        player->SetFadeLength(AudioTime(int64_t(document->getFadeInLength())),
                              AudioTime(int64_t(document->getFadeOutLength())));
}

void VelnaComponent::playBackRangeChanged(int64_t begin, int64_t end) {
    if (document == nullptr) return;
    const int64_t m = secondsToSamples(180.0);
    bool changed = false;
    if (int64_t(document->getFadeInPosition()) - begin > m) {
        document->setFadeInPosition(double(begin + m));
        trackViewPanel->restoreFadeInPosition(begin + m);
        changed = true;
    }
    if (end - int64_t(document->getFadeOutPosition()) > m) {
        document->setFadeOutPosition(double(end - m));
        trackViewPanel->restoreFadeOutPosition(end - m);
        changed = true;
    }
    auto* player = transportManager->getPlayer();
    if (player == nullptr) return;
    if (changed)
        player->SetFadeLength(AudioTime(int64_t(document->getFadeInLength())),
                              AudioTime(int64_t(document->getFadeOutLength())));
    player->LimitPlaybackRange(AudioTime(begin), AudioTime(end));
}

void VelnaComponent::songListChanged(const SongListBar::SongList* list) {
    if (document != nullptr && list != nullptr) document->setSongList(*list);
    trackViewPanel->repaint();
}

void VelnaComponent::makeUndo() {
    if (document != nullptr) document->makeUndoPoint();
}

bool VelnaComponent::transportBlocksLocate() {
    return transportManager == nullptr || transportManager->getTransport() == nullptr ||
           transportManager->isRecording() || transportManager->isPlayingFrom() || transportManager->isPlayingTo();
}

void VelnaComponent::locateTo(int64_t sample) {
    if (transportBlocksLocate()) return;
    sample = std::clamp(sample, trackViewPanel->getBeginSample(), std::max(trackViewPanel->getBeginSample(),
                                                                           trackViewPanel->getEndSample()));
    const juce::ScopedLock a(transportManager->transportLock);
    if (auto* meter = transportManager->getLevelMeter())
        meter->SetCurTime(AudioTime(sample));
    else if (auto* t = transportManager->getTransport())
        t->SetCurTime(AudioTime(sample));
}

void VelnaComponent::jumpTo(int64_t sample) {
    if (document == nullptr || transportBlocksLocate()) return;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (auto* meter = transportManager->getLevelMeter())
            meter->SetCurTime(AudioTime(sample));
        else if (auto* t = transportManager->getTransport())
            t->SetCurTime(AudioTime(sample));
    }
    if (!transportManager->isPlaying()) trackViewPanel->scrollTo(sample, TimeScaleBar::relocateToCentre);
}

void VelnaComponent::splitAtDropOut(int64_t position, bool growing) {
    if (document == nullptr || position < 0) return;
    SongListBar* bar = trackViewPanel->getSongListBar();
    const int64_t second = secondsToSamples(1.0);
    if (second <= 0) return;
    if (growing && position > trackViewPanel->getSoundLength()) setSoundLength(true, position, false, false);
    int64_t previous = INT64_MIN, next = INT64_MAX;
    for (const SongListBar::ISong* song : bar->getSongList()) {
        const int64_t at = song->getPosition();
        if (song->isSentinel()) {
            if (at <= position && !growing) return;  // beyond the take
            if (!growing && at > position) next = std::min(next, at);
            continue;
        }
        if (at <= position)
            previous = std::max(previous, at);
        else
            next = std::min(next, at);
    }
    if (previous == INT64_MIN || position - previous < second) return;
    if (next != INT64_MAX && next - position < second) return;
    bar->split(position);
}

// ---- timer -----------------------------------------------------------------------------------

void VelnaComponent::updatePosition() {
    int64_t position = 0;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) position = t->GetCurTime().m_position;
    }
    // A take grows with the position; its songs follow at the next song list change.
    if (transportManager->isRecording() && position > trackViewPanel->getSoundLength())
        setSoundLength(true, position, false, true);
    trackViewPanel->setCurrentPos(position);
    const int rate = document != nullptr ? document->getAudioDeviceFS() : 0;
    if (!locationLabel->isBeingEdited())
        locationLabel->setText(JuceUtils::timeString(rate > 0 ? double(position) / rate : 0.0, true),
                               juce::dontSendNotification);
}

void VelnaComponent::timerCallback() {
    if (transportManager == nullptr) return;
    meterFeed.update(*meterSource, *levelMeterPanel);
    updatePosition();
    const bool fourth = elapsedMs >= 150;
    elapsedMs += kTimerMs;
    if (!fourth) return;
    elapsedMs = 0;
    const bool recording = transportManager->isRecording();
    buttons[kPlayRecord]->setEnabled(transportManager->getTransport() != nullptr);
    timeCaptionLabel->setText(recording ? "Remain Time:" : "Total Time:", juce::dontSendNotification);
    if (recording) {
        timeValueLabel->setText(JuceUtils::timeString(transportManager->remainSecond(), false),
                                juce::dontSendNotification);
        trackViewPanel->setWaveform(transportManager->getWaveformFiles());
    }
    if (developerMode) {
        bufferStatusLabel->setText(juce::String(transportManager->getBusyBlocks()), juce::dontSendNotification);
        const double load = transportManager->maxLoadPercent.exchange(0.0);
        ioTimeLabel->setText(juce::String(load, 1) + " %", juce::dontSendNotification);
    }
}

// ---- reports ---------------------------------------------------------------------------------

void VelnaComponent::postAsyncFlags(uint32_t bits) {
    asyncFlags.fetch_or(bits);
    triggerAsyncUpdate();
}

void VelnaComponent::onAudioTransportRecordingDropped(int64_t position) {
    dropPositions.add(position);
    postAsyncFlags(asyncRecordingDropped);
}

void VelnaComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    if (source == &deviceManager && audioSetting != nullptr) postAsyncFlags(asyncRefreshDevices);
}

float VelnaComponent::deviceDcOffsetLevel(juce::AudioIODevice* device) {
    if (device == nullptr) return 0.0f;
    return float(AudioSetting::dcOffsetLevel(deviceManager.getCurrentDeviceTypeObject(), device->getName()));
}

void VelnaComponent::audioDeviceAboutToStart(juce::AudioIODevice* device) {
    const int n = device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
    // The device thread may call this: the panels are touched on the message thread.
    juce::Component::SafePointer<VelnaComponent> self(this);
    juce::MessageManager::callAsync([self, n] {
        if (self == nullptr) return;
        self->levelMeterPanel->setNumOfAudioOutputChannel(n);
        self->trackViewPanel->setNumOfAudioOutputChannel(n);
    });
}

void VelnaComponent::audioDeviceStopped() {
    juce::Component::SafePointer<VelnaComponent> self(this);
    juce::MessageManager::callAsync([self] {
        if (self == nullptr) return;
        self->levelMeterPanel->setNumOfAudioOutputChannel(0);
        self->trackViewPanel->setNumOfAudioOutputChannel(0);
    });
}

void VelnaComponent::recFinished(int64_t total) {
    if (document == nullptr) return;
    setSoundLength(false, total, true, false);
    fadeInOutChanged(0, total);
    trackViewPanel->restoreFadeInPosition(0);
    trackViewPanel->restoreFadeOutPosition(total);
    document->save();
    trackViewPanel->setEnableFade(true, true);
    trackViewPanel->setRecMode(false);
    trackViewPanel->setTransportRunning(false);
    setupWaveform(true);
    setupWaveformVerticalOffset();
    postAsyncFlags(asyncRecordingFinished);
}

void VelnaComponent::handleAsyncUpdate() {
    // Every bit set so far is taken at once; a bit set from now on triggers another update.
    // The actions open dialogs with nested loops, in which the next update acts only on what
    // was set meanwhile, so a stop message always comes before this take's drop-out list.
    const uint32_t taken = asyncFlags.exchange(0);
    const auto has = [&](uint32_t bit) {
        if ((taken & bit) == 0) return false;
        asyncFlagTaken(bit);
        return true;
    };
    const auto splitPending = [&](bool growing) {
        for (int64_t p : dropPositions.takePending()) splitAtDropOut(p, growing);
    };
    const juce::String stopTitle = text("ErrMsgTitle_RecTerminated");
    juce::Component::SafePointer<VelnaComponent> self(this);
    if (has(asyncRefreshDevices) && audioSetting) audioSetting->refreshAudioDevices();
    if (has(asyncShowLauncher)) showQuickLauncher(0);
    if (self == nullptr) return;
    if (has(asyncFFRewFinished)) {
        const int64_t target = ffRewTarget.exchange(-1);
        if (target >= 0) jumpTo(target);
    }
    if (has(asyncTransportStopped)) {
        jumpToTop();
        trackViewPanel->setTransportRunning(false);
    }
    if (has(asyncTransportPaused)) trackViewPanel->setTransportRunning(false);
    if (has(asyncDeviceOpenFailed)) {
        audioSetting->offDevice();
        confirmProjectAudioDevice();
    }
    if (self == nullptr) return;
    if (has(asyncStorageFull)) showMessage(stopTitle, text("ErrMsg_InsufficientDiskSpage"));
    if (self == nullptr) return;
    if (has(asyncFilesystemLimit)) showMessage(stopTitle, text("ErrMsg_FileSizeExceededRec"));
    if (self == nullptr) return;
    if (has(asyncDropData)) showMessage(stopTitle, text("ErrMsg_CannotWriteInTime"));
    if (self == nullptr) return;
    if (has(asyncTerminateDevice)) audioSetting->offDevice();
    if (has(asyncRecordingDropped)) splitPending(transportManager->isRecording());
    if (has(asyncRecordingFinished)) {
        splitPending(false);
        const std::vector<int64_t> all = dropPositions.all();
        if (!all.empty()) showDropDataList(all);
    }
    if (self == nullptr) return;
    if (has(asyncAggregateChanged)) {
        performStop();
        audioSetting->aggregateDeviceChanged();
    }
}

}  // namespace Velna
