/*
 * Runs the studio's main screen: it owns the audio transport, the open project and the dialog
 * bodies, and turns keys, buttons and menu commands into actions on them. Commands meet in
 * performCommand, while a timer pulls position and levels from the transport into the panels.
 * Reports that may come from another thread, or that would open a dialog at a bad moment, become
 * bits in asyncFlags, and handleAsyncUpdate acts on them on the message thread. setDocument brings
 * in a project, and applyDocumentContents pushes its values to the song bar, the track view and
 * the player. transportLock guards use of the current transport and exportLock the export manager;
 * neither is held while a dialog is open.
 */
#include "VelnaComponent.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "FileSystemInfo.h"
#include "JuceUtils.h"
#include "KeyboardShortcut.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "export/ExportManager.h"
#include "gui/DropDataListComponent.h"
#include "gui/ExportComponent.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/OKCancelComponent.h"
#include "gui/PreferenceComponent.h"
#include "gui/ProgressComponent.h"
#include "gui/ProjectSettingComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "gui/SaveAsComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaDialog.h"
#include "gui/controls/VelnaThumbnail.h"

namespace Velna {

namespace {

// Both pointers are copied by the constructor, so setApplicationServices has to run before the
// component is made; a later call does not reach a component that already exists. Null is accepted
// and leaves the component without command registration or a recent-files list.
juce::ApplicationCommandManager* g_commandManager = nullptr;
RecentFiles* g_recentFiles = nullptr;

constexpr int kNumButtons = VelnaComponent::kNumButtons;
// Offsets from the horizontal centre, added to half the width in resized(). At a width of 1200 the
// first button starts at 600 - 595 = 5 and the ninth at 301; being 28 wide it ends at 329, clear
// of the black display box that paint() starts at 350.
constexpr int kViewButtonX[9] = {-595, -555, -521, -481, -447, -407, -373, -333, -299};
// The same kind of offsets for the last five buttons, to the right of the display box, which ends
// at centre + 250.
constexpr int kTransportButtonX[5] = {316, 356, 396, 436, 476};
// Icon numbers of VelnaImages for each button.
constexpr int kButtonImage[kNumButtons] = {11, 9, 10, 12, 13, 14, 15, 16, 17, 8, 6, 0, 5, 7};
// The order here is the button index used everywhere: entries 0 to 8 take their place from
// kViewButtonX and their tooltip from kButtonTooltips, entries 9 to 13 their place from
// kTransportButtonX. kButtonImage and kCommandOf in buttonClicked follow the same order, so a
// button added or moved must change in all of them.
const char* const kButtonNames[kNumButtons] = {"Whole", "WaveExpand", "WaveShrink", "TrackExpand", "TrackShrink",
                                               "Split", "Join", "Undo", "Redo", "ToTop", "Rewind", "PlayRecord",
                                               "FastForward", "ToEnd"};
// Tooltip keys of the nine view buttons; the transport buttons have none.
const char* const kButtonTooltips[9] = {"Tooltip_DispWhole", "Tooltip_ExpandHorz", "Tooltip_ShrinkHorz",
                                        "Tooltip_ExpandVert", "Tooltip_ShrinkVert", "Tooltip_SplitSong",
                                        "Tooltip_JoinSong", "Tooltip_Undo", "Tooltip_Redo"};
// Images of the play/record button by state.
constexpr int kImageStart = 0, kImageRec = 1, kImageRecStop = 2, kImagePause = 4;
// Normalise: the quietest peak it accepts (-30 dB) and where the loudest sample lands (-6.02 dB).
constexpr double kNormalizeFloor = 0.031622778;
// The gain is this value divided by the measured peak: a peak of 0.25 gives a gain of 2. The floor
// above bounds the gain at about 0.5 / 0.0316 = 15.8.
constexpr double kNormalizeTarget = 0.5;
const juce::Colour kDialogBackground(0xffeeeeee);

// Returns after the dialog has closed, which the callers count on: they read the body's result or
// the changed project right after the call. A nested message loop runs meanwhile, so timers and
// async updates of this component go on while the dialog is open.
void showDialog(const juce::String& title, juce::Component* body, CCloseConfirmer* confirmer) {
    VelnaConfirmingDialogWindow::showModalDialog(title, body, nullptr, confirmer, kDialogBackground, true, false, false,
                                                 true);
}

juce::String velnaText(const char* key) { return JuceUtils::localizedString(key); }

}  // namespace

// ---- drop-out positions ---------------------------------------------------------------------

VelnaComponent::RecDropPositionList::RecDropPositionList() {
    // Both lists get their full capacity here so that add() does not have to allocate; add()
    // refuses a position once either list holds kMaxDropPositions.
    m_pending.reserve(kMaxDropPositions);
    m_all.reserve(kMaxDropPositions);
}

// Files a reported position in two lists: m_pending, which takePending() empties to split songs,
// and m_all, which keeps the whole history for the list shown after the take.
void VelnaComponent::RecDropPositionList::add(int64_t position) {
    const juce::ScopedLock lock(m_lock);
    // Compares with the latest entry alone, so a position reported twice in a row is kept once,
    // while A, B, A keeps all three. m_all is used because m_pending may have been taken between
    // the two reports.
    if (!m_all.empty() && m_all.back() == position) return;
    // Within the reserve only: the reporting thread may be the audio thread.
    if (m_all.size() >= kMaxDropPositions || m_pending.size() >= kMaxDropPositions) {
        // A position that does not fit goes into neither list, so the two stay consistent; it is
        // merely counted.
        ++m_overflowed;
        return;
    }
    m_pending.push_back(position);
    m_all.push_back(position);
}

// Hands the waiting positions to the caller and leaves m_pending empty. Each position is returned
// by one call, so repeated calls do not split a song twice at the same report.
std::vector<int64_t> VelnaComponent::RecDropPositionList::takePending() {
    std::vector<int64_t> spare;
    spare.reserve(kMaxDropPositions);  // allocated outside the lock
    const juce::ScopedLock lock(m_lock);
    // The swap gives m_pending the vector reserved above, so the reporting thread keeps its full
    // capacity and waits for no more than an exchange of pointers. Returning m_pending by move
    // without this spare would leave it with no reserve.
    std::swap(spare, m_pending);
    return spare;
}

void VelnaComponent::RecDropPositionList::clear() {
    const juce::ScopedLock lock(m_lock);
    // clear() on a vector keeps its capacity, so the reserve made in the constructor outlasts a
    // change of project.
    m_pending.clear();
    m_all.clear();
    m_overflowed = 0;
}

// A copy of everything reported since the last clear(), including the positions takePending() has
// already handed out.
std::vector<int64_t> VelnaComponent::RecDropPositionList::all() const {
    const juce::ScopedLock lock(m_lock);
    return m_all;
}

// ---- fast forward and rewind -----------------------------------------------------------------

VelnaComponent::FFRewProcessor::FFRewProcessor(Context context, int keyboardType)
    : m_context(std::move(context)),
      m_comma(KeyboardShortcut::keyCode(keyboardType, kCmdJumpPrev10ms)),
      m_period(KeyboardShortcut::keyCode(keyboardType, kCmdJumpNext10ms)),
      m_m(KeyboardShortcut::keyCode(keyboardType, kCmdJumpPrev100ms)),
      m_slash(KeyboardShortcut::keyCode(keyboardType, kCmdJumpNext100ms)) {}

// Called for each key-down change, key repeats included. True means that the running scan has to
// end; false means that a scan was started or moved on, or that no scan key is held. The object
// does not end the scan itself: the caller posts asyncFFRewFinished and finish() follows there.
bool VelnaComponent::FFRewProcessor::keyDown() {
    const juce::ScopedLock l(lock);
    // A code of 0 counts as not held, so a command without a key in the chosen layout starts
    // nothing.
    const auto held = [&](int code) { return code != 0 && m_context.isKeyHeld(code); };
    // A scan begun with a button has activeKey 0 and skips this test; a scan key pressed during it
    // is caught in check(), where the key differs from 0.
    if (mode != kIdle && activeKey != 0) {
        // Another scan key ends a running scan where it is, without a last step of its own.
        const std::pair<int, bool> scanKeys[] = {
            {juce::KeyPress::numberPad1, held(juce::KeyPress::numberPad1)},
            {juce::KeyPress::numberPad2, held(juce::KeyPress::numberPad2)},
            {m_comma, held(m_comma)},
            {m_period, held(m_period)},
            {m_m, held(m_m) || held(juce::KeyPress::numberPadSubtract)},
            {m_slash, held(m_slash) || held(juce::KeyPress::numberPadAdd)}};
        // Leaves before target is changed. The keypad plus and minus are listed under m_slash and
        // m_m, so changing between a key and its keypad twin does not count as another key.
        for (const auto& [key, isHeld] : scanKeys)
            if (isHeld && key != activeKey) return true;
    }
    // Each line gives the key, the first step in seconds and the divisor of the visible span for
    // the repeats: 1 s and then a hundredth of the view, 10 ms and a ten-thousandth, or 100 ms and
    // a thousandth. A check that moves the target returns false, so the later lines still run;
    // with two scan keys held from idle, the first starts the scan and the second then ends it.
    if (held(juce::KeyPress::numberPad1) && checkRewKey(juce::KeyPress::numberPad1, 1.0, 100.0)) return true;
    if (held(juce::KeyPress::numberPad2) && checkFFKey(juce::KeyPress::numberPad2, 1.0, 100.0)) return true;
    if (held(m_comma) && checkRewKey(m_comma, 0.01, 10000.0)) return true;
    if (held(m_period) && checkFFKey(m_period, 0.01, 10000.0)) return true;
    if ((held(m_m) || held(juce::KeyPress::numberPadSubtract)) && checkRewKey(m_m, 0.1, 1000.0)) return true;
    if ((held(m_slash) || held(juce::KeyPress::numberPadAdd)) && checkFFKey(m_slash, 0.1, 1000.0)) return true;
    return false;
}

// A pure question that changes nothing, which is why endLostScan() can ask it on every tick as
// well. True means that the key that began the scan is up; releasing some other key gives false,
// and so does a button scan, whose activeKey is 0.
bool VelnaComponent::FFRewProcessor::keyUp() {
    const juce::ScopedLock l(lock);
    if (mode == kIdle || activeKey == 0) return false;
    bool held;
    // Either key of the pair keeps the scan alive, matching the way keyDown() starts it.
    if (activeKey == m_m)
        held = m_context.isKeyHeld(m_m) || m_context.isKeyHeld(juce::KeyPress::numberPadSubtract);
    else if (activeKey == m_slash)
        held = m_context.isKeyHeld(m_slash) || m_context.isKeyHeld(juce::KeyPress::numberPadAdd);
    else
        held = m_context.isKeyHeld(activeKey);
    return !held;
}

bool VelnaComponent::FFRewProcessor::checkRewKey(int key, double firstStepSeconds, double divisor) {
    return check(key, firstStepSeconds, divisor, -1);
}

bool VelnaComponent::FFRewProcessor::checkFFKey(int key, double firstStepSeconds, double divisor) {
    return check(key, firstStepSeconds, divisor, 1);
}

// The caller already holds the lock. Everything a scan needs is fixed here: zooming during the
// scan does not change the step, and target moves on its own from now on while the transport stays
// where it is.
void VelnaComponent::FFRewProcessor::start(int key, double divisor, int direction) {
    // A view of 2822400 samples with divisor 100 gives steps of 28224. The minimum of 1 keeps a
    // scan moving when the view is empty or very small.
    repeatStep = std::max<int64_t>(1, int64_t(double(m_context.visibleSpan()) / divisor));
    activeKey = key;
    // The first argument receives the total and the second the current position. Both are then
    // forced into order, since std::clamp needs a lower bound no greater than the upper one.
    m_context.transportTimes(totalLength, target);
    totalLength = std::max<int64_t>(0, totalLength);
    target = std::clamp<int64_t>(target, 0, totalLength);
    mode = direction < 0 ? kRewind : kFastForward;
}

// Moves the target by one step, taking the fixed time step on the first call and repeatStep after
// that. From 10 s at 2822400 Hz, a first step of 1 s leads to 11 s, and with a view of 20 s the
// following calls add 0.2 s each. The lock is taken again inside keyDown()'s own, which JUCE's
// CriticalSection allows on the same thread.
bool VelnaComponent::FFRewProcessor::check(int key, double firstStepSeconds, double divisor, int direction) {
    const juce::ScopedLock l(lock);
    int64_t step;
    if (mode != kIdle) {
        // Two different scan keys end the scan.
        if (activeKey != key) return true;
        step = repeatStep;
    } else {
        start(key, divisor, direction);
        // secondsToSamples gives 0 without a project or sample rate, so the first call then starts
        // a scan without moving it.
        step = std::max<int64_t>(0, m_context.secondsToSamples(firstStepSeconds));
    }
    // The target stops at 0 or at the total length; the scan itself stays active there until its
    // key is released.
    target = direction < 0 ? std::max<int64_t>(0, target - step) : std::min(totalLength, target + step);
    return false;
}

// One repeat of a held rewind or forward button. The first call starts the scan and also moves it,
// by a hundredth of the view, and the returned target is what the caller displays. If a scan is
// already running, its step is kept.
int64_t VelnaComponent::FFRewProcessor::buttonRepeat(int buttonMode) {
    const juce::ScopedLock l(lock);
    // Inside this nested class kRewind is the scan mode, not the button index of the same name in
    // VelnaComponent; the caller translates one to the other.
    const int direction = buttonMode == kRewind ? -1 : 1;
    if (mode == kIdle) start(0, 100.0, direction);
    target = direction < 0 ? std::max<int64_t>(0, target - repeatStep) : std::min(totalLength, target + repeatStep);
    return target;
}

// Ends the scan and returns where it got to, or -1 if none was running. target and repeatStep keep
// their values, so a caller that needs the position must ask isIdle() before using getTarget().
int64_t VelnaComponent::FFRewProcessor::finish() {
    const juce::ScopedLock l(lock);
    const int64_t reached = mode != kIdle ? target : -1;
    mode = kIdle;
    activeKey = 0;
    return reached;
}

bool VelnaComponent::FFRewProcessor::isIdle() const {
    const juce::ScopedLock l(lock);
    return mode == kIdle;
}

int VelnaComponent::FFRewProcessor::getMode() const {
    const juce::ScopedLock l(lock);
    return mode;
}

int VelnaComponent::FFRewProcessor::getActiveKey() const {
    const juce::ScopedLock l(lock);
    return activeKey;
}

int64_t VelnaComponent::FFRewProcessor::getTarget() const {
    const juce::ScopedLock l(lock);
    return target;
}

int64_t VelnaComponent::FFRewProcessor::getRepeatStep() const {
    const juce::ScopedLock l(lock);
    return repeatStep;
}

int64_t VelnaComponent::FFRewProcessor::getTotalLength() const {
    const juce::ScopedLock l(lock);
    return totalLength;
}

// ---- position display ------------------------------------------------------------------------

VelnaComponent::LocationLabel::LocationLabel() : juce::Label("locationLabel", "00:00:00.000") {
    // The appearance is set here because the label uses its own large font rather than the one the
    // constructor's makeLabel gives the others.
    setFont(juce::Font("Arial", 38.0f, juce::Font::plain));
    setJustificationType(juce::Justification::centred);
    setColour(juce::Label::textColourId, juce::Colours::white);
    setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    // A click or a double click edits; what is typed counts also when the editor loses focus.
    setEditable(true, true, false);
    // Has to follow setEditable, because JUCE's Label turns keyboard focus on when it becomes
    // editable.
    setWantsKeyboardFocus(false);
}

// Works in whole milliseconds and cuts off the rest. At 2822400 Hz, location 173577600 is 61500
// ms: 0 hours and 61 seconds, shown as 00:01:01.500. Multiplying by 1000 before the division keeps
// the milliseconds; a rate of 0 shows all zeros.
juce::String VelnaComponent::LocationLabel::format(int64_t location, int sampleRate) {
    const int64_t ms = sampleRate > 0 ? location * 1000 / sampleRate : 0;
    const int hours = int(ms / 3600000);
    const int secs = int(ms / 1000 - int64_t(hours) * 3600);
    return juce::String::formatted("%02d:%02d:%02d.%03d", hours, secs / 60, secs % 60, int(ms % 1000));
}

// force is needed when the text may be out of step with the stored location, as after typing or a
// scan, because the comparison looks at the number and not at the text. The text is set without
// notification; otherwise labelTextChanged would treat it as typed input and jump.
void VelnaComponent::LocationLabel::setLocation(int64_t newLocation, bool force) {
    if (!force && newLocation == location) return;
    location = newLocation;
    setText(format(location, sampleRate), juce::dontSendNotification);
}

// Shows the transport's position, or 0 while the transport reports isStop() or there is none. It
// also makes the label read-only during a recording, so that no position can be typed into a
// running take.
void VelnaComponent::LocationLabel::update(bool force) {
    int64_t at = 0;
    bool recording = false;
    if (transportManager != nullptr) {
        recording = transportManager->isRecording();
        if (!transportManager->isStop()) {
            const juce::ScopedLock a(transportManager->transportLock);
            if (AudioTransport* t = transportManager->getTransport()) at = t->GetCurTime().m_position;
        }
    }
    setEditable(!recording, !recording, false);
    // Repeated on each update because the setEditable call above switches keyboard focus on again.
    setWantsKeyboardFocus(false);
    setLocation(at, force);
}

// ---- the meters' view of the transport -------------------------------------------------------

class VelnaComponent::MeterSource : public LevelMeterFeed::Source {
public:
    // Answers the questions meterFeed asks on each timer tick. It reads the owner's current
    // device, transport and project each time and stores nothing, so a change of any of them shows
    // at the next tick.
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
        {
            // A running export is asked first (it supplies no levels of its own).
            const juce::ScopedLock e(owner.exportLock);
            // exportLock keeps the manager alive during this call; showExport() takes the manager
            // away under the same lock.
            if (owner.exportManager != nullptr) owner.exportManager->getPeakLeveldB(levels);
        }
        // The braces above have released exportLock by now, so the two locks are not held together
        // and no order between them has to be kept.
        TransportManager& m = *owner.transportManager;
        const juce::ScopedLock a(m.transportLock);
        // While a level meter exists it supplies the levels in place of the normal transport.
        AudioTransport* t = m.getLevelMeter() != nullptr ? static_cast<AudioTransport*>(m.getLevelMeter())
                                                          : m.getTransport();
        // A dynamic_cast of null gives null, so the cast is allowed before the check. The channel
        // count is compared with the capacity first, because GetPeakLeveldB is given no size for
        // the array; false tells the feed that there are no levels.
        auto* channels = dynamic_cast<IDSDTransport*>(t);
        if (t == nullptr || channels == nullptr || channels->getNumChannels() > capacity) return false;
        t->GetPeakLeveldB(levels);
        return true;
    }
    int numberOfTracks() override { return owner.document ? owner.document->getNumberOfTracks() : 0; }
    bool isClipped(int channel) override {
        TransportManager& m = *owner.transportManager;
        const juce::ScopedLock a(m.transportLock);
        // The clip state belongs to the player, so while recording or without a project nothing is
        // reported as clipped.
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
    // Sets the pointers that constructors copy; nothing is owned here, so both objects must
    // outlive the components that use them.
    g_commandManager = commands;
    g_recentFiles = recent;
}

RecentFiles* VelnaComponent::applicationRecentFiles() { return g_recentFiles; }

// Runs once at the end of the start and then removes its own timer. Until that happens
// startupTimer is not null and isDialogBusy() reports busy, which keeps most commands disabled.
void VelnaComponent::StartupProcessTimer::timerCallback() {
    // A dialog of the start is still open (the message about a project on the command line
    // that could not be opened): the launcher waits until it is answered, rather than opening
    // inside its loop, behind it and taking the clicks meant for it.
    if (launchOnFire && VelnaConfirmingDialogWindow::sNumofModalDialog != 0) {
        // The timer is left running, so the question is asked again one interval later.
        ++deferred;
        return;
    }
    stopTimer();
    // Both values are copied to locals because the reset below destroys the object that holds
    // them.
    const bool launch = launchOnFire;
    VelnaComponent& owner = m_owner;
    owner.startupTimer.reset();  // deletes this timer; nothing of it is touched below
    // Posted rather than opened here: the launcher runs a message loop of its own and starts from
    // handleAsyncUpdate. launchOnFire is false when openDocumentFile() has opened a project during
    // the start.
    if (launch) owner.postAsyncFlags(asyncShowLauncher);
}

// The order matters in several places: the preference body comes before anything that reads
// preferenceSettings(), the labels and panels before the first setSize(), the keyboard layout
// before the scanner and the command registration, and the audio callback after the widgets.
VelnaComponent::VelnaComponent() {
    commandManager = g_commandManager;
    recentFiles = g_recentFiles;
    if (Preference* preference = Preference::GetInstance()) developerMode = preference->isDeveloperMode();

    audioSetting = std::make_unique<AudioSetting>(deviceManager);
    // The dialog bodies.
    projectSettingComponent = ProjectSettingsBody::of(std::make_unique<ProjectSettingComponent>());
    // Needed first by setupTooltipWindow(), applyPreferences() and the choice of keyboard layout,
    // which all read their values through this body.
    preferenceComponent = PreferenceBody::of(std::make_unique<PreferenceComponent>());
    saveAsComponent = SaveAsBody::of(std::make_unique<SaveAsComponent>());
    exportComponent = ExportBody::of(std::make_unique<ExportComponent>());
    // The launcher and the drop-out list are made anew for each showing through these factories,
    // whereas the bodies above are kept and prepared with setup() each time.
    makeLauncher = [](VelnaComponent& c) { return LauncherBody::of(std::make_unique<QuickLauncherComponent>(&c)); };
    makeDropDataList = [] { return DropListBody::of(std::make_unique<DropDataListComponent>()); };
    aboutBoxComponent = std::make_unique<AboutBoxComponent>();
    setupTooltipWindow();
    meterSource = std::make_unique<MeterSource>(*this);

    FFRewProcessor::Context scan;
    // The scanner sees the component through these functions alone. They check for null because
    // the track view and the transport are made further down.
    scan.visibleSpan = [this] { return trackViewPanel != nullptr ? trackViewPanel->visibleSpan() : int64_t(0); };
    scan.transportTimes = [this](int64_t& total, int64_t& current) {
        // Both results are set before any return, so the scanner gets 0 and 0 without a transport.
        total = current = 0;
        if (transportManager == nullptr) return;
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) {
            total = t->GetTotalTime().m_position;
            current = t->GetCurTime().m_position;
        }
    };
    scan.secondsToSamples = [this](double seconds) { return secondsToSamples(seconds); };
    // keyHeld, when set, takes the place of the real keyboard; keyStateChanged() asks in the same
    // way, so both see the same keys.
    scan.isKeyHeld = [this](int code) { return keyHeld ? keyHeld(code) : juce::KeyPress::isKeyCurrentlyDown(code); };
    // The layout the dialog holds now is the layout of this start: the keys are registered
    // with it, and a change made in the dialog waits for the next start.
    keyboardType = preferenceSettings().keyboardType;
    // The processor looks up its key codes in its constructor, so keyboardType has to be settled
    // before this line.
    ffRewProcessor = std::make_unique<FFRewProcessor>(std::move(scan), keyboardType);

    auto& lf = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    for (int i = 0; i < kNumButtons; ++i) {
        auto button = std::make_unique<juce::ImageButton>(kButtonNames[i]);
        button->setComponentID(kButtonNames[i]);
        button->addListener(this);
        addAndMakeVisible(*button);
        buttons[size_t(i)] = std::move(button);
    }
    const auto makeLabel = [&](const char* name, const juce::String& shown) {
        auto label = std::make_unique<juce::Label>(name, shown);
        label->setLookAndFeel(&lf);
        label->setFont(juce::Font(16.0f));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setEditable(false, false, false);
        label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        label->setColour(juce::Label::textColourId, juce::Colour(0xffcdcdcd));
        addAndMakeVisible(*label);
        return label;
    };
    formatLabel = makeLabel("formatLabel", {});
    timeCaptionLabel = makeLabel("timeCaptionLabel", "Total Time:");
    timeValueLabel = makeLabel("timeValueLabel", {});
    locationLabel = std::make_unique<LocationLabel>();
    locationLabel->setLookAndFeel(&lf);
    addAndMakeVisible(*locationLabel);
    locationLabel->addListener(this);
    trackViewPanel = std::make_unique<TrackViewPanel>(kMaxTracks);
    trackViewPanel->setName("TrackViewPanel");
    addAndMakeVisible(*trackViewPanel);
    levelMeterPanel = std::make_unique<LevelMeterPanel>(kMaxTracks);
    levelMeterPanel->setName("LevelMeter Panel");
    addAndMakeVisible(*levelMeterPanel);
    bufferStatusLabel = makeLabel("bufferStatusLabel", "buffer filled");
    ioTimeLabel = makeLabel("ioTimeLabel", "callback time");
    for (int i = 0; i < kNumButtons; ++i) setupImageButton(buttons[size_t(i)].get(), VelnaImages::getImage(kButtonImage[i]));
    // A held button repeats after 500 ms and then every 100 ms, without speeding up. Each repeat
    // arrives as another buttonClicked call, which is how the button scan advances.
    buttons[kRewind]->setRepeatSpeed(500, 100, -1);
    buttons[kFastForward]->setRepeatSpeed(500, 100, -1);

    levelMeterPanel->setLookAndFeel(&lf);
    levelMeterPanel->_setColour(LevelMeterPanel::kBackgroundColourId, juce::Colour(0xff3c3c3c));
    levelMeterPanel->_setColour(LevelMeterPanel::kMeterAreaColourId, juce::Colour(0xff232323));
    levelMeterPanel->_setColour(LevelMeterPanel::kScaleTextColourId, juce::Colour(0xffe6e6e6));
    levelMeterPanel->_setColour(LevelMeterPanel::kPeakTextColourId, juce::Colour(0xff80ff98));
    levelMeterPanel->setMeterBarColour(juce::Colour(0xff80ff96), juce::Colour(0xffffff9f), juce::Colour(0xffff0000));
    levelMeterPanel->setBarWidth(18);
    // The transport does not exist yet, so removeDC is only stored here and is handed to the
    // transport once that has been made.
    applyPreferences();
    for (int i = 0; i < 9; ++i) buttons[size_t(i)]->setTooltip(velnaText(kButtonTooltips[i]));

    trackViewPanel->addListener(this);
    trackViewPanel->getSongListBar()->addListener(this);
    trackViewPanel->setCurrentPos(0);
    setSoundLength(false, 0, false, false);
    setWantsKeyboardFocus(false);
    // No child takes the keyboard focus, so a button that was clicked does not keep it and react
    // to the Return key meant for a command.
    for (auto* child : getChildren()) child->setWantsKeyboardFocus(false);
    bufferStatusLabel->setVisible(developerMode);
    ioTimeLabel->setVisible(developerMode);

    // Calls resized(), which touches every button, label and panel, so all of them have to exist
    // by now.
    setSize(kWidth, kHeight);
    peakLevels.fill(-200.0f);
    // Two tracks until a project brings its own number. The layout depends on this count, hence
    // the relayout() after it.
    levelMeterPanel->setNumOfTrack(2);
    trackViewPanel->setNumOfTrack(2);
    relayout();

    transportManager = std::make_unique<TransportManager>(this);
    // From here on the device may call the transport from its own thread, so this comes after the
    // widgets have been built.
    deviceManager.addAudioCallback(transportManager.get());
    deviceManager.addChangeListener(this);
    locationLabel->setTransportManager(transportManager.get());
    transportManager->removeDCFromPeakMeter(removeDC);
    updateTransportButton();

    // JUCE asks getAllCommands() and getCommandInfo() during this call, so the keyboard layout and
    // the transport have to be ready.
    if (commandManager != nullptr) commandManager->registerAllCommandsForTarget(this);
    startupTimer = std::make_unique<StartupProcessTimer>(*this);
    startupTimer->startTimer(kStartupMs);
    startTimer(kTimerMs);
}

// Undoes the construction from the sources of events inward: timer and listeners first, then the
// audio callback, then the transport, and the widgets after that. A widget deleted earlier could
// still be reached by a report from the transport.
VelnaComponent::~VelnaComponent() {
    stopTimer();
    cancelPendingUpdate();
    if (trackViewPanel) {
        trackViewPanel->removeListener(this);
        trackViewPanel->getSongListBar()->removeListener(this);
    }
    deviceManager.removeChangeListener(this);
    // The callback is removed before the object behind it is deleted, or the device thread could
    // call into freed memory.
    deviceManager.removeAudioCallback(transportManager.get());
    startupTimer.reset();
    ffRewProcessor.reset();
    dropPositions.clear();
    // The label holds a plain pointer to the transport manager, which the next line deletes.
    locationLabel->setTransportManager(nullptr);
    transportManager.reset();
    // Without a transport nothing reports any more; what is still posted is dropped.
    cancelPendingUpdate();
    // The labels and the meter panel are detached from the shared look-and-feel before they are
    // deleted; that object belongs to LookAndFeels and not to this component.
    for (auto& b : buttons) b.reset();
    for (juce::Label* label : {formatLabel.get(), timeCaptionLabel.get(), timeValueLabel.get(),
                               static_cast<juce::Label*>(locationLabel.get()),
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
    projectSettingComponent = {};
    preferenceComponent = {};
    saveAsComponent = {};
    exportComponent = {};
    aboutBoxComponent.reset();
    {
        // The meter source reads the same pointer under this lock, so it is not changed without
        // it.
        const juce::ScopedLock e(exportLock);
        exportManager.reset();
    }
    audioSetting.reset();
    tooltipWindow.reset();
    deviceManager.closeAudioDevice();
}

PreferenceComponent::Settings VelnaComponent::preferenceSettings() const {
    // The dialog's values in force; a stand-in body has none, so the store's are used.
    if (auto* body = dynamic_cast<PreferenceComponent*>(preferenceComponent.component.get()))
        return body->getCommitted();
    return PreferenceComponent::stored(Preference::GetInstance());
}

// Brings the stored preferences into force, at construction and after the dialog. The keyboard
// layout is left out: it is read once in the constructor.
void VelnaComponent::applyPreferences() {
    const PreferenceComponent::Settings settings = preferenceSettings();
    const int hold = settings.meterHoldDurationMS;
    levelMeterPanel->setHoldDurationMS(hold, hold);
    levelMeterPanel->setSignalTypeMode(settings.peakIndicatorDispType == 1);
    removeDC = settings.dontDisplayDC;
    if (transportManager) transportManager->removeDCFromPeakMeter(removeDC);
    setupTooltipWindow();
}

// Can be called repeatedly: it makes the window if help is wanted and missing, removes it if it is
// not wanted, and otherwise leaves it as it is. Tips appear after 700 ms.
void VelnaComponent::setupTooltipWindow() {
    if (!preferenceSettings().showPopupHelp) {
        tooltipWindow.reset();
    } else if (tooltipWindow == nullptr) {
        tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, 700);
        tooltipWindow->setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    }
}

// ---- layout ----------------------------------------------------------------------------------

void VelnaComponent::resized() {
    // The meter panel takes 39 pixels per track plus 54, and the track view takes the rest less a
    // line of 2. At width 1200 with 2 tracks the meters get 132 from x = 1068, the track view 1066
    // from 0, and the line lies at 1066. paint() uses the same figures, so both must change
    // together.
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
    // Fills the two pixels resized() leaves free between the track view and the meters.
    g.fillRect(w - 39 * n - 56, 96, 2, h - 96);
}

// Calls resized() directly because the component keeps its size when the number of tracks changes,
// and JUCE then does not call it. Every setNumOfTrack on the meter panel needs this afterwards.
void VelnaComponent::relayout() {
    resized();
    repaint();
}

// Remembered for keyStateChanged(), which is told that some key changed but not with which
// modifiers.
void VelnaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers) { currentModifiers = modifiers; }

// Nothing is consumed here, so key presses go on to the other listeners; scanning works from
// keyStateChanged(), which also sees releases.
bool VelnaComponent::keyPressed(const juce::KeyPress&, juce::Component*) { return false; }

// Returns false on every path, so a key that moves a scan is still offered to others. The
// transport does not move during a scan: the display follows the target, and the jump comes when
// asyncFFRewFinished is handled.
bool VelnaComponent::keyStateChanged(bool isKeyDown, juce::Component*) {
    if (ffRewProcessor == nullptr) return false;
    const auto held = [this](int code) { return keyHeld ? keyHeld(code) : juce::KeyPress::isKeyCurrentlyDown(code); };
    if (isKeyDown && held(juce::KeyPress::tabKey)) {
        // Tab goes to the next song start, Option+Tab to the previous one.
        const int id = currentModifiers.isAltDown() ? kCmdJumpToPrev : kCmdJumpToNext;
        // performCommand() does not look at the busy state, so the enablement is asked here;
        // otherwise Tab would jump while a dialog is open.
        if (isCommandActive(id)) performCommand(id);
    }
    if (isKeyDown) {
        // A scan needs a project to move in; while recording the position is the take's end.
        if (ffRewProcessor->isIdle() &&
            (document == nullptr || transportManager == nullptr || transportManager->isRecording()))
            return false;
        // True means another scan key was pressed. Ending is posted and not done here, so that the
        // jump happens in one place whether it was a key, a button or a lost release that ended
        // the scan.
        if (ffRewProcessor->keyDown())
            postAsyncFlags(asyncFFRewFinished);
        else if (!ffRewProcessor->isIdle())
            locationLabel->setLocation(ffRewProcessor->getTarget(), true);
    } else if (ffRewProcessor->keyUp()) {
        postAsyncFlags(asyncFFRewFinished);
    }
    return false;
}

// Tells whether a key release could arrive here at all: no modal dialog or component is open and
// this window has the focus.
bool VelnaComponent::scanInputReachesWindow() {
    if (VelnaConfirmingDialogWindow::sNumofModalDialog > 0 || juce::Component::getNumCurrentlyModalComponents() > 0)
        return false;
    juce::ComponentPeer* peer = getPeer();
    return peer != nullptr && peer->isFocused();
}

// Called on every timer tick. It leaves when the end has already been posted, so the same scan is
// not reported again while the update is waiting.
void VelnaComponent::endLostScan() {
    if (ffRewProcessor == nullptr || ffRewProcessor->isIdle() || (pendingAsyncFlags() & asyncFFRewFinished) != 0)
        return;
    // A release that never reaches this window (focus went elsewhere, a dialog opened, the
    // mouse left the button while held) would leave the scan running for ever.
    bool lost;
    // activeKey 0 marks a scan begun with a button, which lasts as long as either scan button is
    // held down; a key scan also ends when the window can no longer hear the keyboard.
    if (ffRewProcessor->getActiveKey() == 0)
        lost = !buttons[kRewind]->isMouseButtonDown() && !buttons[kFastForward]->isMouseButtonDown();
    else
        lost = !scanInputReachesWindow() || ffRewProcessor->keyUp();
    if (lost) postAsyncFlags(asyncFFRewFinished);
}

// ---- commands --------------------------------------------------------------------------------

namespace {

// The command table: identifier, localised key of the short name (or the fixed English name
// of a command that is in no menu), description and category.
struct CommandText {
    juce::CommandID id;
    const char* name;
    const char* description;  // null: the name is also the description
    const char* category;
    // True: name is a key for velnaText(). False: name is shown as it stands.
    bool localized;
};

// The identifiers must match the kCmd constants used in the switches. performCommand() refuses an
// identifier that is not listed here, even if it has a case. The array size comes from
// kNumCommands: an extra row does not compile, while a missing one would leave an empty entry with
// identifier 0.
constexpr CommandText kCommandTable[VelnaComponent::kNumCommands] = {
    {0x200000, "Menu_About", "About Velna", "Help", true},
    {0x200001, "Menu_NewProject", "Creates a new project", "File", true},
    {0x200002, "Menu_CreateProjectFromFile", "Create a project from audio file", "File", true},
    {0x200003, "Menu_OpenProject", "Open a project", "File", true},
    {0x200004, "Menu_ProjectSettings", "Project settings", "Edit", true},
    {0x200005, "Menu_SaveProject", "Save a project", "File", true},
    {0x200006, "Menu_SaveProjectAs", "Save a project as", "File", true},
    {0x200007, "Menu_NormalizeWaveform", "Normalize waveform", "Edit", true},
    {0x200008, "Menu_Export", "Export file", "Edit", true},
    {0x200100, "Menu_Preferences", "Preference", "Edit", true},
    {0x201000, "Menu_Undo", "Undo last edit", "Edit", true},
    {0x201001, "Menu_Redo", "Redo last edit", "Edit", true},
    {0x201002, "Menu_SplitSong", "split song", "Edit", true},
    {0x201003, "Menu_JoinSong", "join song", "Edit", true},
    {0x201004, "setStartOfFirstSong", nullptr, "Edit", false},
    {0x201005, "setEndOfLastSong", nullptr, "Edit", false},
    {0x201006, "setEndOfFadeIn", nullptr, "Edit", false},
    {0x201007, "setStartOfFadeOut", nullptr, "Edit", false},
    {0x202000, "Menu_DisplayWholeWave", "displayWholeWave", "Edit", true},
    {0x202001, "Menu_ExpandWave", "expandWaveScale", "Edit", true},
    {0x202002, "Menu_ShrinkWave", "shrinkWaveScale", "Edit", true},
    {0x202003, "Menu_ExpandTrackHeight", "expandTrackHeight", "Edit", true},
    {0x202004, "Menu_ShrinkTrackHeight", "shrinkTrackHeight", "Edit", true},
    {0x204000, "startstop", nullptr, "Edit", false},
    {0x204001, "stop", nullptr, "Edit", false},
    {0x204002, "recstart", nullptr, "Edit", false},
    {0x204003, "playTo", nullptr, "Edit", false},
    {0x204004, "playFrom", nullptr, "Edit", false},
    {0x204005, "jumpToTop", nullptr, "Edit", false},
    {0x204006, "jumpToEnd", nullptr, "Edit", false},
    {0x204007, "jumpToPrev", nullptr, "Edit", false},
    {0x204008, "jumpToNext", nullptr, "Edit", false},
    {0x204009, "jumpPrev10ms", nullptr, "Edit", false},
    {0x20400a, "jumpNext10ms", nullptr, "Edit", false},
    {0x20400b, "jumpPrev100ms", nullptr, "Edit", false},
    {0x20400c, "jumpNext100ms", nullptr, "Edit", false},
    {0x205004, "vertScrollUp", nullptr, "Edit", false},
    {0x205005, "vertScrollDown", nullptr, "Edit", false},
};

// Null for an identifier outside the table, which getCommandInfo() answers without a name and
// performCommand() with false.
const CommandText* findCommand(juce::CommandID id) {
    for (const CommandText& c : kCommandTable)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace

// True from construction until the start-up timer has fired, as well as while a dialog is open.
// Without the first part a menu command could open a dialog just before the launcher does.
bool VelnaComponent::isDialogBusy() const {
    return VelnaConfirmingDialogWindow::sNumofModalDialog > 0 || startupTimer != nullptr;
}

void VelnaComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    for (const CommandText& c : kCommandTable) commands.add(c.id);
}

// Decides what menus and keys may do at this moment. A command without a case of its own depends
// on the busy state alone; the checks run from left to right, so the project is not asked for its
// state when there is none.
void VelnaComponent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) {
    if (const CommandText* c = findCommand(id)) {
        const juce::String name = c->localized ? velnaText(c->name) : juce::String(c->name);
        info.setInfo(name, c->description != nullptr ? juce::String(c->description) : juce::String(c->name),
                     c->category, 0);
        // Asked anew each time: nothing of it is cached.
        const bool busy = isDialogBusy();
        const bool withDocument = document != nullptr;
        const bool recording = transportManager != nullptr && transportManager->isRecording();
        bool disabled = busy;
        switch (id) {
        case kCmdProjectSettings:
        case kCmdSaveProjectAs:
        case kCmdJoinSong: disabled = busy || !withDocument || recording; break;
        case kCmdSaveProject: disabled = busy || !withDocument || !document->isChangedFromStored(); break;
        // The busy state leaves normalise to its own conditions.
        case kCmdNormalizeWaveform: disabled = !canNormalize() || recording; break;
        // Recording does not disable these two: a split then goes to the live end of the take, and
        // the export stops the transport before it opens its dialog.
        case kCmdExport:
        case kCmdSplitSong: disabled = busy || !withDocument; break;
        case kCmdUndo: disabled = busy || !withDocument || !document->canUndo(); break;
        case kCmdRedo: disabled = busy || !withDocument || !document->canRedo(); break;
        default: break;
        }
        info.setActive(!disabled);
    }
    // The keys come last, for every identifier (none for one outside the table).
    KeyboardShortcut::addKeypress(keyboardType, id, info);
}

bool VelnaComponent::perform(const InvocationInfo& info) { return performCommand(info.commandID); }

// Prefers the level meter's time while one exists, as jumpTo() and locateTo() do when they set it,
// so reading and writing meet the same object.
int64_t VelnaComponent::currentPosition() {
    if (transportManager == nullptr) return 0;
    const juce::ScopedLock a(transportManager->transportLock);
    if (auto* meter = transportManager->getLevelMeter()) return meter->GetCurTime().m_position;
    if (AudioTransport* t = transportManager->getTransport()) return t->GetCurTime().m_position;
    return 0;
}

// Unlike currentPosition() this asks the normal transport alone, and gives 0 when there is none.
int64_t VelnaComponent::totalLength() {
    if (transportManager == nullptr) return 0;
    const juce::ScopedLock a(transportManager->transportLock);
    AudioTransport* t = transportManager->getTransport();
    return t != nullptr ? t->GetTotalTime().m_position : 0;
}

// The common way in for menus, keys and most buttons. Buttons come here without asking for the
// enablement, so the cases repeat the conditions they need and quietly do nothing when one fails.
// True means that the identifier was known, not that anything changed; false is left for unknown
// ones.
bool VelnaComponent::performCommand(int id) {
    if (findCommand(id) == nullptr) return false;
    // Several cases run dialogs with message loops, during which the window may delete this
    // component; the pointer is checked before the last use of it.
    juce::Component::SafePointer<VelnaComponent> self(this);
    const bool recording = transportManager != nullptr && transportManager->isRecording();
    // Also covers the transport, so a case that tests withDocument may use transportManager
    // without another check.
    const bool withDocument = document != nullptr && transportManager != nullptr;
    SongListBar* bar = trackViewPanel->getSongListBar();
    // After start/stop, stop and record start the track view follows the transport.
    const auto followTransport = [this] {
        // Asked after the transport call and not taken from the recording flag above, since that
        // call may have changed the state or may have failed to.
        trackViewPanel->setRecMode(transportManager->isRecording());
        trackViewPanel->setTransportRunning(transportManager->isRecording() || transportManager->isPlaying());
    };
    const auto firstPane = [this]() -> WaveformPane* {
        const auto& tracks = trackViewPanel->getTracks();
        // Fade edges are set through the first lane; null when no track is shown.
        return trackViewPanel->getNumOfTrack() > 0 && !tracks.empty() ? tracks.front().pane : nullptr;
    };
    switch (id) {
    case kCmdAbout: showAbout(); break;
    case kCmdNewProject: showQuickLauncher(0); break;
    case kCmdCreateProjectFromFile: showQuickLauncher(1); break;
    case kCmdOpenProject: showQuickLauncher(2); break;
    case kCmdProjectSettings: showProjectSettings(); break;
    case kCmdSaveProject:
        if (document != nullptr) document->save();
        break;
    case kCmdSaveProjectAs: showSaveAs(); break;
    case kCmdNormalizeWaveform: execNormalize(); break;
    case kCmdExport: showExport(); break;
    case kCmdPreferences: showPreference(); break;
    case kCmdUndo:
    case kCmdRedo:
        // The condition is tested again because a click can arrive after the last change but
        // before the buttons are next updated. Undo alters the project object only, so
        // applyDocumentContents() has to carry the restored values to the panels and the player.
        if (document != nullptr && (id == kCmdUndo ? document->canUndo() : document->canRedo())) {
            id == kCmdUndo ? document->undo() : document->redo();
            applyDocumentContents();
        }
        break;
    case kCmdSplitSong:
        if (withDocument) {
            // While recording, the live end of the take; no undo point for a take still growing.
            const int64_t at = recording ? trackViewPanel->getSoundLength() : currentPosition();
            if (bar->canSplit(at, recording)) {
                // canSplit() has been asked with the recording state, so split() is not called for
                // a place the bar refuses.
                bar->split(at);
                if (!recording) document->makeUndoPoint();
            }
        }
        break;
    case kCmdJoinSong:
        if (withDocument && !recording) {
            bar->join();
            document->makeUndoPoint();
        }
        break;
    case kCmdSetStartOfFirstSong:
    case kCmdSetEndOfLastSong:
        if (transportManager != nullptr) {
            const int64_t at = currentPosition();
            const bool first = id == kCmdSetStartOfFirstSong;
            // The start can move only within the first song and the end only within the last one,
            // so no whole song is swallowed; canSplit() also turns down places the bar would not
            // divide.
            if ((first ? bar->isIncludedFirstSong(at) : bar->isIncludedLastSong(at)) && bar->canSplit(at, false))
                first ? bar->setStartOfFirstSong(at) : bar->setEndOfLastSong(at);
        }
        break;
    case kCmdSetEndOfFadeIn:
    case kCmdSetStartOfFadeOut:
        if (transportManager != nullptr) {
            const int64_t at = currentPosition();
            const bool in = id == kCmdSetEndOfFadeIn;
            // Without a lane there is nothing to set the edge on. The fade-in has to end inside
            // the first song and the fade-out to start inside the last one.
            if (WaveformPane* pane = firstPane())
                if (in ? bar->isIncludedFirstSong(at) : bar->isIncludedLastSong(at))
                    in ? pane->setEndOfFadeIn(at) : pane->setStartOfFadeOut(at);
        }
        break;
    case kCmdDisplayWholeWave: trackViewPanel->fitHorzVertScale(recording); break;
    case kCmdExpandWave: trackViewPanel->expandHorzScale(recording); break;
    case kCmdShrinkWave: trackViewPanel->shrinkHorzScale(recording); break;
    case kCmdExpandTrackHeight: trackViewPanel->expandVertScale(); break;
    case kCmdShrinkTrackHeight: trackViewPanel->shrinkVertScale(); break;
    case kCmdVertScrollUp: trackViewPanel->vertScrollUp(); break;
    case kCmdVertScrollDown: trackViewPanel->vertScrollDown(); break;
    case kCmdStartStop:
    case kCmdRecStart:
        if (withDocument) {
            id == kCmdStartStop ? transportManager->startstop() : transportManager->recstart();
            followTransport();
        }
        break;
    case kCmdStop:
        if (withDocument) {
            transportManager->stop(false);
            followTransport();
        }
        break;
    case kCmdPlayTo:
    case kCmdPlayFrom:
        if (withDocument) id == kCmdPlayTo ? transportManager->playTo() : transportManager->playFrom();
        break;
    case kCmdJumpToTop: jumpToTop(); break;
    case kCmdJumpToEnd:
        if (withDocument && !recording) {
            // Playback is stopped before the jump to the end, whereas the jumps to the previous
            // and next song leave it running.
            if (transportManager->isPlaying()) transportManager->stop(false);
            const int64_t end = trackViewPanel->getEndSample();
            // A negative value means that there is no end to go to; the jumps to a song start and
            // to the top treat it the same way.
            if (end >= 0) jumpTo(end);
        }
        break;
    case kCmdJumpToPrev:
    case kCmdJumpToNext:
        if (withDocument && !recording) {
            const int64_t at = currentPosition();
            // The search backwards is also told whether playback is running; the search forwards
            // needs the position alone.
            const int64_t to = id == kCmdJumpToPrev ? trackViewPanel->prevSongPos(at, transportManager->isPlaying())
                                                    : trackViewPanel->nextSongPos(at);
            if (to >= 0) jumpTo(to);
        }
        break;
    case kCmdJumpPrev10ms:
    case kCmdJumpNext10ms:
    case kCmdJumpPrev100ms:
    case kCmdJumpNext100ms: {
        const double seconds = id == kCmdJumpPrev10ms || id == kCmdJumpNext10ms ? 0.01 : 0.1;
        // At 2822400 Hz the steps are 28224 samples for 10 ms and 282240 for 100 ms. Without a
        // project the jump below goes nowhere, because jumpTo() checks for one itself.
        const int64_t step = secondsToSamples(seconds);
        const bool back = id == kCmdJumpPrev10ms || id == kCmdJumpPrev100ms;
        // A step back from 0 asks for a negative position, which the player ignores.
        jumpTo(withDocument ? currentPosition() + (back ? -step : step) : 0);
        break;
    }
    default: return false;
    }
    // A dialog sequence may have ended with the window closing this component.
    if (self != nullptr) commandStatusChanged();
    return true;
}

void VelnaComponent::commandStatusChanged() {
    if (commandManager != nullptr) commandManager->commandStatusChanged();
}

// A stop that needs no project, unlike the stop command; handleAsyncUpdate() uses it before the
// audio device changes.
void VelnaComponent::performStop() {
    if (transportManager == nullptr) return;
    transportManager->stop(false);
    trackViewPanel->setRecMode(transportManager->isRecording());
    commandStatusChanged();
}

// Goes to the start of the first song, which need not be sample 0. Does nothing while recording,
// without a project or when no start is known.
void VelnaComponent::jumpToTop() {
    if (document == nullptr || transportManager == nullptr || transportManager->isRecording()) return;
    const int64_t begin = trackViewPanel->getBeginSample();
    if (begin >= 0) jumpTo(begin);
}

void VelnaComponent::setupImageButton(juce::ImageButton* button, const juce::Image& image) {
    // One image for every state: rescaled with the button, proportions kept, brighter under
    // the mouse and dimmer while pressed.
    button->setImages(false, true, true, image, 0.9f, juce::Colour(), image, 1.0f, juce::Colour(), image, 0.65f,
                      juce::Colour());
}

// Called on a click and also on each repeat of a held button. The button is found by its address,
// since the listener is not told an index.
void VelnaComponent::buttonClicked(juce::Button* button) {
    if (transportManager == nullptr) return;
    // The zeros belong to the buttons with a case of their own in the switch, so the default
    // branch does not meet them.
    static constexpr int kCommandOf[kNumButtons] = {kCmdDisplayWholeWave, kCmdExpandWave, kCmdShrinkWave, 0, 0,
                                                    kCmdSplitSong, kCmdJoinSong, kCmdUndo, kCmdRedo,
                                                    kCmdJumpToTop, 0, 0, 0, kCmdJumpToEnd};
    int index = 0;
    while (index < kNumButtons && buttons[size_t(index)].get() != button) ++index;
    if (index == kNumButtons) return;
    switch (index) {
    case kTrackExpand:
    case kTrackShrink:
        index == kTrackExpand ? trackViewPanel->expandVertScale() : trackViewPanel->shrinkVertScale();
        commandStatusChanged();
        break;
    case kPlayRecord:
        // Uses a call of its own rather than the start/stop command, so this one button serves
        // both recording and playing. The states are read afterwards because the call may change
        // either.
        transportManager->startstop_recplay();
        trackViewPanel->setRecMode(transportManager->isRecording());
        trackViewPanel->setTransportRunning(transportManager->isRecording() || transportManager->isPlaying());
        commandStatusChanged();
        break;
    case kRewind:
    case kFastForward: {
        const int mode = index == kRewind ? FFRewProcessor::kRewind : FFRewProcessor::kFastForward;
        if (button->isMouseButtonDown()) {
            // A repeat of the held button (a quick click flashes the button down, so the
            // mouse tells a repeat from the release).
            if (document == nullptr || transportManager->isRecording()) return;
            // The display is set at once, and updateCurrentPosition() takes the shown position
            // from it while the scan lasts.
            locationLabel->setLocation(ffRewProcessor->buttonRepeat(mode), true);
        } else if (ffRewProcessor->isIdle()) {
            // Released before the first repeat: a click.
            performCommand(mode == FFRewProcessor::kRewind ? kCmdJumpToPrev : kCmdJumpToNext);
        } else {
            // The release after at least one repeat. Holding for 750 ms gives repeats at about
            // 500, 600 and 700 ms, three steps in all, and then this end.
            postAsyncFlags(asyncFFRewFinished);
        }
        break;
    }
    default: performCommand(kCommandOf[index]); break;
    }
}

void VelnaComponent::editorShown(juce::Label* label, juce::TextEditor& editor) {
    if (label != locationLabel.get()) return;
    // Limits typing to digits, colon and point with no limit on length; whether the text is a time
    // is decided in labelTextChanged().
    editor.setInputRestrictions(0, "0123456789:.");
    editor.setColour(juce::TextEditor::textColourId, juce::Colours::white);
    editor.setColour(juce::TextEditor::highlightedTextColourId, juce::Colours::white);
    editor.setColour(juce::TextEditor::highlightColourId, juce::Colour(0xe0ababff));
    editor.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setColour(juce::CaretComponent::caretColourId, juce::Colours::white);
    editor.setJustification(juce::Justification::centred);
}

void VelnaComponent::labelTextChanged(juce::Label* label) {
    if (label != locationLabel.get()) return;
    double seconds = 0.0;
    // Text that is not a time, or input without a project, is put aside by showing the transport's
    // position again. The forced update is needed because the stored location has not changed,
    // only the text.
    if (document == nullptr || !TimeTextUtil::convertStringToTime(label->getText(), seconds)) {
        locationLabel->update(true);
        return;
    }
    // A time past the end goes to the end: typing 00:10:00 in a project of five minutes leads to
    // 5:00.
    const int64_t target = std::min(secondsToSamples(seconds), totalLength());
    if (target >= 0) jumpTo(target);
    // The display shows where the transport went (or stayed, when it could not move).
    locationLabel->update(true);
}

// ---- documents -------------------------------------------------------------------------------

bool VelnaComponent::setAudioSettingMode(bool settingMode, const juce::String& name, int bufferSize, int rate) {
    // Leaving the setting mode comes before the device changes, entering it after, so the
    // transport meets the new device in the mode it is meant for. The result tells whether the
    // device could be set.
    if (!settingMode) transportManager->setAudioSettingMode(false);
    // A device is asked for by name only with a name, a buffer size and a rate; if one is missing
    // the settings are reset instead, which is how the launcher calls this.
    bool ok = name.isNotEmpty() && bufferSize != 0 && rate != 0 ? audioSetting->setDevice(name, bufferSize, rate)
                                                                 : audioSetting->resetDevice();
    if (settingMode) {
        transportManager->setAudioSettingMode(true);
        if (auto* device = deviceManager.getCurrentAudioDevice()) {
            // With a level meter running the panel shows one column per active input, and the
            // early return keeps the project's track count below from replacing it.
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
    // Input counts from a dialog apply only while levels are being metered; at other times the
    // columns belong to the project.
    if (transportManager != nullptr && transportManager->settingMode && transportManager->getLevelMeter() != nullptr) {
        levelMeterPanel->setNumOfTrack(count);
        relayout();
    }
}

void VelnaComponent::setEnableIOCallback(bool enable) {
    if (transportManager != nullptr) transportManager->callbackEnabled = enable;
}

// Takes ownership of the pointer and replaces the open project. The order carries the work: old
// project gone, device opened, lanes and rates set, transport made, contents applied, then the
// position and the waveforms. Null is ignored and leaves the current project open.
void VelnaComponent::setDocument(VelnaDocument* d) {
    if (d == nullptr) return;
    // Owned from the first line, so the project is not lost if a later step leaves early.
    std::unique_ptr<VelnaDocument> incoming(d);
    transportManager->stop(true);
    // Goes before the assignment because it works on the current project: one without a recording
    // also has its files removed, which must not happen to the incoming one.
    deleteDocument();
    document = std::move(incoming);
    dropPositions.clear();
    // A device that cannot be opened does not stop the loading. The failure is kept in ok and
    // posted at the end, so the question about it appears over a complete project.
    const bool ok = setAudioSettingMode(false, document->getAudioDeviceName(), document->getAudioDeviceBufferSize(),
                                        document->getAudioDeviceFS());
    // The panels were built with kMaxTracks lanes, so a larger number from the project is cut to
    // that.
    const int tracks = std::clamp(document->getNumberOfTracks(), 0, kMaxTracks);
    levelMeterPanel->setNumOfTrack(tracks);
    trackViewPanel->setNumOfTrack(tracks);
    relayout();
    const int outputs = audioSetting->getNumOfOutputChannel();
    levelMeterPanel->setNumOfAudioOutputChannel(outputs);
    trackViewPanel->setNumOfAudioOutputChannel(outputs);
    locationLabel->setSampleRate(document->getAudioDeviceFS());
    trackViewPanel->clear();
    trackViewPanel->setSampleRate(document->getAudioDeviceFS());
    setAudioFormat();
    transportManager->takeDamagedTracks();  // of an earlier project
    transportManager->createTransport(nullptr, true);
    damagedTracks = transportManager->takeDamagedTracks();
    if (!damagedTracks.isEmpty()) postAsyncFlags(asyncDamagedTracks);
    // Has to follow createTransport(), from which it takes the total length and the player.
    // jumpToTop() comes after it because the start comes from the song list applied here.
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
    const int rate = document->getAudioDeviceFS();
    // Rates other than these three are shown as dashes; the rest of the line is unaffected.
    const char* rateText = rate == 2822400 ? "2.8MHz" : rate == 5644800 ? "5.6MHz" : rate == 11289600 ? "11.2MHz" : "----";
    formatLabel->setText(document->getAudioFormat() + " " + rateText + " " +
                             juce::String(document->getNumberOfTracks()) + "ch",
                         juce::dontSendNotification);
}

// The time label and the track view are fed separately: with remaining set, the label shows the
// seconds left for recording, while the track view still gets the length of the sound. Without a
// project or rate the label shows zero.
void VelnaComponent::setSoundLength(bool remaining, int64_t length, bool notifySongList, bool follow) {
    const int rate = document != nullptr ? document->getAudioDeviceFS() : 0;
    double seconds = 0.0;
    if (remaining)
        seconds = transportManager != nullptr ? transportManager->remainSecond() : 0.0;
    else if (rate > 0)
        seconds = double(length) / rate;
    seconds = std::max(0.0, seconds);
    // The part below a second, cut and not rounded: 7056000 samples at 2822400 Hz are 2.5 s, which
    // gives 500. The clamp below keeps the field at three digits.
    const int milliseconds = int((seconds - std::floor(seconds)) * 1000.0);
    timeValueLabel->setText(JuceUtils::timeString(std::floor(seconds), false) + "." +
                                juce::String::formatted("%03d", std::clamp(milliseconds, 0, 999)),
                            juce::dontSendNotification);
    trackViewPanel->setSoundLength(length, notifySongList, follow);
}

// Copies the project's values into the song bar, the track view and the player. It runs after
// loading, undo, redo, normalising and an export, and any new value kept in the project has to be
// added here to follow undo.
void VelnaComponent::applyDocumentContents() {
    if (document == nullptr) return;
    SongListBar* bar = trackViewPanel->getSongListBar();
    if (!document->getSongList().empty()) {
        bar->setDocSongList(document->getSongList());
    } else {
        // A project without songs gets the bar's initial list, which is stored back and saved at
        // once, so that bar and project agree from the start.
        bar->setInitialSong();
        const SongListBar::SongList list = bar->getSongList();
        document->setSongList(list);
        document->save();
    }
    // Old fade marks are removed before the project's own are restored further down.
    trackViewPanel->clearFadeInOutPosition();
    if (transportManager == nullptr) return;
    int64_t total = 0;
    {
        // The lock covers the reading alone and is released before the panels are updated, so the
        // audio side does not wait for the screen.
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
        // The range comes from the track view, so the song list must have been set above;
        // otherwise the limits of the previous list would apply.
        player->LimitPlaybackRange(AudioTime(trackViewPanel->getBeginSample()), AudioTime(trackViewPanel->getEndSample()));
        player->SetGain(float(document->getGainValue()));
    }
    FileSystemInfo fs(document->getWorkingDirectory().toRawUTF8());
    // The limit holds for the volume of the working folder and is set anew with each project; -1
    // stands for no limit.
    transportManager->fileLimitSamples = fs.m_isMsdos ? kFatFileLimitSamples : -1;
}

// A project without a recording draws from the recorder's growing files and uses the recording
// scale. A recorded one also passes its track paths and is fitted to the view. forgetCached
// matters for the second kind alone.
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

// One offset per track: 0 when DC is not to be removed, the project's stored value for a recorded
// track, and the level expected of the current device when nothing has been recorded yet.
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

// closeDocument() reads the answer: negative for cancel, 1 for save, anything else for going on
// without saving.
int VelnaComponent::askSaveChanges() {
    return VelnaDialog::YesNoCancel(velnaText("Message_ClosingDocument"), velnaText("Message_DoYouWantToSaveTheChanges"),
                                    VelnaDialog::kEscapeCancels);
}

// False means that the user cancelled, and callers must then give up what they were about to do.
// With deleteIt false the project stays open after a true result, so it is still there if nothing
// takes its place.
bool VelnaComponent::closeDocument(bool deleteIt, bool askToSave) {
    if (document == nullptr) return true;
    // A project without a recording is closed without a question.
    if (askToSave && document->getRecorded() != 0 && document->isChangedFromStored()) {
        const int answer = askSaveChanges();
        if (answer < 0) return false;
        if (answer == 1) document->save();
    }
    if (deleteIt) deleteDocument();
    return true;
}

// Releases the project. One that was never recorded is also removed from disk, so calling this on
// a new, empty project deletes the files it made.
void VelnaComponent::deleteDocument() {
    if (document == nullptr) return;
    if (document->getRecorded() == 0) {
        // The lanes draw the take's caches, which go with the recorder.
        trackViewPanel->setWaveform(nullptr);
        // The recorder has to let go of its files before they are removed below.
        transportManager->forceStopRecording();
        // Only what this project made goes: the user's files in a chosen folder and the
        // tracks of an older project it replaced stay, and so does a folder it did not make
        // or that still holds anything.
        namespace fs = std::filesystem;
        // The overloads with an error code do not throw, so a file that cannot be removed is left
        // behind and closing goes on.
        std::error_code error;
        for (const juce::String& path : document->ownFiles())
            if (document->madeFile(path)) fs::remove(path.toStdString(), error);
        const std::string folder = document->getWorkingDirectory().toStdString();
        // The folder goes last, after its files, and only when it is empty: a single foreign file
        // in it keeps it.
        if (document->madeWorkingDirectory() && fs::is_directory(folder, error) && fs::is_empty(folder, error))
            fs::remove(folder, error);
    }
    document.reset();
}

// The current project stays open until the new one has passed its checks: a file that cannot be
// used gives a message and changes nothing. setDocument() then removes the old one.
bool VelnaComponent::openDocumentFile(const juce::String& path) {
    transportManager->stop(false);
    if (!closeDocument(false)) return false;
    auto opened = std::make_unique<VelnaDocument>(MiscUtil::convertToPrecomposedUnicode(path));
    if (!opened->hasRoot() || !opened->isProjectFile() || !opened->isValid()) {
        showMessage(velnaText("ErrMsg_OpenFile"), {});
        return false;
    }
    setDocument(opened.release());
    // A project opened during the start makes the launcher unnecessary when the timer fires.
    if (startupTimer != nullptr) startupTimer->launchOnFire = false;
    return true;
}

juce::String VelnaComponent::browseForProjectFile() {
    juce::FileChooser chooser("Open", {}, "*.thprj", true);
    return chooser.browseForFileToOpen() ? chooser.getResult().getFullPathName() : juce::String();
}

// Asks about unsaved changes before the file browser appears. Leaving the browser without a choice
// returns false with the current project still open.
bool VelnaComponent::openDocumentByFileBrowser() {
    if (!closeDocument(false)) return false;
    const juce::String path = browseForProjectFile();
    if (path.isEmpty()) return false;
    auto opened = std::make_unique<VelnaDocument>(MiscUtil::convertToPrecomposedUnicode(path));
    if (!opened->hasRoot() || !opened->isProjectFile() || !opened->isValid()) {
        showMessage(velnaText("ErrMsg_OpenFile"), {});
        return false;
    }
    setDocument(opened.release());
    return true;
}

// The transport is stopped first, so that a running take has ended before the project is looked
// at. False means that the user cancelled and the program must stay open; without askToSave nobody
// is asked and changes are not saved.
bool VelnaComponent::shutdown(bool askToSave) {
    if (transportManager != nullptr && (transportManager->isRecording() || transportManager->isPlaying())) {
        transportManager->stop(false);
        trackViewPanel->setRecMode(transportManager->isRecording());
    }
    return closeDocument(true, askToSave);
}

// ---- dialog sequences ------------------------------------------------------------------------

void VelnaComponent::showMessage(const juce::String& title, const juce::String& message) {
    VelnaDialog::Message(title, message);
}

void VelnaComponent::showAbout() {
    showDialog({}, aboutBoxComponent.get(), nullptr);
}

void VelnaComponent::showProjectSettings() {
    if (!projectSettingComponent) return;
    audioSetting->makeUndoPoint();
    projectSettingComponent.setup(audioSetting.get(), this);
    showDialog(velnaText("ProjectSettingDialogTitle"), projectSettingComponent.component.get(),
               projectSettingComponent.confirmer);
}

void VelnaComponent::showPreference() {
    if (!preferenceComponent) return;
    preferenceComponent.setup();
    showDialog(velnaText("PreferenceDialogTitle"), preferenceComponent.component.get(), preferenceComponent.confirmer);
    // What the dialog stored takes effect at once.
    applyPreferences();
    // The preference for removing DC may have changed, and the drawn offsets depend on it.
    setupWaveformVerticalOffset();
}

void VelnaComponent::showSaveAs() {
    if (!saveAsComponent || document == nullptr) return;
    saveAsComponent.setup(document.get());
    // A changed name is the sign that the project was really saved elsewhere; after a cancel it is
    // the same and the recent list is left alone.
    const juce::String before = document->getProjectName();
    showDialog(velnaText("SaveProjectAs"), saveAsComponent.component.get(), saveAsComponent.confirmer);
    if (document != nullptr && document->getProjectName() != before && recentFiles != nullptr)
        recentFiles->paths.insert(document->getFullPath());
}

// Runs the whole export: stop, options, progress and closing message. The manager exists from
// before the options dialog, which is given it, until after the run, so a cancelled options dialog
// also passes through the clean-up below.
void VelnaComponent::showExport() {
    if (!exportComponent || document == nullptr) return;
    transportManager->stop(false);
    {
        // The meter source looks at this pointer on each tick, and ticks go on during the dialogs,
        // so it is set and taken away under the lock.
        const juce::ScopedLock e(exportLock);
        exportManager = std::make_unique<ExportManager>();
    }
    exportComponent.setup(document.get(), exportManager.get(), int(document->getAudioDeviceFS()));
    showDialog(velnaText("ExportCAP"), exportComponent.component.get(), exportComponent.confirmer);
    if (exportComponent.result() == 1) {
        auto progress = std::make_unique<ProgressComponent>(exportManager.get());
        progress->setupMessage(velnaText("Export"), velnaText("Converting"));
        // The thread is started before the progress window enters its loop, since runModal() does
        // not return until that loop ends.
        exportManager->startThread();
        // Returns once the export has reported that it finished (done or cancelled).
        progress->runModal(nullptr);
        // Closed from outside before the run reported its end (a quit signal): it is a Cancel.
        if (!progress->hasFinished() && !progress->isCancelled()) exportManager->cancelProgress();
        progress.reset();
        applyDocumentContents();
    }
    std::unique_ptr<ExportManager> done;
    {
        const juce::ScopedLock e(exportLock);
        // From here on the meter source finds null, while the manager lives on in done for the
        // questions about its outcome.
        done = std::move(exportManager);
    }
    // What became of a run, told once the progress window has gone: a failure names its file,
    // a finished run says where its files are; a cancel needs no word.
    juce::String title, message;
    if (done != nullptr && exportComponent.result() == 1) {
        title = velnaText("Export");
        // A failure comes before the other two. A cancelled run leaves the message empty, and
        // nothing is shown.
        if (done->hasFailed())
            message = done->getFailureMessage();
        else if (!done->wasCancelled())
            message = velnaText("Export_Completed") + "\n" + velnaText("Export_FilesAreIn") + "\n" + done->getOutputDirectory();
    }
    // Deleted outside the lock: its destructor waits for the thread's last steps, and the
    // meter update must not wait behind that.
    done.reset();
    if (message.isNotEmpty()) showMessage(title, message);
}

// The device is switched to level metering for as long as the launcher is open and back
// afterwards, whether or not a project was chosen. page selects what it opens with: 0 for new, 1
// for creating from a file, 2 for opening.
void VelnaComponent::showQuickLauncher(int page) {
    transportManager->stop(false);
    // A cancelled save question ends the command before the audio device has been touched.
    if (!closeDocument(false)) return;
    LauncherBody launcher = makeLauncher(*this);
    if (launcher.component == nullptr) return;
    setAudioSettingMode(true, {}, 0, 0);
    audioSetting->makeUndoPoint();
    launcher.setupAudioSetting(audioSetting.get());
    launcher.selectPage(page);
    showDialog({}, launcher.component.get(), launcher.confirmer);
    launcher = {};
    transportManager->setAudioSettingMode(false);
    audioSetting->resetDevice();
    if (document != nullptr) {
        // While the launcher was open the meters showed the device's inputs; they return to the
        // project's tracks.
        levelMeterPanel->setNumOfTrack(std::clamp(document->getNumberOfTracks(), 0, kMaxTracks));
        relayout();
    }
    trackViewPanel->resetWaveformDrawing();
}

void VelnaComponent::showDropDataList(const std::vector<int64_t>& positions) {
    if (document == nullptr || !makeDropDataList) return;
    DropListBody body = makeDropDataList();
    if (!body) return;
    body.setup(document.get(), positions);
    showDialog({}, body.component.get(), body.confirmer);
}

void VelnaComponent::confirmProjectAudioDevice() {
    auto body = std::make_unique<OKCancelComponent>();
    body->setupOkCancelBox(velnaText("Message_UnableToOpenDevice"), velnaText("Message_DoYouWantToChangeProject"));
    showDialog({}, body.get(), nullptr);
    // Only OK leads on to the project settings; otherwise the project stays open as it is, with
    // the device switched off by the caller.
    if (body->result == 1) {
        showProjectSettings();
        commandStatusChanged();
    }
}

// Refuses projects of more than two tracks, and those already normalised over exactly the present
// range. With a gain set for 0 to 28224000 the answer is no; moving the last song mark to another
// position makes it yes again.
bool VelnaComponent::canNormalize() const {
    if (document == nullptr || !document->hasRoot() || document->getNumberOfTracks() > 2) return false;
    const auto& songs = document->getSongList();
    if (songs.empty()) return false;
    const double a = double(songs.front()->position), b = double(songs.back()->position);
    return !(document->getGainValue_internal() > 0.0 && document->getGainRangeBegin() == a &&
             document->getGainRangeEnd() == b);
}

// Sets a gain and leaves the samples as they are, which is why it can be undone. The loudest level
// between the first and the last song mark is measured over all tracks, and one common gain keeps
// the balance between them.
void VelnaComponent::execNormalize() {
    if (!canNormalize()) return;
    const auto& songs = document->getSongList();
    const int64_t a = songs.front()->position, b = songs.back()->position;
    const int rate = document->getAudioDeviceFS();
    const double from = rate > 0 ? double(a) / rate : 0.0, to = rate > 0 ? double(b) / rate : 0.0;
    // The loudest excursion on either side: a negative one counts as much as a positive one,
    // or a louder negative half-wave would be driven past full scale.
    double peak = 0.0;
    for (int track = 0; track < document->getNumberOfTracks(); ++track) {
        VelnaThumbnail* thumbnail = trackViewPanel->getAudioThumbnail(track);
        if (thumbnail == nullptr) continue;
        float minimum = 0.0f, maximum = 0.0f;
        // Reads the waveform overview rather than the audio file, so the peak is approximate and
        // no file has to be read through.
        thumbnail->getApproximateMinMax(from, to, 0, minimum, maximum);
        const double level = std::max(std::abs(double(minimum)), std::abs(double(maximum)));
        // A value that is not finite is left out, since it would make the gain useless.
        if (std::isfinite(level)) peak = std::max(peak, level);
    }
    // A peak of 0.25 gives 0.5 / 0.25 = 2. Silence has peak 0 and ends in the message, so the
    // division does not meet a zero.
    if (peak >= kNormalizeFloor) {
        document->setGainValue(kNormalizeTarget / peak);
        // The range is kept with the gain so that canNormalize() can tell whether the gain still
        // fits the song marks.
        document->setGainRangeBegin(double(a));
        document->setGainRangeEnd(double(b));
        document->makeUndoPoint();
        applyDocumentContents();
    } else {
        showMessage(velnaText("ErrMsgTitle_UnableExecNormalize"), velnaText("ErrMsg_UnableExecNormalize"));
    }
    commandStatusChanged();
}

// ---- track view ------------------------------------------------------------------------------

int64_t VelnaComponent::secondsToSamples(double seconds) const {
    const int rate = document != nullptr && document->hasRoot() ? document->getAudioDeviceFS() : 0;
    if (rate <= 0) return 0;
    int64_t samples = int64_t(seconds * rate);
    // At 2822400 Hz and above the result is cut to a multiple of 8: 1 ms is 2822.4, cut to 2822
    // and then to 2816. Positions passed on from here therefore lie on whole groups of eight
    // samples.
    if (rate >= 2822400) samples -= samples % 8;
    return samples;
}

// The project stores positions while the player wants lengths, so both positions are set first and
// the lengths are read back from the project.
void VelnaComponent::fadeInOutChanged(int64_t fadeIn, int64_t fadeOut) {
    if (document == nullptr) return;
    document->setFadeInPosition(double(fadeIn));
    document->setFadeOutPosition(double(fadeOut));
    if (auto* player = transportManager->getPlayer())
        player->SetFadeLength(AudioTime(int64_t(document->getFadeInLength())),
                              AudioTime(int64_t(document->getFadeOutLength())));
}

// Keeps each fade at 180 s or less when the song range moves. At 2822400 Hz that is 508032000
// samples: if the start moves back to 0 with the fade-in ending at 200 s, the end of the fade is
// drawn in to 180 s. A fade that is short enough stays where it is.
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
    // The player's range follows even when no fade had to change.
    player->LimitPlaybackRange(AudioTime(begin), AudioTime(end));
}

// A null list leaves the project's list alone but still repaints the view.
void VelnaComponent::songListChanged(const SongListBar::SongList* list) {
    if (document != nullptr && list != nullptr) document->setSongList(*list);
    trackViewPanel->repaint();
}

void VelnaComponent::makeUndo() {
    if (document != nullptr) document->makeUndoPoint();
}

// True when the position must not be moved: no transport, a recording, or one of the two partial
// playbacks. Normal playback is not among them, so it may be relocated while running.
bool VelnaComponent::transportBlocksLocate() {
    return transportManager == nullptr || transportManager->getTransport() == nullptr ||
           transportManager->isRecording() || transportManager->isPlayingFrom() || transportManager->isPlayingTo();
}

void VelnaComponent::locateTo(int64_t sample) {
    if (transportBlocksLocate()) return;
    // The inner maximum keeps the upper bound from falling below the lower one, for instance when
    // there is no end; std::clamp is undefined for such bounds.
    sample = std::clamp(sample, trackViewPanel->getBeginSample(), std::max(trackViewPanel->getBeginSample(),
                                                                           trackViewPanel->getEndSample()));
    const juce::ScopedLock a(transportManager->transportLock);
    if (auto* meter = transportManager->getLevelMeter())
        meter->SetCurTime(AudioTime(sample));
    else if (auto* t = transportManager->getTransport())
        t->SetCurTime(AudioTime(sample));
}

// Differs from locateTo() in that the position is passed on without a limit and the view follows.
// The lock ends before the view scrolls.
void VelnaComponent::jumpTo(int64_t sample) {
    if (document == nullptr || transportBlocksLocate()) return;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (auto* meter = transportManager->getLevelMeter())
            meter->SetCurTime(AudioTime(sample));
        else if (auto* t = transportManager->getTransport())
            t->SetCurTime(AudioTime(sample));
    }
    // During playback the timer does the scrolling, so centring here as well would move the view
    // twice.
    if (!transportManager->isPlaying()) trackViewPanel->scrollTo(sample, TimeScaleBar::relocateToCentre);
}

// Splits the song at a drop-out unless another mark is less than a second away. With songs
// starting at 0 and 60 s, a drop-out at 60.5 s adds nothing, while one at 62 s starts a new song.
// growing tells that the take is still running and its end is not fixed.
void VelnaComponent::splitAtDropOut(int64_t position, bool growing) {
    if (document == nullptr || position < 0) return;
    SongListBar* bar = trackViewPanel->getSongListBar();
    const int64_t second = secondsToSamples(1.0);
    if (second <= 0) return;
    // The length is updated by the timer and may lag behind the report, so it is brought up to the
    // position before the split.
    if (growing && position > trackViewPanel->getSoundLength()) setSoundLength(true, position, false, false);
    int64_t previous = INT64_MIN, next = INT64_MAX;
    for (const SongListBar::ISong* song : bar->getSongList()) {
        const int64_t at = song->getPosition();
        // The sentinel marks the end and starts no song. In a running take it is passed over,
        // because it moves; in a finished one it counts as the next mark.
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
    // The test for INT64_MIN has to come first, as the subtraction would overflow with it.
    if (previous == INT64_MIN || position - previous < second) return;
    if (next != INT64_MAX && next - position < second) return;
    bar->split(position);
}

// ---- timer -----------------------------------------------------------------------------------

void VelnaComponent::updateCurrentPosition() {
    int64_t position = 0;
    {
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) position = t->GetCurTime().m_position;
    }
    // During a scan the transport stands at its old position, so the marker follows the display,
    // where the scan puts its target.
    const bool scanning = !ffRewProcessor->isIdle();
    int64_t shown = position;
    if (scanning)
        shown = locationLabel->getLocation();
    else if (!locationLabel->isBeingEdited())
        locationLabel->update(false);
    trackViewPanel->setCurrentPos(shown);
    if (transportManager->isRecording()) {
        // The take's length never shrinks: a drop-out split may have reached past the position.
        setSoundLength(true, std::max(position, trackViewPanel->getSoundLength()), false, true);
    } else if (scanning || transportManager->isPlaying()) {
        trackViewPanel->scrollTo(shown, TimeScaleBar::relocateIfOutside);
    }
}

// Runs from the constructor and then on the slower beat of the timer. Everything is derived from
// the current state, so no other method has to switch the buttons.
void VelnaComponent::updateTransportButton() {
    if (document == nullptr || transportManager == nullptr) {
        for (auto& b : buttons) b->setEnabled(false);
    } else {
        const bool recording = transportManager->isRecording();
        buttons[kWhole]->setEnabled(true);
        buttons[kWaveExpand]->setEnabled(trackViewPanel->isEnableToExpandHorz(recording));
        buttons[kWaveShrink]->setEnabled(trackViewPanel->isEnableToShrinkHorz(recording));
        buttons[kTrackExpand]->setEnabled(trackViewPanel->isEnableToExpandVert());
        buttons[kTrackShrink]->setEnabled(trackViewPanel->isEnableToShrinkVert());
        const int64_t splitAt = recording ? trackViewPanel->getSoundLength() : currentPosition();
        buttons[kSplit]->setEnabled(trackViewPanel->getSongListBar()->canSplit(splitAt, recording));
        buttons[kJoin]->setEnabled(!recording && trackViewPanel->getSongListBar()->canJoinSongs());
        buttons[kUndo]->setEnabled(document->canUndo());
        buttons[kRedo]->setEnabled(document->canRedo());
        for (int i : {kToTop, kRewind, kFastForward, kToEnd}) buttons[size_t(i)]->setEnabled(!recording);
        // Needs a device and not a recorded sound, so a new project can start its take.
        buttons[kPlayRecord]->setEnabled(audioSetting != nullptr && audioSetting->isDeviceAvailable());
    }
    int image = kImageStart;
    if (transportManager != nullptr) {
        // The order of the tests decides: recording comes first, and a recorder that is not
        // running shows the record image, which tells the user that the button will record.
        if (transportManager->isRecording())
            image = kImageRecStop;
        else if (transportManager->isPlaying())
            image = kImagePause;
        else if (transportManager->getRecorder() != nullptr)
            image = kImageRec;
    }
    // The images are replaced only when the state has changed, and playRecordImage remembers which
    // is shown.
    if (image != playRecordImage) {
        playRecordImage = image;
        setupImageButton(buttons[kPlayRecord].get(), VelnaImages::getImage(image));
    }
}

void VelnaComponent::updateLabel() {
    const bool recording = transportManager != nullptr && transportManager->isRecording();
    // Has to agree with setSoundLength(), which shows the remaining time during a recording.
    timeCaptionLabel->setText(recording ? "Remain Time:" : "Total Time:", juce::dontSendNotification);
}

void VelnaComponent::updateBufferStatus() {
    double percent = 0.0;
    if (transportManager != nullptr) {
        const juce::ScopedLock a(transportManager->transportLock);
        if (AudioTransport* t = transportManager->getTransport()) percent = t->GetBufferFilledPercent();
    }
    bufferStatusLabel->setText(juce::String::formatted("Buffer filled %3.2f%%", percent), juce::dontSendNotification);
}

void VelnaComponent::updateIOCallbackTime() {
    // The audio thread raises the maximum; it is read and reset in one step, so a block that
    // ends between the two is never lost.
    const double percent = transportManager != nullptr ? transportManager->maxLoadPercent.exchange(0.0) : 0.0;
    ioTimeLabel->setText(juce::String::formatted("Audio IO Time %3.2f%%", percent), juce::dontSendNotification);
}

// Meters, position and the watch for lost scans run on every tick, the button states and labels
// less often.
void VelnaComponent::timerCallback() {
    if (transportManager == nullptr) return;
    meterFeed.update(*meterSource, *levelMeterPanel);
    updateCurrentPosition();
    endLostScan();
    // Tested before the tick is added: if a tick is 50 ms the value reads 0, 50, 100 and 150, so
    // every fourth call goes on to the slower part.
    const bool fourth = elapsedMs >= 150;
    elapsedMs += kTimerMs;
    if (!fourth) return;
    elapsedMs = 0;
    updateTransportButton();
    updateLabel();
    // The files of a running take are handed over again so that the view draws what has been
    // added.
    if (transportManager->isRecording()) trackViewPanel->setWaveform(transportManager->getWaveformFiles());
    if (developerMode) {
        updateBufferStatus();
        updateIOCallbackTime();
    }
}

// ---- reports ---------------------------------------------------------------------------------

void VelnaComponent::postAsyncFlags(uint32_t bits) {
    // The bits are set before the update is triggered, so the update finds them. Several reports
    // before it runs are merged, and the same report twice counts once; data that must not be
    // merged, such as positions, needs a list of its own.
    asyncFlags.fetch_or(bits);
    triggerAsyncUpdate();
}

void VelnaComponent::onAudioTransportRecordingDropped(int64_t position) {
    // The position is stored before the bit is set, or the update could find the list still empty.
    dropPositions.add(position);
    postAsyncFlags(asyncRecordingDropped);
}

void VelnaComponent::changeListenerCallback(juce::ChangeBroadcaster* source) {
    // Posted, so the refresh does not run inside the device manager's own notification and several
    // changes lead to one refresh.
    if (source == &deviceManager && audioSetting != nullptr) postAsyncFlags(asyncRefreshDevices);
}

float VelnaComponent::deviceDcOffsetLevel(juce::AudioIODevice* device) {
    if (device == nullptr) return 0.0f;
    return float(AudioSetting::dcOffsetLevel(deviceManager.getCurrentDeviceTypeObject(), device->getName()));
}

void VelnaComponent::audioDeviceAboutToStart(juce::AudioIODevice* device) {
    // Counted here and carried as a number, because the device may be gone when the posted
    // function runs. The pointer to the component is checked there for the same reason.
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

// Turns a finished take into a recorded project. The full length and neutral fades are saved
// before the waveforms are set up again from the track files; the report for the drop-out list
// goes last.
void VelnaComponent::recFinished(int64_t total) {
    if (document == nullptr) return;
    setSoundLength(false, total, true, false);
    // The fade-in ends at 0 and the fade-out starts at the very end, so the new take has no fade.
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
    // Asks for a bit in this round's copy and tells asyncFlagTaken() when it is acted on;
    // asyncFlags itself has already been emptied.
    const auto has = [&](uint32_t bit) {
        if ((taken & bit) == 0) return false;
        asyncFlagTaken(bit);
        return true;
    };
    const auto splitPending = [&](bool growing) {
        // Each call takes what has arrived since the last one, so the two uses below do not split
        // at the same position twice.
        for (int64_t p : dropPositions.takePending()) splitAtDropOut(p, growing);
    };
    const juce::String stopTitle = velnaText("ErrMsgTitle_RecTerminated");
    // Checked after the steps that can open a dialog, since closing the window during one deletes
    // this component and its members.
    juce::Component::SafePointer<VelnaComponent> self(this);
    // Comes before the dialogs below, so they open with the current devices.
    if (has(asyncRefreshDevices) && audioSetting) audioSetting->refreshAudioDevices();
    if (has(asyncShowLauncher)) showQuickLauncher(0);
    if (self == nullptr) return;
    if (has(asyncFFRewFinished)) {
        const int64_t target = ffRewProcessor->getTarget();
        // The jump is made before finish(), so the scan is still marked as running while the
        // transport moves. A second end report for the same scan finds it idle and does not jump.
        if (!ffRewProcessor->isIdle() && target >= 0) jumpTo(target);
        ffRewProcessor->finish();
    }
    if (has(asyncTransportStopped)) {
        jumpToTop();
        trackViewPanel->setTransportRunning(false);
    }
    if (has(asyncTransportPaused)) trackViewPanel->setTransportRunning(false);
    if (has(asyncDeviceOpenFailed)) {
        // The device that failed is released before the question is asked, so the project settings
        // start without it.
        audioSetting->offDevice();
        confirmProjectAudioDevice();
    }
    if (self == nullptr) return;
    if (has(asyncDamagedTracks) && !damagedTracks.isEmpty()) {
        const juce::String list = damagedTracks.joinIntoString("\n");
        // Cleared before the message opens, because its loop may run another update, which would
        // otherwise show the same list again.
        damagedTracks.clear();
        showMessage(velnaText("ErrMsgTitle_DamagedTrackFiles"), velnaText("ErrMsg_DamagedTrackFiles") + "\n\n" + list);
    }
    if (self == nullptr) return;
    if (has(asyncStorageFull)) showMessage(stopTitle, velnaText("ErrMsg_InsufficientDiskSpage"));
    if (self == nullptr) return;
    if (has(asyncFilesystemLimit)) showMessage(stopTitle, velnaText("ErrMsg_FileSizeExceededRec"));
    if (self == nullptr) return;
    if (has(asyncDropData)) showMessage(stopTitle, velnaText("ErrMsg_CannotWriteInTime"));
    if (self == nullptr) return;
    if (has(asyncTerminateDevice)) audioSetting->offDevice();
    // Whether the take is still running is asked now, not when the drop-out was reported; it may
    // have ended in between.
    if (has(asyncRecordingDropped)) splitPending(transportManager->isRecording());
    if (has(asyncRecordingFinished)) {
        // Positions that arrived after the last split are dealt with as part of a finished take.
        // The list then shows every drop-out kept since the project was opened, not just those
        // that led to a split.
        splitPending(false);
        const std::vector<int64_t> all = dropPositions.all();
        if (!all.empty()) showDropDataList(all);
    }
    if (self == nullptr) return;
    if (has(asyncAggregateChanged)) {
        // The transport is stopped before the device under it is set up again.
        performStop();
        audioSetting->aggregateDeviceChanged();
    }
}

}  // namespace Velna
