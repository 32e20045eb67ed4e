#pragma once
// The recording studio's main screen and the hub of its user interface. It owns the device
// manager, the device setup, the transport manager (whose callbacks it implements), the open
// project, the track view, the meter panel and the transport strip. Three sources drive it:
// the user (message thread), a 50 ms timer (meters, position, and every fourth tick buttons,
// labels and growing waveforms), and the recording core, whose reports from other threads only
// set a bit in an atomic flag word and trigger one asynchronous update; the update acts on the
// bits in a fixed order, several reports of one kind collapsing into one.
//
// The window that holds it (and the application object) hand in the command manager and the
// recent-projects list through setApplicationServices before constructing it. Every dialog runs
// as one fixed sequence (what is prepared before it, what is applied after it); the bodies are
// reached through DialogBody / LauncherBody seams, and the sequences are virtual so that tests
// can record them.
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "AudioSetting.h"
#include "TevoAudioDeviceManager.h"
#include "TransportManager.h"
#include "VelnaDocument.h"
#include "gui/OKCancelComponent.h"
#include "gui/PlaceholderDialogBodies.h"
#include "gui/PreferenceComponent.h"
#include "gui/controls/LevelMeterFeed.h"
#include "gui/controls/LevelMeterPanel.h"
#include "gui/controls/SongListBar.h"
#include "gui/controls/TrackViewPanel.h"

class RecentFiles;

namespace Velna {

class ExportManager;

class VelnaComponent : public juce::Component,
                       public juce::ApplicationCommandTarget,
                       public juce::Timer,
                       public juce::KeyListener,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater,
                       public TrackViewPanel::Listener,
                       public SongListBar::Listener,
                       public juce::Button::Listener,
                       public juce::Label::Listener,
                       public TransportManagerComponent {
public:
    // The pending reports (asyncFlags).
    enum AsyncFlag : uint32_t {
        asyncShowLauncher = 0x1,
        asyncRefreshDevices = 0x2,
        asyncFFRewFinished = 0x4,
        asyncTransportStopped = 0x8,
        asyncTransportPaused = 0x10,
        asyncRecordingDropped = 0x20,
        asyncDeviceOpenFailed = 0x40,
        asyncStorageFull = 0x80,
        asyncFilesystemLimit = 0x100,
        asyncDropData = 0x200,
        asyncTerminateDevice = 0x400,
        asyncRecordingFinished = 0x800,
        asyncDamagedTracks = 0x1000,
        asyncAggregateChanged = 0x8000,
    };
    // The application's commands, in the order getAllCommands lists them.
    enum CommandID : int {
        kCmdAbout = 0x200000,
        kCmdNewProject = 0x200001,
        kCmdCreateProjectFromFile = 0x200002,
        kCmdOpenProject = 0x200003,
        kCmdProjectSettings = 0x200004,
        kCmdSaveProject = 0x200005,
        kCmdSaveProjectAs = 0x200006,
        kCmdNormalizeWaveform = 0x200007,
        kCmdExport = 0x200008,
        kCmdPreferences = 0x200100,
        kCmdUndo = 0x201000,
        kCmdRedo = 0x201001,
        kCmdSplitSong = 0x201002,
        kCmdJoinSong = 0x201003,
        kCmdSetStartOfFirstSong = 0x201004,
        kCmdSetEndOfLastSong = 0x201005,
        kCmdSetEndOfFadeIn = 0x201006,
        kCmdSetStartOfFadeOut = 0x201007,
        kCmdDisplayWholeWave = 0x202000,
        kCmdExpandWave = 0x202001,
        kCmdShrinkWave = 0x202002,
        kCmdExpandTrackHeight = 0x202003,
        kCmdShrinkTrackHeight = 0x202004,
        kCmdStartStop = 0x204000,
        kCmdStop = 0x204001,
        kCmdRecStart = 0x204002,
        kCmdPlayTo = 0x204003,
        kCmdPlayFrom = 0x204004,
        kCmdJumpToTop = 0x204005,
        kCmdJumpToEnd = 0x204006,
        kCmdJumpToPrev = 0x204007,
        kCmdJumpToNext = 0x204008,
        kCmdJumpPrev10ms = 0x204009,
        kCmdJumpNext10ms = 0x20400a,
        kCmdJumpPrev100ms = 0x20400b,
        kCmdJumpNext100ms = 0x20400c,
        kCmdVertScrollUp = 0x205004,
        kCmdVertScrollDown = 0x205005,
    };
    static constexpr int kNumCommands = 38;
    // The buttons in layout order: nine view buttons, then five transport buttons.
    enum ButtonIndex : int {
        kWhole, kWaveExpand, kWaveShrink, kTrackExpand, kTrackShrink, kSplit, kJoin, kUndo, kRedo,
        kToTop, kRewind, kPlayRecord, kFastForward, kToEnd, kNumButtons
    };
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;
    static constexpr int kMaxTracks = 8;
    static constexpr int kTimerMs = 50;
    static constexpr int kStartupMs = 500;
    // The per-file sample limit on a FAT volume: 0xFFF00000 bytes of 1-bit data per track file.
    static constexpr int64_t kFatFileLimitSamples = 0x7FF800000;
    // Drop-out positions kept per take; the audio thread never allocates, so further ones are
    // counted but not listed.
    static constexpr size_t kMaxDropPositions = 65536;

    // Drop-out positions of the open project: those not yet split (pending) and all of them.
    class RecDropPositionList {
    public:
        RecDropPositionList();
        // Any thread. A position equal to the last one listed is the same drop-out again.
        void add(int64_t position);
        // Message thread: moves the pending positions out, in order.
        std::vector<int64_t> takePending();
        void clear();
        std::vector<int64_t> all() const;
        size_t overflowed() const { return m_overflowed.load(); }

    private:
        juce::CriticalSection m_lock;
        std::vector<int64_t> m_pending, m_all;
        std::atomic<size_t> m_overflowed{0};
    };

    class StartupProcessTimer : public juce::Timer {
    public:
        explicit StartupProcessTimer(VelnaComponent& owner) : m_owner(owner) {}
        void timerCallback() override;
        bool launchOnFire = true;
        int deferred = 0;  // fires that found a dialog open and waited for it

    private:
        VelnaComponent& m_owner;
    };

    // Scanning forwards and backwards with the fast-forward and rewind buttons and keys. While
    // a scan runs the transport stays where it is and the display follows the target; the
    // transport goes to the target when the scan ends. All fields are read and written under
    // the lock.
    class FFRewProcessor {
    public:
        enum Mode : int { kIdle = 0, kFastForward = 1, kRewind = 2 };
        // What a scan reads of its surroundings (the main component supplies it).
        struct Context {
            std::function<int64_t()> visibleSpan;                           // samples
            std::function<void(int64_t& total, int64_t& current)> transportTimes;
            std::function<int64_t(double seconds)> secondsToSamples;
            std::function<bool(int keyCode)> isKeyHeld;
        };
        FFRewProcessor(Context context, int keyboardType);
        virtual ~FFRewProcessor() = default;

        // A key went down / up: true when the scan has to end.
        bool keyDown();
        bool keyUp();
        bool checkRewKey(int key, double firstStepSeconds, double divisor);
        bool checkFFKey(int key, double firstStepSeconds, double divisor);
        // One repeat of a held button (mode kRewind or kFastForward); the new target.
        int64_t buttonRepeat(int buttonMode);
        // Ends the scan: the target it reached, or -1 when none was running.
        int64_t finish();

        bool isIdle() const;
        int getMode() const;
        int getActiveKey() const;
        int64_t getTarget() const;
        int64_t getRepeatStep() const;
        int64_t getTotalLength() const;
        // The key codes of the 10 ms and 100 ms scans.
        int commaKey() const { return m_comma; }
        int periodKey() const { return m_period; }
        int mKey() const { return m_m; }
        int slashKey() const { return m_slash; }

    private:
        bool check(int key, double firstStepSeconds, double divisor, int direction);
        void start(int key, double divisor, int direction);

        Context m_context;
        int m_comma, m_period, m_m, m_slash;
        juce::CriticalSection lock;
        int activeKey = 0;
        int mode = kIdle;
        int64_t totalLength = 0;
        int64_t target = 0;
        int64_t repeatStep = 1;
    };

    // The large position display: the transport's position, or what the user types.
    class LocationLabel : public juce::Label {
    public:
        LocationLabel();
        void setTransportManager(TransportManager* manager) { transportManager = manager; }
        void setSampleRate(int rate) { sampleRate = rate; }
        int getSampleRate() const { return sampleRate; }
        // Shows the location (nothing when unchanged and not forced).
        void setLocation(int64_t location, bool force);
        // The transport's position (0 when stopped); editable only while not recording.
        void update(bool force);
        int64_t getLocation() const { return location; }
        static juce::String format(int64_t location, int sampleRate);

    private:
        TransportManager* transportManager = nullptr;
        int sampleRate = 5644800;
        int64_t location = 0;
    };

    // What the application object provides: its command manager and its recent-projects list
    // (either may be null). Read when a component is constructed.
    static void setApplicationServices(juce::ApplicationCommandManager* commands, RecentFiles* recent);
    // The recent-projects list handed in there (null when none was).
    static RecentFiles* applicationRecentFiles();

    VelnaComponent();
    ~VelnaComponent() override;

    // For the main window.
    bool openDocumentFile(const juce::String& path);
    // Stops the transport (a take is kept) and closes the project. Asks whether to save
    // changes unless askToSave is false (a quit signal, which nobody may be there to answer):
    // the project file then stays as last saved.
    bool shutdown(bool askToSave = true);

    // For the launcher and the project dialogs.
    void setDocument(VelnaDocument* d);
    void cleanupDocument() { deleteDocument(); }
    bool openDocumentByFileBrowser();
    void setEnableIOCallback(bool enable);
    void setAudioSettingLevelmeterTrack(int count);
    void performStop();

    // Internal operations shared with the transport strip and the dialog sequences.
    void jumpTo(int64_t sample);
    void jumpToTop();
    void setSoundLength(bool recording, int64_t length, bool notifySongList, bool follow);
    void applyDocumentContents();
    void setupWaveform(bool forgetCached);
    void setupWaveformVerticalOffset();
    bool closeDocument(bool deleteIt, bool askToSave = true);
    void deleteDocument();
    bool setAudioSettingMode(bool settingMode, const juce::String& name, int bufferSize, int rate);
    void setAudioFormat();

    // Dialog sequences (virtual so that tests can record them).
    virtual void showAbout();
    virtual void showProjectSettings();
    virtual void showPreference();
    virtual void showSaveAs();
    virtual void showExport();
    virtual void showQuickLauncher(int page);
    virtual void showDropDataList(const std::vector<int64_t>& positions);
    virtual void confirmProjectAudioDevice();
    // Sets the playback gain so that the loudest sample of the songs lands at -6.02 dB.
    void execNormalize();
    // Whether normalise would do anything (a project of at most 2 tracks, not yet normalised
    // for the current song range).
    bool canNormalize() const;
    // Runs one of the application's commands (whether or not it is enabled now); false for any
    // other identifier. Afterwards the menus are told that command states changed.
    bool performCommand(int commandID);
    // While a dialog is open or the start-up launcher has not opened yet.
    bool isDialogBusy() const;
    // The keyboard layout whose default keys the commands were registered with (0 US, 1 JIS).
    int getKeyboardType() const { return keyboardType; }

    // The dialog bodies. The sequences call setup and read the result; a body is replaced by
    // assigning DialogBody<...>::of(std::make_unique<TheBody>()).
    using ProjectSettingsBody = DialogBody<AudioSetting*, VelnaComponent*>;
    using PreferenceBody = DialogBody<>;
    using SaveAsBody = DialogBody<VelnaDocument*>;
    using ExportBody = DialogBody<VelnaDocument*, ExportManager*, int>;
    using DropListBody = DialogBody<VelnaDocument*, const std::vector<int64_t>&>;
    ProjectSettingsBody projectSettingComponent;
    PreferenceBody preferenceComponent;
    SaveAsBody saveAsComponent;
    ExportBody exportComponent;
    // Made for each showing.
    std::function<LauncherBody(VelnaComponent&)> makeLauncher;
    std::function<DropListBody()> makeDropDataList;
    AboutBoxComponent* getAboutBox() const { return aboutBoxComponent.get(); }
    // The export job while an export sequence runs (null otherwise); read under exportLock.
    ExportManager* getExportManager() const { return exportManager.get(); }
    juce::CriticalSection exportLock;

    // The transport strip (called by the timer; public for the window and the tests).
    void updateTransportButton();
    void updateLabel();
    void updateBufferStatus();
    void updateIOCallbackTime();
    void updateCurrentPosition();
    // The play/record button's image number now shown.
    int getPlayRecordImage() const { return playRecordImage; }
    FFRewProcessor& getFFRewProcessor() { return *ffRewProcessor; }
    // Whether the keys and buttons of a scan can still be released where this window hears
    // them: its window has the keyboard focus and no dialog is in front.
    virtual bool scanInputReachesWindow();
    // A message box (title, message) with one OK button.
    virtual void showMessage(const juce::String& title, const juce::String& message);
    // The save question: 1 Yes, 0 No, -1 Cancel (Escape counts as Cancel).
    virtual int askSaveChanges();
    // The project file to open ("" when cancelled).
    virtual juce::String browseForProjectFile();

    // Sets report bits from any thread and asks the message thread to act on them.
    void postAsyncFlags(uint32_t bits);
    uint32_t pendingAsyncFlags() const { return asyncFlags.load(); }

    // Parts and state, for the window and the tests.
    VelnaDocument* getDocument() override { return document.get(); }
    TransportManager* getTransportManager() const { return transportManager.get(); }
    AudioSetting* getAudioSetting() const { return audioSetting.get(); }
    juce::TevoAudioDeviceManager& getDeviceManager() { return deviceManager; }
    TrackViewPanel* getTrackViewPanel() const { return trackViewPanel.get(); }
    LevelMeterPanel* getLevelMeterPanel() const { return levelMeterPanel.get(); }
    RecDropPositionList& getDropPositions() { return dropPositions; }
    StartupProcessTimer* getStartupTimer() const { return startupTimer.get(); }
    juce::ImageButton* getButton(int index) const { return buttons[size_t(index)].get(); }
    juce::Label* getFormatLabel() const { return formatLabel.get(); }
    LocationLabel* getLocationLabel() const { return locationLabel.get(); }
    juce::Label* getTimeCaptionLabel() const { return timeCaptionLabel.get(); }
    juce::Label* getTimeValueLabel() const { return timeValueLabel.get(); }
    juce::Label* getBufferStatusLabel() const { return bufferStatusLabel.get(); }
    juce::Label* getIOTimeLabel() const { return ioTimeLabel.get(); }
    bool getRemoveDC() const { return removeDC; }
    bool hasTooltipWindow() const { return tooltipWindow != nullptr; }
    // Key state for the scans (the keyboard's own by default; tests script it).
    std::function<bool(int keyCode)> keyHeld;

    // juce::Component
    void paint(juce::Graphics& g) override;
    void resized() override;
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    // juce::KeyListener
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    bool keyStateChanged(bool isKeyDown, juce::Component* origin) override;
    // juce::ApplicationCommandTarget
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info) override;
    bool perform(const InvocationInfo& info) override;
    // TrackViewPanel::Listener
    void fadeInOutChanged(int64_t fadeIn, int64_t fadeOut) override;
    void locateTo(int64_t sample) override;
    void makeUndo() override;
    // SongListBar::Listener
    void songListChanged(const SongListBar::SongList* list) override;
    void playBackRangeChanged(int64_t begin, int64_t end) override;
    // juce::Label::Listener
    void editorShown(juce::Label* label, juce::TextEditor& editor) override;
    void labelTextChanged(juce::Label* label) override;
    // juce::Timer, juce::Button::Listener, juce::AsyncUpdater, juce::ChangeListener
    void timerCallback() override;
    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    // TransportManagerComponent (the recording core's reports)
    juce::AudioIODevice* getCurrentAudioDevice() override { return deviceManager.getCurrentAudioDevice(); }
    float deviceDcOffsetLevel(juce::AudioIODevice* device) override;
    void recFinished(int64_t total) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void aggregateDeviceChanged(juce::AudioIODevice*) override { postAsyncFlags(asyncAggregateChanged); }
    void stopByStorageFull() override { postAsyncFlags(asyncStorageFull); }
    void stopByFilesystemLimit() override { postAsyncFlags(asyncFilesystemLimit); }
    void stopByDropData() override { postAsyncFlags(asyncDropData); }
    void forceTerminateAudioDevice() override { postAsyncFlags(asyncTerminateDevice); }
    void onAudioTransportPaused() override { postAsyncFlags(asyncTransportPaused); }
    void onAudioTransportStopped() override { postAsyncFlags(asyncTransportStopped); }
    void onAudioTransportRecordingDropped(int64_t position) override;
    void commandStatusChanged() override;

protected:
    // Told of each report bit the asynchronous update takes, before it acts on it.
    virtual void asyncFlagTaken(uint32_t) {}

private:
    class MeterSource;
    static void setupImageButton(juce::ImageButton* button, const juce::Image& image);
    // The position of the level-meter transport, else of the current transport (0 without).
    int64_t currentPosition();
    int64_t totalLength();
    void endLostScan();
    void setupTooltipWindow();
    void applyPreferences();
    // The preferences in force: the dialog's committed values.
    PreferenceComponent::Settings preferenceSettings() const;
    void relayout();
    // 180 seconds (or any span) in samples at the project rate; 0 without a usable rate.
    int64_t secondsToSamples(double seconds) const;
    bool transportBlocksLocate();
    // Splits the song list at a drop-out, unless that would make a song shorter than one
    // second or fall outside the take: a burst of drop-outs makes at most one song a second.
    // While the take grows, its end is no boundary yet.
    void splitAtDropOut(int64_t position, bool growing);

    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::TevoAudioDeviceManager deviceManager;
    std::unique_ptr<AudioSetting> audioSetting;
    std::unique_ptr<TransportManager> transportManager;
    std::unique_ptr<StartupProcessTimer> startupTimer;
    std::unique_ptr<VelnaDocument> document;
    std::unique_ptr<MeterSource> meterSource;
    LevelMeterFeed meterFeed;
    std::array<float, kMaxTracks> peakLevels{};
    int elapsedMs = 0;
    juce::ModifierKeys currentModifiers;
    RecDropPositionList dropPositions;
    // What the opened project's player could not read of its track files, told once.
    juce::StringArray damagedTracks;
    std::atomic<uint32_t> asyncFlags{0};
    std::array<std::unique_ptr<juce::ImageButton>, 14> buttons;
    std::unique_ptr<juce::Label> formatLabel, timeCaptionLabel, timeValueLabel;
    std::unique_ptr<LocationLabel> locationLabel;
    std::unique_ptr<FFRewProcessor> ffRewProcessor;
    std::unique_ptr<AboutBoxComponent> aboutBoxComponent;
    std::unique_ptr<ExportManager> exportManager;
    int playRecordImage = 0;
    std::unique_ptr<TrackViewPanel> trackViewPanel;
    std::unique_ptr<LevelMeterPanel> levelMeterPanel;
    std::unique_ptr<juce::Label> bufferStatusLabel, ioTimeLabel;
    juce::ApplicationCommandManager* commandManager = nullptr;
    RecentFiles* recentFiles = nullptr;
    bool removeDC = true;
    int keyboardType = 0;
    bool developerMode = false;
    bool stoppedInHandler = false;

    JUCE_DECLARE_NON_COPYABLE(VelnaComponent)
};

}  // namespace Velna
