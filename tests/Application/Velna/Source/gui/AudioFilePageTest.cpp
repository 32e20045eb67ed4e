// The launcher's project-from-audio-file page on the simulated interface, with sources written
// by our own DSD writers from a known pattern: the name, rate and track texts a chosen file
// gives, when OK is offered, the projects made from DSF, DSDIFF and WSD at DSD64 and DSD128
// (checked by ffprobe and ffmpeg's copy of every track), the space and FAT checks with their
// messages, a cancelled conversion, and sources that are damaged or no DSD at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "AudioSetting.h"
#include "ExportPeers.h"
#include "JuceUtils.h"
#include "Preference.h"
#include "SimHal.h"
#include "SimUsb.h"
#include "StudioTestBase.h"
#include "TevoAudioDeviceManager.h"
#include "VelnaDocument.h"
#include "export/VelnaEncoder.h"
#include "gui/QLAudioFileComponent.h"
#include "gui/QuickLauncherComponent.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "support/AudioPeers.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_audio_file_page {

namespace {

using namespace testsupport::gui;
using Velna::QLAudioFileComponent;
using Velna::QuickLauncherComponent;
namespace fs = std::filesystem;

constexpr const char* kQx = "TEVO Qx Audio Device";
constexpr uint32_t kDsd64 = 2822400, kDsd128 = 5644800;
constexpr uint64_t kGiB = 1073741824;

juce::String u8(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }
juce::String localized(const char* key) { return JuceUtils::localizedString(key); }

class VelnaAudioFilePageTest : public velnatest::StudioTestBase {
protected:
    void SetUp() override {
        StudioTestBase::SetUp();
        qx->setClockMode(platform::sim::ClockMode::FreeRunning);
        work = dir.path() + "/Arbeit Ü";
        fs::create_directories(work);
        simulateLargeVolume(work);
        Preference::GetInstance()->writeString("WorkingDirectory", u8(work));
        manager = std::make_unique<juce::TevoAudioDeviceManager>();
        setting = std::make_unique<AudioSetting>(*manager);
        ASSERT_TRUE(setting->setDevice(kQx, 512, int(kDsd64)));

        window.setSize(QuickLauncherComponent::kWidth, QuickLauncherComponent::kHeight);
        window.addToDesktop(0);
        window.setVisible(true);
        launcher = std::make_unique<QuickLauncherComponent>(nullptr);
        window.addAndMakeVisible(*launcher);
        ASSERT_TRUE(launcher->setupAudioSetting(setting.get()));
        launcher->selectPage(QuickLauncherComponent::kAudioFilePage);
        page = dynamic_cast<QLAudioFileComponent*>(launcher->getPage(QuickLauncherComponent::kAudioFilePage));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        VelnaEncoder::setProgressRunner(nullptr);
        launcher.reset();
        window.removeAllChildren();
        window.removeFromDesktop();
        setting.reset();
        manager.reset();
        StudioTestBase::TearDown();
    }

    // Chooses the file as the field's chooser would and waits until the page has taken it in
    // (the path already shown changes nothing); a box the page shows then is answered, its
    // "title / message" returned.
    juce::String choose(const std::string& path, bool expectBox = false) {
        juce::String seen;
        if (page->getFileField().getPath() == u8(path)) return seen;
        ModalDriver driver;
        if (expectBox) {
            driver.then(answer(&seen));
            driver.start();
        }
        const int before = page->getSourceChoices();
        EXPECT_TRUE(page->getFileField().setTempPath(u8(path)));
        EXPECT_TRUE(runTurnsUntil([&] { return page->getSourceChoices() > before; }, 20000));
        if (expectBox) { EXPECT_TRUE(driver.finished()); }
        return seen;
    }
    // Runs newDocument; answers the box it is expected to show ("title / message").
    std::unique_ptr<VelnaDocument> make(juce::String* seen, bool expectBox) {
        ModalDriver driver;
        if (expectBox) {
            driver.then(answer(seen));
            driver.start();
        }
        std::unique_ptr<VelnaDocument> doc(page->newDocument());
        if (expectBox) { EXPECT_TRUE(driver.finished()); }
        return doc;
    }
    static ModalDriver::Step answer(juce::String* seen) {
        return [seen](juce::Component& modal) {
            auto* message = dynamic_cast<juce::Label*>(find(modal, "message"));
            ASSERT_NE(message, nullptr);
            auto* title = dynamic_cast<juce::Label*>(find(modal, "title"));
            *seen = (title != nullptr ? title->getText() : juce::String("?")) + " / " + message->getText();
            pressEscape(&modal);
        };
    }
    void setName(const juce::String& name) {
        page->getSettingPanel().projectNameEditor.setText(name, false);
        page->checkOKEnable();
    }
    bool okEnabled() { return launcher->getOKButton().isEnabled(); }
    // Runs the conversion thread without a dialog, cancelling it at its first report when asked.
    static void runPlain(bool cancel) {
        VelnaEncoder::setProgressRunner([cancel](Velna::EncodeThread& t) {
            velnatest::Recorder r(t);
            r.cancelAtPercent = cancel ? 1 : 0;
            t.startThread();
            ASSERT_TRUE(velnatest::waitFinished(t, r));
        });
    }

    std::string work;
    std::unique_ptr<juce::TevoAudioDeviceManager> manager;
    std::unique_ptr<AudioSetting> setting;
    juce::Component window;
    std::unique_ptr<QuickLauncherComponent> launcher;
    QLAudioFileComponent* page = nullptr;
};

TEST_F(VelnaAudioFilePageTest, AChosenFileNamesTheProjectAndShowsItsRateAndTracks) {
    // Nothing chosen: no values, no OK.
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "");
    EXPECT_FALSE(page->getSettingPanel().getSampleRateBox().isVisible());
    EXPECT_FALSE(page->getSettingPanel().getNumberOfTracksBox().isVisible());
    page->tabSelected();
    EXPECT_FALSE(okEnabled());

    const std::string take = dir.file("Take 1.dff");
    velnatest::writeDsdSource(take, "dff", 3, 4096);
    EXPECT_EQ(choose(take), "");
    EXPECT_EQ(page->getSettingPanel().projectNameEditor.getText(), "Take 1");
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "2,822,400 Hz");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "3 " + localized("tracks"));
    EXPECT_TRUE(okEnabled());

    // A second file keeps the name; the device follows the file's rate.
    const std::string other = dir.file("Andere Aufnahme.dsf");
    velnatest::writeDsdSource(other, "dsf", 2, 4096, velnatest::pattern, kDsd128);
    EXPECT_EQ(choose(other), "");
    EXPECT_EQ(page->getSettingPanel().projectNameEditor.getText(), "Take 1");
    EXPECT_EQ(page->getRateValue().getLabel().getText(), "5,644,800 Hz");
    EXPECT_EQ(page->getTracksValue().getLabel().getText(), "2 " + localized("tracks"));
    EXPECT_EQ(setting->getAudioDeviceFS(), int(kDsd128));
    EXPECT_TRUE(okEnabled());

    // Names that give no folder of their own are refused like an empty one.
    struct Name {
        const char* text;
        bool ok;
    };
    for (const Name& n : {Name{"A", true}, Name{"", false}, Name{"B", true}, Name{"   ", false}, Name{"C", true},
                          Name{".", false}, Name{"D", true}, Name{" .. ", false}, Name{"E", true},
                          Name{"\"..\"", false}, Name{"F", true}, Name{"*/", false}}) {
        setName(u8(n.text));
        EXPECT_EQ(okEnabled(), n.ok) << "'" << n.text << "'";
        if (!n.ok) { EXPECT_EQ(std::unique_ptr<VelnaDocument>(page->newDocument()), nullptr) << n.text; }
    }

    // Without an open device nothing is offered.
    setName("G");
    EXPECT_TRUE(okEnabled());
    setting->offDevice();
    page->checkOKEnable();
    EXPECT_FALSE(okEnabled());
}

TEST_F(VelnaAudioFilePageTest, ProjectsFromDsfDsdiffAndWsdAtDsd64AndDsd128) {
    ASSERT_TRUE(testsupport::haveProgram("ffprobe") && testsupport::haveProgram("ffmpeg"));
    struct Case {
        const char* format;
        uint32_t rate;
        int channels;
    };
    const size_t bytes = 12000;
    bool first = true;
    for (const Case& c : {Case{"dsf", kDsd64, 2}, Case{"dff", kDsd64, 3}, Case{"wsd", kDsd64, 1},
                          Case{"dsf", kDsd128, 1}, Case{"dff", kDsd128, 2}, Case{"wsd", kDsd128, 3}}) {
        const std::string name = std::string("Quelle ") + c.format + " " + std::to_string(c.rate);
        SCOPED_TRACE(name);
        const std::string src = dir.file(name + "." + c.format);
        velnatest::writeDsdSource(src, c.format, c.channels, bytes, velnatest::pattern, c.rate);
        setName("");
        ASSERT_EQ(choose(src), "");
        ASSERT_EQ(page->getSettingPanel().projectNameEditor.getText(), u8(name));
        ASSERT_TRUE(okEnabled());
        // The first conversion shows the real progress dialog, the others run without one.
        if (!first) runPlain(false);
        first = false;
        juce::String seen;
        std::unique_ptr<VelnaDocument> doc = make(&seen, false);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->getFullPath(), u8(work + "/" + name + "/" + name + ".thprj"));
        EXPECT_EQ(doc->getNumberOfTracks(), c.channels);
        EXPECT_EQ(doc->getAudioDeviceFS(), int(c.rate));
        EXPECT_EQ(doc->getAudioDeviceName(), kQx);
        EXPECT_EQ(doc->getRecorded(), 1);
        // Saved as it stands: the file on disk reads back as the same recorded project.
        EXPECT_FALSE(doc->isChangedFromStored());
        VelnaDocument stored(doc->getFullPath());
        EXPECT_TRUE(stored.isProjectFile());
        EXPECT_TRUE(stored.isValid());
        EXPECT_EQ(stored.getRecorded(), 1);
        EXPECT_EQ(stored.getNumberOfTracks(), c.channels);
        std::vector<std::string> tracks;
        for (int i = 0; i < c.channels; ++i) {
            tracks.push_back(doc->getTrackFullpath(i).toStdString());
            EXPECT_TRUE(fs::exists(doc->getTrackWaveFullpath(i).toStdString()));
        }
        // Every track comes from the same writer: ffprobe looks at the last one.
        const auto info = testsupport::probeAudioStream(tracks.back());
        EXPECT_EQ(info.count("codec_name") ? info.at("codec_name") : "", "dsd_msbf") << tracks.back();
        EXPECT_EQ(info.count("channels") ? info.at("channels") : "", "1") << tracks.back();
        EXPECT_EQ(info.count("sample_rate") ? info.at("sample_rate") : "", std::to_string(c.rate / 8));
        // Each track holds exactly its channel of the source.
        const auto copies = velnatest::peerChannels(tracks, 1, bytes);
        for (int i = 0; i < c.channels; ++i) {
            std::vector<uint8_t> expect(bytes);
            for (size_t k = 0; k < bytes; ++k) expect[k] = velnatest::pattern(i, k);
            EXPECT_TRUE(copies[size_t(i)][0] == expect) << tracks[size_t(i)];
        }
    }
}

TEST_F(VelnaAudioFilePageTest, SpaceAndFileSystemChecksAndACancelMakeNoProject) {
    // Sparse sources: a 1,000,000,000-byte file of one channel, and one whose single channel
    // reaches the FAT limit; their sound is a short pattern, the rest of the file is padding.
    const std::string big = dir.file("Gross.dff"), huge = dir.file("Riesig.dff");
    velnatest::writeDsdSource(big, "dff", 1, 40000);
    velnatest::writeDsdSource(huge, "dff", 1, 40000);
    fs::resize_file(big, 1000000000);
    fs::resize_file(huge, 0xFFF00000ull);
    const juce::String noRoom =
        localized("ErrMsgTitle_UnableCreateProject") + " / " + localized("ErrMsg_InsufficientDiskSpage");
    const juce::String tooBig =
        localized("ErrMsgTitle_UnableCreateProject") + " / " + localized("ErrMsg_FileSizeExceededExpt");
    struct Case {
        const char* what;
        const std::string* source;
        uint64_t magic;
        uint64_t freeBytes;
        juce::String message;  // "" when the check passes (the conversion is then cancelled)
    };
    const std::vector<Case> cases = {
        {"1.1 times the size is not enough", &big, platform::kExtMagic, 1100000000, noRoom},
        {"a byte more is", &big, platform::kExtMagic, 1100000001, ""},
        {"FAT with room, a share under the limit", &big, platform::kMsdosMagic, 64 * kGiB, ""},
        {"FAT, a share at the limit", &huge, platform::kMsdosMagic, 64 * kGiB, tooBig},
        {"FAT and no room: the limit is named", &huge, platform::kMsdosMagic, 1000, tooBig},
        {"no room elsewhere", &huge, platform::kExtMagic, 1000, noRoom},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(choose(*c.source), "");
        const std::string name = "Projekt " + std::to_string(++n);
        setName(u8(name));
        ASSERT_TRUE(okEnabled());
        platform::simulateVolume(work, c.magic, c.freeBytes);
        runPlain(true);
        juce::String seen;
        EXPECT_EQ(make(&seen, c.message.isNotEmpty()), nullptr);
        EXPECT_EQ(seen, c.message);
        // The folder the document made stays; no project file is there. A cancelled conversion
        // leaves what it wrote.
        const std::string folder = work + "/" + name;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_FALSE(fs::exists(folder + "/" + name + ".thprj"));
        EXPECT_EQ(fs::exists(folder + "/" + name + "_0.dff"), c.message.isEmpty());
    }
}

TEST_F(VelnaAudioFilePageTest, DamagedSourcesAndOtherFilesAreRefusedWithAMessage) {
    const std::string good = dir.file("gut.dsf");
    velnatest::writeDsdSource(good, "dsf", 2, 40000);
    const auto whole = testsupport::readFile(good);
    auto variant = [&](const std::string& name, const std::function<void(std::vector<uint8_t>&)>& change) {
        auto bytes = whole;
        change(bytes);
        const std::string path = dir.file(name);
        EXPECT_TRUE(testsupport::writeFile(path, bytes));
        return path;
    };
    const std::string wav = dir.file("wav.wav");
    testsupport::runOrFail("sox -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(wav) + " synth 0.1 sine 440");
    fs::copy_file(wav, dir.file("Verkleidet.dff"));
    const std::string nine = dir.file("Neun.dff");
    velnatest::writeDsdSource(nine, "dff", 9, 4096);
    // DSF: the channel count is the 4-byte field at 52.
    const std::string zero = variant("Null.dsf", [](auto& b) { b[52] = b[53] = b[54] = b[55] = 0; });
    const std::string nineDsf = variant("Neun.dsf", [](auto& b) { b[52] = 9; });
    const std::string flac = dir.file("ton.flac");
    testsupport::runOrFail("sox -n -r 44100 -c 2 -b 16 " + testsupport::shellQuote(flac) + " synth 0.1 sine 440");

    const juce::String title = localized("ErrMsgTitle_UnableCreateProject");
    struct Case {
        std::string path;
        juce::String message;  // what the box starts with
    };
    const std::vector<Case> cases = {
        {dir.file("Verkleidet.dff"), localized("ErrMsg_ImportCannotOpen").upToFirstOccurrenceOf("%1", false, false)},
        {flac, localized("ErrMsg_ImportNotDsd").upToFirstOccurrenceOf("%1", false, false)},
        {nine, localized("ErrMsg_ImportChannels").upToFirstOccurrenceOf("%1", false, false)},
        {zero, "The audio file "},
        {nineDsf, "The audio file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const juce::String seen = choose(c.path, true);
        EXPECT_TRUE(seen.startsWith(title + " / " + c.message)) << seen;
        EXPECT_TRUE(seen.contains(u8(c.path))) << seen;
        EXPECT_FALSE(page->hasSourceReader());
        EXPECT_EQ(page->getRateValue().getLabel().getText(), "");
        EXPECT_FALSE(okEnabled());
        EXPECT_EQ(std::unique_ptr<VelnaDocument>(page->newDocument()), nullptr);
    }
    EXPECT_TRUE(fs::is_empty(work));

    // Cut in the middle of a sample block: opened, but the conversion fails with a message and
    // leaves no track behind.
    const std::string cut = variant("Abgeschnitten.dsf", [](auto& b) { b.resize(b.size() / 2 + 3); });
    ASSERT_EQ(choose(cut), "");
    ASSERT_TRUE(okEnabled());
    runPlain(false);
    juce::String seen;
    EXPECT_EQ(make(&seen, true), nullptr);
    EXPECT_EQ(seen, title + " / " + localized("ErrMsg_ImportReadFailed"));
    EXPECT_FALSE(fs::exists(work + "/Abgeschnitten/Abgeschnitten_0.dff"));
    EXPECT_FALSE(fs::exists(work + "/Abgeschnitten/Abgeschnitten.thprj"));

    // A data chunk that claims more than the file holds: the project holds what is there.
    const std::string lying = variant("Gelogen.dsf", [](auto& b) {
        for (int k = 0; k < 8; ++k) b[84 + size_t(k)] = 0x7f;
    });
    ASSERT_EQ(choose(lying), "");
    ASSERT_TRUE(okEnabled());
    std::unique_ptr<VelnaDocument> doc = make(&seen, false);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getSongList().back()->position, int64_t(40000 * 8));
}

}  // namespace

}  // namespace th_test_velna_gui_audio_file_page
