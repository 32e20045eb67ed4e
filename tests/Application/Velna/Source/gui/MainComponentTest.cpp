// The recording studio's main component in a real window on the virtual X server, over the
// simulated interface: its layout, loading, closing and switching projects, the save question,
// what discarding an unrecorded project removes, the recording core's reports and their order,
// drop-outs turned into song splits, a real take that ends and re-opens, and the flag word set
// from eight threads while the message thread takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "AudioSetting.h"
#include "ComponentDriving.h"
#include "StudioTestBase.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "RecentFiles.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "MouseGestures.h"
#include "export/ExportManager.h"
#include "gui/ExportComponent.h"
#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/OKCancelComponent.h"
#include "gui/VelnaComponent.h"
#include "gui/VelnaDialog.h"
#include "gui/controls/VelnaThumbnail.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_main_component {

namespace {

using namespace testsupport::gui;
using Velna::VelnaComponent;
namespace fs = std::filesystem;

// The name of the simulated interface that projects in these tests ask for unless a case names
// another.
constexpr const char* kQx = "TEVO Qx Audio Device";
// Samples per second of 2.8 MHz DSD. Positions are counted in these one-bit samples, so kRate is
// one second, kRate / 4 a quarter of one, and eight samples fill one byte of a track file.
constexpr int kRate = 2822400;
constexpr uint64_t kGiB = 1073741824;

// The component with its dialog sequences recorded; messages and the launcher are not shown
// unless realDialogs asks for the stock boxes.
class RecordingComponent : public VelnaComponent {
public:
    // Records the page and opens nothing. Tests look for the exact text "launcher 0", so this
    // wording and the other event texts are part of what they compare.
    void showQuickLauncher(int page) override { events.add("launcher " + juce::String(page)); }
    void showDropDataList(const std::vector<int64_t>& positions) override {
        events.add("drop list " + juce::String(int(positions.size())));
        listed = positions;
    }
    // The event is added before the real box opens. The stock box runs a modal loop, so the text
    // would otherwise be missing while a test's driver is working inside it.
    void showMessage(const juce::String& title, const juce::String& message) override {
        events.add(title + " / " + message);
        if (realDialogs) VelnaComponent::showMessage(title, message);
    }
    // Counts how often a flag reached an update. The comparison is for equality, so it expects one
    // bit per call; a value with several bits set, or a bit above 15, counts nowhere.
    void asyncFlagTaken(uint32_t bit) override {
        for (int i = 0; i < 16; ++i)
            if (bit == (1u << i)) taken[size_t(i)]++;
    }
    juce::StringArray events;
    std::vector<int64_t> listed;
    bool realDialogs = false;
    // Atomic because the flag test's worker threads read the counts while the message thread
    // raises them.
    std::array<std::atomic<int>, 16> taken{};
};

// Expected texts are looked up through the same table as the program's own, so the comparisons
// hold whichever language the strings are in.
juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

// Fixture for the tests below: opens a component in its window, makes projects in the test's
// temporary folder and counts songs. A test that needs a second component calls shutdown(), resets
// `window` and then opens again, as a restart of the program would.
class MainComponentTest : public velnatest::StudioWindowFixture {
protected:
    MainComponentTest() : StudioWindowFixture("MainComponentTestHistory") {}
    // A new component in a window of its own, its start-up launcher held back unless asked.
    // Takes run at the interface's real pace; without one its clock runs free, so that closing
    // the device does not wait out its stop handshake in real time.
    RecordingComponent& open(bool keepLauncher = false, bool records = false) {
        return openComponent<RecordingComponent>(
            records ? platform::sim::ClockMode::RealTime : platform::sim::ClockMode::FreeRunning, keepLauncher);
    }
    RecordingComponent& component() { return StudioWindowFixture::component<RecordingComponent>(); }
    // Makes a project in `folder`, or in the test's own folder if that is empty. The tests pass
    // the pointer to setDocument() and do not delete it themselves; deleteDocument(),
    // cleanupDocument() or closing the component ends the project.
    VelnaDocument* newProject(const juce::String& name, int tracks, const juce::String& device = kQx,
                              const std::string& folder = {}) {
        return new VelnaDocument(juce::String::fromUTF8((folder.empty() ? dir.path() : folder).c_str()), name, "DSD",
                                 tracks, device, buffer, kRate);
    }
    static bool settle(VelnaComponent& c) { return velnatest::settle(c); }
    static bool recordUntil(VelnaComponent& c, int64_t samples) { return velnatest::recordUntil(c, samples); }
    // Counts the songs without the end marker, which sits in the same list as a sentinel. A new
    // project therefore counts 1, and each accepted split adds one.
    static int songs(VelnaComponent& c) {
        int n = 0;
        for (auto* s : c.getTrackViewPanel()->getSongListBar()->getSongList()) n += s->isSentinel() ? 0 : 1;
        return n;
    }
};

TEST_F(MainComponentTest, LayoutAtTheWindowSizeFollowsTheTrackCount) {
    RecordingComponent& c = open();
    ASSERT_EQ(c.getWidth(), 1280);
    ASSERT_EQ(c.getHeight(), 800);
    const auto check = [&](int n, const juce::String& name) {
        SCOPED_TRACE(n);
        const int w = 1280, h = 800;
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), n);
        // Both groups of buttons hang on the middle of the window. Buttons 0 and 8 lie 296 pixels
        // apart, which is eight steps of 37, and buttons 9 and 13 lie 160 apart, four steps of 40.
        EXPECT_EQ(c.getButton(0)->getBounds(), juce::Rectangle<int>(w / 2 - 595, 45, 28, 28));
        EXPECT_EQ(c.getButton(8)->getBounds(), juce::Rectangle<int>(w / 2 - 299, 45, 28, 28));
        EXPECT_EQ(c.getButton(9)->getBounds(), juce::Rectangle<int>(w / 2 + 316, 45, 28, 28));
        EXPECT_EQ(c.getButton(13)->getBounds(), juce::Rectangle<int>(w / 2 + 476, 45, 28, 28));
        EXPECT_EQ(c.getLocationLabel()->getBounds(), juce::Rectangle<int>(w / 2 - 128, 44, 256, 36));
        // The meters take 39 pixels per track plus 54 at the right edge. With 2 tracks that is 132
        // pixels starting at x = 1148; with 5 it is 249 starting at 1031. The track view ends two
        // pixels before them, and the dividing line is drawn in that gap.
        EXPECT_EQ(c.getLevelMeterPanel()->getBounds(), juce::Rectangle<int>(w - 39 * n - 54, 110, 39 * n + 54, h - 110));
        EXPECT_EQ(c.getTrackViewPanel()->getBounds(), juce::Rectangle<int>(0, 96, w - 39 * n - 56, h - 96));
        juce::Image image(juce::Image::ARGB, w, h, true);
        juce::Graphics g(image);
        // paint() is called directly, so the image holds what the component itself draws, without
        // its children on top. The probes below can then test the background at places a child
        // would cover.
        c.paint(g);
        EXPECT_EQ(probe(image, 5, 5), juce::Colour(0xff3c3c3c));
        EXPECT_EQ(probe(image, 5, 94), juce::Colours::black);          // the rule under the strip
        EXPECT_EQ(probe(image, w / 2, 20), juce::Colours::black);      // the display field
        EXPECT_EQ(probe(image, w - 39 * n - 55, 500), juce::Colours::black);  // tracks | meters
        EXPECT_EQ(probe(image, w - 39 * n - 57, 500), juce::Colour(0xff3c3c3c));
        snapshot(c, name);
    };
    // Without a project the component shows two meters; loading the five-track project has to move
    // the dividing line and both panels.
    check(2, "empty");
    c.setDocument(newProject("Layout", 5));
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(c.getTrackViewPanel()->getNumOfTrack(), 5);
    check(5, "five-tracks");
}

TEST_F(MainComponentTest, SetDocumentLoadsTheProjectAndSetsTheFileLimitByFileSystem) {
    struct Case {
        const char* what;
        uint64_t magic;
        int64_t limit;
    } cases[] = {
        {"FAT", platform::kMsdosMagic, 0x7FF800000},
        {"exFAT has no per-file limit", platform::kExfatMagic, -1},
        {"ext4", platform::kExtMagic, -1},
    };
    // One component takes the three projects in turn, so the limit has to be set anew on each
    // load: the value from the FAT volume must not survive into the exFAT case.
    RecordingComponent& c = open();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string volume = dir.file("volume " + std::to_string(n++));
        fs::create_directories(volume);
        // The volume is described before the project is loaded, because setDocument() derives the
        // file limit from the file system of the project's folder.
        platform::simulateVolume(volume, k.magic, 64 * kGiB);
        VelnaDocument* d = newProject(juce::String::fromUTF8("Pr\xc3\xb8ject ") + juce::String(n), 3, kQx, volume);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(c.getDocument(), d);
        // -1 stands for no limit; other values are a number of samples.
        EXPECT_EQ(c.getTransportManager()->fileLimitSamples.load(), k.limit);
        EXPECT_NE(c.getTransportManager()->getRecorder(), nullptr);
        EXPECT_EQ(c.getAudioSetting()->getAudioDeviceName(), kQx);
        EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 3);
        EXPECT_EQ(recent.paths.count(d->getFullPath()), 1u);
        // Nothing was shown or asked. The earlier project is unrecorded when the next one replaces
        // it, and that too has to pass without a message.
        EXPECT_TRUE(c.events.isEmpty()) << c.events.joinIntoString("|");
        EXPECT_EQ(songs(c), 1);
        EXPECT_TRUE(fs::exists(d->getFullPath().toStdString())) << "the first song is saved";
    }
}

TEST_F(MainComponentTest, ADeviceThatWillNotOpenIsSwitchedOffAndTheUserAsked) {
    RecordingComponent& c = open();
    juce::String title;
    ModalDriver driver;
    // The step is queued before setDocument() because the question opens a modal loop: from then
    // on the test's own code runs just through this driver, until Cancel closes the box.
    driver.then([&](juce::Component& modal) {
        if (auto* label = dynamic_cast<juce::Label*>(find(modal, "title"))) title = label->getText();
        EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable()) << "switched off before the question";
        click(*find(modal, localized("Cancel")));
    });
    driver.start();
    c.setDocument(newProject("Missing device", 2, "No Such Device"));
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
    EXPECT_EQ(title, localized("Message_UnableToOpenDevice"));
    EXPECT_FALSE(c.getAudioSetting()->isDeviceAvailable());
    // Cancelling the question keeps the project open without a device; it does not undo the load.
    EXPECT_NE(c.getDocument(), nullptr);
}

TEST_F(MainComponentTest, StopMessagesComeInOrderBeforeTheDropOutList) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Order", 2));
    ASSERT_TRUE(settle(c));
    // Gives the project a length of ten seconds without recording, so that the drop-out reported
    // at three seconds has material on both sides and can become a split.
    c.setSoundLength(true, 10 * int64_t(kRate), false, false);
    c.onAudioTransportRecordingDropped(3 * int64_t(kRate));
    // All reports before the message thread runs: one update takes them in its own order.
    c.postAsyncFlags(VelnaComponent::asyncRecordingFinished);
    c.stopByDropData();
    c.stopByFilesystemLimit();
    c.stopByStorageFull();
    c.stopByStorageFull();  // collapses with the first
    ASSERT_TRUE(settle(c));
    const juce::String title = localized("ErrMsgTitle_RecTerminated");
    // Guards the comparison that follows: if the string were missing from the table, both sides
    // could be equally empty and the check would prove little.
    ASSERT_TRUE(title.isNotEmpty());
    EXPECT_EQ(c.events.joinIntoString("|"),
              title + " / " + localized("ErrMsg_InsufficientDiskSpage") + "|" + title + " / " +
                  localized("ErrMsg_FileSizeExceededRec") + "|" + title + " / " + localized("ErrMsg_CannotWriteInTime") +
                  "|drop list 1");
    // The drop-out split the ten seconds at three, and the stop messages did not get in the way of
    // it.
    EXPECT_EQ(songs(c), 2);
}

TEST_F(MainComponentTest, DropOutsSplitOncePerPositionWhileTheTakeGoesOn) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject(juce::String::fromUTF8("Drop \xe9\x9f\xb3"), 2));
    ASSERT_TRUE(settle(c));
    // A quarter of a second is enough for the take to be running. The drop-outs are then reported
    // at 2 s and 4 s, ahead of that point, and are still expected to give their songs.
    ASSERT_TRUE(recordUntil(c, kRate / 4));
    const int64_t first = 2 * int64_t(kRate), second = 4 * int64_t(kRate);
    // Reported from another thread, as the recorder does; the same position three times.
    std::thread reporter([&] {
        for (int i = 0; i < 3; ++i) c.onAudioTransportRecordingDropped(first);
    });
    // The message thread waits here and runs no loop, so the three equal reports are all in before
    // the first update handles them.
    reporter.join();
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 2);
    // The position is kept once although it was reported three times; otherwise the list shown at
    // the stop would name it three times.
    EXPECT_EQ(c.getDropPositions().all(), std::vector<int64_t>({first}));
    c.onAudioTransportRecordingDropped(second);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 3);
    EXPECT_TRUE(c.getTransportManager()->isRecording()) << "the take goes on";
    c.performStop();
    ASSERT_TRUE(settle(c));
    // The single event shows that the list comes once, at the stop, with both positions, and that
    // no box interrupted the take at either drop-out.
    EXPECT_EQ(c.events.joinIntoString("|"), "drop list 2");
    EXPECT_EQ(c.listed, std::vector<int64_t>({first, second}));
}

TEST_F(MainComponentTest, DropOutsAtTheEdgesAndInBulkGiveOneListAndBoundedSplits) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Bulk", 2));
    ASSERT_TRUE(settle(c));
    const int64_t length = 20 * int64_t(kRate);
    c.setSoundLength(false, length, false, false);
    c.onAudioTransportRecordingDropped(0);
    // Splits at the very first and very last sample would leave songs of zero or one sample. They
    // are refused as splits but still count as drop-outs in the list at the end.
    c.onAudioTransportRecordingDropped(length - 1);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(songs(c), 1) << "no song shorter than a second";
    // 10000 drop-outs spread over the take, from another thread.
    std::thread reporter([&] {
        // The step is 56448000 / 10000 = 5644 samples, about 2 ms. The positions run from 1 to
        // 56434357, so none of them repeats the two reported before, and the list must hold 10000
        // + 2 entries.
        for (int64_t i = 0; i < 10000; ++i) c.onAudioTransportRecordingDropped(1 + i * (length / 10000));
    });
    reporter.join();
    c.postAsyncFlags(VelnaComponent::asyncRecordingFinished);
    ASSERT_TRUE(settle(c));
    // Twenty seconds cut into songs of at least one second can give at most 20. The lower bound
    // makes sure that drop-outs this close together still lead to splits instead of being dropped
    // altogether.
    EXPECT_LE(songs(c), 20);
    EXPECT_GE(songs(c), 10);
    EXPECT_EQ(c.listed.size(), 10002u);
    for (auto* s : c.getTrackViewPanel()->getSongListBar()->getSongList())
        if (!s->isSentinel()) { EXPECT_GE(s->getDuration(), kRate) << s->getPosition(); }
}

TEST_F(MainComponentTest, ReportsAfterTheProjectClosedAreHarmless) {
    RecordingComponent& c = open();
    c.setDocument(newProject("Closed", 2));
    ASSERT_TRUE(settle(c));
    c.deleteDocument();
    // These are calls that the recorder, the transport and the device can still deliver after
    // closing. Each has to cope with a missing project; the one visible result is the storage
    // message.
    c.recFinished(kRate);
    c.onAudioTransportRecordingDropped(kRate / 2);
    c.onAudioTransportStopped();
    c.onAudioTransportPaused();
    c.stopByStorageFull();
    c.aggregateDeviceChanged(nullptr);
    ASSERT_TRUE(settle(c));
    EXPECT_EQ(c.getDocument(), nullptr);
    EXPECT_EQ(c.events.size(), 1);  // the message still tells why a take stopped
    // And with the component gone while reports were still posted.
    c.stopByDropData();
    c.onAudioTransportRecordingDropped(1);
    // Destroys the component while two reports are still waiting to be handled. The loop turns
    // that follow give a leftover message the chance to arrive, which would then reach a component
    // that is gone.
    window.reset();
    for (int i = 0; i < 20; ++i) runLoopTurn();
}

TEST_F(MainComponentTest, DiscardingAnUnrecordedProjectRemovesOnlyWhatItMade) {
    struct Case {
        const char* what;
        bool folderExists;
        std::vector<std::string> before;  // files in the project folder before the project
        bool folderStays;
    } cases[] = {
        {"a new folder", false, {}, false},
        {"a chosen folder with the user's files", true, {"notes.txt", "take.dff"}, true},
        {"an older project replaced", true, {"P_0.dff", "P_0.wvform", "P_1.dff"}, true},
        {"an empty folder that was there", true, {}, true},
    };
    // The cases differ in what lies in the project folder beforehand. The third holds files with
    // names like the project's own track files, so a clean-up that went by name alone would delete
    // the user's data.
    RecordingComponent& c = open();
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string base = dir.file("case" + std::to_string(n++));
        const std::string folder = base + "/P";
        // Makes either the project folder or just its parent. In the second case the project
        // creates the folder itself, and so discarding it has to remove it again.
        fs::create_directories(k.folderExists ? folder : base);
        for (const std::string& f : k.before) ASSERT_TRUE(testsupport::writeFile(folder + "/" + f, "user data " + f));
        VelnaDocument* d = newProject("P", 2, kQx, base);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        // Loading has already written the project file, so there is something on disk for the
        // clean-up to remove.
        ASSERT_TRUE(fs::exists(folder + "/P.thprj"));
        c.cleanupDocument();
        EXPECT_EQ(c.getDocument(), nullptr);
        EXPECT_EQ(fs::exists(folder), k.folderStays);
        EXPECT_FALSE(fs::exists(folder + "/P.thprj"));
        for (const std::string& f : k.before) {
            const std::string content = "user data " + f;
            // Compared byte by byte, since a file of the same name may exist and yet have been
            // overwritten by the new project.
            EXPECT_EQ(testsupport::readFile(folder + "/" + f), std::vector<uint8_t>(content.begin(), content.end())) << f;
        }
        if (k.folderStays) {
            juce::StringArray left;
            for (auto& e : fs::directory_iterator(folder)) left.add(e.path().filename().string());
            // With the user's files checked above, an equal count means that nothing else is left,
            // such as new track or waveform files.
            EXPECT_EQ(left.size(), int(k.before.size())) << "nothing of the discarded take stays: "
                                                         << left.joinIntoString(" ");
        }
        EXPECT_TRUE(fs::exists(base));
    }
}

TEST_F(MainComponentTest, ATakeEndsSavedAndReopensWithItsSongs) {
    RecordingComponent& c = open(false, true);
    VelnaDocument* d = newProject("Take", 2);
    const juce::String path = d->getFullPath();
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    // Two and a half seconds, so that the drop-out reported next at 1.5 s lies inside the part
    // already recorded and leaves more than a second on both sides.
    ASSERT_TRUE(recordUntil(c, int64_t(kRate) * 5 / 2));
    c.onAudioTransportRecordingDropped(int64_t(kRate) * 3 / 2);
    ASSERT_TRUE(settle(c));
    c.performStop();
    ASSERT_TRUE(settle(c));
    ASSERT_NE(c.getTransportManager()->getPlayer(), nullptr);
    const int64_t total = c.getTrackViewPanel()->getSoundLength();
    // At least what was waited for: recording goes on between that moment and the stop, so the
    // exact length is taken from the component and used for the later comparisons.
    EXPECT_GE(total, int64_t(kRate) * 5 / 2);
    EXPECT_EQ(c.events.joinIntoString("|"), "drop list 1");
    ASSERT_EQ(songs(c), 2);
    EXPECT_FALSE(d->isChangedFromStored());
    if (d->isChangedFromStored()) d->save();  // so that closing asks nothing
    // Reads the project file anew from disk, so the checks see what was stored and not the state
    // of the open object.
    VelnaDocument stored(path);
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ(stored.getRecorded(), 1);
    EXPECT_EQ(int64_t(stored.getFadeInPosition()), 0);
    EXPECT_EQ(int64_t(stored.getFadeOutPosition()), total);
    ASSERT_EQ(stored.getSongList().size(), 3u);  // two songs and the end marker
    // The second song starts exactly at the drop-out, 4233600 samples in.
    EXPECT_EQ(stored.getSongList()[1]->position, int64_t(kRate) * 3 / 2);

    // shutdown() comes before the window is destroyed, and both before the next open(), so the
    // second component starts from the files alone.
    ASSERT_TRUE(c.shutdown());
    window.reset();
    RecordingComponent& again = open();
    ASSERT_TRUE(again.openDocumentFile(path));
    ASSERT_TRUE(settle(again));
    EXPECT_EQ(songs(again), 2);
    EXPECT_NE(again.getTransportManager()->getPlayer(), nullptr);
    EXPECT_EQ(again.getTrackViewPanel()->getSoundLength(), total);
}

// A take whose second track file is cut short (a disk that filled, a copy that stopped): the
// project opens with what can be read, the damaged file is named once, and no file of the
// project is changed. A track file cut inside its header is named as one that does not open.
TEST_F(MainComponentTest, CutShortTrackFilesAreNamedAndOpenAsFarAsTheyReach) {
    // Declared outside the block because the component that records the take is gone before the
    // files are cut; the path and the full length are needed by the cases after it.
    juce::String path;
    int64_t total = 0;
    {
        RecordingComponent& c = open(false, true);
        VelnaDocument* d = newProject(juce::String::fromUTF8("Cut Ã©"), 2);
        path = d->getFullPath();
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, int64_t(kRate)));
        c.performStop();
        ASSERT_TRUE(settle(c));
        total = c.getTrackViewPanel()->getSoundLength();
        if (d->isChangedFromStored()) d->save();
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
    ASSERT_GE(total, int64_t(kRate));
    const fs::path folder = fs::path(path.toStdString()).parent_path();
    // Opened just for its track file names. Tracks count from 0, so index 1 is the second file.
    VelnaDocument names(path);
    const std::string second = names.getTrackFullpath(1).toStdString();
    const uintmax_t full = fs::file_size(second);
    // What the folder holds, byte for byte, with each file's time.
    const auto snapshot = [&] {
        // Contents and modification times are both kept, so a file rewritten with the same bytes
        // would also count as changed. Inside this test the name hides the helper that takes
        // pictures of components.
        std::map<std::string, std::pair<std::vector<uint8_t>, fs::file_time_type>> files;
        for (const auto& e : fs::directory_iterator(folder))
            files[e.path().filename().string()] = {testsupport::readFile(e.path().string()),
                                                   fs::last_write_time(e.path())};
        return files;
    };
    struct Case {
        const char* what;
        uintmax_t size;     // of the second track file
        bool readable;      // its part is read (else it does not open)
    };
    // The first size keeps a little over half of the file: 1000 bytes would become 1000 - 400 =
    // 600. The shorter cut has to come second, because the file is not restored in between and
    // resizing upwards would fill it with zeros.
    for (const Case& cut : {Case{"cut in its sound data", full - (full - 200) / 2, true},
                            Case{"cut inside its header", 20, false}}) {
        SCOPED_TRACE(cut.what);
        fs::resize_file(second, cut.size);
        // Taken after the cut, so that the comparison at the end covers what opening and closing
        // did and not the cut itself.
        const auto before = snapshot();
        RecordingComponent& c = open();
        ASSERT_TRUE(c.openDocumentFile(path));
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(runTurnsUntil([&] { return !c.events.isEmpty(); }));
        // One message for the whole project, not one per damaged file or per attempt to read it.
        ASSERT_EQ(c.events.size(), 1) << c.events.joinIntoString("\n");
        EXPECT_TRUE(c.events[0].startsWith(localized("ErrMsgTitle_DamagedTrackFiles") + " / " +
                                           localized("ErrMsg_DamagedTrackFiles")))
            << c.events[0];
        EXPECT_TRUE(c.events[0].contains(juce::String::fromUTF8(second.c_str()))) << c.events[0];
        EXPECT_FALSE(c.events[0].contains(names.getTrackFullpath(0))) << "the first track is whole";
        ASSERT_NE(c.getTransportManager()->getPlayer(), nullptr);
        const int64_t length = c.getTrackViewPanel()->getSoundLength();
        // Just the partly readable file fixes a range for the length: more than nothing, less than
        // the full take. For the file that does not open no length is demanded.
        if (cut.readable) {
            EXPECT_GT(length, 0) << "what can be read is shown";
            EXPECT_LT(length, total) << "as far as the cut track reaches";
        }
        EXPECT_EQ(c.getTrackViewPanel()->getNumOfTrack(), 2);
        ASSERT_TRUE(c.shutdown());
        window.reset();
        // Compared after shutdown, so that writes made on closing are covered too. Opening a
        // damaged project must not repair, trim or save anything.
        EXPECT_TRUE(snapshot() == before) << "nothing on the disk changed";
    }
}

TEST_F(MainComponentTest, TheSaveQuestionWhenSwitchingAndEscapeCancels) {
    // A recorded project to start from, and a copy of it in another folder to switch to.
    juce::String first, second;
    {
        RecordingComponent& c = open(false, true);
        VelnaDocument* d = newProject("First", 2);
        first = d->getFullPath();
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, kRate / 2));
        c.performStop();
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(c.shutdown());
        window.reset();
        const fs::path from = fs::path(first.toStdString()).parent_path();
        fs::create_directories(dir.file("copy"));
        // A full copy under the same project name gives a second valid project to switch to
        // without recording another take.
        fs::copy(from, dir.file("copy/First"), fs::copy_options::recursive);
        second = juce::String::fromUTF8(dir.file("copy/First/First.thprj").c_str());
    }
    struct Case {
        const char* what;
        std::function<void(juce::Component&)> answer;
        bool switched, saved;
    } cases[] = {
        {"Escape cancels", [](juce::Component& m) { pressEscape(&m); }, false, false},
        {"Cancel", [](juce::Component& m) { click(*find(m, localized("Cancel"))); }, false, false},
        {"No", [](juce::Component& m) { click(*find(m, localized("No"))); }, true, false},
        {"Yes", [](juce::Component& m) { click(*find(m, localized("Yes"))); }, true, true},
    };
    // "Yes" has to stay the last case. It stores "Changed" in the first project, and after that
    // setting the same album again would make no difference to the stored file, so the check that
    // the project is changed would fail.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecordingComponent& c = open();
        ASSERT_TRUE(c.openDocumentFile(first));
        ASSERT_TRUE(settle(c));
        VelnaDocument* d = c.getDocument();
        d->setExportAlbum("Changed");
        ASSERT_TRUE(d->isChangedFromStored());
        juce::String title;
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            if (auto* label = dynamic_cast<juce::Label*>(find(modal, "title"))) title = label->getText();
            k.answer(modal);
        });
        driver.start();
        // Returns after the question has been answered inside the driver. Its result says whether
        // the other project was opened, so Escape and Cancel both give false.
        EXPECT_EQ(c.openDocumentFile(second), k.switched);
        ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_EQ(title, localized("Message_ClosingDocument"));
        // The first project is read from disk again: "Changed" may be there just after "Yes",
        // while "No" switches and leaves the file as it was.
        EXPECT_EQ(VelnaDocument(first).getExportAlbum() == "Changed", k.saved);
        if (!k.switched) {
            EXPECT_EQ(c.getDocument(), d) << "the project stays, unchanged";
            EXPECT_EQ(d->getExportAlbum(), "Changed");
        } else {
            EXPECT_EQ(c.getDocument()->getFullPath(), second);
        }
        ASSERT_TRUE(settle(c));
        EXPECT_FALSE(c.events.contains("launcher 0"));
        // Closed without a question: a recorded project's object goes, its files stay as stored.
        c.deleteDocument();
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
}

TEST_F(MainComponentTest, AProjectOpenedAtStartSuppressesTheLauncher) {
    juce::String path;
    {
        RecordingComponent& c = open(false, true);
        VelnaDocument* d = newProject("Start", 2);
        path = d->getFullPath();
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(recordUntil(c, kRate / 4));
        c.performStop();
        ASSERT_TRUE(settle(c));
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
    // The same start is run with and without a project, so the second pass shows that the launcher
    // really would have come and that the first did not simply end too early.
    for (bool withProject : {true, false}) {
        SCOPED_TRACE(withProject);
        RecordingComponent& c = open(true);
        if (withProject) { ASSERT_TRUE(c.openDocumentFile(path)); }
        // The timer removes itself when the start-up step is done, so a null pointer marks the
        // moment from which the launcher has either been called or been dropped.
        ASSERT_TRUE(runTurnsUntil([&] { return c.getStartupTimer() == nullptr; }, 200000));
        ASSERT_TRUE(settle(c));
        EXPECT_EQ(c.events.contains("launcher 0"), !withProject) << c.events.joinIntoString("|");
        ASSERT_TRUE(c.shutdown());
        window.reset();
    }
}

// A dialog open at start (the message about a project on the command line that could not be
// opened) holds the start-up launcher back until it is answered: the launcher does not open
// inside the dialog's loop.
TEST_F(MainComponentTest, TheStartUpLauncherWaitsForAnOpenDialog) {
    RecordingComponent& c = open(true);
    // Raises the count of open dialogs by hand, as a real dialog would while it is shown. No box
    // is needed, and the message loop stays in the test's hands.
    ++Velna::VelnaConfirmingDialogWindow::sNumofModalDialog;
    // Waits until the timer has put the launcher off twice, which shows that it keeps asking and
    // does not give up after the first try.
    const bool held = runTurnsUntil([&] { return c.getStartupTimer()->deferred >= 2; }, 200000);
    const bool launchedMeanwhile = c.events.contains("launcher 0");
    --Velna::VelnaConfirmingDialogWindow::sNumofModalDialog;
    // Checked after the count is lowered again. An ASSERT leaves the test at once, and a count
    // left raised would hold back dialogs in the tests that follow.
    ASSERT_TRUE(held);
    EXPECT_FALSE(launchedMeanwhile) << c.events.joinIntoString("|");
    ASSERT_TRUE(runTurnsUntil([&] { return c.getStartupTimer() == nullptr; }, 200000));
    ASSERT_TRUE(settle(c));
    // Once, when the dialog is gone.
    EXPECT_EQ(std::count(c.events.begin(), c.events.end(), juce::String("launcher 0")), 1) << c.events.joinIntoString("|");
    ASSERT_TRUE(c.shutdown());
    window.reset();
}

TEST_F(MainComponentTest, AnInvalidProjectFileIsRefusedAndTheOpenProjectStays) {
    RecordingComponent& c = open();
    VelnaDocument* d = newProject("Kept", 2);
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    const std::string broken = dir.file("broken.thprj");
    // Ends in the middle of a tag, so it fails as XML. The files after it parse well and fail for
    // what they contain.
    ASSERT_TRUE(testsupport::writeFile(broken, "<VelnaDocument><Tracks"));
    EXPECT_FALSE(c.openDocumentFile(juce::String::fromUTF8(broken.c_str())));
    EXPECT_FALSE(c.openDocumentFile(juce::String::fromUTF8(dir.file("missing.thprj").c_str())));
    // Well-formed files that are no project: reading fills in missing sections, so without a
    // check of what the file itself held they would open as projects with default settings.
    for (const char* text : {"<html><body/></html>", "<VelnaDocument><AUDIOSETTINGS/></VelnaDocument>",
                             "<VelnaDocument><RECORDINGSETTINGS/></VelnaDocument>"}) {
        const std::string other = dir.file("other.thprj");
        ASSERT_TRUE(testsupport::writeFile(other, std::string(text)));
        EXPECT_FALSE(c.openDocumentFile(juce::String::fromUTF8(other.c_str()))) << text;
    }
    EXPECT_EQ(c.getDocument(), d);
    // One message for each refused file: the broken one, the missing one and the three that are no
    // projects.
    EXPECT_EQ(c.events.size(), 5);
    EXPECT_TRUE(c.events[0].startsWith(localized("ErrMsg_OpenFile")));
}

TEST_F(MainComponentTest, TheDeviceUnpluggedWhileAStopMessageIsOpenLeavesTheTakeComplete) {
    RecordingComponent& c = open(false, true);
    // The stock message box is needed here, because its modal loop is where the unplugging has to
    // be handled. The event is still recorded first.
    c.realDialogs = true;
    VelnaDocument* d = newProject("Unplugged", 2);
    const juce::String path = d->getFullPath();
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    ASSERT_TRUE(recordUntil(c, kRate / 4));
    bool messageShown = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        messageShown = true;
        qx->unplug();
        // The device's reports are handled inside the message's loop.
        for (int i = 0; i < 50; ++i) runLoopTurn();
        ASSERT_NE(find(modal, "OK"), &modal);
        click(*find(modal, "OK"));
    }, 200000);
    // The driver starts before the space runs out, so it is ready when the message opens from
    // within a later loop turn.
    driver.start();
    // The disk fills: the guard stops the take and the stop message opens.
    platform::simulateVolume(d->getWorkingDirectory().toStdString(), platform::kExtMagic, kGiB / 2);
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }, 200000));
    ASSERT_TRUE(settle(c));
    EXPECT_TRUE(messageShown);
    EXPECT_TRUE(c.events.contains(localized("ErrMsgTitle_RecTerminated") + " / " +
                                  localized("ErrMsg_InsufficientDiskSpage")));
    VelnaDocument stored(path);
    ASSERT_TRUE(stored.isValid());
    EXPECT_EQ(stored.getRecorded(), 1);
    const int64_t total = int64_t(stored.getFadeOutPosition());
    EXPECT_GE(total, kRate / 4);
    // A track file holds one bit per sample, so it needs at least total / 8 bytes. For the quarter
    // second recorded at least, 705600 samples, that is 88200 bytes in each of the two files.
    for (int t = 0; t < 2; ++t) EXPECT_GE(int64_t(fs::file_size(stored.getTrackFullpath(t).toStdString())), total / 8);
}

TEST_F(MainComponentTest, EightThreadsSettingFlagsWhileTheMessageThreadTakesThemLoseNone) {
    RecordingComponent& c = open();
    // Bits whose actions open nothing here (the messages and the launcher are recorded).
    const uint32_t bits[8] = {0x1, 0x4, 0x8, 0x10, 0x20, 0x80, 0x100, 0x200};
    constexpr int kRounds = 300;
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const uint32_t bit = bits[t];
            // The position of the single set bit is the index that asyncFlagTaken() counts under:
            // 0x80 gives 7.
            const int index = __builtin_ctz(bit);
            for (int r = 0; r < kRounds && !failed; ++r) {
                c.postAsyncFlags(bit);
                // Each set must reach an update; until then it may collapse with nothing.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                // The thread does not set its bit again until the last one has been taken. Two
                // sets before one update would count once, and the exact total of 300 per bit at
                // the end would not hold.
                while (c.taken[size_t(index)].load() <= r) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        // A lost flag ends as a failure after 60 seconds instead of a hang. The
                        // shared switch also stops the other threads at their next round.
                        failed = true;
                        break;
                    }
                    std::this_thread::yield();
                }
            }
            ++done;
        });
    // The message thread has to keep turning its loop until the workers are done, and can join
    // them just after that: joined first, they would wait for updates that nobody runs.
    const bool finished = runTurnsUntil([&] { return done.load() == 8; }, 10000000);
    for (auto& t : threads) t.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(failed);
    for (uint32_t bit : bits) EXPECT_EQ(c.taken[size_t(__builtin_ctz(bit))].load(), kRounds) << bit;
    EXPECT_EQ(c.pendingAsyncFlags(), 0u);
}


// ---- the transport strip, scanning, the position display, dialogs and normalise -------------

int64_t positionOf(VelnaComponent& c) {
    TransportManager& m = *c.getTransportManager();
    // The lock covers both the null check and the use, so the transport cannot be replaced between
    // the two. -1 says that there is none, and cannot be mistaken for a position.
    const juce::ScopedLock a(m.transportLock);
    return m.getTransport() != nullptr ? m.getTransport()->GetCurTime().m_position : -1;
}

int64_t totalOf(VelnaComponent& c) {
    TransportManager& m = *c.getTransportManager();
    const juce::ScopedLock a(m.transportLock);
    return m.getTransport() != nullptr ? m.getTransport()->GetTotalTime().m_position : -1;
}

bool sameImage(const juce::Image& a, const juce::Image& b) {
    // Two null images have equal, empty bounds and would pass the loops without a comparison, so
    // an invalid image counts as different.
    if (a.getBounds() != b.getBounds() || !a.isValid()) return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y)) return false;
    return true;
}

// A dialog body that records how its sequence used it; the test decides its answer.
template <typename... A>
struct ProbeBody : juce::Component, Velna::CCloseConfirmer {
    // The dialog takes its size from its body, so the probe needs one of its own.
    ProbeBody() { setSize(320, 120); }
    // Called by the dialog sequence before it shows the window. The arguments are passed on so
    // that a test can check them, and the count tells whether the sequence prepared the body once
    // per showing.
    void setup(A... args) {
        ++setups;
        if (onSetup) onSetup(args...);
    }
    int getResult() const { return result; }
    // Agrees to being closed, so that closeDialog() ends the dialog without a further question.
    bool shouldBeClosed() override { return true; }
    std::function<void(A...)> onSetup;
    // The answer the sequence reads after the window closes. 0 means the dialog was left; the
    // export cases set 1 for Execute.
    int result = 0, setups = 0;
};

// Closes a dialog window as its close button would (the window asks the body's confirmer).
void closeDialog(juce::Component& modal) {
    if (auto* window = dynamic_cast<juce::DocumentWindow*>(&modal)) window->closeButtonPressed();
}

// A take recorded at the interface's real pace and stopped: the project then has a player.
void recordTake(VelnaComponent& c, int64_t samples) {
    // A failed ASSERT in a helper returns from the helper alone. The calling test goes on, with
    // the failure already recorded.
    ASSERT_TRUE(velnatest::recordUntil(c, samples));
    c.performStop();
    ASSERT_TRUE(velnatest::settle(c));
    ASSERT_NE(c.getTransportManager()->getPlayer(), nullptr);
}

// Turns until the 200 ms step of the timer has run at least once more.
void nextButtonUpdate(VelnaComponent& c) {
    const juce::uint32 start = juce::Time::getMillisecondCounter();
    // 450 ms is more than two steps of 200 ms, so one whole step lies inside it wherever in its
    // period the timer was. The unsigned difference stays right even when the millisecond counter
    // wraps around.
    runTurnsUntil([&] { return juce::Time::getMillisecondCounter() - start > 450; }, 100000);
    (void)c;
}

TEST_F(MainComponentTest, TransportButtonsShowTheirImagesTooltipsAndFollowTheTransport) {
    RecordingComponent& c = open(false, true);
    const int images[14] = {11, 9, 10, 12, 13, 14, 15, 16, 17, 8, 6, 0, 5, 7};
    const char* tips[9] = {"Tooltip_DispWhole", "Tooltip_ExpandHorz", "Tooltip_ShrinkHorz",
                           "Tooltip_ExpandVert", "Tooltip_ShrinkVert", "Tooltip_SplitSong",
                           "Tooltip_JoinSong", "Tooltip_Undo", "Tooltip_Redo"};
    // Before a project is loaded, each button is compared with its entry in the table: button 0
    // shows image 11, for example. The first nine also have a tooltip, which must be a text found
    // in the string table.
    for (int i = 0; i < 14; ++i) {
        SCOPED_TRACE(i);
        juce::ImageButton* b = c.getButton(i);
        EXPECT_FALSE(b->isEnabled()) << "no project: every button is off";
        EXPECT_TRUE(sameImage(b->getNormalImage(), Velna::VelnaImages::getImage(images[i])));
        const juce::String tip = i < 9 ? localized(tips[i]) : juce::String();
        EXPECT_EQ(b->getTooltip(), tip);
        if (i < 9) { EXPECT_TRUE(tip.isNotEmpty()); }
    }
    // Makes sure the comparison can fail: were the pictures all alike, the loop above would pass
    // with a wrong order too.
    EXPECT_FALSE(sameImage(Velna::VelnaImages::getImage(11), Velna::VelnaImages::getImage(9)));
    // The timer's own update has run once by now and must not have enabled anything while there is
    // no project.
    nextButtonUpdate(c);
    for (int i = 0; i < 14; ++i) EXPECT_FALSE(c.getButton(i)->isEnabled()) << i;

    c.setDocument(newProject("Strip", 2));
    ASSERT_TRUE(settle(c));
    nextButtonUpdate(c);
    const auto enabled = [&](std::initializer_list<int> which) {
        for (int i : which)
            if (!c.getButton(i)->isEnabled()) return false;
        return true;
    };
    EXPECT_EQ(c.getPlayRecordImage(), 1) << "a project still to be recorded";
    EXPECT_TRUE(enabled({VelnaComponent::kWhole, VelnaComponent::kToTop, VelnaComponent::kRewind,
                         VelnaComponent::kFastForward, VelnaComponent::kToEnd, VelnaComponent::kPlayRecord}));
    EXPECT_EQ(c.getTimeCaptionLabel()->getText(), "Total Time:");
    EXPECT_EQ(c.getFormatLabel()->getText(), "DSD 2.8MHz 2ch");

    // The one button starts and stops, and its image number follows the state: 1 ready to record,
    // 2 recording, 0 stopped with a take, 4 playing.
    click(*c.getButton(VelnaComponent::kPlayRecord));
    ASSERT_TRUE(c.getTransportManager()->isRecording());
    nextButtonUpdate(c);
    EXPECT_EQ(c.getPlayRecordImage(), 2);
    for (int i : {VelnaComponent::kToTop, VelnaComponent::kRewind, VelnaComponent::kFastForward,
                  VelnaComponent::kToEnd, VelnaComponent::kJoin})
        EXPECT_FALSE(c.getButton(i)->isEnabled()) << i;
    EXPECT_TRUE(c.getButton(VelnaComponent::kPlayRecord)->isEnabled());
    EXPECT_EQ(c.getTimeCaptionLabel()->getText(), "Remain Time:");
    EXPECT_FALSE(c.getLocationLabel()->isEditableOnSingleClick()) << "no typing while recording";
    EXPECT_FALSE(c.getLocationLabel()->isEditableOnDoubleClick());
    // The remaining time: the whole seconds the storage guard gives, with milliseconds.
    const juce::String remain = c.getTimeValueLabel()->getText();
    EXPECT_TRUE(remain.matchesWildcard("??:??:??.???", false)) << remain;
    EXPECT_NE(remain, "00:00:00.000");
    ASSERT_TRUE(velnatest::recordUntil(c, kRate / 2));

    click(*c.getButton(VelnaComponent::kPlayRecord));
    ASSERT_TRUE(settle(c));
    ASSERT_NE(c.getTransportManager()->getPlayer(), nullptr);
    nextButtonUpdate(c);
    EXPECT_EQ(c.getPlayRecordImage(), 0);
    EXPECT_EQ(c.getTimeCaptionLabel()->getText(), "Total Time:");
    EXPECT_TRUE(c.getLocationLabel()->isEditableOnSingleClick());
    EXPECT_TRUE(enabled({VelnaComponent::kToTop, VelnaComponent::kRewind, VelnaComponent::kFastForward,
                         VelnaComponent::kToEnd}));
    const int64_t total = totalOf(c);
    // The fraction of a second in whole milliseconds, cut and not rounded. A take of 1411200
    // samples gives 1411200 × 1000 / 2822400 = 500, shown as 00:00:00.500.
    const int milliseconds = int(total * 1000 / kRate % 1000);
    EXPECT_EQ(c.getTimeValueLabel()->getText(),
              juce::String::formatted("00:00:%02d.%03d", int(total / kRate), milliseconds));

    // The take is short and may play to its end under load: the state is read at once (the
    // timer's 200 ms step calls the same update).
    click(*c.getButton(VelnaComponent::kPlayRecord));
    ASSERT_TRUE(c.getTransportManager()->isPlaying());
    c.updateTransportButton();
    EXPECT_EQ(c.getPlayRecordImage(), 4);
    c.performStop();
    ASSERT_TRUE(runTurnsUntil([&] { return !c.getTransportManager()->isPlaying(); }, 100000));
    ASSERT_TRUE(settle(c));
    c.updateTransportButton();
    EXPECT_EQ(c.getPlayRecordImage(), 0);
}

TEST_F(MainComponentTest, FastForwardClickJumpsToTheNextSongAndHoldingScansUntilReleased) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject("Scan", 2));
    ASSERT_TRUE(settle(c));
    recordTake(c, 2 * int64_t(kRate));
    const int64_t total = totalOf(c);
    // Rounded down to a multiple of 8, the start of a DSD byte. The player starts on such a
    // position, so the jump to the new song can be compared exactly.
    const int64_t middle = (total / 2) & ~int64_t(7);
    c.getTrackViewPanel()->getSongListBar()->split(middle);
    c.jumpToTop();
    ASSERT_EQ(positionOf(c), 0);
    juce::ImageButton& ff = *c.getButton(VelnaComponent::kFastForward);
    // Waits for the timer's update, since the button is off during the recording and a click on a
    // disabled button does nothing.
    ASSERT_TRUE(runTurnsUntil([&] { return ff.isEnabled(); }, 100000)) << "enabled again after the take";

    // A click shorter than the first repeat goes to the next song.
    click(ff);
    ASSERT_TRUE(settle(c));
    // The jump went to the start of the second song, and a single short click left no scan running
    // behind it.
    EXPECT_EQ(positionOf(c), middle);
    EXPECT_TRUE(c.getFFRewProcessor().isIdle());

    // Held: each repeat of the button scans by a hundredth of the visible span. The repeats
    // are the button's own clicks while the mouse holds it; the test sends them as the
    // button's repeat timer would (that timer asks the server's pointer whether it is over the
    // button, and the tests share one server whose windows may cover this one).
    const int64_t span = c.getTrackViewPanel()->visibleSpan();
    // At least one sample, so that the scan still moves when the view is zoomed in so far that a
    // hundredth of it would round to zero.
    const int64_t step = std::max<int64_t>(1, span / 100);
    nextButtonUpdate(c);  // the click's flash of the button is over
    pressAt(ff, ff.getLocalBounds().getCentre());
    ASSERT_TRUE(ff.isMouseButtonDown());
    auto& scan = c.getFFRewProcessor();
    const int n = 4;
    for (int i = 1; i <= n; ++i) {
        // triggerClick() posts its click instead of making it at once, so each one is waited for
        // before the next is sent. After i repeats the target must have reached the middle plus i
        // steps, or the end of the take.
        ff.triggerClick();
        ASSERT_TRUE(runTurnsUntil([&] { return !scan.isIdle() && scan.getTarget() >= std::min(total, middle + i * step); }));
    }
    EXPECT_EQ(scan.getMode(), VelnaComponent::FFRewProcessor::kFastForward);
    const int64_t reached = scan.getTarget();
    EXPECT_EQ(reached, std::min(total, middle + n * step));
    EXPECT_EQ(c.getLocationLabel()->getLocation(), reached) << "the display follows the scan";
    // During a scan the display and the transport differ on purpose: the display shows the target,
    // while the transport is moved once, when the scan ends.
    EXPECT_EQ(positionOf(c), middle) << "the transport waits for the end of the scan";
    releaseAt(ff, ff.getLocalBounds().getCentre());
    ASSERT_TRUE(settle(c));
    EXPECT_TRUE(scan.isIdle());
    // The player starts on a DSD byte.
    EXPECT_EQ(positionOf(c), reached & ~int64_t(7));

    // A release that never reaches the button (the mouse left it while held) still ends it.
    juce::ImageButton& rew = *c.getButton(VelnaComponent::kRewind);
    pressAt(rew, rew.getLocalBounds().getCentre());
    rew.triggerClick();
    ASSERT_TRUE(runTurnsUntil([&] { return !scan.isIdle(); }));
    // The release goes to another component, so the button does not get it. The scan must notice
    // by itself that the mouse is no longer held, which takes some loop turns.
    releaseAt(*c.getTrackViewPanel(), {10, 10});
    ASSERT_TRUE(runTurnsUntil([&] { return scan.isIdle(); }, 200000));
    EXPECT_LT(positionOf(c), total);
    EXPECT_EQ(positionOf(c), scan.getTarget() & ~int64_t(7));
}

TEST_F(MainComponentTest, ScanKeysMoveTheDisplayThenTheTransportAndEndWhenTheirReleaseIsLost) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject("Keys", 2));
    ASSERT_TRUE(settle(c));
    recordTake(c, 2 * int64_t(kRate));
    window->addKeyListener(&c);
    focus(*window);
    // Other tests share the server and may take the focus meanwhile: asked again until held
    // (a loaded server with several such tests can take many turns to give it back).
    ASSERT_TRUE(runTurnsUntil([&] {
        if (!c.scanInputReachesWindow()) focus(*window);
        return c.scanInputReachesWindow();
    }, 100000));
    std::set<int> held;
    // Replaces the question whether a key is physically down, which a test cannot control, with a
    // look into the set. The component can ask it both on key events and later from its timer.
    c.keyHeld = [&](int code) { return held.count(code) != 0; };
    const auto keyDown = [&](int code) {
        // The set is changed before the window reports the event, because the component asks
        // keyHeld while handling that report and has to find the new state. keyUp follows the same
        // order.
        held.insert(code);
        window->getPeer()->handleKeyUpOrDown(true);
    };
    const auto keyUp = [&](int code) {
        held.erase(code);
        window->getPeer()->handleKeyUpOrDown(false);
    };
    auto& scan = c.getFFRewProcessor();
    const int64_t start = kRate;  // one second in
    c.jumpTo(start);
    ASSERT_EQ(positionOf(c), start);

    // "," once: exactly 10 ms back on the display; the transport follows at the release.
    keyDown(',');
    // 10 ms at this rate is 2822400 / 100 = 28224 samples.
    EXPECT_EQ(c.getLocationLabel()->getLocation(), start - 28224);
    EXPECT_EQ(positionOf(c), start);
    keyDown(',');  // the keyboard's repeat
    // Repeats use a finer step than the first press: a ten-thousandth of the visible span, at
    // least one sample. The first press has a fixed length and does not depend on the zoom.
    const int64_t fine = std::max<int64_t>(1, c.getTrackViewPanel()->visibleSpan() / 10000);
    EXPECT_EQ(scan.getTarget(), start - 28224 - fine);
    keyUp(',');
    ASSERT_TRUE(settle(c));
    // The scan's target need not fall on a byte, so the transport is expected at the multiple of 8
    // below it.
    EXPECT_EQ(positionOf(c), (start - 28224 - fine) & ~int64_t(7));

    // "." held, then ",": the scan ends at once where it was.
    const int64_t from = positionOf(c);
    keyDown('.');
    keyDown(',');
    ASSERT_TRUE(settle(c));
    EXPECT_TRUE(scan.isIdle());
    // One step of "." and nothing from ",": the opposite key stops the scan and does not turn it
    // round. No rounding is needed, as the start is on a byte already and 28224 is a multiple of
    // 8.
    EXPECT_EQ(positionOf(c), from + 28224);
    keyUp(',');
    keyUp('.');
    ASSERT_TRUE(settle(c));

    // Keypad 2 held while the focus goes to another window: the scan ends there.
    const int64_t before = positionOf(c);
    keyDown(juce::KeyPress::numberPad2);
    // This key moves by a whole second. The take is about two seconds long, so the target is held
    // to its end if the jump would pass it.
    EXPECT_EQ(scan.getTarget(), std::min(totalOf(c), before + int64_t(kRate)));
    juce::DocumentWindow other("other", juce::Colours::black, 0);
    other.setSize(100, 100);
    other.setVisible(true);
    focus(other);
    ASSERT_TRUE(runTurnsUntil([&] { return scan.isIdle(); }, 200000));
    EXPECT_EQ(positionOf(c), std::min(totalOf(c), before + int64_t(kRate)));
    // The key is let go without an event, as happens when another window has the focus. Nothing
    // may be left held before the next part starts a scan of its own.
    held.clear();
    other.setVisible(false);
    focus(*window);
    // Other tests share the server and may take the focus meanwhile: asked again until held
    // (a loaded server with several such tests can take many turns to give it back).
    ASSERT_TRUE(runTurnsUntil([&] {
        if (!c.scanInputReachesWindow()) focus(*window);
        return c.scanInputReachesWindow();
    }, 100000));

    // "m" held through a dialog opening: the release goes to the dialog, the scan ends anyway.
    c.jumpTo(start);
    keyDown('m');
    EXPECT_EQ(scan.getTarget(), start - 282240);
    bool endedInDialog = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        // Runs loop turns inside the dialog's own loop, so the scan has to end while the box is
        // still open and not just when it closes.
        endedInDialog = runTurnsUntil([&] { return scan.isIdle(); }, 200000);
        click(*find(modal, "OK"));
    });
    driver.start();
    // Blocks until the driver has clicked OK. The window's key release is not sent at any point of
    // this part.
    Velna::VelnaDialog::Message("held", "through a dialog");
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
    EXPECT_TRUE(endedInDialog);
    EXPECT_EQ(positionOf(c), start - 282240);
    // The component was added as a listener by this test, so it is taken off again before the
    // window and the component are closed.
    window->removeKeyListener(&c);
}

TEST_F(MainComponentTest, PositionDisplayFormatsAndTakesATypedTime) {
    struct Case {
        int64_t location;
        int rate;
        const char* text;
    } cases[] = {
        {0, 2822400, "00:00:00.000"},
        {2822400LL * 3661 + 1411200, 2822400, "01:01:01.500"},
        {5644800LL * 60 - 1, 5644800, "00:00:59.999"},
        {11289600LL * 36000, 11289600, "10:00:00.000"},
        {123456, 0, "00:00:00.000"},
    };
    // 3661 seconds and half a second more give 01:01:01.500. One sample short of a minute shows
    // .999, so the time is cut and not rounded up. A rate of 0, as without a project, gives zeros
    // instead of a division by zero.
    for (const Case& k : cases) EXPECT_EQ(VelnaComponent::LocationLabel::format(k.location, k.rate), k.text);

    RecordingComponent& c = open(false, true);
    EXPECT_EQ(c.getLocationLabel()->getText(), "00:00:00.000");
    EXPECT_EQ(c.getFormatLabel()->getText(), "");
    c.setDocument(newProject("Typed", 2));
    ASSERT_TRUE(settle(c));
    recordTake(c, int64_t(kRate) * 3 / 2);
    const int64_t total = totalOf(c);
    VelnaComponent::LocationLabel& label = *c.getLocationLabel();
    const auto type = [&](const juce::String& keys) {
        label.showEditor();
        juce::TextEditor* editor = label.getCurrentTextEditor();
        if (editor == nullptr) return juce::String("(no editor)");
        focus(*editor);
        // Everything is selected so that the typed keys replace the time already shown in the
        // editor and are not added to it.
        editor->selectAll();
        typeText(keys, editor);
        // Read before Return is pressed, because the editor is gone once its text has been handed
        // over.
        const juce::String typed = editor->getText();
        pressKey(juce::KeyPress(juce::KeyPress::returnKey), editor);
        // The editor hands its text over from a posted message.
        EXPECT_TRUE(runTurnsUntil([&] { return !label.isBeingEdited(); }));
        return typed;
    };
    EXPECT_EQ(type("ab1:00x"), "1:00") << "only digits, colons and points";
    ASSERT_TRUE(settle(c));
    // A time past the end is not refused but taken as the end of the take.
    EXPECT_EQ(positionOf(c), total) << "one minute is past the end of the take";
    EXPECT_EQ(type("0:01.5"), "0:01.5");
    EXPECT_EQ(positionOf(c), int64_t(kRate) * 3 / 2 <= total ? int64_t(1.5 * kRate) & ~int64_t(7) : total);
    const juce::String shown = label.getText();
    EXPECT_EQ(type("1:99"), "1:99");
    // 99 is no valid number of seconds. The text before the entry comes back, and the check after
    // it shows that the transport did not move either.
    EXPECT_EQ(label.getText(), shown) << "an unparsable time restores the display";
    EXPECT_EQ(positionOf(c), int64_t(1.5 * kRate) & ~int64_t(7));

    // The developer lines.
    c.getTransportManager()->maxLoadPercent = 12.5;
    c.updateIOCallbackTime();
    EXPECT_EQ(c.getIOTimeLabel()->getText(), "Audio IO Time 12.50%");
    c.updateIOCallbackTime();
    EXPECT_EQ(c.getIOTimeLabel()->getText(), "Audio IO Time 0.00%") << "read and reset";
    c.updateBufferStatus();
    EXPECT_TRUE(c.getBufferStatusLabel()->getText().matchesWildcard("Buffer filled *.??%", false))
        << c.getBufferStatusLabel()->getText();
}

TEST_F(MainComponentTest, DialogSequencesPrepareShowAndApply) {
    RecordingComponent& c = open(false, true);
    VelnaDocument* d = newProject("Dialogs", 2);
    c.setDocument(d);
    ASSERT_TRUE(settle(c));
    // Runs one dialog sequence from start to end and returns the window's title. `inside` acts in
    // the modal loop, where exactly one dialog must be counted as open, and none may be left
    // afterwards. "(none)" comes back if no dialog opened.
    const auto run = [&](const std::function<void()>& operation, const std::function<void(juce::Component&)>& inside) {
        juce::String title = "(none)";
        ModalDriver driver;
        driver.then([&](juce::Component& modal) {
            title = modal.getName();
            EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 1);
            inside(modal);
        });
        driver.start();
        operation();
        EXPECT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_EQ(Velna::VelnaConfirmingDialogWindow::sNumofModalDialog, 0);
        return title;
    };

    {
        SCOPED_TRACE("the export dialog itself, closed by its window's button");
        bool shown = false;
        const juce::String title = run([&] { c.showExport(); },
                                       [&](juce::Component& modal) {
                                           auto* window = dynamic_cast<juce::DocumentWindow*>(&modal);
                                           ASSERT_NE(window, nullptr);
                                           shown = dynamic_cast<Velna::ExportComponent*>(
                                                       window->getContentComponent()) != nullptr;
                                           // The export manager is read under its lock, because
                                           // the sequence creates and deletes it. After the
                                           // sequence it has to be null again.
                                           const juce::ScopedLock e(c.exportLock);
                                           EXPECT_NE(c.getExportManager(), nullptr);
                                           closeDialog(modal);
                                       });
        EXPECT_EQ(title, localized("ExportCAP"));
        EXPECT_TRUE(shown);
        EXPECT_EQ(c.getExportManager(), nullptr);
    }
    {
        SCOPED_TRACE("project settings");
        auto probe = std::make_unique<ProbeBody<AudioSetting*, VelnaComponent*>>();
        // The pointer is kept because the body itself moves into the component. It stays there
        // when the dialog closes, so the counts can be read afterwards.
        auto* p = probe.get();
        p->onSetup = [&](AudioSetting* s, VelnaComponent* owner) {
            EXPECT_EQ(s, c.getAudioSetting());
            EXPECT_EQ(owner, &c);
        };
        c.projectSettingComponent = VelnaComponent::ProjectSettingsBody::of(std::move(probe));
        EXPECT_EQ(run([&] { c.showProjectSettings(); }, closeDialog), localized("ProjectSettingDialogTitle"));
        EXPECT_EQ(p->setups, 1);
    }
    {
        SCOPED_TRACE("preferences apply at once");
        auto probe = std::make_unique<ProbeBody<>>();
        auto* p = probe.get();
        c.preferenceComponent = VelnaComponent::PreferenceBody::of(std::move(probe));
        ASSERT_TRUE(c.hasTooltipWindow());
        ASSERT_TRUE(c.getRemoveDC());
        const juce::String title = run([&] { c.showPreference(); },
                                       [&](juce::Component& modal) {
                                           // Changes the stored preferences as the user would in
                                           // the dialog. The component has to pick them up when it
                                           // closes: no help window, no DC removal, a hold of 700
                                           // ms and the signal-type mode.
                                           Preference::GetInstance()->writeInteger("ShowPopupHelp", 0);
                                           Preference::GetInstance()->writeInteger("LevelMeterDispType", 1);
                                           Preference::GetInstance()->writeInteger("MeterHoldDurationMS", 700);
                                           Preference::GetInstance()->writeInteger("PeakIndicatorDispType", 1);
                                           closeDialog(modal);
                                       });
        EXPECT_EQ(title, localized("PreferenceDialogTitle"));
        EXPECT_EQ(p->setups, 1);
        EXPECT_FALSE(c.hasTooltipWindow());
        EXPECT_FALSE(c.getRemoveDC());
        EXPECT_FALSE(c.getTransportManager()->removeDc.load());
        // The meters' peak and clip hold and the clip lights' signal-type mode, on every strip.
        auto meters = [&](int hold, bool signalType) {
            const Velna::LevelMeterPanel& panel = *c.getLevelMeterPanel();
            EXPECT_EQ(panel.getSignalTypeMode(), signalType);
            // Goes through all strips up to the maximum, not just the two in use, so that a
            // project with more tracks loaded later shows the same settings.
            for (int i = 0; i < Velna::LevelMeterPanel::kMaxStrips; ++i) {
                EXPECT_EQ(panel.strip(i).bar->getHoldMs(), hold) << i;
                EXPECT_EQ(panel.strip(i).indicator->getHoldMs(), hold) << i;
            }
        };
        meters(700, true);
        // The opposite values show that the settings also switch back, and leave the preferences
        // as they were assumed at the start of this part.
        run([&] { c.showPreference(); },
            [&](juce::Component& modal) {
                Preference::GetInstance()->writeInteger("ShowPopupHelp", 1);
                Preference::GetInstance()->writeInteger("LevelMeterDispType", 0);
                Preference::GetInstance()->writeInteger("MeterHoldDurationMS", 2000);
                Preference::GetInstance()->writeInteger("PeakIndicatorDispType", 0);
                closeDialog(modal);
            });
        EXPECT_TRUE(c.hasTooltipWindow());
        EXPECT_TRUE(c.getTransportManager()->removeDc.load());
        meters(2000, false);
    }
    {
        SCOPED_TRACE("save as records a renamed project");
        auto probe = std::make_unique<ProbeBody<VelnaDocument*>>();
        auto* p = probe.get();
        c.saveAsComponent = VelnaComponent::SaveAsBody::of(std::move(probe));
        const size_t known = recent.paths.size();
        // The first run closes the dialog without renaming, so the recent list must not grow. The
        // second one renames, and the new path has to be entered.
        run([&] { c.showSaveAs(); }, closeDialog);
        EXPECT_EQ(recent.paths.size(), known) << "not renamed";
        const juce::String title = run([&] { c.showSaveAs(); },
                                       [&](juce::Component& modal) {
                                           d->saveAs(juce::String::fromUTF8("Renamed \xc3\xa9"));
                                           closeDialog(modal);
                                       });
        EXPECT_EQ(title, localized("SaveProjectAs"));
        EXPECT_EQ(p->setups, 2);
        EXPECT_EQ(recent.paths.count(d->getFullPath()), 1u);
        EXPECT_TRUE(d->getFullPath().contains(juce::String::fromUTF8("Renamed \xc3\xa9")));
    }
    // Left, finished and failed: a run that ends says so, where its files are or which file failed.
    struct ExportCase {
        const char* what;
        int answer;
        bool missingTrack;
    };
    for (const ExportCase& run1 : {ExportCase{"export left", 0, false}, ExportCase{"export executed", 1, false},
                                   ExportCase{"export failing", 1, true}}) {
        SCOPED_TRACE(run1.what);
        const int answer = run1.answer;
        struct Finished : ProgressModule::Listener {
            // Atomic, so that the count is right whichever thread the export reports from.
            std::atomic<int> count{0};
            void donePercent(double) override {}
            void message(const juce::String&) override {}
            void finished() override { ++count; }
        } finished;
        auto probe = std::make_unique<ProbeBody<VelnaDocument*, Velna::ExportManager*, int>>();
        auto* p = probe.get();
        Velna::ExportManager* seen = nullptr;
        const juce::String folder = juce::String::fromUTF8(dir.path().c_str());
        const juce::String missing = folder + "/gone 1.dff";
        p->onSetup = [&](VelnaDocument* doc, Velna::ExportManager* m, int rate) {
            EXPECT_EQ(doc, d);
            EXPECT_EQ(rate, kRate);
            seen = m;
            m->addProgressListener(&finished);
            auto* song = Velna::ExportManager::newInputSong();
            // The failing case points both tracks at files that do not exist. In the other cases
            // the song has neither tracks nor marks, so the run has nothing to write and still has
            // to end as completed.
            if (run1.missingTrack) {
                song->pushTrack(0, missing);
                song->pushTrack(1, folder + "/gone 2.dff");
                song->pushMark(1, "One", "", "", "", "", "", 0, 800, false);
            }
            m->prepare(song, kRate, folder, Velna::ExportManager::kFormatDsf, Velna::ExportManager::kOutputStereo,
                       kRate, 1, 1.0);
        };
        c.exportComponent = VelnaComponent::ExportBody::of(std::move(probe));
        c.events.clear();
        const juce::String title = run([&] { c.showExport(); },
                                       [&](juce::Component& modal) {
                                           const juce::ScopedLock e(c.exportLock);
                                           EXPECT_NE(c.getExportManager(), nullptr);
                                           EXPECT_EQ(c.getExportManager(), seen);
                                           // Set while the dialog is open and read by the sequence
                                           // after it closes: 1 starts the export, 0 leaves it.
                                           p->result = answer;
                                           closeDialog(modal);
                                       });
        EXPECT_EQ(title, localized("ExportCAP"));
        EXPECT_EQ(c.getExportManager(), nullptr) << "deleted after the sequence";
        // The listener was added to the manager in the set-up step, so a run that was not asked
        // for would be noticed here even if it showed no message.
        EXPECT_EQ(finished.count.load(), answer) << "the run happens only on Execute";
        if (answer == 0) {
            EXPECT_TRUE(c.events.isEmpty()) << c.events.joinIntoString("\n");
        } else if (!run1.missingTrack) {
            EXPECT_EQ(c.events, juce::StringArray(localized("Export") + " / " + localized("Export_Completed") + "\n" +
                                                  localized("Export_FilesAreIn") + "\n" + folder));
        } else {
            ASSERT_EQ(c.events.size(), 1) << c.events.joinIntoString("\n");
            EXPECT_TRUE(c.events[0].startsWith(localized("Export") + " / ")) << c.events[0];
            // The message has to name the file that failed, so that the user knows what to look
            // for.
            EXPECT_TRUE(c.events[0].contains(missing)) << c.events[0];
        }
    }
    {
        SCOPED_TRACE("about");
        const juce::String title = run([&] { c.showAbout(); },
                                       [&](juce::Component& modal) {
                                           EXPECT_NE(find(modal, "lAppName"), nullptr);
                                           pressEscape(&modal);
                                       });
        EXPECT_EQ(title, "");
    }
    {
        SCOPED_TRACE("drop-out list");
        // The qualified call goes past the recording override and opens the real list.
        run([&] { c.VelnaComponent::showDropDataList({int64_t(kRate), 3 * int64_t(kRate) / 2}); },
            [&](juce::Component& modal) {
                auto* list = dynamic_cast<juce::TextEditor*>(find(modal, "new text editor"));
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(list->getText(), d->isValid() ? "00:00:01.000\n00:00:01.500\n" : "00:00:00.000\n00:00:00.000\n");
                click(*find(modal, "OK"));
            });
    }
    {
        SCOPED_TRACE("the device question's OK opens the project settings");
        auto probe = std::make_unique<ProbeBody<AudioSetting*, VelnaComponent*>>();
        auto* p = probe.get();
        c.projectSettingComponent = VelnaComponent::ProjectSettingsBody::of(std::move(probe));
        ModalDriver driver;
        driver.then([&](juce::Component& modal) { click(*find(modal, "OK")); });
        // Two steps in one driver: clicking OK in the question opens the settings as a second
        // dialog, which the next step meets and closes.
        driver.then([&](juce::Component& modal) {
            EXPECT_EQ(modal.getName(), localized("ProjectSettingDialogTitle"));
            closeDialog(modal);
        });
        driver.start();
        c.confirmProjectAudioDevice();
        ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_EQ(p->setups, 1);
    }
}

TEST_F(MainComponentTest, LauncherCancelRestoresTheDeviceAndTheMeters) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject("Launch", 2));
    ASSERT_TRUE(settle(c));
    ASSERT_EQ(c.getAudioSetting()->getAudioDeviceFS(), kRate);
    int page = -1;
    c.makeLauncher = [&](VelnaComponent&) {
        auto body = std::make_unique<Velna::PlaceholderLauncherBody>();
        auto* b = body.get();
        auto bound = Velna::LauncherBody::of(std::move(body));
        // The original function is copied before it is replaced, since the new one calls it;
        // without the copy it would call itself. The page is read back from the body afterwards,
        // so it shows what was really selected.
        auto select = bound.selectPage;
        bound.selectPage = [&page, select, b](int p) {
            select(p);
            page = b->getPage();
        };
        return bound;
    };
    bool metering = false;
    ModalDriver driver;
    driver.then([&](juce::Component& modal) {
        // While the launcher is open the meters run in setting mode, so the user can see the input
        // before a project is chosen. It has to be off again after the dialog.
        metering = c.getTransportManager()->settingMode.load();
        // The user tries another rate and track count in the launcher, then cancels.
        EXPECT_TRUE(c.getAudioSetting()->setDevice(kQx, buffer, 2 * kRate));
        c.setAudioSettingLevelmeterTrack(6);
        click(*find(modal, "Cancel"));
    });
    driver.start();
    // The launcher through its real sequence (the recording component records calls only).
    c.VelnaComponent::showQuickLauncher(2);
    ASSERT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
    EXPECT_EQ(page, 2);
    EXPECT_TRUE(metering);
    EXPECT_FALSE(c.getTransportManager()->settingMode.load());
    EXPECT_EQ(c.getAudioSetting()->getAudioDeviceFS(), kRate) << "the device set-up in use before";
    EXPECT_EQ(c.getLevelMeterPanel()->getNumOfTrack(), 2);
    EXPECT_NE(c.getDocument(), nullptr);
}

TEST_F(MainComponentTest, NormaliseTakesTheLouderSideAndStepsOnce) {
    RecordingComponent& c = open();
    const int64_t length = 10 * int64_t(kRate);
    // The lanes' thumbnails filled with known levels: one point of (min, max) per track.
    const auto load = [&](std::vector<std::pair<int16_t, int16_t>> levels) {
        for (int t = 0; t < int(levels.size()); ++t) {
            Velna::VelnaThumbnail* thumb = c.getTrackViewPanel()->getAudioThumbnail(t);
            ASSERT_NE(thumb, nullptr);
            thumb->reset(1, kRate, length);
            // One point per 14112 samples: 28224000 / 14112 + 1 = 2001 points. They are filled
            // with a faint level of ±3, and the middle one gets the peak, so the search must look
            // past the beginning of the track.
            std::vector<Velna::MinMaxValue> points(size_t(length / 14112 + 1), Velna::MinMaxValue{-3, 3});
            points[points.size() / 2] = {levels[size_t(t)].first, levels[size_t(t)].second};
            const Velna::MinMaxValue* channels[1] = {points.data()};
            thumb->setLevels(channels, 0, 1, int(points.size()));
        }
    };
    struct Case {
        const char* what;
        std::vector<std::pair<int16_t, int16_t>> levels;
        double gain;  // 0: refused with the message
    } cases[] = {
        {"a peak of 0.5", {{-100, 16384}, {-10, 10}}, 1.0},
        {"a louder negative side counts", {{-24576, 8192}, {0, 0}}, 0.5 / 0.75},
        {"just above -30 dB", {{0, 1037}, {0, 0}}, 0.5 / (1037.0 / 32768.0)},
        {"just below -30 dB", {{-1036, 1036}, {0, 0}}, 0.0},
    };
    // The gain brings the larger absolute peak to half of full scale: -24576 / 32768 is 0.75, so
    // 0.5 / 0.75 = 0.667. The limit of -30 dB lies at about 1036.2 of 32768, between the two last
    // cases, and below it the take is refused as too quiet.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        VelnaDocument* d = newProject(k.what, 2);
        c.setDocument(d);
        ASSERT_TRUE(settle(c));
        // Gives the project its length without a recording. The end marker has to move there,
        // because the gain's range is checked against this length below.
        c.setSoundLength(false, length, true, false);
        ASSERT_EQ(d->getSongList().back()->position, length);
        load(k.levels);
        c.events.clear();
        const int steps = d->numUndoSnapshots();
        const double stored = d->getGainValue_internal();
        c.execNormalize();
        if (k.gain == 0.0) {
            EXPECT_EQ(c.events.joinIntoString("|"), localized("ErrMsgTitle_UnableExecNormalize") + " / " +
                                                        localized("ErrMsg_UnableExecNormalize"));
            // A refusal must leave no trace: neither a changed gain nor an empty undo step.
            EXPECT_EQ(d->getGainValue_internal(), stored) << "the gain is kept";
            EXPECT_EQ(d->numUndoSnapshots(), steps);
            continue;
        }
        EXPECT_TRUE(c.events.isEmpty());
        EXPECT_NEAR(d->getGainValue(), k.gain, 1e-9);
        EXPECT_EQ(d->getGainRangeBegin(), 0.0);
        EXPECT_EQ(d->getGainRangeEnd(), double(length));
        EXPECT_EQ(d->numUndoSnapshots(), steps + 1) << "one undo step";
        EXPECT_FALSE(c.canNormalize());
        // The same range again: nothing, even when the levels changed meanwhile.
        load({{0, 32767}, {0, 0}});
        // The levels are now near full scale and would give a gain of about 0.5. It must stay as
        // it is, because this range has been normalised already.
        c.execNormalize();
        EXPECT_NEAR(d->getGainValue(), k.gain, 1e-9);
        EXPECT_EQ(d->numUndoSnapshots(), steps + 1);
        c.performCommand(VelnaComponent::kCmdUndo);
        EXPECT_EQ(d->getGainValue_internal(), stored) << "undone in one step";
    }
    EXPECT_NEAR(0.5 / (1037.0 / 32768.0), 15.81, 0.02);
    // More than two tracks: nothing at all.
    VelnaDocument* three = newProject("Three", 3);
    c.setDocument(three);
    ASSERT_TRUE(settle(c));
    c.setSoundLength(false, length, true, false);
    // Levels that would be accepted in a project of two tracks, so it is the track count alone
    // that stops the operation, and without a message.
    load({{0, 16384}, {0, 0}, {0, 0}});
    c.events.clear();
    const double stored = three->getGainValue_internal();
    const int steps = three->numUndoSnapshots();
    c.execNormalize();
    EXPECT_TRUE(c.events.isEmpty());
    EXPECT_EQ(three->getGainValue_internal(), stored);
    EXPECT_EQ(three->numUndoSnapshots(), steps);
}

TEST_F(MainComponentTest, TenThousandRandomKeyAndButtonEventsKeepThePositionWithinTheTake) {
    RecordingComponent& c = open(false, true);
    c.setDocument(newProject("Random", 2));
    ASSERT_TRUE(settle(c));
    recordTake(c, int64_t(kRate));
    c.getTrackViewPanel()->getSongListBar()->split((totalOf(c) / 2) & ~int64_t(7));
    window->addKeyListener(&c);
    focus(*window);
    std::set<int> held;
    c.keyHeld = [&](int code) { return held.count(code) != 0; };
    const int keys[] = {juce::KeyPress::numberPad1, juce::KeyPress::numberPad2, ',', '.', 'm',
                        juce::KeyPress::numberPadSubtract, '/', juce::KeyPress::numberPadAdd, juce::KeyPress::tabKey};
    const int64_t total = totalOf(c);
    // A fixed seed repeats the same sequence of choices on each run, so the event number printed
    // by a failure can be found again.
    std::mt19937 random(1390);
    juce::ImageButton* scanButtons[2] = {c.getButton(VelnaComponent::kRewind), c.getButton(VelnaComponent::kFastForward)};
    juce::ImageButton* pressed = nullptr;
    for (int event = 0; event < 10000; ++event) {
        // Four in ten events press a key, three release one and one presses or releases the mouse.
        // The remaining two run a loop turn just on every eighth event number, so many events pile
        // up between updates.
        const int choice = int(random() % 10);
        if (choice < 4) {
            held.insert(keys[random() % 9]);
            window->getPeer()->handleKeyUpOrDown(true);
        } else if (choice < 7) {
            // Lets go of a random held key. With none held the release is still reported, which
            // the component has to tolerate.
            if (!held.empty()) held.erase(std::next(held.begin(), long(random() % held.size())));
            window->getPeer()->handleKeyUpOrDown(false);
        } else if (choice < 8) {
            // Press and release alternate on one remembered button, so a second button is not
            // pressed before the first is released, while keys may be down at the same time.
            if (pressed == nullptr) {
                pressed = scanButtons[random() % 2];
                pressAt(*pressed, pressed->getLocalBounds().getCentre());
            } else {
                releaseAt(*pressed, pressed->getLocalBounds().getCentre());
                pressed = nullptr;
            }
        } else if (event % 8 == 0) {
            runLoopTurn();
        }
        // The limits are checked after each event and not just at the end, since a target outside
        // the take could be pulled back again by the next event.
        const int64_t target = c.getFFRewProcessor().getTarget();
        ASSERT_GE(target, 0) << event;
        ASSERT_LE(target, total) << event;
        ASSERT_GE(c.getLocationLabel()->getLocation(), 0) << event;
        ASSERT_LE(c.getLocationLabel()->getLocation(), total) << event;
        const int64_t at = positionOf(c);
        ASSERT_GE(at, 0) << event;
        ASSERT_LE(at, total) << event;
    }
    // Ends whatever the random sequence left held, mouse first and then the keys. A scan still
    // running would otherwise keep the component from coming to rest.
    if (pressed != nullptr) releaseAt(*pressed, pressed->getLocalBounds().getCentre());
    held.clear();
    window->getPeer()->handleKeyUpOrDown(false);
    ASSERT_TRUE(runTurnsUntil([&] { return c.getFFRewProcessor().isIdle() && c.pendingAsyncFlags() == 0; }, 200000));
    window->removeKeyListener(&c);
}

}  // namespace

}  // namespace th_test_velna_gui_main_component
