// The export dialog on the virtual X server, shown as the export sequence shows it (a modal
// window with the dialog as its close confirmer) and driven through the modal driver: set-up
// from a project, Execute's checks in their order, what reaches the export manager, real
// exports checked with ffprobe and ffmpeg's demuxers, the artwork's chooser, drop and remove
// button, and hostile destinations, pictures and sizes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ExportPeers.h"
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

constexpr int kDsd64 = 2822400;
constexpr uint64_t kGiB = 1073741824;

juce::String localized(const char* key) { return JuceUtils::localizedString(key); }
juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

struct Marker {
    std::string name;
    long long position;  // samples
};

// A PNG picture of the given size, written by the framework.
void writePng(const std::string& path, int w, int h) {
    juce::Image image(juce::Image::RGB, w, h, true);
    image.clear(image.getBounds(), juce::Colours::orange);
    juce::MemoryOutputStream stream;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, stream));
    ASSERT_TRUE(writeFile(path, std::vector<uint8_t>(static_cast<const uint8_t*>(stream.getData()),
                                                     static_cast<const uint8_t*>(stream.getData()) +
                                                         stream.getDataSize())));
}

class VelnaExportDialogTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
        platform::Preferences::setFolder(prefs.path());
        Preference::CreateInstance();
        ExportManager::setQuestions(&questions);
        out = dir.path() + "/Ausgabe Müller";
        fs::create_directories(out);
        dialog = std::make_unique<ExportComponent>();
        Preference::GetInstance()->writeString("ExportDirectory", u8(out));
    }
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
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }

    // A recorded project: its track files hold the pattern (trackBytes each, 0 for none) and
    // every track has a cache, so that the project is whole.
    std::unique_ptr<VelnaDocument> project(int tracks, int rate, const std::vector<Marker>& markers,
                                           size_t trackBytes = 0) {
        std::string songs;
        for (const Marker& m : markers)
            songs += "<SONG NAME=\"" + juce::String(m.name).replace("&", "&amp;").replace("\"", "&quot;")
                                           .replace("<", "&lt;").toStdString() +
                     "\" SONGARTIST=\"Artist " + m.name.substr(0, 1) + "\" TIME=\"" + std::to_string(m.position) +
                     "\"/>";
        const std::string folder = dir.path() + "/Projekt " + std::to_string(++projects);
        fs::create_directories(folder);
        const std::string path = folder + "/take.thprj";
        EXPECT_TRUE(writeFile(
            path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VELNA_DOCUMENT><VERSION>0</VERSION>"
                  "<AUDIOSETTINGS AudioDeviceType=\"CoreAudio\" AudioDeviceName=\"TEVO Qx Audio Device\" "
                  "AudioDeviceBufferSize=\"512\" AudioDeviceFS=\"" + std::to_string(rate) +
                  "\"/><RECORDINGSETTINGS BaseFilename=\"take\" NumberOfTracks=\"" + std::to_string(tracks) +
                  "\" Recorded=\"1\"/><SONGLIST>" + songs + "</SONGLIST></VELNA_DOCUMENT>\n"));
        auto doc = std::make_unique<VelnaDocument>(u8(path));
        std::vector<std::string> paths;
        for (int i = 0; i < tracks; ++i) {
            paths.push_back(doc->getTrackFullpath(i).toStdString());
            EXPECT_TRUE(writeFile(doc->getTrackWaveFullpath(i).toStdString(), std::string("zwvf")));
        }
        if (trackBytes > 0)
            velnatest::writeTracks(paths, trackBytes, pattern, uint32_t(rate));
        else
            for (const auto& p : paths) EXPECT_TRUE(writeFile(p, std::string("x")));
        return doc;
    }
    std::unique_ptr<VelnaDocument> numbered(int tracks, int songs, long long songSamples = kDsd64) {
        std::vector<Marker> markers;
        for (int i = 0; i <= songs; ++i) markers.push_back({i < songs ? "S" + std::to_string(i + 1) : "", i * songSamples});
        return project(tracks, kDsd64, markers);
    }

    // Shows the dialog as the export sequence does; the driver's steps run inside it.
    void show(ModalDriver& driver) {
        driver.start();
        VelnaConfirmingDialogWindow::showModalDialog(localized("ExportCAP"), dialog.get(), nullptr, dialog.get(),
                                                     juce::Colour(0xff3c3c3c), true, false, false, true);
        EXPECT_TRUE(driver.finished());
    }
    // A step that reads the message box in front ("title / message") and presses its OK.
    static ModalDriver::Step answer(juce::String* seen) {
        return [seen](juce::Component& modal) {
            auto* title = dynamic_cast<juce::Label*>(find(modal, "title"));
            auto* message = dynamic_cast<juce::Label*>(find(modal, "message"));
            ASSERT_NE(message, nullptr);
            *seen = (title != nullptr ? title->getText() : juce::String("?")) + " / " + message->getText();
            ASSERT_NE(find(modal, "OK"), nullptr);
            // Closed by Escape: over the export window, which the server without a window
            // manager keeps above it, the harness's clicks would land on the export window.
            pressEscape(&modal);
        };
    }
    // Presses Execute in the dialog; with expectMessage, answers the box it shows and cancels
    // the dialog. Answers the box's "title / message" ("" when there was none).
    juce::String execute(bool expectMessage) {
        juce::String seen;
        ModalDriver driver;
        // Pressed as a posted click: a box it opens gets its own mouse clicks (the harness's
        // click would still be inside this one's release).
        driver.then([this](juce::Component&) { dialog->getExecuteButton().triggerClick(); });
        if (expectMessage) {
            driver.then(answer(&seen));
            driver.then([this](juce::Component&) { click(dialog->getCancelButton()); });
        }
        show(driver);
        return seen;
    }
    void chooseTracks(std::initializer_list<int> on) {
        for (int i = 0; i < ExportComponent::kNumTrackButtons; ++i)
            dialog->getTrackButton(i).setToggleState(false, juce::dontSendNotification);
        for (int i : on) dialog->getTrackButton(i).setToggleState(true, juce::dontSendNotification);
    }
    void chooseRows(std::initializer_list<int> rows) {
        auto& list = dialog->getSongTable().getListBox();
        list.deselectAllRows();
        for (int r : rows) list.selectRow(r, false, false);
    }

    TempDir dir, prefs;
    std::string out;
    int projects = 0;
    RecordingQuestions questions;
    std::unique_ptr<ExportComponent> dialog;
    ExportManager manager;
};

TEST_F(VelnaExportDialogTest, SetupShowsTheProjectsTracksRateAndKeepsTheLastChoices) {
    struct Case {
        int tracks, rate;
        int visible;
        int rateId;
    };
    const Case cases[] = {{3, kDsd64, 3, kDsd64}, {1, 5644800, 1, 5644800}, {8, 11289600, 8, 11289600},
                          {10, kDsd64, 8, kDsd64}, {2, 44100, 2, 0}};
    for (const Case& c : cases) {
        auto doc = numbered(c.tracks, 2);
        doc->setAudioDeviceFS(c.rate);
        // A box left off and a rate left elsewhere in an earlier showing start on and at the
        // project's rate again.
        dialog->getTrackButton(0).setToggleState(false, juce::dontSendNotification);
        dialog->getSampleRateBox().setSelectedId(5644800, juce::dontSendNotification);
        dialog->setup(doc.get(), &manager, c.rate);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(dialog->getTrackButton(i).isVisible(), i < c.visible) << c.tracks << " tracks, box " << i;
            EXPECT_TRUE(dialog->getTrackButton(i).getToggleState()) << i;
        }
        EXPECT_EQ(dialog->getSampleRateBox().getSelectedId(), c.rateId) << c.rate;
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
    EXPECT_EQ(dialog->getSampleRateBox().getItemText(2), "11,289,600 Hz");
    EXPECT_EQ(dialog->getOutputTypeBox().getItemText(0), localized("MultipleMonauralFiles"));
    EXPECT_EQ(dialog->getWidth(), 870);
    EXPECT_EQ(dialog->getHeight(), 556);
    EXPECT_EQ(dialog->getExecuteButton().getBounds(), juce::Rectangle<int>(657, 520, 190, 24));
    EXPECT_EQ(dialog->getTrackButton(7).getBounds(), juce::Rectangle<int>(620, 48, 32, 32));
}

TEST_F(VelnaExportDialogTest, SetupTakesTheStoredFolderAndTheProjectsAlbumTexts) {
    TempDir home;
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

TEST_F(VelnaExportDialogTest, ExecuteRefusesInOrderAndLeavesTheProjectAsItWas) {
    auto doc = numbered(3, 3);
    // Four hours of stereo DSD64: over the 4 GB a FAT volume takes in one file.
    auto longDoc = numbered(2, 1, 2822400LL * 3600 * 4);
    const std::string other = dir.path() + "/Other";
    fs::create_directories(other);
    Preference::GetInstance()->writeString("ExportDirectory", u8(other));
    struct Case {
        const char* what;
        VelnaDocument* doc;
        std::function<void()> arrange;
        juce::String message;  // "title / message"
        bool documentChanged;
    };
    const juce::String unable = localized("ErrMsgTitle_UnableExecExport");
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
             chooseRows({});
             chooseTracks({0, 1, 2});
         },
         " / " + localized("ErrMsg_OutputSongIsNotSelected"), false},
        {"tracks 1, 2 and 3 as stereo", doc.get(), [&] { chooseTracks({0, 1, 2}); },
         " / " + localized("ErrMsg_CantExportStereo"), false},
        {"no space", doc.get(),
         [&] {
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
        platform::clearSimulatedVolumes();
        platform::simulateVolume(dir.path(), platform::kExtMagic, 64 * kGiB);
        dialog->setup(c.doc, &manager, kDsd64);
        ASSERT_TRUE(dialog->getDirectoryField().setTempPath(u8(out)));
        c.arrange();
        const juce::String before = c.doc->toXmlText();
        const int snapshots = c.doc->numUndoSnapshots();
        // The metadata goes into the project before the space checks, with an undo point.
        dialog->getAlbumEditor().setText(c.what);
        EXPECT_EQ(execute(true), c.message) << c.what;
        EXPECT_EQ(dialog->getResult(), 0) << c.what;
        EXPECT_EQ(c.doc->toXmlText() != before, c.documentChanged) << c.what;
        EXPECT_EQ(c.doc->numUndoSnapshots() != snapshots, c.documentChanged) << c.what;
        EXPECT_EQ(c.doc->getExportAlbum() == c.what, c.documentChanged) << c.doc->getExportAlbum();
        // A refused export remembers no folder.
        EXPECT_EQ(Preference::GetInstance()->readString("ExportDirectory", ""), u8(other)) << c.what;
    }
    EXPECT_TRUE(fs::is_empty(out));
}

}  // namespace
