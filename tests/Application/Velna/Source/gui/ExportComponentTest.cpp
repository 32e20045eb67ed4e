// The export dialog on the virtual X server, shown as the export sequence shows it (a modal
// window with the dialog as its close confirmer) and driven through the modal driver: set-up
// from a project, Execute's checks in their order, what reaches the export manager, real
// exports checked with ffprobe and ffmpeg's demuxers, the artwork's chooser, drop and remove
// button, and hostile destinations, pictures and sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Application/Velna/Source/InterfaceTake.h"
#include "ExportPeers.h"
#include "SimUsb.h"
#include "TransportManager.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "VelnaDocument.h"
#include "gui/ExportComponent.h"
#include "gui/VelnaConfirmingDialogWindow.h"
#include "gui/controls/FileChooserSeam.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/AudioPeers.h"
#include "support/GuiTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_export_component {

namespace {

using namespace testsupport;
using namespace testsupport::gui;
using Velna::ExportComponent;
using Velna::ExportManager;
using Velna::ExportSongTable;
using Velna::FileChooserSeam;
using Velna::VelnaConfirmingDialogWindow;
using velnatest::pattern;
using velnatest::Recorder;
using velnatest::RecordingQuestions;
namespace fs = std::filesystem;

// Samples per second on one track. A sample is one bit here, so a second of DSD64 is 2822400 / 8 =
// 352800 bytes a track; the tests turn marker positions into file offsets by the same division by
// 8.
constexpr int kDsd64 = 2822400;
constexpr uint64_t kGiB = 1073741824;

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }
// Reads the bytes as UTF-8. The plain juce::String constructor expects ASCII, so names such as
// "Müller" or "Über" have to come through here or they would not compare equal.
juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

// A song runs from its marker to the next one, so a list needs one marker more than it has songs.
// The last one has an empty name and only gives the end: {"Eins", 0}, {"Zwei", 8192}, {"", 16384}
// are two songs.
struct Marker {
    std::string name;
    long long position;  // samples
};

// A picture of the given size written by the framework: JPEG for a ".jpg" name, else PNG.
void writePng(const std::string& path, int w, int h) {
    // The true asks for a cleared image, which is then filled with one colour. The tests look only
    // at whether a picture loads or is carried along, not at its pixels.
    juce::Image image(juce::Image::RGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream stream;
    const bool jpeg = juce::String(path).endsWithIgnoreCase(".jpg");
    // A failed ASSERT returns from this helper only, not from the calling test, which would go on
    // without a usable picture.
    ASSERT_TRUE(jpeg ? juce::JPEGImageFormat().writeImageToStream(image, stream)
                     : juce::PNGImageFormat().writeImageToStream(image, stream));
    ASSERT_TRUE(writeFile(path, std::vector<uint8_t>(static_cast<const uint8_t*>(stream.getData()),
                                                     static_cast<const uint8_t*>(stream.getData()) +
                                                         stream.getDataSize())));
}

// Every test gets a fresh dialog, an empty output folder and preferences of its own. The usual
// path is setup() from a project, changes to the controls, then execute(), which shows the dialog
// modally; what the manager was handed, the project and the folder are checked afterwards.
class VelnaExportDialogTest : public GuiFixture {
protected:
    // The resource and preference folders are set before the Preference instance and the dialog
    // are created, so that both start on the test's folders. The stored export folder can follow
    // last, because the dialog reads it in setup() and not when it is built.
    void SetUp() override {
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
        platform::Preferences::setFolder(prefs.path());
        Preference::CreateInstance();
        ExportManager::setQuestions(&questions);
        // The blank and the umlaut are deliberate: they take each test's paths through UTF-8
        // conversion and, where a shell command is run, through quoting.
        out = dir.path() + "/Ausgabe Müller";
        fs::create_directories(out);
        dialog = std::make_unique<ExportComponent>();
        Preference::GetInstance()->writeString("ExportDirectory", u8(out));
    }
    // Takes things down in reverse: the dialog goes first, while preferences and resources still
    // exist. The answerer and the question handler are process-wide and may refer to a test's
    // locals or to this fixture's member, so they are cleared before the next test can reach them.
    void TearDown() override {
        dialog.reset();
        FileChooserSeam::setAnswerer({});
        ExportManager::setQuestions(nullptr);
        while (Preference::GetReferenceCount() > 0) Preference::ReleaseInstance();
        platform::Preferences::setFolder("");
        platform::clearSimulatedVolumes();
        useResources("");
        GuiFixture::TearDown();
    }
    // The resource object is shared and counted by reference, so it is released until no instance
    // is left before the folder changes. Otherwise one made for the former folder could live on
    // into the next test.
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }

    // A recorded project: its track files hold the pattern (trackBytes each, 0 for none) and
    // every track has a cache, so that the project is whole.
    std::unique_ptr<VelnaDocument> project(int tracks, int rate, const std::vector<Marker>& markers,
                                           size_t trackBytes = 0) {
        // Builds the song list as XML text. The ampersand is replaced first, or the ones in
        // "&quot;" and "&lt;" would be escaped a second time. The artist is "Artist " and the
        // first byte of the name ("Zweite" gives "Artist Z"), so a name has to begin with a plain
        // ASCII letter.
        std::string songs;
        for (const Marker& m : markers)
            songs += "<SONG NAME=\"" + juce::String(m.name).replace("&", "&amp;").replace("\"", "&quot;")
                                           .replace("<", "&lt;").toStdString() +
                     "\" SONGARTIST=\"Artist " + m.name.substr(0, 1) + "\" TIME=\"" + std::to_string(m.position) +
                     "\"/>";
        // The counter gives each project of a test its own folder, so that a second one, such as
        // the long project beside the short one, does not overwrite the first one's files.
        const std::string folder = dir.path() + "/Projekt " + std::to_string(++projects);
        fs::create_directories(folder);
        const std::string path = folder + "/take.thprj";
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(writeFile(
            path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
                  "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"TEVO Qx Audio Device\" "
                  "AudioDeviceBufferSize=\"512\" AudioDeviceFS=\"" + std::to_string(rate) +
                  "\"/><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"" + std::to_string(tracks) +
                  "\" Recorded=\"1\"/><SONGLIST>" + songs + "</SONGLIST></VELNA_DOCUMENT>\n"));
        // The document is opened from the file just written and then names its own track files, so
        // the tracks can only be created after this point.
        auto doc = std::make_unique<VelnaDocument>(u8(path));
        std::vector<std::string> paths;
        for (int i = 0; i < tracks; ++i) {
            paths.push_back(doc->getTrackFullpath(i).toStdString());
            EXPECT_TRUE(writeFile(doc->getTrackWaveFullpath(i).toStdString(), std::string("zwvf")));
        }
        // With trackBytes given, each track holds that many pattern bytes. It should reach the
        // last marker: an end at sample 16384 needs 16384 / 8 = 2048 bytes. With 0, one byte is
        // written, enough for tests that never run the export.
        if (trackBytes > 0)
            velnatest::writeTracks(paths, trackBytes, pattern, uint32_t(rate));
        else
            for (const auto& p : paths) EXPECT_TRUE(writeFile(p, std::string("x")));
        return doc;
    }
    // A DSD64 project of equally long songs named S1, S2 and so on, without track audio. With
    // songs = 2 and the default length the markers are S1 at 0, S2 at 2822400 and the nameless end
    // at 5644800, hence the loop up to and including songs.
    std::unique_ptr<VelnaDocument> numbered(int tracks, int songs, long long songSamples = kDsd64) {
        std::vector<Marker> markers;
        for (int i = 0; i <= songs; ++i) markers.push_back({i < songs ? "S" + std::to_string(i + 1) : "", i * songSamples});
        return project(tracks, kDsd64, markers);
    }

    // Shows the dialog as the export sequence does; the driver's steps run inside it.
    void show(ModalDriver& driver) {
        // The steps must be under way before the window opens, because showModalDialog returns
        // only once the dialog is closed, and it is the steps that close it.
        driver.start();
        VelnaConfirmingDialogWindow::showModalDialog(localized("ExportCAP"), dialog.get(), nullptr, dialog.get(),
                                                     juce::Colour(0xff3c3c3c), true, false, false, true);
        // Fails when the window closed before every step had its turn, for instance when an
        // expected message box never came.
        EXPECT_TRUE(driver.finished());
    }
    // A step that reads the message box in front ("title / message") and presses its OK.
    static ModalDriver::Step answer(juce::String* seen) {
        // The step keeps the pointer and writes through it when the box appears, so the string has
        // to outlive the driver's run.
        return [seen](juce::Component& modal) {
            // The title label may be missing and is then told as "?", which keeps it apart from a
            // box whose title is empty. Such a box reads " / message", the form the tests expect
            // for the plain refusals.
            auto* title = dynamic_cast<juce::Label*>(find(modal, "title"));
            auto* message = dynamic_cast<juce::Label*>(find(modal, "message"));
            ASSERT_NE(message, nullptr);
            *seen = (title != nullptr ? title->getText() : juce::String("?")) + " / " + message->getText();
            // Checks that the box offers an OK button although it is closed by key.
            ASSERT_NE(find(modal, "OK"), nullptr);
            // Closed by Escape: a harness click on the box's OK, nested over the export window
            // on a server without a window manager, does not reach the box.
            pressEscape(&modal);
        };
    }
    // Presses Execute in the dialog; with expectMessage, answers the box it shows and cancels
    // the dialog. Answers the box's "title / message" ("" when there was none).
    juce::String execute(bool expectMessage) {
        // Declared before the driver whose step writes into it. When no message is expected the
        // only step is the press on Execute, so the dialog has to close itself for show() to
        // return.
        juce::String seen;
        ModalDriver driver;
        // Pressed as a posted click: a box it opens gets its own mouse clicks (the harness's
        // click would still be inside this one's release).
        driver.then([this](juce::Component&) { dialog->getExecuteButton().triggerClick(); });
        if (expectMessage) {
            driver.then(answer(&seen));
            // A refused Execute leaves the dialog open, so Cancel is needed to end the modal loop.
            // The result is then 0.
            driver.then([this](juce::Component&) { click(dialog->getCancelButton()); });
        }
        show(driver);
        return seen;
    }
    // Leaves exactly the given zero-based tracks on: all boxes are switched off first, then the
    // named ones on. No notification is sent, so the buttons' handlers do not run. An empty list
    // means no track.
    void chooseTracks(std::initializer_list<int> on) {
        for (int i = 0; i < ExportComponent::kNumTrackButtons; ++i)
            dialog->getTrackButton(i).setToggleState(false, juce::dontSendNotification);
        for (int i : on) dialog->getTrackButton(i).setToggleState(true, juce::dontSendNotification);
    }
    // Clears the selection and then adds row by row. The last false keeps selectRow from dropping
    // the rows chosen before it. An empty list leaves no song chosen.
    void chooseRows(std::initializer_list<int> rows) {
        auto& list = dialog->getSongTable().getListBox();
        list.deselectAllRows();
        for (int r : rows) list.selectRow(r, false, false);
    }

    // Declared first and so destroyed last: dir holds the projects and the output folder, prefs
    // the preferences written during the test.
    TempDir dir, prefs;
    std::string out;
    int projects = 0;
    // Answers the overwrite question in place of a user and records what was asked. The export
    // manager holds a pointer to it from SetUp until TearDown.
    RecordingQuestions questions;
    std::unique_ptr<ExportComponent> dialog;
    // Serves the tests that look only at what Execute prepares. Each test that starts the export
    // thread makes an ExportManager of its own.
    ExportManager manager;
};

// Runs setup() repeatedly on one dialog, so that each round also shows which choices a new set-up
// resets (track boxes, rate) and which it keeps (format, grouping).
TEST_F(VelnaExportDialogTest, SetupShowsTheProjectsTracksRateAndKeepsTheLastChoices) {
    struct Case {
        int tracks, rate;
        // Ten tracks still give eight boxes, as the dialog has no more. A rateId of 0 is a combo
        // box without a selection, which is what 44100 leads to because the box offers only DSD
        // rates.
        int visible;
        int rateId;
    };
    const Case cases[] = {{3, kDsd64, 3, kDsd64}, {1, 5644800, 1, 5644800}, {8, 11289600, 8, 11289600},
                          {10, kDsd64, 8, kDsd64}, {2, 44100, 2, 0}};
    for (const Case& c : cases) {
        auto doc = numbered(c.tracks, 2);
        // numbered() builds its projects at DSD64, so the case's rate is put in afterwards.
        doc->setAudioDeviceFS(c.rate);
        // A box left off and a rate left elsewhere in an earlier showing start on and at the
        // project's rate again.
        dialog->getTrackButton(0).setToggleState(false, juce::dontSendNotification);
        dialog->getSampleRateBox().setSelectedId(5644800, juce::dontSendNotification);
        dialog->setup(doc.get(), &manager, c.rate);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(dialog->getTrackButton(i).isVisible(), i < c.visible) << c.tracks << " tracks, box " << i;
            // The boxes hidden for lack of a track are on as well, so a box's state alone does not
            // tell that its track exists.
            EXPECT_TRUE(dialog->getTrackButton(i).getToggleState()) << i;
        }
        EXPECT_EQ(dialog->getSampleRateBox().getSelectedId(), c.rateId) << c.rate;
        // Two songs stand on three markers; the nameless end marker gets no row.
        EXPECT_EQ(dialog->getSongTable().getNumRows(), 2);
        EXPECT_EQ(dialog->getResult(), 0);
    }
    // Format, grouping and bit depth stay as the user left them.
    EXPECT_EQ(dialog->getFileFormatBox().getSelectedId(), 1);
    EXPECT_EQ(dialog->getOutputTypeBox().getSelectedId(), 2);
    dialog->getFileFormatBox().setSelectedId(3);
    dialog->getOutputTypeBox().setSelectedId(1);
    auto doc = numbered(2, 1);
    dialog->setup(doc.get(), &manager, kDsd64);
    EXPECT_EQ(dialog->getFileFormatBox().getSelectedId(), 3);
    EXPECT_EQ(dialog->getOutputTypeBox().getSelectedId(), 1);
    EXPECT_EQ(dialog->getBitDepthBox().getSelectedId(), 1);
    EXPECT_EQ(dialog->getBitDepthBox().getText(), "1 bit");
    // Item indexes count from 0, so this is the third rate. The item ids, unlike the indexes, are
    // the rates themselves, as the setSelectedId calls show.
    EXPECT_EQ(dialog->getSampleRateBox().getItemText(2), "11,289,600 Hz");
    EXPECT_EQ(dialog->getOutputTypeBox().getItemText(0), localized("MultipleMonauralFiles"));
    EXPECT_EQ(dialog->getWidth(), 870);
    EXPECT_EQ(dialog->getHeight(), 556);
    // Pins the layout. The button ends at 657 + 190 = 847 of 870 across and 520 + 24 = 544 of 556
    // down, so moving a control means changing these numbers too.
    EXPECT_EQ(dialog->getExecuteButton().getBounds(), juce::Rectangle<int>(657, 520, 190, 24));
    EXPECT_EQ(dialog->getTrackButton(7).getBounds(), juce::Rectangle<int>(620, 48, 32, 32));
}

// A stored folder is offered only when it is an absolute path to an existing folder. A deleted
// one, a plain file, an empty text and a relative path all lead to Documents in the home folder,
// which HOME points into a temporary folder here.
TEST_F(VelnaExportDialogTest, SetupTakesTheStoredFolderAndTheProjectsAlbumTexts) {
    TempDir home;
    // Declared after home, so the variable gets its former value back before the temporary folder
    // object goes.
    const ScopedEnv homeEnv("HOME", home.path().c_str());
    const std::string documents = home.path() + "/Documents";
    fs::create_directories(documents);
    const std::string aFile = dir.file("not a folder");
    ASSERT_TRUE(writeFile(aFile, std::string("x")));
    struct Case {
        std::string stored;
        std::string offered;
    };
    const Case cases[] = {{out, out}, {dir.path() + "/deleted", documents}, {aFile, documents}, {"", documents},
                          {"relative/folder", documents}};
    auto doc = numbered(2, 1);
    doc->setExportAlbum(u8("Album Ä"));
    doc->setExportAlbumArtist("Band");
    for (const Case& c : cases) {
        Preference::GetInstance()->writeString("ExportDirectory", u8(c.stored));
        dialog->setup(doc.get(), &manager, kDsd64);
        EXPECT_EQ(dialog->getDirectoryField().getPathEditor().getText(), u8(c.offered)) << c.stored;
        // Execute is enabled also after a fallback, since the offered folder exists and can be
        // written.
        EXPECT_TRUE(dialog->getExecuteButton().isEnabled()) << c.stored;
    }
    EXPECT_EQ(dialog->getAlbumEditor().getText(), u8("Album Ä"));
    EXPECT_EQ(dialog->getAlbumArtistEditor().getText(), "Band");
    // Without a documents folder the home folder is offered.
    fs::remove(documents);
    Preference::GetInstance()->writeString("ExportDirectory", "");
    dialog->setup(doc.get(), &manager, kDsd64);
    EXPECT_EQ(dialog->getDirectoryField().getPathEditor().getText(), u8(home.path()));
}

// Each case breaks one condition or two at once. The double ones fix the order of the checks:
// tracks, songs, stereo pairing, then the file limit and last the free space.
TEST_F(VelnaExportDialogTest, ExecuteRefusesInOrderAndLeavesTheProjectAsItWas) {
    auto doc = numbered(3, 3);
    // Four hours of stereo DSD64: over the 4 GB a FAT volume takes in one file.
    auto longDoc = numbered(2, 1, 2822400LL * 3600 * 4);
    // The stored folder differs from the one used for the export, so a refused export that
    // remembered its destination would show up.
    const std::string other = dir.path() + "/Other";
    fs::create_directories(other);
    Preference::GetInstance()->writeString("ExportDirectory", u8(other));
    // arrange runs after setup(), which would undo its choices of tracks and rows. documentChanged
    // is true for the cases that get as far as the space checks, because the texts are stored
    // before those.
    struct Case {
        const char* what;
        VelnaDocument* doc;
        std::function<void()> arrange;
        juce::String message;  // "title / message"
        bool documentChanged;
    };
    // The space messages carry this title, while the refusals for missing choices come with an
    // empty one.
    const juce::String unable = localized("ErrMsgTitle_UnableExecExport");
    // The long song is 2822400 * 14400 / 8 = 5080320000 bytes a track, about 10.2 GB in stereo.
    // That is over the 4 GB file limit but fits in the 64 GiB volume, so the first FAT case can
    // fail on the limit alone; the second breaks both conditions.
    const std::vector<Case> cases = {
        {"no track", doc.get(), [&] { chooseTracks({}); }, " / " + localized("ErrMsg_OutputTrackIsNotSelected"), false},
        {"no track and no song: tracks first", doc.get(),
         [&] {
             chooseTracks({});
             chooseRows({});
         },
         " / " + localized("ErrMsg_OutputTrackIsNotSelected"), false},
        {"no song", doc.get(), [&] { chooseRows({}); }, " / " + localized("ErrMsg_OutputSongIsNotSelected"), false},
        {"odd stereo and no song: songs first", doc.get(),
         [&] {
             // All three tracks in stereo would be refused too, so the songs message shows which
             // check comes first.
             chooseRows({});
             chooseTracks({0, 1, 2});
         },
         " / " + localized("ErrMsg_OutputSongIsNotSelected"), false},
        {"tracks 1, 2 and 3 as stereo", doc.get(), [&] { chooseTracks({0, 1, 2}); },
         " / " + localized("ErrMsg_CantExportStereo"), false},
        {"no space", doc.get(),
         [&] {
             // Tracks 1 and 3 make a valid pair although they are not neighbours, so the stereo
             // check passes and the space check is reached. Three one-second stereo songs need 3 *
             // 705600 bytes, far more than the 1024 simulated here.
             chooseTracks({0, 2});
             platform::simulateVolume(out, platform::kExtMagic, 1024);
         },
         unable + " / " + localized("ErrMsg_InsufficientDiskSpage"), true},
        {"a FAT volume and a song over its file limit", longDoc.get(),
         [&] { platform::simulateVolume(out, platform::kMsdosMagic, 64 * kGiB); },
         unable + " / " + localized("ErrMsg_FileSizeExceededExpt"), true},
        {"both: the file limit is told", longDoc.get(),
         [&] { platform::simulateVolume(out, platform::kMsdosMagic, 1024); },
         unable + " / " + localized("ErrMsg_FileSizeExceededExpt"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's small volume. The large one set next covers the whole test
        // folder, so that lack of space cannot cause a refusal unless the case itself simulates it
        // for the output folder.
        platform::clearSimulatedVolumes();
        platform::simulateVolume(dir.path(), platform::kExtMagic, 64 * kGiB);
        dialog->setup(c.doc, &manager, kDsd64);
        ASSERT_TRUE(dialog->getDirectoryField().setTempPath(u8(out)));
        c.arrange();
        // Taken after setup() and arrange(), so that a difference found later comes from Execute
        // alone.
        const juce::String before = c.doc->toXmlText();
        const int snapshots = c.doc->numUndoSnapshots();
        // The metadata goes into the project before the space checks, with an undo point.
        dialog->getAlbumEditor().setText(c.what);
        EXPECT_EQ(execute(true), c.message) << c.what;
        EXPECT_EQ(dialog->getResult(), 0) << c.what;
        EXPECT_EQ(c.doc->toXmlText() != before, c.documentChanged) << c.what;
        EXPECT_EQ(c.doc->numUndoSnapshots() != snapshots, c.documentChanged) << c.what;
        // The case's own text serves as the album. It differs from case to case, so the second run
        // on the long project also shows a change and not the text left by the first.
        EXPECT_EQ(c.doc->getExportAlbum() == c.what, c.documentChanged) << c.doc->getExportAlbum();
        // A refused export remembers no folder.
        EXPECT_EQ(Preference::GetInstance()->readString("ExportDirectory", ""), u8(other)) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(out));
}

// Execute only checks and prepares; the export thread is not started here. The test therefore
// compares the prepared song with the dialog's choices field by field, using one dialog and
// manager for all cases so that nothing may remain from the case before.
TEST_F(VelnaExportDialogTest, ExecuteHandsTheChosenTracksAndSongsToTheExportManager) {
    auto doc = numbered(4, 5);
    // Fades of a quarter second (and a half sample, which is dropped) and half a second.
    doc->setFadeInPosition(kDsd64 / 4 + 0.5);
    // The fade-out position is where the fade begins. The five songs end at 14112000 and the fade
    // starts 1411200 samples earlier, so it lasts half a second.
    doc->setFadeOutPosition(5.0 * kDsd64 - kDsd64 / 2);
    doc->setGainValue(0.5);
    const std::string art = dir.file("cover.png");
    writePng(art, 32, 32);
    struct Case {
        const char* what;
        std::vector<int> tracks, rows;
        int format, type, rate;
    };
    // Tracks are listed out of order on purpose, as the manager must get them ascending. Format
    // ids 1, 2 and 3 are DSDIFF, DSF and WSD; type ids 1, 2 and 3 are mono files, stereo files and
    // one file for all tracks.
    const Case cases[] = {
        {"rows 2 and 5 of five, tracks 1 and 2 as stereo DSDIFF", {1, 0}, {1, 4}, 1, 2, kDsd64},
        {"every row, tracks 4 and 1 as mono DSF", {3, 0}, {0, 1, 2, 3, 4}, 2, 1, 5644800},
        {"the first row, three tracks in one WSD file", {0, 1, 2}, {0}, 3, 3, 11289600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog->setup(doc.get(), &manager, kDsd64);
        chooseTracks({});
        // Switched on one by one because chooseTracks takes an initializer list, to which a vector
        // does not convert. The rows below are handled the same way.
        for (int t : c.tracks) dialog->getTrackButton(t).setToggleState(true, juce::dontSendNotification);
        auto& table = dialog->getSongTable();
        chooseRows({});
        for (int r : c.rows) table.getListBox().selectRow(r, false, false);
        dialog->getFileFormatBox().setSelectedId(c.format);
        dialog->getOutputTypeBox().setSelectedId(c.type);
        dialog->getSampleRateBox().setSelectedId(c.rate);
        // Every row's texts are edited, exported or not; the track numbers in three forms.
        for (int r = 0; r < 5; ++r) {
            table.setText(ExportSongTable::titleColumn, r, u8("Titel Nr. " + std::to_string(r + 1) + " Ü"));
            table.setText(ExportSongTable::artistColumn, r, "Artist " + juce::String(r + 1) + " " + c.what);
        }
        // Row 0 becomes "3/12". Row 1 loses its total and becomes "2". Row 4 loses its number and
        // gives an empty text, although its total is still there. Rows 2 and 3 keep the proposed
        // "3/5" and "4/5".
        table.setText(ExportSongTable::trackNumberNumCell, 0, "3");
        table.setText(ExportSongTable::trackNumberDenomCell, 0, "12");
        table.setText(ExportSongTable::trackNumberDenomCell, 1, "");
        table.setText(ExportSongTable::trackNumberNumCell, 4, "");
        dialog->getAlbumEditor().setText(u8("Album Ö"));
        dialog->getAlbumArtistEditor().setText("Band");
        dialog->getArtwork().setFilePath(u8(art));
        const int snapshots = doc->numUndoSnapshots();

        EXPECT_EQ(execute(false), "");
        ASSERT_EQ(dialog->getResult(), 1);

        const auto* song = manager.getPreparedSong();
        ASSERT_NE(song, nullptr);
        std::vector<int> ascending = c.tracks;
        std::sort(ascending.begin(), ascending.end());
        // Fatal, because the loop below indexes by the expected size.
        ASSERT_EQ(song->tracks.size(), ascending.size());
        for (size_t k = 0; k < ascending.size(); ++k) {
            EXPECT_EQ(song->tracks[k].first, ascending[k]);
            EXPECT_EQ(song->tracks[k].second, doc->getTrackFullpath(ascending[k]));
        }
        ASSERT_EQ(song->marks.size(), c.rows.size());
        const char* const trackNumbers[] = {"3/12", "2", "3/5", "4/5", ""};
        for (size_t k = 0; k < c.rows.size(); ++k) {
            const int row = c.rows[k];
            const auto& m = song->marks[k];
            SCOPED_TRACE("row " + std::to_string(row));
            // The number is the song's place in the project and not in the selection: rows 1 and 4
            // give songs 2 and 5.
            EXPECT_EQ(m.songNumber, row + 1);
            EXPECT_EQ(m.title, u8("Titel Nr. " + std::to_string(row + 1) + " Ü"));
            EXPECT_EQ(m.artist, "Artist " + juce::String(row + 1) + " " + c.what);
            EXPECT_EQ(m.album, u8("Album Ö"));
            EXPECT_EQ(m.albumArtist, "Band");
            EXPECT_EQ(m.trackNumber, trackNumbers[row]);
            EXPECT_EQ(m.artworkPath, u8(art));
            EXPECT_EQ(m.startSample, uint64_t(row) * kDsd64);
            EXPECT_EQ(m.endSample, uint64_t(row + 1) * kDsd64);
            // The fade-in belongs to the first song only and the fade-out to the last only, so
            // exporting rows 1 and 4 gives no fade-in at all. 705600 / 2822400 makes 0.25 seconds.
            EXPECT_DOUBLE_EQ(m.fadeInSeconds, row == 0 ? double(kDsd64 / 4) / kDsd64 : 0.0);
            EXPECT_DOUBLE_EQ(m.fadeOutSeconds, row == 4 ? 0.5 : 0.0);
            // True when the song directly after this one is exported as well. For rows 1 and 4 it
            // is false both times; with every row chosen it is true for rows 0 to 3 and false for
            // the last.
            const bool nextChosen = std::find(c.rows.begin(), c.rows.end(), row + 1) != c.rows.end();
            EXPECT_EQ(m.nextFollows, nextChosen);
        }
        EXPECT_EQ(manager.getProjectSampleRate(), kDsd64);
        EXPECT_EQ(manager.getOutputDirectory(), u8(out));
        // The combo ids start at 1 and the manager's enumerations at 0.
        EXPECT_EQ(int(manager.getOutputFormat()), c.format - 1);
        EXPECT_EQ(int(manager.getOutputType()), c.type - 1);
        EXPECT_EQ(manager.getOutputSampleRate(), c.rate);
        EXPECT_EQ(manager.getBitsPerSample(), 1);
        EXPECT_DOUBLE_EQ(manager.getGain(), 0.5);
        // The project holds every row's texts and the album's, one undo step back from them.
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(doc->getSongList()[size_t(r)]->name, u8("Titel Nr. " + std::to_string(r + 1) + " Ü"));
            EXPECT_EQ(doc->getSongList()[size_t(r)]->artist, "Artist " + juce::String(r + 1) + " " + c.what);
        }
        EXPECT_EQ(doc->getExportAlbum(), u8("Album Ö"));
        EXPECT_EQ(doc->getExportArtworkPath(), u8(art));
        // All the texts, the album and the picture make a single undo step, however many rows were
        // edited.
        EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 1);
    }
    ASSERT_TRUE(doc->canUndo());
    EXPECT_EQ(Preference::GetInstance()->readString("ExportDirectory", ""), u8(out));
}

TEST_F(VelnaExportDialogTest, ExistingFilesAreOverwrittenOnlyWhenTheUserAgrees) {
    // Each song is 8192 samples or 1024 bytes a track, so the two fill the 2048 bytes exactly.
    auto doc = project(2, kDsd64, {{"Eins", 0}, {"Zwei", 8192}, {"", 16384}}, 2048);
    const std::string existing = out + "/02 Zwei.dff";
    ASSERT_TRUE(writeFile(existing, std::string("older file")));
    // Declined comes first, as the agreed run replaces the older file that the declined run has to
    // find untouched.
    for (const bool agree : {false, true}) {
        SCOPED_TRACE(agree ? "agreed" : "declined");
        questions.answer = agree;
        questions.asked.clear();
        ExportManager m;
        dialog->setup(doc.get(), &m, kDsd64);
        dialog->getAlbumEditor().setText(agree ? "Agreed" : "Declined");
        const int snapshots = doc->numUndoSnapshots();
        ModalDriver driver;
        // Both clicks are posted, so Cancel is handled only after Execute has asked its question
        // and been turned down.
        driver.then([this, agree](juce::Component&) {
            dialog->getExecuteButton().triggerClick();
            // A declined overwrite leaves the dialog open without a message: cancel it then.
            if (!agree) dialog->getCancelButton().triggerClick();
        });
        show(driver);
        // Only the file that already exists is asked about; "01 Eins.dff" is not in the folder
        // yet.
        EXPECT_EQ(questions.asked, juce::StringArray("02 Zwei.dff"));
        EXPECT_EQ(questions.askedFolder, u8(out));
        EXPECT_EQ(dialog->getResult(), agree ? 1 : 0);
        // The texts went into the project before the question, as an undo step.
        EXPECT_EQ(doc->getExportAlbum(), agree ? "Agreed" : "Declined");
        EXPECT_EQ(doc->numUndoSnapshots(), snapshots + 1);
        if (!agree) {
            EXPECT_EQ(readFile(existing), std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'}));
            continue;
        }
        // Created before the thread starts, so that it is in place when the export reports.
        Recorder progress(m);
        m.startThread();
        ASSERT_TRUE(velnatest::waitFinished(m, progress));
        EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();
        const auto copy = velnatest::peerChannels(existing, 2, 1024);
        std::vector<uint8_t> slice(1024);
        // Channel 2 is track index 1, and the second song starts at sample 8192, which is byte
        // 1024 of the track.
        for (size_t i = 0; i < slice.size(); ++i) slice[i] = pattern(1, 1024 + i);
        EXPECT_TRUE(copy[1] == slice);
    }
}

// The first run leaves the result at 1. Closing the window must set it to 0 even when the dialog
// is shown again without setup(), or the caller would take the old 1 for a new order to export.
TEST_F(VelnaExportDialogTest, TheWindowsCloseButtonCancelsAlsoAfterAnEarlierExport) {
    auto doc = numbered(2, 2);
    dialog->setup(doc.get(), &manager, kDsd64);
    EXPECT_EQ(execute(false), "");
    ASSERT_EQ(dialog->getResult(), 1);
    for (const bool withSetup : {true, false}) {
        SCOPED_TRACE(withSetup ? "set up again" : "shown again as it was");
        if (withSetup) dialog->setup(doc.get(), &manager, kDsd64);
        ModalDriver driver;
        driver.then([](juce::Component& modal) {
            auto* window = dynamic_cast<juce::DocumentWindow*>(&modal);
            ASSERT_NE(window, nullptr);
            // Calls the handler directly, so the test does not depend on where the title bar draws
            // its button.
            window->closeButtonPressed();
        });
        show(driver);
        EXPECT_EQ(dialog->getResult(), 0);
    }
    // Cancel also answers 0.
    dialog->setup(doc.get(), &manager, kDsd64);
    ModalDriver driver;
    driver.then([this](juce::Component&) { dialog->getCancelButton().triggerClick(); });
    show(driver);
    EXPECT_EQ(dialog->getResult(), 0);
}

// Real exports of projects of known patterns, checked by listing the folder, by ffprobe and by
// the bytes ffmpeg's DSF, DSDIFF and WSD demuxers copy out.
TEST_F(VelnaExportDialogTest, ExportedFilesCarryTheChosenTracksSongsRateAndTags) {
    // Missing tools make the test fail; it is not skipped without them.
    ASSERT_TRUE(haveProgram("ffmpeg") && haveProgram("ffprobe"));
    const std::string art = dir.file("cover.png");
    writePng(art, 40, 30);
    // One file expected for each song: what stands between title and extension, and the zero-based
    // tracks it carries in channel order.
    struct File {
        std::string suffix;
        std::vector<int> tracks;
    };
    struct Case {
        const char* what;
        int tracks, projectRate;
        std::vector<int> chosen;
        int format, type, rate;
        std::vector<File> files;
    };
    // The suffix numbers tracks from 1 and appears only when a song is split over several files.
    // Tracks 1 and 3 as mono give ".ch1" and ".ch3", four tracks as stereo give ".ch1-2" and
    // ".ch3-4", and a single file for the song has none.
    const Case cases[] = {
        {"stereo DSDIFF", 2, kDsd64, {0, 1}, 1, 2, kDsd64, {{"", {0, 1}}}},
        {"mono DSF of tracks 1 and 3", 3, kDsd64, {0, 2}, 2, 1, kDsd64, {{".ch1", {0}}, {".ch3", {2}}}},
        {"stereo DSF of tracks 1 and 3", 3, 5644800, {0, 2}, 2, 2, 5644800, {{"", {0, 2}}}},
        {"one WSD file of three tracks", 3, 5644800, {0, 1, 2}, 3, 3, 5644800, {{"", {0, 1, 2}}}},
        {"two stereo DSF files of four tracks", 4, 11289600, {0, 1, 2, 3}, 2, 2, 11289600,
         {{".ch1-2", {0, 1}}, {".ch3-4", {2, 3}}}},
        {"a rate change to DSD128", 1, kDsd64, {0}, 1, 1, 5644800, {{"", {0}}}},
        {"a rate change to DSD256", 1, kDsd64, {0}, 3, 1, 11289600, {{"", {0}}}},
    };
    // Indexed by the format's combo id, which starts at 1; the empty entry fills index 0.
    const char* const ext[] = {"", "dff", "dsf", "wsd"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two songs of 40960 bytes a track (whole blocks of a DSF file, as ffmpeg's demuxer
        // hands out whole blocks only).
        auto doc = project(c.tracks, c.projectRate, {{"Erste", 0}, {"Zweite", 327680}, {"", 655360}}, 81920);
        ExportManager m;
        dialog->setup(doc.get(), &m, c.projectRate);
        chooseTracks({});
        for (int t : c.chosen) dialog->getTrackButton(t).setToggleState(true, juce::dontSendNotification);
        dialog->getFileFormatBox().setSelectedId(c.format);
        dialog->getOutputTypeBox().setSelectedId(c.type);
        dialog->getSampleRateBox().setSelectedId(c.rate);
        // Only the second title is edited, so one file name comes from the project and the other
        // from the table, the latter with an umlaut.
        dialog->getSongTable().setText(ExportSongTable::titleColumn, 1, u8("Zweite Über"));
        dialog->getAlbumEditor().setText(u8("Album Ö"));
        dialog->getArtwork().setFilePath(u8(art));
        EXPECT_EQ(execute(false), "");
        ASSERT_EQ(dialog->getResult(), 1);

        Recorder progress(m);
        m.startThread();
        ASSERT_TRUE(velnatest::waitFinished(m, progress));
        EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();

        std::vector<std::string> expected;
        const std::string titles[] = {"01 Erste", "02 Zweite Über"};
        for (const auto& title : titles)
            for (const File& f : c.files) expected.push_back(title + f.suffix + "." + ext[c.format]);
        // The listing is compared in the order ls gives it, so the expected names are sorted as
        // well.
        std::sort(expected.begin(), expected.end());
        const auto listing = run("ls -1 " + shellQuote(out));
        std::vector<std::string> listed;
        juce::StringArray lines;
        lines.addLines(u8(listing.output));
        for (const auto& l : lines)
            if (l.isNotEmpty()) listed.push_back(l.toStdString());
        EXPECT_EQ(listed, expected);

        // ffprobe's view of one file of the run: channels and rate, and for DSF the tags and
        // the picture; ffmpeg's demuxer copies every file's channels out in one run.
        const std::string first = out + "/" + titles[1] + c.files.back().suffix + "." + ext[c.format];
        const auto probe = probeAudioStream(first);
        // A field that ffprobe did not report becomes an empty text and fails the comparison; at()
        // alone would throw.
        EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", std::to_string(c.files.back().tracks.size()));
        // ffprobe counts DSD in bytes a second, an eighth of the bit rate: 2822400 appears as
        // 352800.
        EXPECT_EQ(probe.count("sample_rate") ? probe.at("sample_rate") : "", std::to_string(c.rate / 8));
        if (c.format == 2) {
            EXPECT_EQ(probe.count("TAG:title") ? probe.at("TAG:title") : "", "Zweite Über");
            // The artist was not edited and comes from the project, where project() made it from
            // the first letter of "Zweite".
            EXPECT_EQ(probe.count("TAG:artist") ? probe.at("TAG:artist") : "", "Artist Z");
            EXPECT_EQ(probe.count("TAG:album") ? probe.at("TAG:album") : "", "Album Ö");
            EXPECT_NE(probe.count("video_codecs") ? probe.at("video_codecs") : "", "") << "no picture";
        }
        // After a rate change the bytes no longer equal those of the track, so such files are
        // checked only by name and by ffprobe.
        if (c.rate == c.projectRate) {
            // At the project's rate, gain 1 and without fades each channel is its track's slice.
            const long long bounds[] = {0, 40960, 81920};
            // The second song starts at sample 327680, which is byte 40960, and both songs have
            // this length.
            const size_t len = 40960;
            // Listed song by song and within it file by file. The comparing loop below walks in
            // the same order, with k counting along, so the two must be changed together.
            std::vector<std::string> paths;
            for (int s = 0; s < 2; ++s)
                for (const File& f : c.files) paths.push_back(out + "/" + titles[s] + f.suffix + "." + ext[c.format]);
            // One count serves all files of the case, so every file in a case has to carry the
            // same number of tracks.
            const int channelCount = int(c.files[0].tracks.size());
            const auto copies = velnatest::peerChannels(paths, channelCount, len);
            size_t k = 0;
            for (int s = 0; s < 2; ++s)
                for (const File& f : c.files) {
                    const auto& channels = copies[k];
                    for (size_t ch = 0; ch < f.tracks.size(); ++ch) {
                        std::vector<uint8_t> slice(len);
                        // The pattern depends on track and offset, so a swapped channel or a slice
                        // taken from the wrong place does not match.
                        for (size_t i = 0; i < len; ++i) slice[i] = pattern(f.tracks[ch], size_t(bounds[s]) + i);
                        EXPECT_TRUE(channels[ch] == slice) << paths[k] << " channel " << ch;
                    }
                    ++k;
                }
        }
        // Emptied so that the next case lists only its own files and meets none that would raise
        // the overwrite question. The folder is made again because the stored preference still
        // names it.
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

// Titles reach the file names only through the export's safe naming: nothing is written
// outside the chosen folder.
TEST_F(VelnaExportDialogTest, TitlesThatLookLikePathsStayInsideTheFolder) {
    auto doc = project(1, kDsd64, {{"a", 0}, {"b", 8192}, {"c", 16384}, {"", 24576}}, 3072);
    // Taken once the project exists, so its files do not count as new. Running find inside the
    // folder gives paths beginning with "./", which can be compared line by line.
    const std::string before = run("cd " + shellQuote(dir.path()) + " && find . | sort").output;
    ExportManager m;
    dialog->setup(doc.get(), &m, kDsd64);
    dialog->getFileFormatBox().setSelectedId(2);
    dialog->getOutputTypeBox().setSelectedId(1);
    const char* const titles[] = {"../x", "a/b", "../../../../../../tmp/y"};
    for (int r = 0; r < 3; ++r) dialog->getSongTable().setText(ExportSongTable::titleColumn, r, titles[r]);
    EXPECT_EQ(execute(false), "");
    ASSERT_EQ(dialog->getResult(), 1);
    Recorder progress(m);
    m.startThread();
    ASSERT_TRUE(velnatest::waitFinished(m, progress));
    EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();
    const std::string after = run("cd " + shellQuote(dir.path()) + " && find . | sort").output;
    // What is new lies directly in the output folder.
    juce::StringArray was, is;
    was.addLines(u8(before));
    is.addLines(u8(after));
    int added = 0;
    for (const auto& line : is) {
        if (was.contains(line)) continue;
        ++added;
        EXPECT_TRUE(line.startsWith(u8("./Ausgabe Müller/")) && !line.fromFirstOccurrenceOf("Müller/", false, false).containsChar('/'))
            << line;
    }
    // Three songs of one track in mono make one file each. The count also catches an export that
    // wrote nothing, for which the loop would have nothing to check.
    EXPECT_EQ(added, 3);
    // The places the first and third title would lead to if taken as paths. The second has to be
    // looked at by name, as it is not under the listed folder.
    EXPECT_FALSE(fs::exists(dir.path() + "/x.dsf"));
    EXPECT_FALSE(fs::exists("/tmp/y.dsf"));
}

TEST_F(VelnaExportDialogTest, ArtworkIsChosenDroppedAndRemoved) {
    // The upper-case extension checks that the picture is recognised whatever the case of its
    // name.
    const std::string png = dir.file("cover.png"), jpg = dir.file("COVER.JPG");
    writePng(png, 48, 48);
    writePng(jpg, 20, 20);
    auto doc = numbered(2, 1);
    dialog->setup(doc.get(), &manager, kDsd64);
    // Puts the dialog in a window of its own without a modal loop, so that it has a peer for mouse
    // events and the test can go on between them.
    dialog->addToDesktop(0);
    dialog->setVisible(true);
    auto& artwork = dialog->getArtwork();

    std::vector<FileChooserSeam::Request> asked;
    // The answerer reads this variable at each call, so resetting it later plays a cancelled
    // chooser.
    std::optional<juce::File> answer = juce::File(u8(png));
    FileChooserSeam::setAnswerer([&](const FileChooserSeam::Request& r) {
        asked.push_back(r);
        return answer;
    });
    click(artwork);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Select image file...");
    EXPECT_EQ(asked[0].patterns, "*.jpg;*.jpeg;*.png");
    EXPECT_EQ(asked[0].start, juce::File());
    EXPECT_FALSE(asked[0].folder || asked[0].save);
    EXPECT_EQ(artwork.getFilePath(), u8(png));
    // The path is there at once but the image may come later, so the message loop is run until it
    // is valid.
    EXPECT_TRUE(runTurnsUntil([&] { return artwork.getImage().isValid(); }, 20000));
    // A cancelled chooser keeps the picture.
    answer.reset();
    click(artwork);
    EXPECT_EQ(artwork.getFilePath(), u8(png));

    // Drops: exactly one existing JPEG or PNG file, and only while enabled.
    struct Drop {
        juce::StringArray files;
        bool interested;
    };
    // In order: one good file, two good files at once, a folder, and a file that does not exist.
    const Drop drops[] = {{{u8(jpg)}, true},
                          {{u8(png), u8(jpg)}, false},
                          {{u8(dir.path())}, false},
                          {{u8(dir.file("missing.png"))}, false}};
    for (const Drop& d : drops) EXPECT_EQ(artwork.isInterestedInFileDrag(d.files), d.interested) << d.files[0];
    artwork.setEnabled(false);
    EXPECT_FALSE(artwork.isInterestedInFileDrag({u8(jpg)}));
    artwork.setEnabled(true);
    artwork.filesDropped({u8(jpg)}, 10, 10);
    EXPECT_EQ(artwork.getFilePath(), u8(jpg));

    // The "-" button: shown while the mouse is over a picture, kept while it moves onto the
    // button and back, hidden when it leaves the picture or the button.
    auto& remove = artwork.getRemoveButton();
    EXPECT_EQ(remove.getButtonText(), "-");
    EXPECT_EQ(remove.getBounds(), juce::Rectangle<int>(88, 0, 20, 20));
    juce::ComponentPeer* peer = dialog->getPeer();
    ASSERT_NE(peer, nullptr);
    juce::int64 now = juce::Time::currentTimeMillis();
    // Feeds the move straight to the window's peer, turning the component's point into the
    // dialog's coordinates. The time grows by 20 ms with each event so that they arrive in order.
    const auto moveTo = [&](juce::Component& c, juce::Point<int> p) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                               dialog->getLocalPoint(&c, p).toFloat(), {}, 0.0f, 0.0f, now += 20);
    };
    struct Move {
        juce::Component* over;
        juce::Point<int> at;
        bool shown;
    };
    // The button covers 88 to 108 across and 0 to 20 down, so (98, 10) lies on it and (54, 54) on
    // the picture beside it. Leaving is tried once from the picture and once from the button.
    const Move moves[] = {{dialog.get(), {10, 300}, false}, {&artwork, {54, 54}, true}, {&artwork, {98, 10}, true},
                          {&artwork, {54, 54}, true},        {dialog.get(), {10, 300}, false},
                          {&artwork, {30, 60}, true},        {&artwork, {98, 10}, true},
                          {dialog.get(), {300, 300}, false}};
    for (const Move& m : moves) {
        moveTo(*m.over, m.at);
        EXPECT_EQ(remove.isVisible(), m.shown) << m.at.toString();
    }
    moveTo(artwork, {54, 54});
    ASSERT_TRUE(remove.isVisible());
    click(remove);
    EXPECT_EQ(artwork.getFilePath(), "");
    EXPECT_FALSE(remove.isVisible());
    // Without a picture the button stays hidden.
    moveTo(*dialog, {10, 300});
    // The mouse was moved off the artwork first, so this is a fresh entry and not a move within
    // it.
    moveTo(artwork, {54, 54});
    EXPECT_FALSE(remove.isVisible());
    dialog->removeFromDesktop();
}

TEST_F(VelnaExportDialogTest, PicturesThatCannotBeEmbeddedAreRefusedWithAMessage) {
    const std::string good = dir.file("good.png");
    writePng(good, 16, 16);
    // All but the GIF have an accepted extension, so the refusal has to come from what lies behind
    // the name.
    const std::string text = dir.file("text.png"), big = dir.file("big.jpg"), fifo = dir.file("pipe.jpg"),
                      gif = dir.file("anim.gif"), folder = dir.file("folder.png");
    ASSERT_TRUE(writeFile(text, std::string("not a picture at all")));
    // 40 MB behind a JPEG header (sparse, quickly made).
    ASSERT_TRUE(writeFile(big, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}));
    // 40 << 20 is 41943040 bytes. Growing the file leaves a hole, so hardly any disk space is
    // used.
    fs::resize_file(big, 40u << 20);
    // Opening a pipe for reading waits for a writer, and none ever comes here. Code that simply
    // opened the path would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(writeFile(gif, std::string("GIF89a\x01\x00\x01\x00")));
    fs::create_directories(folder);
    auto doc = numbered(2, 1);
    dialog->setup(doc.get(), &manager, kDsd64);
    dialog->addToDesktop(0);
    dialog->setVisible(true);
    auto& artwork = dialog->getArtwork();
    // A good picture is in place first, so that each refusal can be seen to keep it.
    artwork.setFilePath(u8(good));
    std::string chosen;
    FileChooserSeam::setAnswerer([&](const FileChooserSeam::Request&) { return std::optional<juce::File>(u8(chosen)); });
    for (const std::string& path : {text, big, fifo, gif, folder}) {
        SCOPED_TRACE(path);
        chosen = path;
        juce::String seen;
        ModalDriver driver;
        driver.then(answer(&seen));
        // Started before the click so that the step is waiting when the message box opens.
        driver.start();
        click(artwork);
        EXPECT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_TRUE(seen.contains(localized("ErrMsg_ArtworkNotPicture"))) << seen;
        EXPECT_EQ(artwork.getFilePath(), u8(good));
    }
    // A picture that a project already names but that went bad is shown as none and left out
    // of the export's tags; the dialog neither hangs nor fails on it.
    for (const std::string& path : {fifo, big}) {
        doc->setExportArtworkPath(u8(path));
        ExportManager m;
        dialog->setup(doc.get(), &m, kDsd64);
        // The path stays as the project has it, even though no picture can be loaded from it.
        EXPECT_EQ(artwork.getFilePath(), u8(path));
        EXPECT_EQ(execute(false), "");
        EXPECT_EQ(dialog->getResult(), 1);
    }
    dialog->removeFromDesktop();
}

TEST_F(VelnaExportDialogTest, BadDestinationsAreRefusedAndNothingIsWritten) {
    auto doc = numbered(2, 2);
    const std::string aFile = dir.file("plain file"), gone = dir.path() + "/gone", locked = dir.path() + "/locked";
    ASSERT_TRUE(writeFile(aFile, std::string("x")));
    const juce::String noAccess = " / " + localized("Message_DirNotHaveWriteAccess");

    // A destination that cannot take the files: told, and Execute stays off.
    const auto refused = [&](const std::string& destination) {
        juce::String seen;
        ModalDriver driver;
        driver.then(answer(&seen));
        driver.start();
        ASSERT_TRUE(dialog->getDirectoryField().setTempPath(u8(destination)));
        EXPECT_TRUE(runTurnsUntil([&] { return driver.finished(); }));
        EXPECT_EQ(seen, noAccess);
        EXPECT_FALSE(dialog->getExecuteButton().isEnabled());
    };
    // A file chosen as the destination.
    dialog->setup(doc.get(), &manager, kDsd64);
    dialog->addToDesktop(0);
    EXPECT_TRUE(dialog->getExecuteButton().isEnabled());
    refused(aFile);
    // A folder that is read-only (for a user other than root, who may write anywhere).
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0555);
    if (::geteuid() != 0)
        refused(locked);
    dialog->removeFromDesktop();

    // A folder that vanishes between set-up and Execute: told, nothing written, the project
    // unchanged.
    fs::create_directories(gone);
    // Stored as the preference so that setup() picks the folder while it still exists and leaves
    // Execute enabled.
    Preference::GetInstance()->writeString("ExportDirectory", u8(gone));
    dialog->setup(doc.get(), &manager, kDsd64);
    ASSERT_TRUE(dialog->getExecuteButton().isEnabled());
    fs::remove(gone);
    const juce::String xml = doc->toXmlText();
    EXPECT_EQ(execute(true), noAccess);
    EXPECT_EQ(dialog->getResult(), 0);
    EXPECT_FALSE(dialog->getExecuteButton().isEnabled());
    // The destination is checked before the texts are stored, so the project is unchanged here,
    // unlike in a refusal for lack of space.
    EXPECT_EQ(doc->toXmlText(), xml);
    EXPECT_FALSE(fs::exists(gone));

    // A project at a rate the export does not offer leaves the rate box empty: refused.
    auto pcm = project(2, 44100, {{"A", 0}, {"", 44100}});
    // The preference still names this folder. Making it again leaves the missing rate as the only
    // reason to refuse.
    fs::create_directories(gone);
    dialog->setup(pcm.get(), &manager, 44100);
    EXPECT_EQ(execute(true), " / " + localized("ErrMsg_OutputRateIsNotSelected"));
    EXPECT_EQ(dialog->getResult(), 0);
    EXPECT_TRUE(fs::is_empty(gone));
}

// Eight tracks and 99 songs in one multichannel file each: every name inside the folder.
TEST_F(VelnaExportDialogTest, EightTracksAndNinetyNineSongsExportInsideTheFolder) {
    std::vector<Marker> markers;
    // A hundred markers for 99 songs, each 8192 samples or 1024 bytes long, which gives the 99 *
    // 1024 bytes a track used below.
    for (int i = 0; i <= 99; ++i) markers.push_back({i < 99 ? "Lied " + std::to_string(i + 1) : "", i * 8192LL});
    auto doc = project(8, kDsd64, markers, 99 * 1024);
    ExportManager m;
    dialog->setup(doc.get(), &m, kDsd64);
    dialog->getFileFormatBox().setSelectedId(1);
    dialog->getOutputTypeBox().setSelectedId(3);
    EXPECT_EQ(dialog->getSongTable().getNumRows(), 99);
    EXPECT_EQ(execute(false), "");
    ASSERT_EQ(dialog->getResult(), 1);
    ASSERT_EQ(m.getPreparedSong()->marks.size(), 99u);
    Recorder progress(m);
    m.startThread();
    ASSERT_TRUE(velnatest::waitFinished(m, progress));
    EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();
    int files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++files;
        EXPECT_TRUE(e.is_regular_file()) << e.path();
    }
    EXPECT_EQ(files, 99);
    const auto probe = probeAudioStream(out + "/99 Lied 99.dff");
    EXPECT_EQ(probe.count("channels") ? probe.at("channels") : "", "8");
    const auto channels = velnatest::peerChannels(out + "/99 Lied 99.dff", 8, 1024);
    for (int c = 0; c < 8; ++c) {
        std::vector<uint8_t> slice(1024);
        // The last song follows 98 others and starts at byte 98 * 1024 = 100352 of each track.
        for (size_t i = 0; i < 1024; ++i) slice[i] = pattern(c, 98 * 1024 + i);
        EXPECT_TRUE(channels[size_t(c)] == slice) << c;
    }
}

// A take recorded on the simulated interface from its fed patterns exports as recorded.
TEST_F(VelnaExportDialogTest, ATakeOnTheSimulatedInterfaceExportsAsRecorded) {
    auto& hal = platform::sim::SimHal::Install();
    hal.reset();
    platform::sim::SimUsb::instance().reset();
    // Resets the simulated devices also when an ASSERT leaves the test early. Being declared
    // before the document, the transport and the take, it runs after all of them are destroyed.
    struct Reset {
        platform::sim::SimHal& hal;
        ~Reset() {
            hal.reset();
            platform::sim::SimUsb::instance().reset();
        }
    } reset{hal};
    const double rate = kDsd64;
    VelnaDocument doc(u8(dir.path()), "Aufnahme", "DSD", 2, "TEVO Qx Audio Device", 512, kDsd64);
    // The folder for the take has to exist before recording starts.
    ASSERT_TRUE(juce::File(doc.getWorkingDirectory()).createDirectory());
    platform::simulateVolume(dir.path(), platform::kExtMagic, 64 * kGiB);
    velnatest::Component component;
    component.doc = &doc;
    TransportManager transport(&component);
    // Prepares 352800 * 1.5 = 529200 bytes a track. The recording is stopped once half a second
    // has been reached, which leaves a margin of pattern beyond it.
    velnatest::InterfaceTake take(hal, rate, size_t(rate / 8 * 1.5));
    // Open has fatal checks of its own, which return only from Open; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(take.Open(transport, component));
    ASSERT_TRUE(transport.record());
    ASSERT_TRUE(internaltest::WaitFor([&] {
        // The transport runs on while it is being watched, so its position is read under its lock.
        const juce::ScopedLock lock(transport.transportLock);
        return transport.getTransport() != nullptr && transport.getTransport()->GetCurTime().m_position >= kDsd64 / 2;
    }, 60000));
    ASSERT_TRUE(transport.stop(false));
    ASSERT_EQ(component.finished, 1);
    ASSERT_TRUE(doc.isValid());

    ExportManager m;
    dialog->setup(&doc, &m, kDsd64);
    // A take without song marks appears as one song covering the whole recording.
    ASSERT_EQ(dialog->getSongTable().getNumRows(), 1);
    dialog->getFileFormatBox().setSelectedId(1);
    dialog->getOutputTypeBox().setSelectedId(2);
    dialog->getSongTable().setText(ExportSongTable::titleColumn, 0, "Take");
    EXPECT_EQ(execute(false), "");
    ASSERT_EQ(dialog->getResult(), 1);
    Recorder progress(m);
    m.startThread();
    ASSERT_TRUE(velnatest::waitFinished(m, progress));
    EXPECT_FALSE(m.hasFailed()) << m.getFailureMessage();
    const std::string file = out + "/01 Take.dff";
    ASSERT_TRUE(fs::exists(file));
    // Samples to bytes for each track, taken from the length actually recorded, as the stop does
    // not fall on an exact sample.
    const size_t bytes = size_t(component.recorded / 8);
    const auto channels = velnatest::peerChannels(file, 2, bytes);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(channels[size_t(t)].size(), bytes) << t;
        EXPECT_TRUE(take.Matches(t, channels[size_t(t)])) << "track " << t;
    }
}

}  // namespace

}  // namespace th_test_velna_gui_export_component
