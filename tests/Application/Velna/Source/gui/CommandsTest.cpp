// The recording studio's commands in its real window on the virtual X server, over the
// simulated interface: the table of commands with their texts, when each is enabled, the
// default keys of the US and JIS layouts pressed through the window's peer, Tab and Option+Tab,
// the fine steps, and menu items and keys ending in the same command.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "StudioTestBase.h"
#include "ExportPeers.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/VelnaWindow.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "common/velna/TrackFilesFixtures.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_commands {

namespace {

using namespace testsupport::gui;
using Velna::VelnaComponent;
using Velna::SongListBar;
using Velna::VelnaWindow;
using juce::KeyPress;
using juce::ModifierKeys;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr int kRate = 2822400;
constexpr uint64_t kGiB = 1073741824;
constexpr int kCtrl = ModifierKeys::ctrlModifier;  // the command modifier here
constexpr int kAlt = ModifierKeys::altModifier;
constexpr int kShift = ModifierKeys::shiftModifier;

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

// The main component with its dialog sequences recorded instead of shown.
class CommandComponent : public VelnaComponent {
public:
    CommandComponent() { getStartupTimer()->launchOnFire = false; }
    void showAbout() override { dialogs.add("about"); }
    void showProjectSettings() override { dialogs.add("project settings"); }
    void showPreference() override { dialogs.add("preferences"); }
    void showSaveAs() override { dialogs.add("save as"); }
    void showExport() override { dialogs.add("export"); }
    void showQuickLauncher(int page) override { dialogs.add("launcher " + juce::String(page)); }
    void showDropDataList(const std::vector<int64_t>&) override { dialogs.add("drop list"); }
    void showMessage(const juce::String& title, const juce::String& message) override {
        dialogs.add(title + " / " + message);
    }
    int askSaveChanges() override {
        dialogs.add("save question");
        return 0;
    }
    juce::StringArray dialogs;
};

// Every command the manager invokes, with the way it was asked for.
struct CommandLog : juce::ApplicationCommandManagerListener {
    void applicationCommandInvoked(const juce::ApplicationCommandTarget::InvocationInfo& info) override {
        entries.push_back({info.commandID, int(info.invocationMethod)});
    }
    void applicationCommandListChanged() override {}
    std::vector<std::pair<int, int>> entries;
};

const juce::CommandID kAllCommands[] = {
    0x200000, 0x200001, 0x200002, 0x200003, 0x200004, 0x200005, 0x200006, 0x200007, 0x200008, 0x200100,
    0x201000, 0x201001, 0x201002, 0x201003, 0x201004, 0x201005, 0x201006, 0x201007, 0x202000, 0x202001,
    0x202002, 0x202003, 0x202004, 0x204000, 0x204001, 0x204002, 0x204003, 0x204004, 0x204005, 0x204006,
    0x204007, 0x204008, 0x204009, 0x20400a, 0x20400b, 0x20400c, 0x205004, 0x205005};

class CommandsTest : public velnatest::StudioTestBase {
protected:
    void SetUp() override {
        StudioTestBase::SetUp();
        simulateLargeVolume(dir.path());
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
        // The window draws without the OpenGL context here: on a virtual X server every repaint
        // would go through Mesa's software rasteriser, most of these tests' time, for drawing
        // that no case looks at. The program tests start the studio with its context.
        VelnaWindow::openGLAttacher() = [](juce::Component&) {};
    }
    void TearDown() override {
        close();
        VelnaWindow::openGLAttacher() = nullptr;
        Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
        StudioTestBase::TearDown();
    }
    // The real window with a new command manager, whose keys are registered by the component.
    CommandComponent& open(bool realTime = false) {
        close();
        qx->setClockMode(realTime ? platform::sim::ClockMode::RealTime : platform::sim::ClockMode::FreeRunning);
        commands = std::make_unique<juce::ApplicationCommandManager>();
        commands->addListener(&log);
        VelnaComponent::setApplicationServices(commands.get(), &recent);
        window = std::make_unique<VelnaWindow>("Tonehaven Recording Studio", commands.get(),
                                               [] { return new CommandComponent(); });
        CommandComponent& c = component();
        if (c.getAudioSetting()->setDevice(kQx, 512, kRate)) buffer = c.getAudioSetting()->getAudioDeviceBufferSize();
        return c;
    }
    void close() {
        if (commands) commands->setFirstCommandTarget(nullptr);
        window.reset();
        if (commands) commands->removeListener(&log);
        VelnaComponent::setApplicationServices(nullptr, nullptr);
        commands.reset();
        log.entries.clear();
    }
    CommandComponent& component() { return *dynamic_cast<CommandComponent*>(window->getContentComponent()); }
    // Past the first 500 ms. Without an application object to start the chain of command
    // targets, the component is named as the first (the X server's focus is shared by the
    // tests that run at once, so it cannot be relied on to find it).
    bool ready(CommandComponent& c) {
        commands->setFirstCommandTarget(&c);
        return runTurnsUntil([&] { return c.getStartupTimer() == nullptr; }, 200000);
    }
    // A recorded project of `songs` songs of `seconds` each, its tracks holding a known pattern.
    VelnaDocument* recorded(int songs, double seconds) {
        const std::string folder = dir.path() + "/Proj\xc3\xa9t " + std::to_string(++projects);
        fs::create_directories(folder);
        const int64_t length = int64_t(seconds * kRate) * songs;
        std::string list;
        for (int i = 0; i <= songs; ++i)
            list += "<SONG NAME=\"" + (i < songs ? "Song " + std::to_string(i + 1) : std::string()) + "\" TIME=\"" +
                    std::to_string(int64_t(seconds * kRate) * i) + "\"/>";
        const std::string path = folder + "/take.thprj";
        EXPECT_TRUE(testsupport::writeFile(
            path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
                  "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"TEVO Qx Audio Device\" "
                  "AudioDeviceBufferSize=\"" + std::to_string(buffer) + "\" AudioDeviceFS=\"" + std::to_string(kRate) +
                  "\"/><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"2\" Recorded=\"1\"/><SONGLIST>" +
                  list + "</SONGLIST></VELNA_DOCUMENT>\n"));
        auto* doc = new VelnaDocument(juce::String::fromUTF8(path.c_str()));
        std::vector<std::string> paths;
        for (int i = 0; i < 2; ++i) paths.push_back(doc->getTrackFullpath(i).toStdString());
        velnatest::writeTracks(paths, size_t(length / 8), velnatest::pattern, uint32_t(kRate));
        return doc;
    }
    int64_t position(VelnaComponent& c) {
        TransportManager& m = *c.getTransportManager();
        const juce::ScopedLock a(m.transportLock);
        return m.getTransport() != nullptr ? m.getTransport()->GetCurTime().m_position : -1;
    }
    static int songs(VelnaComponent& c) {
        int n = 0;
        for (auto* s : c.getTrackViewPanel()->getSongListBar()->getSongList()) n += s->isSentinel() ? 0 : 1;
        return n;
    }
    // The commands of the table that are disabled now.
    static juce::String disabled(VelnaComponent& c) {
        juce::StringArray off;
        for (juce::CommandID id : kAllCommands)
            if (!c.isCommandActive(id)) off.add(juce::String::toHexString(id));
        return off.joinIntoString(",");
    }
    // A key press through the window's peer; the command it maps to runs from the message loop.
    void press(const KeyPress& key) { pressKey(key, window.get()); }

    RecentFiles recent{10, "CommandsTestHistory"};
    std::unique_ptr<juce::ApplicationCommandManager> commands;
    CommandLog log;
    std::unique_ptr<VelnaWindow> window;
    int buffer = 512;
    int projects = 0;
};

TEST_F(CommandsTest, TheTableOfCommandsWithTheirTextsAndNothingElse) {
    CommandComponent& c = open();
    struct Row {
        juce::CommandID id;
        const char* name;  // a "Menu_" key, or the English name
        const char* description;
        const char* category;
    };
    const Row table[] = {
        {0x200000, "Menu_About", "About Velna", "Help"},
        {0x200001, "Menu_NewProject", "Creates a new project", "File"},
        {0x200002, "Menu_CreateProjectFromFile", "Create a project from audio file", "File"},
        {0x200003, "Menu_OpenProject", "Open a project", "File"},
        {0x200004, "Menu_ProjectSettings", "Project settings", "Edit"},
        {0x200005, "Menu_SaveProject", "Save a project", "File"},
        {0x200006, "Menu_SaveProjectAs", "Save a project as", "File"},
        {0x200007, "Menu_NormalizeWaveform", "Normalize waveform", "Edit"},
        {0x200008, "Menu_Export", "Export file", "Edit"},
        {0x200100, "Menu_Preferences", "Preference", "Edit"},
        {0x201000, "Menu_Undo", "Undo last edit", "Edit"},
        {0x201001, "Menu_Redo", "Redo last edit", "Edit"},
        {0x201002, "Menu_SplitSong", "split song", "Edit"},
        {0x201003, "Menu_JoinSong", "join song", "Edit"},
        {0x201004, "setStartOfFirstSong", "setStartOfFirstSong", "Edit"},
        {0x201005, "setEndOfLastSong", "setEndOfLastSong", "Edit"},
        {0x201006, "setEndOfFadeIn", "setEndOfFadeIn", "Edit"},
        {0x201007, "setStartOfFadeOut", "setStartOfFadeOut", "Edit"},
        {0x202000, "Menu_DisplayWholeWave", "displayWholeWave", "Edit"},
        {0x202001, "Menu_ExpandWave", "expandWaveScale", "Edit"},
        {0x202002, "Menu_ShrinkWave", "shrinkWaveScale", "Edit"},
        {0x202003, "Menu_ExpandTrackHeight", "expandTrackHeight", "Edit"},
        {0x202004, "Menu_ShrinkTrackHeight", "shrinkTrackHeight", "Edit"},
        {0x204000, "startstop", "startstop", "Edit"},
        {0x204001, "stop", "stop", "Edit"},
        {0x204002, "recstart", "recstart", "Edit"},
        {0x204003, "playTo", "playTo", "Edit"},
        {0x204004, "playFrom", "playFrom", "Edit"},
        {0x204005, "jumpToTop", "jumpToTop", "Edit"},
        {0x204006, "jumpToEnd", "jumpToEnd", "Edit"},
        {0x204007, "jumpToPrev", "jumpToPrev", "Edit"},
        {0x204008, "jumpToNext", "jumpToNext", "Edit"},
        {0x204009, "jumpPrev10ms", "jumpPrev10ms", "Edit"},
        {0x20400a, "jumpNext10ms", "jumpNext10ms", "Edit"},
        {0x20400b, "jumpPrev100ms", "jumpPrev100ms", "Edit"},
        {0x20400c, "jumpNext100ms", "jumpNext100ms", "Edit"},
        {0x205004, "vertScrollUp", "vertScrollUp", "Edit"},
        {0x205005, "vertScrollDown", "vertScrollDown", "Edit"},
    };
    juce::Array<juce::CommandID> ids;
    c.getAllCommands(ids);
    ASSERT_EQ(ids.size(), int(std::size(table)));
    ASSERT_EQ(ids.size(), VelnaComponent::kNumCommands);
    for (size_t i = 0; i < std::size(table); ++i) {
        const Row& row = table[i];
        SCOPED_TRACE(juce::String::toHexString(row.id).toStdString());
        EXPECT_EQ(ids[int(i)], row.id);
        juce::ApplicationCommandInfo info(row.id);
        c.getCommandInfo(row.id, info);
        const juce::String name = juce::String(row.name).startsWith("Menu_") ? localized(row.name) : row.name;
        EXPECT_TRUE(name.isNotEmpty());
        EXPECT_EQ(info.shortName, name);
        EXPECT_EQ(info.description, row.description);
        EXPECT_EQ(info.categoryName, row.category);
        EXPECT_EQ(info.flags & ~juce::ApplicationCommandInfo::isDisabled, 0);
        // The manager holds the same texts for the menus.
        const juce::ApplicationCommandInfo* registered = commands->getCommandForID(row.id);
        ASSERT_NE(registered, nullptr);
        EXPECT_EQ(registered->shortName, name);
    }
    // Outside the table: not performed, no texts and no keys (the application's Quit is not
    // the component's).
    for (juce::CommandID id : {0, -1, 0x200009, 0x200101, 0x200200, 0x201008, 0x202005, 0x20400d, 0x205003, 0x205006}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(c.performCommand(id));
        juce::ApplicationCommandInfo info(id);
        c.getCommandInfo(id, info);
        EXPECT_TRUE(info.shortName.isEmpty());
        EXPECT_TRUE(info.defaultKeypresses.isEmpty());
    }
    EXPECT_TRUE(c.dialogs.isEmpty()) << c.dialogs.joinIntoString("|");
}

TEST_F(CommandsTest, EnablementFollowsDialogsTheTakeAndChanges) {
    CommandComponent& c = open(true);
    // The first 500 ms: everything is off (normalise too, as there is no project).
    ASSERT_NE(c.getStartupTimer(), nullptr);
    EXPECT_TRUE(c.isDialogBusy());
    juce::StringArray all;
    for (juce::CommandID id : kAllCommands) all.add(juce::String::toHexString(id));
    EXPECT_EQ(disabled(c), all.joinIntoString(","));
    ASSERT_TRUE(ready(c));
    EXPECT_EQ(disabled(c), "200004,200005,200006,200007,200008,201000,201001,201002,201003") << "no project";

    // A new project: nothing to save, undo or redo.
    VelnaDocument* d = new VelnaDocument(juce::String::fromUTF8(dir.path().c_str()), "Enablement", "DSD", 2, kQx,
                                         buffer, kRate);
    c.setDocument(d);
    ASSERT_TRUE(velnatest::settle(c));
    EXPECT_EQ(disabled(c), "200005,200007,201000,201001") << "normalise has no take to measure";

    // During the take: project settings, save as, join and normalise are off; split stays on
    // and splits at the live end without an undo point.
    ASSERT_TRUE(velnatest::recordUntil(c, kRate * 5 / 2));
    for (juce::CommandID id : {0x200004, 0x200006, 0x201003, 0x200007}) EXPECT_FALSE(c.isCommandActive(id)) << id;
    EXPECT_TRUE(c.isCommandActive(0x201002));
    const int snapshots = d->numUndoSnapshots();
    // The live end is the take's length as the track view shows it.
    const int64_t before = c.getTrackViewPanel()->getSoundLength();
    press(KeyPress('b'));
    ASSERT_TRUE(runTurnsUntil([&] { return songs(c) == 2; }, 20000));
    const int64_t at = c.getTrackViewPanel()->getSongListBar()->getSongList()[1]->getPosition();
    EXPECT_GE(at, before);
    EXPECT_LE(at, position(c));
    EXPECT_EQ(d->numUndoSnapshots(), snapshots);
    c.performStop();
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_EQ(c.getDocument(), d);
    ASSERT_NE(d->getRecorded(), 0);

    // Right after the take is stored, Save is off; a split, a title edit and a fade move each
    // turn it on, and Ctrl+S turns it off again.
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    SongListBar* bar = c.getTrackViewPanel()->getSongListBar();
    const Change changes[] = {
        {"split", [&] { press(KeyPress('b')); }},
        {"title edit",
         [&] {
             auto* first = dynamic_cast<SongListBar::Song*>(bar->getSongList()[0]);
             ASSERT_NE(first, nullptr);
             first->getTitleLabel()->setText(juce::String::fromUTF8("Erste \xc3\x9c" "bung"), juce::sendNotificationSync);
         }},
        {"fade move", [&] { c.fadeInOutChanged(kRate / 8, int64_t(d->getFadeOutPosition()) - kRate / 8); }},
    };
    c.jumpTo(kRate * 6 / 5);
    for (const Change& k : changes) {
        SCOPED_TRACE(k.what);
        EXPECT_FALSE(c.isCommandActive(0x200005));
        k.make();
        ASSERT_TRUE(runTurnsUntil([&] { return c.isCommandActive(0x200005); }, 20000));
        press(KeyPress('s', ModifierKeys(kCtrl), 0));
        ASSERT_TRUE(runTurnsUntil([&] { return !c.isCommandActive(0x200005); }, 20000));
        EXPECT_FALSE(d->isChangedFromStored());
    }

    // An open dialog turns everything off but normalise, which follows its own conditions.
    ASSERT_TRUE(c.canNormalize());
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 1;
    juce::StringArray allButNormalise;
    for (juce::CommandID id : kAllCommands)
        if (id != 0x200007) allButNormalise.add(juce::String::toHexString(id));
    EXPECT_EQ(disabled(c), allButNormalise.joinIntoString(","));
    // Keys do nothing meanwhile.
    const size_t logged = log.entries.size();
    press(KeyPress('b'));
    press(KeyPress('s', ModifierKeys(kCtrl), 0));
    for (int i = 0; i < 20; ++i) runLoopTurn();
    EXPECT_EQ(log.entries.size(), logged);
    Velna::VelnaConfirmingDialogWindow::sNumofModalDialog = 0;
    EXPECT_TRUE(c.dialogs.isEmpty()) << c.dialogs.joinIntoString("|");
}

TEST_F(CommandsTest, DefaultKeysOfTheUSAndJISLayouts) {
    struct Key {
        juce::CommandID id;
        KeyPress us, jis;  // an invalid KeyPress: the same as US
    };
    const KeyPress same;
    const Key keys[] = {
        {0x200001, KeyPress('n', ModifierKeys(kCtrl), 0), same},
        {0x200003, KeyPress('o', ModifierKeys(kCtrl), 0), same},
        {0x200005, KeyPress('s', ModifierKeys(kCtrl), 0), same},
        {0x201000, KeyPress('z', ModifierKeys(kCtrl), 0), same},
        {0x201001, KeyPress('z', ModifierKeys(kCtrl | kShift), 0), same},
        {0x201002, KeyPress('b'), same},
        {0x201002, KeyPress((KeyPress::numberPad0 & ~0xff) | 0x8d), same},  // the keypad's Enter (XK_KP_Enter)
        {0x201004, KeyPress('a'), same},
        {0x201005, KeyPress('s'), same},
        {0x201006, KeyPress('d'), same},
        {0x201007, KeyPress('g'), same},
        {0x202001, KeyPress('t'), same},
        {0x202001, KeyPress('[', ModifierKeys(kCtrl), 0), KeyPress('@', ModifierKeys(kCtrl), 0)},
        {0x202002, KeyPress('r'), same},
        {0x202002, KeyPress(']', ModifierKeys(kCtrl), 0), KeyPress('[', ModifierKeys(kCtrl), 0)},
        {0x202003, KeyPress('[', ModifierKeys(kCtrl | kAlt), 0), KeyPress('@', ModifierKeys(kCtrl | kAlt), 0)},
        {0x202004, KeyPress(']', ModifierKeys(kCtrl | kAlt), 0), KeyPress('[', ModifierKeys(kCtrl | kAlt), 0)},
        {0x204000, KeyPress(KeyPress::spaceKey), same},
        {0x204000, KeyPress(KeyPress::numberPad0), same},
        {0x204002, KeyPress(KeyPress::spaceKey, ModifierKeys(kCtrl), 0), same},
        {0x204002, KeyPress(KeyPress::numberPad3), same},
        {0x204003, KeyPress('6'), same},
        {0x204004, KeyPress('7'), same},
        {0x204005, KeyPress(KeyPress::returnKey), same},
        {0x204006, KeyPress(KeyPress::returnKey, ModifierKeys(kAlt), 0), same},
        {0x204007, KeyPress('l'), same},
        {0x204008, KeyPress('\''), KeyPress(':')},
        {0x205004, KeyPress(KeyPress::pageUpKey), same},
        {0x205005, KeyPress(KeyPress::pageDownKey), same},
    };
    for (int layout : {0, 1}) {
        SCOPED_TRACE(layout == 1 ? "JIS" : "US");
        // The open window's dialog writes its layout when it goes: closed first.
        close();
        Preference::GetInstance()->writeInteger("KeyboardType", layout);
        CommandComponent& c = open();
        EXPECT_EQ(c.getKeyboardType(), layout);
        juce::KeyPressMappingSet& mappings = *commands->getKeyMappings();
        int mapped = 0;
        for (juce::CommandID id : kAllCommands) mapped += mappings.getKeyPressesAssignedToCommand(id).size();
        EXPECT_EQ(mapped, int(std::size(keys)));
        for (const Key& k : keys) {
            const KeyPress& key = layout == 1 && k.jis.isValid() ? k.jis : k.us;
            SCOPED_TRACE(key.getTextDescription().toStdString());
            EXPECT_EQ(mappings.findCommandForKeyPress(key), k.id);
        }
        // The other layout's keys that this one does not use.
        EXPECT_EQ(mappings.findCommandForKeyPress(KeyPress(layout == 1 ? ']' : '@', ModifierKeys(kCtrl), 0)), 0);
        EXPECT_EQ(mappings.findCommandForKeyPress(KeyPress(layout == 1 ? '\'' : ':')), 0);
        // The fine steps have no key; Linux texts of the keys.
        for (juce::CommandID id : {0x204009, 0x20400a, 0x20400b, 0x20400c, 0x202000, 0x200000, 0x200100})
            EXPECT_TRUE(mappings.getKeyPressesAssignedToCommand(id).isEmpty()) << id;
        EXPECT_EQ(mappings.getKeyPressesAssignedToCommand(0x201000)[0].getTextDescription(), "ctrl + Z");
        EXPECT_EQ(mappings.getKeyPressesAssignedToCommand(0x204002)[0].getTextDescription(), "ctrl + spacebar");
    }
}

TEST_F(CommandsTest, KeysMoveThroughTheSongsAndStepsStayInTheTake) {
    CommandComponent& c = open();
    ASSERT_TRUE(ready(c));
    c.setDocument(recorded(3, 1.0));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_EQ(songs(c), 3);
    ASSERT_EQ(position(c), 0);

    // Tab (key state changes with the key held) goes to the next song start, Alt+Tab back.
    bool tabHeld = false;
    c.keyHeld = [&](int code) { return tabHeld && code == KeyPress::tabKey; };
    const auto tab = [&](bool alt) {
        c.modifierKeysChanged(ModifierKeys(alt ? kAlt : 0));
        tabHeld = true;
        window->getPeer()->handleKeyUpOrDown(true);
        tabHeld = false;
        window->getPeer()->handleKeyUpOrDown(false);
        c.modifierKeysChanged(ModifierKeys());
    };
    tab(false);
    EXPECT_EQ(position(c), kRate);
    tab(false);
    EXPECT_EQ(position(c), 2 * kRate);
    tab(true);
    EXPECT_EQ(position(c), kRate);

    // Keys through the window's key mappings.
    struct Step {
        const char* what;
        KeyPress key;
        int64_t expected;
    };
    const Step steps[] = {
        {"next song", KeyPress('\''), 2 * kRate},
        {"previous song", KeyPress('l'), kRate},
        {"end", KeyPress(KeyPress::returnKey, ModifierKeys(kAlt), 0), 3 * kRate},
        {"top", KeyPress(KeyPress::returnKey), 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const size_t logged = log.entries.size();
        press(s.key);
        ASSERT_TRUE(runTurnsUntil([&] { return log.entries.size() > logged && position(c) == s.expected; }, 20000))
            << position(c);
    }

    // The fine steps: 10 and 100 ms at the project's rate, whole DSD bytes; a step back at 0
    // asks for a position before the take, which the player ignores.
    struct Fine {
        juce::CommandID id;
        int64_t expected;
    };
    const Fine fine[] = {{0x204009, 0}, {0x20400a, 28224}, {0x20400c, 28224 + 282240}, {0x20400b, 28224},
                         {0x204009, 0}, {0x20400b, 0}};
    for (const Fine& f : fine) {
        SCOPED_TRACE(f.id);
        EXPECT_TRUE(c.performCommand(f.id));
        EXPECT_EQ(position(c), f.expected);
        EXPECT_EQ(position(c) % 8, 0);
    }
    EXPECT_TRUE(c.dialogs.isEmpty()) << c.dialogs.joinIntoString("|");
}

// Ten thousand random key presses and menu choices while a take records: whatever they start or
// stop, the take's track files end whole and hold exactly what the inputs were fed.
TEST_F(CommandsTest, RandomKeysAndMenuChoicesDuringATakeLeaveItsFilesWhole) {
    CommandComponent& c = open(true);
    ASSERT_TRUE(ready(c));
    // The inputs carry a pattern of their own each, longer than the take can grow here.
    const size_t fedBytes = size_t(1) << 20;
    std::vector<trackfiles::Bytes> fed;
    for (int ch = 0; ch < 8; ++ch) fed.push_back(trackfiles::dsdBytes(fedBytes, 4000u + unsigned(ch)));
    ASSERT_TRUE(qx->feedInput(0, platform::sim::EncodeNative32(fed)));
    VelnaDocument* d = new VelnaDocument(juce::String::fromUTF8(dir.path().c_str()), "Random Keys", "DSD", 2, kQx,
                                         buffer, kRate);
    c.setDocument(d);
    ASSERT_TRUE(velnatest::settle(c));
    std::vector<std::string> tracks;
    for (int i = 0; i < d->getNumberOfTracks(); ++i) tracks.push_back(d->getTrackFullpath(i).toStdString());
    ASSERT_TRUE(velnatest::recordUntil(c, kRate / 2));

    // Every default key, keys that no command has, and the items of every menu.
    std::vector<KeyPress> keys;
    for (juce::CommandID id : kAllCommands)
        for (const KeyPress& k : commands->getKeyMappings()->getKeyPressesAssignedToCommand(id)) keys.push_back(k);
    for (int code : {int('q'), int('x'), int('1'), int(','), int('.'), int('m'), int('/'), KeyPress::tabKey,
                     KeyPress::escapeKey, KeyPress::leftKey, KeyPress::F1Key, KeyPress::deleteKey, KeyPress::homeKey})
        for (int mods : {0, kCtrl, kAlt, kShift, kCtrl | kAlt | kShift}) keys.push_back(KeyPress(code, ModifierKeys(mods), 0));
    const juce::CommandID menuItems[] = {0x200000, 0x200100, 0x200001, 0x200002, 0x200003, 0x200004,
                                         0x200005, 0x200006, 0x200007, 0x200008, 0x201000, 0x201001,
                                         0x201002, 0x201003, 0x202000, 0x202001, 0x202002, 0x202003, 0x202004};
    std::mt19937 random(20261216);
    int menuChoices = 0;
    for (int i = 0; i < 10000; ++i) {
        if (random() % 4 == 0) {
            juce::ApplicationCommandTarget::InvocationInfo info(menuItems[random() % std::size(menuItems)]);
            info.invocationMethod = juce::ApplicationCommandTarget::InvocationInfo::fromMenu;
            commands->invoke(info, true);  // what a chosen menu item does
            ++menuChoices;
        } else {
            press(keys[random() % keys.size()]);
        }
        if (i % 16 == 15) runLoopTurn();
        // The inputs were fed for a little under three seconds.
        if (c.getTransportManager()->isRecording() && position(c) > 2 * kRate) c.performStop();
    }
    EXPECT_GT(menuChoices, 2000);
    if (c.getTransportManager()->isRecording()) c.performStop();
    ASSERT_TRUE(runTurnsUntil([&] { return !c.getTransportManager()->isRecording(); }, 20000));
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_EQ(c.getDocument(), d);
    EXPECT_NE(d->getRecorded(), 0);
    for (size_t t = 0; t < tracks.size(); ++t) {
        SCOPED_TRACE(tracks[t]);
        const trackfiles::Bytes file = testsupport::readFile(tracks[t]);
        const trackfiles::Bytes sound = trackfiles::soundData(file);
        ASSERT_GE(sound.size(), size_t(kRate / 2 / 8)) << "the take holds at least what was recorded before the keys";
        // soundData is empty when the header's sound chunk reaches past the file's end.
        const trackfiles::Bytes& source = fed[t];
        const auto at = std::search(source.begin(), source.end(), sound.begin(), sound.begin() + 64);
        ASSERT_NE(at, source.end());
        EXPECT_TRUE(size_t(source.end() - at) >= sound.size() && std::equal(sound.begin(), sound.end(), at));
    }
}

}  // namespace

}  // namespace th_test_velna_gui_commands
