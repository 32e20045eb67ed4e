// The file export session: its preparation checks in their order and at their edges (free
// space, six hours, 4 GiB with the picture, project names), the converter settings it starts
// with, and real exports through the export manager read back by ffprobe and flac, with a
// write cut short by a file-size limit.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/MiscUtil.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "commands/CommandManager.h"
#include "dsp/OfflineConverter/AudioFileConverterBase.h"
#include "export/ExportManager.h"
#include "export/sessions/FileExportSession.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "ExportSessionTestSupport.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;
using testsupport::shellQuote;

constexpr int kWaitMs = 30000;
// Positions of the format choice: WAV, BWF, AIFF, DSDIFF, DSF, WSD, AAC, ALAC, FLAC.
enum FormatPosition { kWav = 0, kAiff = 2, kDsdiff = 3, kDsf = 4, kFlac = 8 };

// A session whose songs and free space the test gives.
class Session : public FileExportSession {
public:
    Session(const CommonExportParameter& c, const FileExportParameter& f, TonehavenPlaylist* list,
            std::vector<uint64_t> ids, int64_t freeBytes = int64_t(1) << 50)
        : FileExportSession(c, f), m_free(freeBytes), m_ids(std::move(ids))
    {
        m_songList = list;
    }
    int64_t m_free;

protected:
    bool checkTargets() override { return checkCandidates(m_ids, kWarningFileNotFoundKey, kErrorNoSongToExportKey); }
    int64_t bytesFreeOnVolume(const juce::File&) const override { return m_free; }

private:
    std::vector<uint64_t> m_ids;
};

struct Heard : ExportSessionListener {
    std::mutex lock;
    std::vector<std::string> keys;
    std::vector<std::vector<uint64_t>> ids;
    std::vector<juce::StringArray> texts;
    std::atomic<int> ends{0};
    std::atomic<bool> failed{false};
    bool answerWarning = true;
    void exportEnded(ExportSession*, bool f) override
    {
        failed = f;
        ++ends;
    }
    void exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                            const juce::StringArray& t) override
    {
        std::lock_guard<std::mutex> l(lock);
        keys.push_back(std::string("error ") + key);
        ids.push_back(songIDs);
        texts.push_back(t);
    }
    bool exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                   const juce::StringArray& t) override
    {
        std::lock_guard<std::mutex> l(lock);
        keys.push_back(std::string("warning ") + key);
        ids.push_back(songIDs);
        texts.push_back(t);
        return answerWarning;
    }
};

class FileExportSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        platform::Preferences::setFolder(temp.file("preferences"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        SongListControlParameter::setup();
        ProgressWindowParameter::setup();
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        ASSERT_TRUE(out.createDirectory());
        source = Tone("tone", 44100);
    }
    void TearDown() override
    {
        testsupport::pumpMessages(20);
        if (ExportManager::GetInstance() != nullptr)
            ExportManager::ReleaseInstance();
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::setResourcesFolder("");
        platform::Preferences::setFolder("");
    }

    std::string Tone(const std::string& name, int rate, double seconds = 1.0)
    {
        const std::string path = temp.file("src " + name + ".wav");
        testsupport::runOrFail("sox -R -D -n -r " + std::to_string(rate) + " -b 24 -c 2 " + shellQuote(path) +
                               " synth " + std::to_string(seconds) + " sine 997 gain -6");
        return path;
    }

    // A row for the source file claiming the given length, channels and picture.
    uint64_t Add(const std::string& title, int seconds = 1, int channels = 2, const std::string& picture = "",
                 const std::string& path = "")
    {
        // The library holds a file once: each row gets a link of its own to the tone.
        std::string file = path;
        if (file.empty()) {
            file = temp.file("row " + std::to_string(++rows) + ".wav");
            std::filesystem::create_hard_link(source, file);
        }
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(file);
        r.Title = title;
        r.Artist = "Künstlerin";
        r.Album = "Album";
        r.FileFormat = "WAV";
        r.SampleRate = 44100;
        r.NumChannels = Poco::UInt16(channels);
        r.BitsPerSample = 24;
        r.AttachedPicturePath = picture;
        r.SetTotalTime(seconds);
        manager->addSong(nullptr, r, nullptr);
        return uint64_t(r.Id);
    }

    FileExportParameter Files(int format, int fileType, int rate, int bits = 16)
    {
        FileExportParameter f;
        f.setParameterText(FileExportParameter::kOutputPath, out.getFullPathName(), true);
        f.setParameterIndex(FileExportParameter::kFormat, format, true);
        f.setParameterIndex(FileExportParameter::kFileType, fileType, true);
        const auto rates = std::vector<int>(ExportFormats::kSampleRates, ExportFormats::kSampleRates + ExportFormats::kNumSampleRates);
        f.setParameterIndex(FileExportParameter::kSampleRate, int(std::find(rates.begin(), rates.end(), rate) - rates.begin()), true);
        const auto depths = std::vector<int>(ExportFormats::kBitDepths, ExportFormats::kBitDepths + ExportFormats::kNumBitDepths);
        f.setParameterIndex(FileExportParameter::kBitDepth, int(std::find(depths.begin(), depths.end(), bits) - depths.begin()), true);
        EXPECT_EQ(f.getSampleRate(), rate);
        EXPECT_EQ(f.getParameterIndex(FileExportParameter::kFileType), fileType);
        EXPECT_EQ(f.getBitDepth(), bits);
        return f;
    }

    // Prepares a session and answers the listener's record.
    std::vector<std::string> Prepare(Session& s, Heard& heard, bool expected)
    {
        s.AddListener(&heard);
        EXPECT_EQ(s.prepare(), expected);
        s.RemoveListener(&heard);
        return heard.keys;
    }

    // Runs a session through the manager until it ends.
    bool Export(Session* s, Heard& heard)
    {
        ExportManager* exports = ExportManager::GetInstance() ? ExportManager::GetInstance() : ExportManager::CreateInstance();
        exports->AddListener(&heard);
        const bool started = exports->start(s);
        if (started) {
            EXPECT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == 1; }, kWaitMs));
        }
        testsupport::pumpMessages(20);
        exports->RemoveListener(&heard);
        return started;
    }

    std::vector<std::string> Listing()
    {
        std::vector<std::string> names;
        // The library's own folder changes with every row; everything else must not.
        for (auto& e : std::filesystem::recursive_directory_iterator(temp.file("")))
            if (e.path().string().find("Tönehaven") == std::string::npos &&
                e.path().string().find("preferences") == std::string::npos)
                names.push_back(e.path().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TonehavenPlaylist* Library() { return manager->getLibraryPlaylist(); }

    testsupport::TempDir temp;
    juce::File folder{juce::String::fromUTF8(temp.file("Tönehaven").c_str())};
    juce::File out{juce::String::fromUTF8(temp.file("Ausgabe ü").c_str())};
    std::string source;
    int rows = 0;
    CommonExportParameter common;
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
};

TEST_F(FileExportSessionTest, PreparationStopsAtTheFirstFailureInOrder)
{
    const uint64_t plain = Add("plain");
    const uint64_t wide = Add("Grüße");
    const uint64_t missing = Add("gone", 1, 2, "", temp.file("nowhere.wav"));
    struct Case {
        const char* name;
        int format, fileType;
        std::vector<uint64_t> ids;
        bool folderExists, answer;
        std::vector<std::string> keys;
    } cases[] = {
        {"no folder", kWav, 1, {plain}, false, false, {"error Export_DestinationNotFound"}},
        {"no playable song", kWav, 1, {missing}, true, false, {"error Export_NoSongToExport"}},
        {"some missing: asked, then on", kWav, 1, {plain, missing}, true, true, {"warning Export_FileNotFound"}},
        {"non-ASCII title in a project", kWav, 2, {plain, wide}, true, false, {"error Export_MultiByteQRProjectName"}},
        {"non-ASCII title in stereo files", kWav, 1, {plain, wide}, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder removed after it was chosen.
        const juce::File gone = out.getSiblingFile("weg");
        ASSERT_TRUE(gone.createDirectory());
        FileExportParameter f = Files(c.format, c.fileType, 44100, c.fileType == 2 ? 24 : 16);
        if (!c.folderExists)
            f.setParameterText(FileExportParameter::kOutputPath, gone.getFullPathName(), true);
        ASSERT_TRUE(gone.deleteRecursively());
        Session s(common, f, Library(), c.ids);
        Heard heard;
        EXPECT_EQ(Prepare(s, heard, c.answer), c.keys);
        if (c.keys.size() == 1 && c.keys[0] == "error Export_MultiByteQRProjectName") {
            EXPECT_EQ(heard.ids[0], std::vector<uint64_t>{wide});
        }
        if (c.keys.size() == 1 && c.keys[0] == "warning Export_FileNotFound") {
            EXPECT_EQ(heard.ids[0], std::vector<uint64_t>{missing});
        }
    }
}

TEST_F(FileExportSessionTest, FreeSpaceSixHoursAndFourGibibytesAtTheirEdges)
{
    // Free space: equal to the estimate + 10,000,000 passes, one byte less fails with the text.
    {
        const std::vector<uint64_t> ids = {Add("a", 200), Add("b", 3)};
        Session probe(common, Files(kWav, 1, 44100), Library(), ids);
        ASSERT_TRUE(probe.prepare());
        const int64_t needed = probe.getNeededBytes();
        const int64_t each = CAudioFileConverterBase::GetExportDataSize(201 * 44100, 44100, 44100, 16, 2, 0) +
                             CAudioFileConverterBase::GetExportDataSize(4 * 44100, 44100, 44100, 16, 2, 0);
        EXPECT_EQ(needed, each + 10000000);
        Session equal(common, Files(kWav, 1, 44100), Library(), ids, needed);
        Heard h1;
        EXPECT_TRUE(Prepare(equal, h1, true).empty());
        Session less(common, Files(kWav, 1, 44100), Library(), ids, needed - 1);
        Heard h2;
        EXPECT_EQ(Prepare(less, h2, false), std::vector<std::string>{"error Export_DiskFull"});
        EXPECT_EQ(h2.texts[0], juce::StringArray(MiscUtil::descriptionOfSizeInBytes(needed, false, 2)));
        EXPECT_TRUE(h2.ids[0].empty());
    }
    // Channel groups: a stereo song as mono files is two files, six channels as stereo three;
    // with a picture (AIFF carries one, WAV none), each file carries it.
    {
        const std::string picture = temp.file("cover.jpg");
        std::filesystem::resize_file((std::ofstream(picture), picture), 1000);
        const uint64_t stereo = Add("stereo", 10, 2, picture);
        const uint64_t six = Add("six", 10, 6, picture);
        Session mono(common, Files(kAiff, 0, 44100), Library(), {stereo});
        ASSERT_TRUE(mono.prepare());
        EXPECT_EQ(mono.getNeededBytes(),
                  CAudioFileConverterBase::GetExportDataSize(11 * 44100, 44100, 44100, 16, 2, 0) + 2 * 1000 + 10000000);
        Session groups(common, Files(kAiff, 1, 44100), Library(), {six});
        ASSERT_TRUE(groups.prepare());
        EXPECT_EQ(groups.getNeededBytes(),
                  CAudioFileConverterBase::GetExportDataSize(11 * 44100, 44100, 44100, 16, 6, 0) + 3 * 1000 + 10000000);
    }
    // Six hours for a recorder project: 5:59:59 passes, 6:00:00 does not.
    {
        const uint64_t under = Add("under", 6 * 3600 - 1), at = Add("at", 6 * 3600);
        Session ok(common, Files(kWav, 2, 44100, 24), Library(), {under});
        Heard h1;
        EXPECT_TRUE(Prepare(ok, h1, true).empty());
        Session over(common, Files(kWav, 2, 44100, 24), Library(), {under, at});
        Heard h2;
        EXPECT_EQ(Prepare(over, h2, false), std::vector<std::string>{"error Export_QRProjectOver6Hours"});
        EXPECT_EQ(h2.ids[0], std::vector<uint64_t>{at});
    }
    // 4 GiB: a file estimate plus its picture of exactly 4294967296 bytes passes, one more
    // is an error for PCM and a question for DSD.
    {
        const int seconds = 24346;  // the stated length; the estimate takes one second more
        const int64_t file = CAudioFileConverterBase::GetExportDataSize(int64_t(seconds + 1) * 44100, 44100, 44100, 16, 2, 0);
        ASSERT_LT(file, 4294967296LL);
        const std::string exact = temp.file("exact.jpg"), over = temp.file("over.jpg");
        std::filesystem::resize_file((std::ofstream(exact), exact), std::uintmax_t(4294967296LL - file));
        std::filesystem::resize_file((std::ofstream(over), over), std::uintmax_t(4294967296LL - file + 1));
        const uint64_t fits = Add("fits", seconds, 2, exact), big = Add("big", seconds, 2, over);
        Session pass(common, Files(kAiff, 1, 44100), Library(), {fits});
        Heard h1;
        EXPECT_TRUE(Prepare(pass, h1, true).empty());
        Session fail(common, Files(kAiff, 1, 44100), Library(), {fits, big});
        Heard h2;
        EXPECT_EQ(Prepare(fail, h2, false), std::vector<std::string>{"error Export_PCMOver4GB"});
        EXPECT_EQ(h2.ids[0], std::vector<uint64_t>{big});
        // DSD at DSD64 without a picture: ~10 hours make more than 4 GiB; the user decides.
        const uint64_t longSong = Add("long", 36000);
        for (int format : {kDsdiff, kDsf}) {
            for (bool answer : {true, false}) {
                Session dsd(common, Files(format, 1, 2822400, 1), Library(), {longSong});
                Heard h;
                h.answerWarning = answer;
                EXPECT_EQ(Prepare(dsd, h, answer), std::vector<std::string>{"warning Export_Over4GB"});
            }
        }
    }
}

TEST_F(FileExportSessionTest, StartTakesTheSettingsAndForcesFilterOneAtTheHighestPcmRates)
{
    const uint64_t id = Add("settings");
    common.setParameterValue(CommonExportParameter::kDsdFilter, 0, false);
    for (int rate : {44100, 352800, 384000}) {
        SCOPED_TRACE(rate);
        auto* s = new Session(common, Files(kWav, 1, rate, 24), Library(), {id});
        Heard heard;
        ASSERT_TRUE(Export(s, heard));
        const auto& p = s->getConverterParameters();
        EXPECT_EQ(p.outputSampleRate, uint32_t(rate));
        EXPECT_EQ(p.dsdFilterType, rate == 44100 ? 0 : 1);
        EXPECT_EQ(p.formatUniqueID, "WAV");
        EXPECT_EQ(p.bitDepth, 24);
        EXPECT_EQ(p.songIDs, std::vector<uint64_t>{id});
        EXPECT_FALSE(heard.failed.load());
        ExportManager::ReleaseInstance();
        for (auto& f : out.findChildFiles(juce::File::findFiles, false))
            f.deleteFile();
    }
}

TEST_F(FileExportSessionTest, ExportedFilesOpenInOtherProgramsWithTheirTags)
{
    struct Case {
        int format, fileType, rate, bits;
        const char* extension;
        const char* codec;
        int channels;
    } cases[] = {
        {kWav, 1, 44100, 16, ".wav", "pcm_s16le", 2},   {kWav, 1, 96000, 24, ".wav", "pcm_s24le", 2},
        {kAiff, 1, 44100, 24, ".aif", "pcm_s24be", 2},  {kFlac, 1, 96000, 24, ".flac", "flac", 2},
        {kDsf, 1, 2822400, 1, ".dsf", "dsd_lsbf_planar", 2}, {kDsdiff, 1, 2822400, 1, ".dff", "dsd_msbf", 2},
    };
    const uint64_t id = Add("Wellen");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension + std::to_string(c.rate));
        auto* s = new Session(common, Files(c.format, c.fileType, c.rate, c.bits), Library(), {id});
        Heard heard;
        ASSERT_TRUE(Export(s, heard));
        EXPECT_FALSE(heard.failed.load());
        auto files = out.findChildFiles(juce::File::findFiles, false);
        ASSERT_EQ(files.size(), 1);
        const std::string path = files[0].getFullPathName().toStdString();
        EXPECT_EQ(files[0].getFileName().toStdString(), std::string("Wellen") + c.extension);
        auto probe = testsupport::probeAudioStream(path);
        EXPECT_EQ(probe["codec_name"], c.codec);
        EXPECT_EQ(probe["channels"], std::to_string(c.channels));
        if (c.bits > 1) {
            EXPECT_EQ(probe["sample_rate"], std::to_string(c.rate));
        }
        const auto duration = testsupport::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(path));
        // DSD files end on whole blocks of their container.
        EXPECT_NEAR(std::atof(duration.output.c_str()), 1.0, c.bits == 1 ? 0.1 : 0.01);
        // mutagen reads the title and the artist.
        const auto tags = testsupport::run("/usr/bin/python3 -c 'import mutagen,sys; print(mutagen.File(sys.argv[1]).tags)' " +
                                           shellQuote(path) + " 2>&1");
        EXPECT_NE(tags.output.find("Wellen"), std::string::npos) << tags.output;
        EXPECT_NE(tags.output.find("Album"), std::string::npos) << tags.output;
        if (c.format == kFlac) {
            EXPECT_EQ(testsupport::run("flac -s -t " + shellQuote(path) + " 2>&1").exitCode, 0);
        }
        ExportManager::ReleaseInstance();
        files[0].deleteFile();
    }
}

// A write cut short by the file-size limit fails its song: its file is removed, the error
// names it, the session ends failed, and nothing is left in or beside the folder.
TEST_F(FileExportSessionTest, AWriteCutShortByTheFileSizeLimitFailsItsSongAndLeavesNoFile)
{
    const std::string longTone = Tone("long", 44100, 12.0);  // 12 s at 96 kHz/24: ~6.9 MB
    const uint64_t id = Add("zu lang", 12, 2, "", longTone);
    const auto before = Listing();
    auto* s = new Session(common, Files(kWav, 1, 96000, 24), Library(), {id});
    Heard heard;
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = old;
    limit.rlim_cur = 1 << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool started = Export(s, heard);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(started);
    EXPECT_TRUE(heard.failed.load());
    EXPECT_EQ(heard.keys, std::vector<std::string>{"error Export_CannotOpenOutputFile"});
    EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{id});
    EXPECT_TRUE(out.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_EQ(Listing(), before);
}

}  // namespace
