// The file export session: its preparation checks in their order and at their edges (free
// space, six hours, 4 GiB with the picture, project names), the converter settings it starts
// with, and real exports through the export manager read back by ffprobe and flac, with a
// write cut short by a file-size limit.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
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
#include "qr_system/QRProjectFile.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "ExportSessionTestSupport.h"
#include "support/AudioPeers.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_export_file_export_session {

namespace {

using namespace Tonehaven;
using testsupport::shellQuote;

constexpr int kWaitMs = 30000;
// Positions of the format choice: WAV, BWF, AIFF, DSDIFF, DSF, WSD, AAC, ALAC, FLAC.
enum FormatPosition { kWav = 0, kBwf = 1, kAiff = 2, kDsdiff = 3, kDsf = 4, kWsd = 5, kAac = 6, kAlac = 7, kFlac = 8 };

// Makes the permission bits hold for the calling thread and the threads it starts from now
// on, also for root (which passes them by its capabilities): restores on destruction.
class PermissionsHold {
public:
    PermissionsHold()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        m_changed = syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsHold()
    {
        if (m_changed)
            syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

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
    std::vector<std::string> progressKeys;
    bool answerWarning = true;
    void exportEnded(ExportSession*, bool f) override
    {
        failed = f;
        ++ends;
    }
    void exportProgressUpdated(ExportSession*, double, const char* key, const juce::StringArray&) override
    {
        std::lock_guard<std::mutex> l(lock);
        if (key != nullptr && (progressKeys.empty() || progressKeys.back() != key))
            progressKeys.push_back(key);
    }
    bool heardProgress(const std::string& key)
    {
        std::lock_guard<std::mutex> l(lock);
        return std::find(progressKeys.begin(), progressKeys.end(), key) != progressKeys.end();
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

class FileExportSessionTest : public exporttest::LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        source = Tone("tone", 44100);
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

    std::string source;
    int rows = 0;
    CommonExportParameter common;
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

// Every format, depth and rate pair of the export window, through the export manager, read
// back by other programs: ffprobe (codec, rate, bits or DSD, channels, duration), `flac -t`,
// mutagen (title, artist, album and the application description as comment; MP4 files carry
// no description) and, for a recorder project, the project reader.
TEST_F(FileExportSessionTest, EveryFormatOpensInOtherProgramsWithItsTags)
{
    enum Layout { kStereoFile, kMonoFiles, kProject };
    struct Case {
        int format, rate, bits, kbps;
        Layout layout;
        const char* extension;
        const char* codec;  // ffprobe's codec name
        int rawBits;        // ffprobe's bits_per_raw_sample where the codec does not tell (0: not asked)
        bool tags;          // mutagen reads the tags (it reads no WSD, BWF or project files)
    };
    std::vector<Case> cases;
    for (int rate : {44100, 96000}) {
        cases.push_back({kWav, rate, 16, 0, kStereoFile, ".wav", "pcm_s16le", 0, true});
        cases.push_back({kWav, rate, 24, 0, kStereoFile, ".wav", "pcm_s24le", 0, true});
        cases.push_back({kWav, rate, 32, 0, kStereoFile, ".wav", "pcm_f32le", 0, true});
        cases.push_back({kBwf, rate, 16, 0, kStereoFile, ".wav", "pcm_s16le", 0, false});
        cases.push_back({kBwf, rate, 24, 0, kStereoFile, ".wav", "pcm_s24le", 0, false});
        cases.push_back({kBwf, rate, 32, 0, kStereoFile, ".wav", "pcm_f32le", 0, false});
        cases.push_back({kAiff, rate, 16, 0, kStereoFile, ".aif", "pcm_s16be", 0, true});
        cases.push_back({kAiff, rate, 24, 0, kStereoFile, ".aif", "pcm_s24be", 0, true});
        cases.push_back({kFlac, rate, 16, 0, kStereoFile, ".flac", "flac", 16, true});
        cases.push_back({kFlac, rate, 24, 0, kStereoFile, ".flac", "flac", 24, true});
    }
    for (int rate : {2822400, 5644800, 11289600}) {
        cases.push_back({kDsdiff, rate, 1, 0, kStereoFile, ".dff", "dsd_msbf", 0, true});
        cases.push_back({kDsf, rate, 1, 0, kStereoFile, ".dsf", "dsd_lsbf_planar", 0, true});
        cases.push_back({kWsd, rate, 1, 0, kStereoFile, ".wsd", "dsd_msbf", 0, false});
    }
    cases.push_back({kAac, 44100, 24, 128, kStereoFile, ".m4a", "aac", 0, true});
    cases.push_back({kAac, 44100, 24, 256, kStereoFile, ".m4a", "aac", 0, true});
    cases.push_back({kAlac, 44100, 16, 0, kStereoFile, ".m4a", "alac", 16, true});
    cases.push_back({kAlac, 96000, 24, 0, kStereoFile, ".m4a", "alac", 24, true});
    cases.push_back({kWav, 44100, 16, 0, kMonoFiles, ".wav", "pcm_s16le", 0, true});
    cases.push_back({kFlac, 96000, 24, 0, kMonoFiles, ".flac", "flac", 24, true});
    cases.push_back({kWav, 44100, 24, 0, kProject, ".wav", "pcm_s24le", 0, false});
    cases.push_back({kDsf, 2822400, 1, 0, kProject, ".dsf", "dsd_lsbf_planar", 0, false});

    // Left a tone, right noise (the AAC encoder spends its bit rate on it).
    const std::string mixed = temp.file("src mixed.wav");
    testsupport::runOrFail("sox -R -D -n -r 44100 -b 24 -c 2 " + shellQuote(mixed) + " synth 1 sine 997 pinknoise gain -6");
    const uint64_t id = Add("Wellen", 1, 2, "", mixed);
    const std::string description = MiscUtil::getApplicationDescription().toStdString();
    std::map<int, double> aacRates;
    // The files whose tags mutagen reads, with their case and whether they are MP4 files.
    struct Tagged {
        std::string path, label;
        bool mp4;
    };
    std::vector<Tagged> taggedFiles;
    testsupport::TempDir tagged;
    for (const Case& c : cases) {
        const std::string label = std::string(ExportFormats::kFileFormatIDs[FileExportParameter::kFormats[c.format]]) +
                                  " " + std::to_string(c.rate) + "/" + std::to_string(c.bits) +
                                  (c.kbps ? " " + std::to_string(c.kbps) + " kbps" : "") +
                                  (c.layout == kMonoFiles ? " mono" : c.layout == kProject ? " project" : "");
        SCOPED_TRACE(label);
        const int fileType = c.layout == kMonoFiles ? 0 : c.layout == kProject ? 2 : 1;
        FileExportParameter files = Files(c.format, fileType, c.rate, c.bits);
        if (c.kbps > 0) {
            files.setParameterValue(FileExportParameter::kQualityOption, c.kbps * 1000, true);
            ASSERT_EQ(files.getQualityOption(), c.kbps * 1000);
        }
        auto* s = new Session(common, files, Library(), {id});
        Heard heard;
        ASSERT_TRUE(Export(s, heard));
        EXPECT_FALSE(heard.failed.load());
        EXPECT_TRUE(heard.keys.empty());

        // The audio files written, by name.
        std::vector<std::string> paths;
        if (c.layout == kProject) {
            // A project folder named after the song, read back through the project reader.
            EXPECT_EQ(testsupport::namesIn(out.getFullPathName().toStdString()), std::vector<std::string>{"Wellen"});
            const std::string project = out.getChildFile("Wellen").getFullPathName().toStdString();
            CQRProjectFileRead reader;
            ASSERT_EQ(reader.OpenFile(testsupport::widen(project + "/Wellen.prj")), 0);
            ASSERT_EQ(reader.GetPlaylistPtr()->GetNumSongs(), 1u);
            const CPlaylistSong* song = reader.GetPlaylistPtr()->GetSongPtr(0);
            ASSERT_GE(song->GetNumSections(), 1u);
            const std::string path = testsupport::narrow(song->GetSectionPtr(0)->GetTrackPtr(0)->GetFilePtr(0)->GetFilePath());
            EXPECT_EQ(path.substr(0, project.size() + 1), project + "/");
            EXPECT_EQ(path.substr(path.size() - std::strlen(c.extension)), c.extension);
            paths.push_back(path);
        } else {
            std::vector<std::string> expected;
            if (c.layout == kMonoFiles)
                expected = {std::string("Wellen.trk1") + c.extension, std::string("Wellen.trk2") + c.extension};
            else
                expected = {std::string("Wellen") + c.extension};
            EXPECT_EQ(testsupport::namesIn(out.getFullPathName().toStdString()), expected);
            for (const auto& name : expected)
                paths.push_back(out.getChildFile(juce::String::fromUTF8(name.c_str())).getFullPathName().toStdString());
        }

        for (const std::string& path : paths) {
            auto probe = testsupport::parseKeyValues(
                testsupport::run("ffprobe -v error -select_streams a:0 -show_entries "
                                 "stream=codec_name,sample_rate,channels,bits_per_raw_sample,bit_rate:format=duration "
                                 "-of default=nw=1 " + shellQuote(path)).output);
            EXPECT_EQ(probe["codec_name"], c.codec) << path;
            EXPECT_EQ(probe["channels"], c.layout == kMonoFiles ? "1" : "2");
            // ffprobe gives DSD as bytes per second and channel.
            EXPECT_EQ(probe["sample_rate"], std::to_string(c.bits == 1 ? c.rate / 8 : c.rate));
            if (c.rawBits > 0) {
                EXPECT_EQ(probe["bits_per_raw_sample"], std::to_string(c.rawBits));
            }
            // DSD files end on whole blocks of their container; AAC adds its priming.
            EXPECT_NEAR(std::atof(probe["duration"].c_str()), 1.0, c.bits == 1 ? 0.1 : c.kbps > 0 ? 0.05 : 0.001);
            if (c.kbps > 0)
                aacRates[c.kbps] = std::atof(probe["bit_rate"].c_str());
            if (c.format == kFlac) {
                EXPECT_EQ(testsupport::run("flac -s -t " + shellQuote(path) + " 2>&1").exitCode, 0);
            }
            if (c.tags) {
                // Kept for mutagen, which reads all the files in one run after the last export.
                const std::string kept = tagged.file(std::to_string(taggedFiles.size()) + c.extension);
                std::error_code moved;
                std::filesystem::rename(path, kept, moved);
                ASSERT_FALSE(moved) << path << ": " << moved.message();
                taggedFiles.push_back({kept, label, c.format == kAac || c.format == kAlac});
            }
        }
        ExportManager::ReleaseInstance();
        std::filesystem::remove_all(out.getFullPathName().toStdString());
        ASSERT_TRUE(out.createDirectory());
    }
    // Every tag's text, one a line, under a line "== N" for the N-th file; a file mutagen cannot
    // read gets a line "failed: " with the error instead of its tags.
    std::string paths;
    for (const auto& f : taggedFiles)
        paths += " " + shellQuote(f.path);
    const auto tags = testsupport::run(
        "/usr/bin/python3 -c 'import mutagen,sys\n"
        "for i, path in enumerate(sys.argv[1:]):\n"
        "    print(\"==\", i)\n"
        "    try:\n"
        "        for k, v in mutagen.File(path).tags.items(): print(k, v)\n"
        "    except Exception as e:\n"
        "        print(\"failed:\", repr(e))\n'" + paths + " 2>&1");
    EXPECT_EQ(tags.exitCode, 0) << tags.output;
    for (size_t i = 0; i < taggedFiles.size(); ++i) {
        const auto& f = taggedFiles[i];
        SCOPED_TRACE(f.label);
        const std::string head = "== " + std::to_string(i) + "\n";
        const auto from = tags.output.find(head);
        ASSERT_NE(from, std::string::npos) << tags.output;
        const auto to = tags.output.find("== " + std::to_string(i + 1) + "\n", from);
        const std::string own = tags.output.substr(from + head.size(), to == std::string::npos ? std::string::npos
                                                                                            : to - from - head.size());
        EXPECT_EQ(own.find("failed: "), std::string::npos) << own;
        for (const std::string& text : {std::string("Wellen"), std::string("Künstlerin"), std::string("Album")})
            EXPECT_NE(own.find(text), std::string::npos) << text << " in\n" << own;
        // The MP4 items carry the encoder's own name (©too), not the application's.
        EXPECT_EQ(own.find(description) != std::string::npos, !f.mp4) << own;
        if (f.mp4) {
            EXPECT_NE(own.find("\xC2\xA9too"), std::string::npos) << own;
        }
    }
    // The bit rate chosen is the one written, within the encoder's latitude on one second.
    EXPECT_NEAR(aacRates[128], 128000, 128000 * 0.2);
    EXPECT_NEAR(aacRates[256], 256000, 256000 * 0.2);
}

// The samples per channel a DSD file says it holds: DSF's sample count, DSDIFF's sound data
// chunk, WSD's data after its 2048-byte header; -1 when the layout is not found.
int64_t DsdSamplesPerChannel(const std::string& path, const char* extension)
{
    const std::vector<uint8_t> b = testsupport::readFile(path);
    auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | b[at + size_t(i)];
        return v;
    };
    auto be = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | b[at + size_t(i)];
        return v;
    };
    const std::string ext = extension;
    if (ext == ".dsf") {
        if (b.size() < 72 || std::memcmp(b.data(), "DSD ", 4) != 0 || std::memcmp(b.data() + 28, "fmt ", 4) != 0)
            return -1;
        return int64_t(le(64, 8));
    }
    if (ext == ".dff") {
        if (b.size() < 16 || std::memcmp(b.data(), "FRM8", 4) != 0)
            return -1;
        uint64_t channels = 0;
        for (size_t at = 16; at + 12 <= b.size();) {
            const std::string id(reinterpret_cast<const char*>(b.data() + at), 4);
            const uint64_t size = be(at + 4, 8);
            if (id == "PROP") {
                for (size_t sub = at + 16; sub + 12 <= at + 12 + size;) {
                    if (std::memcmp(b.data() + sub, "CHNL", 4) == 0)
                        channels = be(sub + 12, 2);
                    sub += 12 + be(sub + 4, 8) + (be(sub + 4, 8) & 1);
                }
            } else if (id == "DSD ") {
                return channels > 0 ? int64_t(size * 8 / channels) : -1;
            }
            at += 12 + size + (size & 1);
        }
        return -1;
    }
    if (b.size() < 2048 || std::memcmp(b.data(), "1bit", 4) != 0)
        return -1;
    return int64_t((b.size() - 2048) * 8 / 2);
}

// A DSD export holds its song's length at every rate and in every DSD format (a 3 s song once
// came out 134,600 samples longer): the DSD block rounding of the format at most, with the end
// in the silence pattern.
TEST_F(FileExportSessionTest, DsdExportsHoldTheirSongsLength)
{
    struct Case {
        int format;
        const char* extension;
        int64_t rounding;  // samples per channel the container may add
    };
    const Case formats[] = {{kDsf, ".dsf", 0}, {kDsdiff, ".dff", 16}, {kWsd, ".wsd", 16}};
    for (int seconds : {1, 3}) {
        const std::string tone = Tone("dsd " + std::to_string(seconds), 44100, seconds);
        const uint64_t id = Add("Länge", seconds, 2, "", tone);
        for (const Case& c : formats) {
            for (int rate : {2822400, 5644800, 11289600}) {
                SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(rate) + ", " + std::to_string(seconds) + " s");
                auto* s = new Session(common, Files(c.format, 1, rate, 1), Library(), {id});
                Heard heard;
                ASSERT_TRUE(Export(s, heard));
                EXPECT_FALSE(heard.failed.load());
                const std::string path =
                    out.getChildFile(juce::String::fromUTF8((std::string("Länge") + c.extension).c_str()))
                        .getFullPathName()
                        .toStdString();
                const int64_t expected = int64_t(seconds) * rate;
                const int64_t samples = DsdSamplesPerChannel(path, c.extension);
                EXPECT_GE(samples, expected);
                EXPECT_LE(samples, expected + c.rounding);
                // ffmpeg reads the same length (whole container blocks counted).
                const double probed = std::atof(testsupport::parseKeyValues(
                    testsupport::run("ffprobe -v error -show_entries format=duration -of default=nw=1 " +
                                     shellQuote(path)).output)["duration"].c_str());
                EXPECT_NEAR(probed, double(seconds), 32768.0 / rate + 1e-3);
                ExportManager::ReleaseInstance();
                std::filesystem::remove_all(out.getFullPathName().toStdString());
                ASSERT_TRUE(out.createDirectory());
            }
        }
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

// Titles that are no file names: each becomes a name inside the folder (dots that would
// name the folder or its parent or hide the file dropped, separators taken out, a long title
// cut at a whole character within the file system's 255 bytes); a recorder project refuses
// the title it cannot carry with its key. Nothing is written outside the folder.
TEST_F(FileExportSessionTest, BadTitlesBecomeNamesInsideTheFolder)
{
    juce::String cjk;
    for (int i = 0; i < 300; ++i)
        cjk << juce::String::charToString(juce::juce_wchar(0x6F22 + i % 7));
    const std::vector<uint64_t> ids = {Add(".."), Add(""), Add(".hidden"), Add("a/../b"), Add(cjk.toStdString())};
    const auto before = Listing();
    {
        auto* s = new Session(common, Files(kWav, 1, 44100), Library(), ids);
        Heard heard;
        ASSERT_TRUE(Export(s, heard));
        EXPECT_FALSE(heard.failed.load());
        EXPECT_TRUE(heard.keys.empty());
        const auto names = testsupport::namesIn(out.getFullPathName().toStdString());
        ASSERT_EQ(names.size(), 5u);
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            EXPECT_NE(name[0], '.');
            EXPECT_EQ(name.find('/'), std::string::npos);
            EXPECT_LE(name.size(), 255u);
            EXPECT_EQ(testsupport::probeAudioStream(out.getFullPathName().toStdString() + "/" + name)["codec_name"],
                      "pcm_s16le");
        }
        EXPECT_TRUE(std::count(names.begin(), names.end(), "hidden.wav"));
        EXPECT_TRUE(std::count(names.begin(), names.end(), "a..b.wav"));
        // The long title: its first characters, whole, with the extension.
        const auto longName = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.size() > 100; });
        ASSERT_NE(longName, names.end());
        const juce::String stem = juce::String::fromUTF8(longName->c_str()).dropLastCharacters(4);
        EXPECT_TRUE(cjk.startsWith(stem));
        EXPECT_GT(stem.length(), 70);
        EXPECT_TRUE(longName->size() > 4 && longName->substr(longName->size() - 4) == ".wav");
        // The two titles without a name are named by their place.
        EXPECT_TRUE(std::count(names.begin(), names.end(), "Track 01.wav"));
    }
    std::filesystem::remove_all(out.getFullPathName().toStdString());
    ASSERT_TRUE(out.createDirectory());
    // As recorder projects: the wide title is refused before anything is written.
    {
        Session s(common, Files(kWav, 2, 44100, 24), Library(), ids);
        Heard heard;
        EXPECT_EQ(Prepare(s, heard, false), std::vector<std::string>{"error Export_MultiByteQRProjectName"});
        EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{ids[4]});
    }
    {
        auto* s = new Session(common, Files(kWav, 2, 44100, 24), Library(), {ids[0], ids[2], ids[3]});
        Heard heard;
        ASSERT_TRUE(Export(s, heard));
        EXPECT_FALSE(heard.failed.load());
        for (const std::string& name : testsupport::namesIn(out.getFullPathName().toStdString())) {
            SCOPED_TRACE(name);
            EXPECT_NE(name[0], '.');
            const std::string project = out.getFullPathName().toStdString() + "/" + name;
            EXPECT_TRUE(std::filesystem::is_directory(project));
            EXPECT_FALSE(testsupport::namesIn(project).empty());
        }
        EXPECT_EQ(testsupport::namesIn(out.getFullPathName().toStdString()).size(), 3u);
    }
    std::filesystem::remove_all(out.getFullPathName().toStdString());
    ASSERT_TRUE(out.createDirectory());
    EXPECT_EQ(Listing(), before);
}

// A folder that cannot be written to and a folder removed while the song is written: the
// song fails with its key, the export ends failed, and no file is left in or beside it.
TEST_F(FileExportSessionTest, AnUnwritableOrVanishedFolderFailsTheSongAndLeavesNoFile)
{
    const uint64_t id = Add("Lied", 3, 2, "", Tone("long", 44100, 3.0));
    const auto before = Listing();
    {
        SCOPED_TRACE("read-only folder");
        ASSERT_EQ(::chmod(out.getFullPathName().toRawUTF8(), 0555), 0);
        auto* s = new Session(common, Files(kWav, 1, 96000, 24), Library(), {id});
        Heard heard;
        bool started = false;
        {
            PermissionsHold hold;
            started = Export(s, heard);
        }
        ::chmod(out.getFullPathName().toRawUTF8(), 0755);
        ASSERT_TRUE(started);
        EXPECT_TRUE(heard.failed.load());
        EXPECT_EQ(heard.keys, std::vector<std::string>{"error Export_CannotOpenOutputFile"});
        EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{id});
        EXPECT_TRUE(out.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
        EXPECT_EQ(Listing(), before);
        ExportManager::ReleaseInstance();
    }
    {
        SCOPED_TRACE("folder removed");
        // Paused from the start, the song's file is open when the folder goes.
        ExportManager* exports = ExportManager::CreateInstance();
        auto* s = new Session(common, Files(kWav, 1, 96000, 24), Library(), {id});
        Heard heard;
        exports->AddListener(&heard);
        ASSERT_TRUE(exports->start(s));
        s->pause();
        const std::string folderPath = out.getFullPathName().toStdString();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return !testsupport::namesIn(folderPath).empty(); }, kWaitMs));
        EXPECT_EQ(heard.ends.load(), 0);
        std::filesystem::remove_all(folderPath);
        s->resume();
        ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() == 1; }, kWaitMs));
        testsupport::pumpMessages(20);
        exports->RemoveListener(&heard);
        EXPECT_TRUE(heard.failed.load());
        EXPECT_EQ(heard.keys, std::vector<std::string>{"error Export_CannotOpenOutputFile"});
        EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{id});
        EXPECT_FALSE(std::filesystem::exists(folderPath));
        auto after = Listing();
        after.push_back(folderPath);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

// A cancel while the gains are measured ends the export once, failed, before any file is
// written, with the stored gain unchanged.
TEST_F(FileExportSessionTest, ACancelDuringTheMeasurementWritesNoFile)
{
    const uint64_t id = Add("Messung", 30, 2, "", Tone("measured", 96000, 30.0));
    common.setParameterValue(CommonExportParameter::kNormalizeMode, 1, false);
    ExportManager* exports = ExportManager::CreateInstance();
    auto* s = new Session(common, Files(kWav, 1, 44100), Library(), {id});
    Heard heard;
    exports->AddListener(&heard);
    ASSERT_TRUE(exports->start(s));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.heardProgress("Export_DetectNormalizeGain") || heard.ends.load() > 0; },
                                       kWaitMs));
    exports->cancel();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return heard.ends.load() >= 1; }, kWaitMs));
    testsupport::pumpMessages(50);
    exports->RemoveListener(&heard);
    EXPECT_EQ(heard.ends.load(), 1);
    EXPECT_TRUE(heard.failed.load());
    EXPECT_TRUE(heard.heardProgress("Export_DetectNormalizeGain"));
    EXPECT_FALSE(heard.heardProgress("Export_ConvertSong"));
    EXPECT_TRUE(out.findChildFiles(juce::File::findFilesAndDirectories, true).isEmpty());
    TonehavenPlaylistRecord record;
    ASSERT_TRUE(Library()->ReadRecord(&record, Poco::Int64(id)));
    EXPECT_EQ(record.Gain, 0.0f);
}

}  // namespace

}  // namespace th_test_tonehaven_export_file_export_session
