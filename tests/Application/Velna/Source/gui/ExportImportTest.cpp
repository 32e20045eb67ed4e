// The recording application's export of songs to DSD files and its import of a DSD file as a
// project, checked against ffmpeg, ffprobe and mutagen: file names and their safety, the
// storage and overwrite checks, bit-exact copies, fades and a rate change, tags and artwork,
// cancel, and the failures (a track that does not open, a file that cannot be made, a full
// disk, a source that is not DSD, truncated or lying about its size).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <random>

#include "AudioFileConverterDsdOutput.h"
#include "AudioFileReadBase.h"
#include "AudioFileWriteBase.h"
#include "AudioFileWriteFactory.h"
#include "HighcrestFileUtil.h"
#include "JuceUtils.h"
#include "MultipleMonoDsdiffFileWrite.h"
#include "VelnaDocument.h"
#include "Application/Velna/Source/export/ExportManager.h"
#include "Application/Velna/Source/export/VelnaEncoder.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Resources.h"
#include "ExportPeers.h"
#include "support/AudioPeers.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "tevo_juce/TJEResource.h"

namespace th_test_velna_gui_export_import {

namespace {

using Velna::ExportManager;
using velnatest::pattern;
using velnatest::RecordingQuestions;
using velnatest::Recorder;
using velnatest::waitFinished;
using velnatest::peerChannels;
using velnatest::writeTracks;

using namespace testsupport;
using namespace testsupport::gui;
namespace fs = std::filesystem;

// DSD has one bit per sample, so a second of one channel is 2822400 / 8 = 352800 bytes. The tests
// below count song marks in samples and track data in bytes, eight samples to the byte.
constexpr uint32_t kDsd64 = 2822400;

// A DSD64 mono track of a 1 kHz tone at half scale, modulated by our own converter from sox's tone.
void writeToneTrack(const std::string& folder, const std::string& path, double seconds) {
    // The ASSERT macros return only from the function they stand in, which must return void. After
    // a failure in here the calling test therefore runs on, with the failure already recorded.
    const std::string wav = folder + "/tone.wav";
    runOrFail("sox -n -r 44100 -b 24 -c 1 " + shellQuote(wav) + " synth " + std::to_string(seconds) +
              " sine 1000 vol 0.5");
    std::unique_ptr<CAudioFileReadBase> in(HighcrestFileUtil::CreateAudioFileReadObject(widen(wav), true));
    ASSERT_TRUE(in);
    MultipleMonoDsdiffFileWrite out(kDsd64);
    ASSERT_TRUE(out.OpenNewChannel(widen(path)));
    CAudioFileConverterDsdOutput converter(1);
    ASSERT_TRUE(converter.SetAudioFiles(in.get(), &out, false));
    converter.Process();
    ASSERT_EQ(converter.GetProcessResult(), CAudioFileConverterBase::kProcessComplete);
    // The file is closed, and the result checked, before the caller reads the track back through
    // ffmpeg or an export.
    ASSERT_TRUE(out.CloseAllFiles());
}

// ffmpeg's decode of the file, low-passed to 44.1 kHz, one channel.
std::vector<float> decode44k(const std::string& path) {
    // The raw file lives in a folder of its own that goes with this object. The return expression
    // has read it into memory by the time the folder is removed.
    TempDir scratch;
    const std::string raw = scratch.file("pcm.f32");
    const auto r = ffmpeg("-i " + shellQuote(path) + " -map 0:a:0 -ac 1 -ar 44100 -f f32le -c:a pcm_f32le " +
                          shellQuote(raw));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed decode the caller gets whatever the raw file gives.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return valuesLE<float>(readFile(raw));
}

// Root mean square over a window given in seconds at 44100 samples per second: 0.5 to 1.0 covers
// samples 22050 up to, but not including, 44100. The end is cut to the data's length; a window
// that starts behind the data gives 0.0, with no division by zero.
double rms(const std::vector<float>& v, double fromSec, double toSec) {
    const size_t a = size_t(fromSec * 44100), b = std::min(v.size(), size_t(toSec * 44100));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double(v[i]) * v[i];
    return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

// Shared ground for the export tests, and through inheritance for the import tests. Project and
// output folder both lie under the temporary folder. The question handler, progress runner,
// simulated volumes and resource folder are set through static or free functions, so they outlast
// a fixture unless TearDown resets them.
class VelnaExportTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        useResources(std::string(thSourceDir) + "/resources");
        // The manager is handed the address of a member, so this setting must not outlive the
        // fixture. TearDown takes it back.
        ExportManager::setQuestions(&questions);
        project = dir.path() + "/Take";
        // The space and the umlaut send each export through a path that needs shell quoting and
        // UTF-8 handling, also in the calls to ffmpeg, ffprobe and Python.
        out = dir.path() + "/Ausgabe Müller";
        fs::create_directories(project);
        fs::create_directories(out);
    }
    // Undoes SetUp in the opposite order, the base class last. It also clears the progress runner
    // and the simulated volumes, which SetUp does not set but single tests do; left in place, they
    // would change the tests that follow.
    void TearDown() override {
        ExportManager::setQuestions(nullptr);
        VelnaEncoder::setProgressRunner(nullptr);
        platform::clearSimulatedVolumes();
        useResources("");
        GuiFixture::TearDown();
    }
    // Releases the resource object until none is left and only then changes the folder, so no
    // instance made under the old folder survives the switch. One release is not taken to be
    // enough, hence the loop.
    static void useResources(const std::string& folder) {
        while (CTJEResource::GetInstance() != nullptr) CTJEResource::ReleaseInstance();
        platform::setResourcesFolder(folder);
    }
    // Builds names only, from Take_0.dff upwards, and creates no files. Tests of names, storage
    // and overwriting need no more; tests that run the export must write the tracks themselves.
    std::vector<std::string> trackPaths(int n) {
        std::vector<std::string> p;
        for (int i = 0; i < n; ++i) p.push_back(project + "/Take_" + std::to_string(i) + ".dff");
        return p;
    }
    // A prepared manager over the given track indices of `paths`, with the marks pushed by fill.
    std::unique_ptr<ExportManager> manager(const std::vector<std::string>& paths, const std::vector<int>& indices,
                                           ExportManager::OutputFormat format, ExportManager::OutputType type,
                                           const std::function<void(ExportManager::InputSong&)>& fill,
                                           int outputRate = kDsd64, double gain = 1.0) {
        auto m = std::make_unique<ExportManager>();
        // The song is filled first and handed over by prepare last. It is a raw pointer that is
        // not deleted here.
        ExportManager::InputSong* song = ExportManager::newInputSong();
        // The index serves twice: as the track's number in the song and as the position in the
        // path list. Indices {0, 2, 5} therefore need a list of at least six paths.
        for (int i : indices) song->pushTrack(i, juce::String::fromUTF8(paths[size_t(i)].c_str()));
        fill(*song);
        m->prepare(song, kDsd64, juce::String::fromUTF8(out.c_str()), format, type, outputRate, 1, gain);
        return m;
    }

    TempDir dir;
    std::string project, out;
    RecordingQuestions questions;
};

TEST_F(VelnaExportTest, FileNamesFollowTheGroupingAndStayInsideTheFolder) {
    struct Case {
        ExportManager::OutputType type;
        std::vector<int> tracks;
        std::vector<std::string> suffixes;
    };
    // Suffixes count channels from one while track indices count from zero. Stereo pairs follow
    // the order of the selection, not neighbouring numbers: {1, 4, 5, 7} makes the pairs 1 with 4
    // and 5 with 7, so ".ch2-5" and ".ch6-8". A selection that fits into one file gets no suffix.
    const std::vector<Case> cases = {
        {ExportManager::kOutputMono, {0}, {""}},
        {ExportManager::kOutputMono, {0, 2, 5}, {".ch1", ".ch3", ".ch6"}},
        {ExportManager::kOutputStereo, {3, 4}, {""}},
        {ExportManager::kOutputStereo, {0, 1, 2, 3}, {".ch1-2", ".ch3-4"}},
        {ExportManager::kOutputStereo, {1, 4, 5, 7}, {".ch2-5", ".ch6-8"}},
        {ExportManager::kOutputStereo, {1, 4, 5}, {}},  // odd: not exported
        {ExportManager::kOutputMultichannel, {0, 1, 2}, {""}},
    };
    const auto paths = trackPaths(8);
    for (const auto& c : cases) {
        auto m = manager(paths, c.tracks, ExportManager::kFormatDsf, c.type, [](ExportManager::InputSong&) {});
        std::vector<std::string> got;
        for (const auto& g : m->fileGroups()) got.push_back(g.suffix.toStdString());
        // An empty suffix list marks the odd stereo selection. For it only the storage check is
        // asked, which has to pass; the other cases go on to compare their suffixes.
        if (c.suffixes.empty()) {
            bool space = false, size = false;
            EXPECT_TRUE(m->checkStorageSpace(&space, &size));
            continue;
        }
        EXPECT_EQ(got, c.suffixes) << "type " << c.type << " tracks " << c.tracks.size();
    }
    // The song number is padded to two digits, 3 giving "03" and 12 staying as it is. The channel
    // suffix stands between title and extension.
    EXPECT_EQ(ExportManager::createOutputFilename(3, "Intro", ".ch1-2", ExportManager::kFormatDsf),
              "03 Intro.ch1-2.dsf");
    EXPECT_EQ(ExportManager::createOutputFilename(12, "Intro", "", ExportManager::kFormatDsdiff), "12 Intro.dff");
    EXPECT_EQ(ExportManager::createOutputFilename(1, "x", "", ExportManager::kFormatWsd), "01 x.wsd");

    // Titles from outside: no separator, no reserved sign, no control character, no way up.
    const std::vector<std::pair<juce::String, juce::String>> titles = {
        {"a/b\\c:d*e?f\"g<h>i|j", "01 a_b_c_d_e_f_g_h_i_j.dff"},
        {"../../etc/passwd", "01 _.._etc_passwd.dff"},
        {"..", "01 Song 01.dff"},
        {".", "01 Song 01.dff"},
        {"", "01 Song 01.dff"},
        {"...hidden", "01 hidden.dff"},
        {juce::String("tab\tnew\nline"), "01 tab_new_line.dff"},
        {juce::String::fromUTF8("Grüße 日本"), juce::String::fromUTF8("01 Grüße 日本.dff")},
    };
    // Each forbidden or control character turns into one underscore, and dots at the start are
    // dropped. "../../etc/passwd" becomes ".._.._etc_passwd" and then "_.._etc_passwd". A title of
    // which nothing remains is replaced by "Song" and the number.
    for (const auto& [title, name] : titles)
        EXPECT_EQ(ExportManager::createOutputFilename(1, title, "", ExportManager::kFormatDsdiff), name) << title;
    // The letter takes two bytes in UTF-8, so the title alone is 600 bytes, while common Linux
    // file systems allow 255 bytes for a name. The title has to give way: suffix and extension
    // must stay whole, or the files of two channel pairs would get the same name.
    const juce::String longName =
        ExportManager::createOutputFilename(7, juce::String::repeatedString(juce::String::fromUTF8("ü"), 300), ".ch1-2",
                                            ExportManager::kFormatDsf);
    EXPECT_LE(longName.getNumBytesAsUTF8(), 255u);
    EXPECT_TRUE(longName.endsWith(".ch1-2.dsf"));
    // If the slash in the title got through, the file's parent would be some other folder than the
    // output folder.
    const juce::File inFolder(ExportManager::createOutputFilepath(juce::String(out), 1, "../x", "", ExportManager::kFormatDsf));
    EXPECT_EQ(inFolder.getParentDirectory().getFullPathName().toStdString(), out);
}

TEST_F(VelnaExportTest, StorageCheckCountsEveryFileTheReserveAndTheFatLimit) {
    const auto paths = trackPaths(2);
    // Mono at the project's rate: a song of s samples gives s / 8 + 2048 bytes per file.
    const uint64_t atLimit = (uint64_t(ExportManager::kFatFileLimit) - 2048) * 8;
    struct Case {
        uint64_t end;
        uint64_t magic;
        bool sizeOk;
    };
    // The limit itself is already too large. Eight samples are one byte, so the second case makes
    // a file one byte under the limit, which passes. The third has the size refused in the first
    // case, on a volume without the FAT limit.
    for (const Case& c : {Case{atLimit, platform::kMsdosMagic, false}, Case{atLimit - 8, platform::kMsdosMagic, true},
                          Case{atLimit, platform::kExtMagic, true}}) {
        // A free space of 2^40 bytes keeps the room on the disk from deciding, so only the file
        // size can fail the check.
        platform::simulateVolume(out, c.magic, uint64_t(1) << 40);
        auto m = manager(paths, {0, 1}, ExportManager::kFormatDsf, ExportManager::kOutputMono,
                         [&](ExportManager::InputSong& s) { s.pushMark(1, "A", "", "", "", "", "", 0, c.end, false); });
        // Both flags start as false, so a true below must have been written by the call.
        bool space = false, size = false;
        EXPECT_EQ(m->checkStorageSpace(&space, &size), c.sizeOk);
        EXPECT_EQ(size, c.sizeOk) << c.end;
        EXPECT_TRUE(space);
    }
    // Two files of one song and the reserve must fit under the free space.
    const int64_t need = 2 * (8000 / 8 + 2048) + ExportManager::kReserveBytes;
    for (const auto& [free, ok] : std::vector<std::pair<int64_t, bool>>{{need, false}, {need + 1, true}}) {
        platform::simulateVolume(out, platform::kExtMagic, uint64_t(free));
        auto m = manager(paths, {0, 1}, ExportManager::kFormatDsf, ExportManager::kOutputMono,
                         [&](ExportManager::InputSong& s) { s.pushMark(1, "A", "", "", "", "", "", 0, 8000, false); });
        // The space flag starts as true here, so the refused case proves that the call writes
        // false into it.
        bool space = true, size = false;
        EXPECT_EQ(m->checkStorageSpace(&space, &size), ok);
        EXPECT_EQ(space, ok) << free;
        EXPECT_TRUE(size);
    }
    // Without a song only the reserve counts.
    platform::simulateVolume(out, platform::kExtMagic, uint64_t(ExportManager::kReserveBytes) + 1);
    auto m = manager(paths, {0, 1}, ExportManager::kFormatDsf, ExportManager::kOutputMono,
                     [](ExportManager::InputSong&) {});
    // Both output pointers may be null when the caller wants only the overall answer.
    EXPECT_TRUE(m->checkStorageSpace(nullptr, nullptr));
}

TEST_F(VelnaExportTest, OverwriteCheckListsExistingFilesAndStopsAtAFolderOfTheSameName) {
    const auto paths = trackPaths(4);
    auto fill = [](ExportManager::InputSong& s) {
        s.pushMark(1, "One", "", "", "", "", "", 0, 800, false);
        s.pushMark(2, "Two", "", "", "", "", "", 800, 1600, false);
    };
    auto m = manager(paths, {0, 1, 2, 3}, ExportManager::kFormatDsf, ExportManager::kOutputStereo, fill);
    // Nothing lies in the output folder yet, so the check passes without putting a question.
    EXPECT_TRUE(m->checkOverwrite());
    EXPECT_TRUE(questions.asked.isEmpty());

    // The second song's file is written first. The list expected below is in song order all the
    // same, so it does not depend on the order in which the files came into being.
    ASSERT_TRUE(writeFile(out + "/02 Two.ch3-4.dsf", std::string("old")));
    ASSERT_TRUE(writeFile(out + "/01 One.ch1-2.dsf", std::string("old")));
    questions.answer = false;
    EXPECT_FALSE(m->checkOverwrite());
    EXPECT_EQ(questions.asked, juce::StringArray({"01 One.ch1-2.dsf", "02 Two.ch3-4.dsf"}));
    EXPECT_EQ(questions.askedFolder.toStdString(), out);
    questions.answer = true;
    EXPECT_TRUE(m->checkOverwrite());

    // The answer is still set to true from the step before, so the refusal can only come from the
    // folder in the way, not from the user's reply.
    fs::create_directories(out + "/02 Two.ch1-2.dsf");
    EXPECT_FALSE(m->checkOverwrite());
    EXPECT_EQ(questions.folderName, "02 Two.ch1-2.dsf");
    // The title is compared with the localized text, which is looked up through the resource
    // folder set in SetUp. The check after it is needed because two failed lookups could both be
    // empty and still be equal.
    EXPECT_EQ(questions.folderTitle, JuceUtils::localizedString("ErrMsg_SameNameDirectoryExists"));
    EXPECT_TRUE(questions.folderTitle.isNotEmpty());
}

TEST_F(VelnaExportTest, UnchangedSongsAreBitExactSlicesTaggedWithArtwork) {
    ASSERT_TRUE(haveProgram("ffmpeg") && haveProgram("ffprobe"));
    const auto paths = trackPaths(4);
    // 40960 bytes are ten DSF blocks of 4096 bytes per channel. The cut at 16384 falls on a block
    // boundary too: four blocks for the first song, six for the second.
    const size_t bytes = 40960;  // whole DSF blocks: ffmpeg copies only whole ones
    writeTracks(paths, bytes);
    const std::string art = dir.file("cover.png");
    runOrFail("ffmpeg -v error -y -f lavfi -i color=c=red:s=16x16 -frames:v 1 " + shellQuote(art));
    // Song 1: bytes 0..16384, song 2: the rest.
    for (auto format : {ExportManager::kFormatDsf, ExportManager::kFormatDsdiff, ExportManager::kFormatWsd}) {
        auto m = manager(paths, {0, 1, 2, 3}, format, ExportManager::kOutputStereo, [&](ExportManager::InputSong& s) {
            // Mark positions are samples, hence the factor 8: the first song ends at 16384 * 8 =
            // 131072, where the second begins. Only the first song carries a track number text,
            // and the TRCK check below reads it back.
            s.pushMark(1, "Erste", juce::String::fromUTF8("Künstler"), "Album", "AA", "1/2", juce::String::fromUTF8(art.c_str()), 0,
                       16384 * 8, false);
            s.pushMark(2, "Zweite", juce::String::fromUTF8("Künstler"), "Album", "AA", "", juce::String::fromUTF8(art.c_str()), 16384 * 8,
                       bytes * 8, false);
        });
        // The recorder is attached before the thread starts, so it can take in messages from the
        // beginning. Being declared after the manager, it is also destroyed before it.
        Recorder r(*m);
        m->startThread();
        ASSERT_TRUE(waitFinished(*m, r));
        ASSERT_FALSE(m->hasFailed()) << m->getFailureMessage();
        EXPECT_EQ(m->getWrittenFiles().size(), 4);
        EXPECT_TRUE(r.getMessages().contains("Zweite [2/2]"));
        const std::string ext = ExportManager::extensionOf(format);
        std::vector<std::string> files;
        // Songs run in the outer loop and pairs in the inner one, so a file sits at index song * 2
        // + pair. The comparison below finds the decoded channels by the same sum.
        for (int song = 0; song < 2; ++song)
            for (int pair = 0; pair < 2; ++pair)
                files.push_back(out + "/0" + std::to_string(song + 1) + (song == 0 ? " Erste" : " Zweite") +
                                (pair == 0 ? ".ch1-2." : ".ch3-4.") + ext);
        const auto copies = peerChannels(files, 2, bytes);
        for (int song = 0; song < 2; ++song) {
            const size_t from = song == 0 ? 0 : 16384, len = song == 0 ? 16384 : bytes - 16384;
            for (int pair = 0; pair < 2; ++pair) {
                const std::string& file = files[size_t(song * 2 + pair)];
                const auto& ch = copies[size_t(song * 2 + pair)];
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(ch[size_t(c)].size(), len) << file;
                    std::vector<uint8_t> expect(len);
                    // The pattern depends on the track and on the byte position. Channel 0 of the
                    // second pair must hold track 2, and the second song must begin with pattern
                    // byte 16384, so a swapped channel or a shifted cut shows up as a difference.
                    for (size_t i = 0; i < len; ++i) expect[i] = pattern(pair * 2 + c, from + i);
                    EXPECT_TRUE(ch[size_t(c)] == expect) << file << " channel " << c;
                }
            }
        }
        const std::string first = out + "/01 Erste.ch1-2." + ext;
        if (format == ExportManager::kFormatDsf) {
            const auto tags = probeAudioStream(first);
            // The key is counted first because at() throws when it is missing. An absent tag then
            // fails as an empty string and the remaining checks still run.
            EXPECT_EQ(tags.count("TAG:title") ? tags.at("TAG:title") : "", "Erste");
            EXPECT_EQ(tags.count("TAG:artist") ? tags.at("TAG:artist") : "", "Künstler");
            EXPECT_EQ(tags.count("TAG:album") ? tags.at("TAG:album") : "", "Album");
            // mutagen writes out the picture's raw bytes, so they can be compared one by one with
            // the PNG that was handed in. Without a picture a[0] raises an error, Python ends with
            // a non-zero code and the assertion below stops the test.
            const auto pic = runPython(
                "import sys\nfrom mutagen.dsf import DSF\nf=DSF(sys.argv[1])\n"
                "a=[v for k,v in f.tags.items() if k.startswith('APIC')]\n"
                "open(sys.argv[2],'wb').write(a[0].data)\n"
                "print(f.tags['TRCK'].text[0]); print(f.tags['TSSE'].text[0] if 'TSSE' in f.tags else '')",
                {first, dir.file("apic.bin")});
            ASSERT_EQ(pic.exitCode, 0) << pic.output;
            EXPECT_TRUE(readFile(dir.file("apic.bin")) == readFile(art));
            EXPECT_NE(pic.output.find("1/2"), std::string::npos) << pic.output;
        } else if (format == ExportManager::kFormatDsdiff) {
            const auto r2 = run("ffprobe -v error -show_format " + shellQuote(first));
            EXPECT_NE(r2.output.find("Tonehaven Recording Studio v1.0.3 (Linux)"), std::string::npos) << r2.output;
        }
        // Removing everything takes the folder itself away as well. It must be made again, since
        // an export into a folder that does not exist fails.
        fs::remove_all(out);
        fs::create_directories(out);
    }
}

TEST_F(VelnaExportTest, FadesShowAsRampsAndARateChangeKeepsTheTone) {
    // Fades leave a song at least one second of full level: songs of 1.3 s with 0.25 s fades.
    const auto paths = trackPaths(1);
    writeToneTrack(dir.path(), paths[0], 2.6);
    // 2822400 * 13 / 10 = 3669120 samples, which is 1.3 s and a whole 458640 bytes. The product
    // 36691200 fits into 32 bits, and multiplying first keeps the integer division exact.
    const uint64_t song = kDsd64 * 13 / 10;
    auto m = manager(paths, {0}, ExportManager::kFormatDsdiff, ExportManager::kOutputMono,
                     [&](ExportManager::InputSong& s) {
                         // This form of the call takes the fade-in and fade-out lengths in seconds
                         // before the flag. Each song has only one of the two fades, so its other
                         // end stays at full level.
                         s.pushMark(1, "In", "", "", "", "", "", 0, song, 0.25, 0.0, false);
                         s.pushMark(2, "Out", "", "", "", "", "", song, 2 * song, 0.0, 0.25, false);
                     });
    Recorder r(*m);
    m->startThread();
    ASSERT_TRUE(waitFinished(*m, r));
    ASSERT_FALSE(m->hasFailed()) << m->getFailureMessage();
    const auto source = decode44k(paths[0]);
    const auto in = decode44k(out + "/01 In.dff");
    const auto outSong = decode44k(out + "/02 Out.dff");
    // The level of the steady tone, measured away from the ends of the file. It is the yardstick
    // for both faded songs and for the version at the higher rate.
    const double full = rms(source, 0.4, 0.9);
    // Rising through the fade-in, then the source's level.
    EXPECT_LT(rms(in, 0.01, 0.04), full * 0.3);
    // The fade lasts 250 ms. The window before this one lies 4 to 16 % into it, this line compares
    // 20 to 32 % with 68 to 80 %, and from 0.4 s on the fade is long over.
    EXPECT_LT(rms(in, 0.05, 0.08), rms(in, 0.17, 0.2));
    EXPECT_LT(rms(in, 0.17, 0.2), full);
    EXPECT_NEAR(rms(in, 0.4, 0.9), full, full * 0.02);
    // The source's level, then falling through the fade-out to silence.
    EXPECT_NEAR(rms(outSong, 0.2, 0.9), full, full * 0.02);
    // The fade-out runs from 1.05 s to 1.3 s. Two neighbouring windows near its start must not
    // rise, and the last window, 84 to 96 % of the way through, must be far below full level.
    EXPECT_LT(rms(outSong, 1.1, 1.13), rms(outSong, 1.08, 1.1) + 1e-9);
    EXPECT_LT(rms(outSong, 1.26, 1.29), full * 0.3);

    // The first song at twice the rate: the tone within 0.1 dB.
    auto m2 = manager(paths, {0}, ExportManager::kFormatDsf, ExportManager::kOutputMono,
                      [&](ExportManager::InputSong& s) { s.pushMark(3, "Hi", "", "", "", "", "", 0, song, false); },
                      5644800);
    Recorder r2(*m2);
    m2->startThread();
    ASSERT_TRUE(waitFinished(*m2, r2));
    ASSERT_FALSE(m2->hasFailed()) << m2->getFailureMessage();
    // ffprobe gives the rate of DSD in bytes per second: 5644800 / 8 = 705600.
    EXPECT_EQ(probeAudioStream(out + "/03 Hi.dsf")["sample_rate"], "705600");
    const double hi = rms(decode44k(out + "/03 Hi.dsf"), 0.4, 0.9);
    // A tolerance of 0.1 dB lets the level differ by about 1.2 % either way.
    EXPECT_NEAR(20 * std::log10(hi / full), 0.0, 0.1);
}

TEST_F(VelnaExportTest, FailuresEndTheRunNamingTheFileAndLeaveNothingBroken) {
    const auto paths = trackPaths(2);
    writeTracks(paths, 200000);
    auto fill = [](ExportManager::InputSong& s) {
        s.pushMark(1, "A", "", "", "", "", "", 0, 100000 * 8, false);
        s.pushMark(2, "B", "", "", "", "", "", 100000 * 8, 200000 * 8, false);
    };
    {  // A track that does not open.
        auto bad = paths;
        // The pair needs both tracks, so one missing path is enough to stop the first file. The
        // folder must stay empty: no partial file, and no second song either.
        bad[1] = project + "/missing.dff";
        auto m = manager(bad, {0, 1}, ExportManager::kFormatDsf, ExportManager::kOutputStereo, fill);
        Recorder r(*m);
        m->startThread();
        ASSERT_TRUE(waitFinished(*m, r));
        EXPECT_TRUE(m->hasFailed());
        EXPECT_TRUE(m->getFailureMessage().contains("missing.dff"));
        EXPECT_TRUE(r.getMessages().contains(m->getFailureMessage()));
        EXPECT_TRUE(namesIn(out).empty());
    }
    {  // An output folder that does not exist: the first file cannot be created.
        // Built by hand because the fixture's helper exports into the prepared output folder,
        // while this case needs one that was never created.
        auto m2 = std::make_unique<ExportManager>();
        ExportManager::InputSong* song = ExportManager::newInputSong();
        song->pushTrack(0, paths[0].c_str());
        song->pushTrack(1, paths[1].c_str());
        fill(*song);
        m2->prepare(song, kDsd64, juce::String(out + "/gone"), ExportManager::kFormatDsf,
                    ExportManager::kOutputStereo, kDsd64, 1, 1.0);
        Recorder r(*m2);
        m2->startThread();
        ASSERT_TRUE(waitFinished(*m2, r));
        EXPECT_TRUE(m2->hasFailed());
        EXPECT_TRUE(m2->getFailureMessage().contains("gone/01 A.dsf")) << m2->getFailureMessage();
    }
    {  // A full disk half-way through the first file: it is removed, nothing follows.
        auto m = manager(paths, {0, 1}, ExportManager::kFormatDsdiff, ExportManager::kOutputStereo, fill);
        Recorder r(*m);
        {
            // The first song needs 2 * 100000 = 200000 bytes of audio, so writing breaks off at
            // 65536. The thread must have ended before the limit's scope closes, which is why the
            // wait is inside the braces.
            FileSizeLimit limit(64 * 1024);
            m->startThread();
            ASSERT_TRUE(waitFinished(*m, r));
        }
        EXPECT_TRUE(m->hasFailed());
        EXPECT_TRUE(m->getFailureMessage().contains("01 A.dff")) << m->getFailureMessage();
        EXPECT_TRUE(namesIn(out).empty());
    }
}

TEST_F(VelnaExportTest, CancelKeepsWrittenFilesAndClosesTheCurrentOneValid) {
    const auto paths = trackPaths(2);
    // 352800 * 20 = 7056000 bytes per track.
    const size_t bytes = size_t(kDsd64 / 8) * 20;  // 20 s
    writeTracks(paths, bytes);
    // Gain below 1 re-modulates, so the first song takes long enough to be cancelled inside.
    auto m = manager(paths, {0, 1}, ExportManager::kFormatDsf, ExportManager::kOutputStereo,
                     [&](ExportManager::InputSong& s) {
                         // Four samples for each byte of the track is half its length: 7056000 * 4
                         // = 28224000 samples, or 10 s for each song.
                         s.pushMark(1, "A", "", "", "", "", "", 0, bytes * 4, false);
                         s.pushMark(2, "B", "", "", "", "", "", bytes * 4, bytes * 8, false);
                     },
                     kDsd64, 0.5);
    Recorder r(*m);
    // Set before the thread starts, so that the early report which triggers the cancel cannot be
    // missed.
    r.cancelAtPercent = 1;
    m->startThread();
    ASSERT_TRUE(waitFinished(*m, r));
    EXPECT_TRUE(m->wasCancelled());
    EXPECT_FALSE(m->hasFailed()) << m->getFailureMessage();
    // A cancel is not a failure: the file in progress is kept, and the second song is not begun.
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"01 A.dsf"});
    // The file was cut off early, yet its header must be in order, since ffprobe has to open it
    // and find two channels.
    const auto info = probeAudioStream(out + "/01 A.dsf");
    EXPECT_EQ(info.count("channels") ? info.at("channels") : "", "2");
    const auto ch = peerChannels(out + "/01 A.dsf", 2, bytes);
    // The full first song would hold 3528000 bytes per channel. Anything shorter shows that the
    // cancel took effect inside it.
    EXPECT_LT(ch[0].size(), bytes / 2);
}

// A multichannel file of more tracks than one converter takes is converted in parts and
// joined: eight tracks copied bit for bit into one 8-channel file per song, and six tracks
// re-modulated at half gain, the last part's channels at the gain like the first's.
TEST_F(VelnaExportTest, MultichannelFilesOfUpToEightTracksAreJoinedFromTheirParts) {
    ASSERT_TRUE(haveProgram("ffmpeg") && haveProgram("ffprobe"));
    // No part is larger than four channels, the parts add up to the channel count, and the first
    // is never smaller than the second: 7 gives 4 and 3. Zero channels give an empty list.
    const std::vector<std::pair<int, std::vector<int>>> partsTable = {
        {1, {1}}, {4, {4}}, {5, {3, 2}}, {6, {3, 3}}, {7, {4, 3}}, {8, {4, 4}}, {0, {}}};
    for (const auto& [channels, parts] : partsTable) EXPECT_EQ(ExportManager::channelParts(channels), parts) << channels;

    const auto paths = trackPaths(8);
    const size_t bytes = 40960;
    writeTracks(paths, bytes);
    for (auto format : {ExportManager::kFormatDsf, ExportManager::kFormatDsdiff}) {
        auto m = manager(paths, {0, 1, 2, 3, 4, 5, 6, 7}, format, ExportManager::kOutputMultichannel,
                         [&](ExportManager::InputSong& s) {
                             s.pushMark(1, "Eins", "", "", "", "", "", 0, 16384 * 8, true);
                             s.pushMark(2, "Zwei", "", "", "", "", "", 16384 * 8, bytes * 8, false);
                         });
        Recorder r(*m);
        m->startThread();
        ASSERT_TRUE(waitFinished(*m, r));
        ASSERT_FALSE(m->hasFailed()) << m->getFailureMessage();
        const std::string ext = ExportManager::extensionOf(format);
        const std::vector<std::string> files = {out + "/01 Eins." + ext, out + "/02 Zwei." + ext};
        for (const auto& f : files) EXPECT_EQ(probeAudioStream(f)["channels"], "8") << f;
        const auto copies = peerChannels(files, 8, bytes);
        for (int song = 0; song < 2; ++song) {
            const size_t from = song == 0 ? 0 : 16384, len = song == 0 ? 16384 : bytes - 16384;
            for (int c = 0; c < 8; ++c) {
                const auto& got = copies[size_t(song)][size_t(c)];
                ASSERT_EQ(got.size(), len) << files[size_t(song)] << " channel " << c;
                std::vector<uint8_t> expect(len);
                // Channel c must be track c straight through. With parts of four and four,
                // channels 4 to 7 come out of the second part, so parts joined in the wrong order
                // would not match.
                for (size_t i = 0; i < len; ++i) expect[i] = pattern(c, from + i);
                EXPECT_TRUE(got == expect) << files[size_t(song)] << " channel " << c;
            }
        }
        fs::remove_all(out);
        fs::create_directories(out);
    }

    // Six tracks of one tone at half gain: every channel 6 dB down, in both parts.
    const std::string tone = project + "/Tone.dff";
    writeToneTrack(dir.path(), tone, 1.3);
    // The path list is indexed by track number, so the one tone file is entered six times. With
    // the same sound on each track, one reference level serves for all channels.
    const std::vector<std::string> same(6, tone);
    const uint64_t length = kDsd64 * 13 / 10;
    auto m = manager(same, {0, 1, 2, 3, 4, 5}, ExportManager::kFormatDsf, ExportManager::kOutputMultichannel,
                     [&](ExportManager::InputSong& s) { s.pushMark(1, "Halb", "", "", "", "", "", 0, length, false); },
                     kDsd64, 0.5);
    Recorder r(*m);
    m->startThread();
    ASSERT_TRUE(waitFinished(*m, r));
    ASSERT_FALSE(m->hasFailed()) << m->getFailureMessage();
    const std::string file = out + "/01 Halb.dsf";
    EXPECT_EQ(probeAudioStream(file)["channels"], "6");
    const double full = rms(decode44k(tone), 0.3, 1.0);
    // Six channels are split into three and three. Channels 0 and 2 are the outer ones of the
    // first part, 3 and 5 those of the second.
    for (int c : {0, 2, 3, 5}) {
        TempDir scratch;
        const std::string raw = scratch.file("pcm.f32");
        // The decode helper above mixes all channels into one, which would hide a single channel
        // at the wrong level. The pan filter picks out just channel c.
        const auto d = ffmpeg("-i " + shellQuote(file) + " -af " + shellQuote("pan=mono|c0=c" + std::to_string(c)) +
                              " -ar 44100 -f f32le -c:a pcm_f32le " + shellQuote(raw));
        ASSERT_EQ(d.exitCode, 0) << d.output;
        const double level = rms(valuesLE<float>(readFile(raw)), 0.3, 1.0);
        // Half gain is 20 * log10(0.5) = -6.02 dB.
        EXPECT_NEAR(20 * std::log10(level / full), -6.02, 0.2) << "channel " << c;
    }
}

// ---- Import

class VelnaImportTest : public VelnaExportTest {
protected:
    // A source of `channels` channels with a pattern per channel; channel 1 leans to ones.
    static uint8_t source(int c, size_t i) { return c == 1 ? uint8_t(0xF7) : pattern(c, i); }
    // The generator is passed on as a function, and the import test calls the same one for the
    // bytes it expects, so file and expectation cannot drift apart.
    void makeSource(const std::string& path, const char* format, int channels, size_t bytes) {
        velnatest::writeDsdSource(path, format, channels, bytes, source);
    }
    // Runs the thread without a dialog, cancelling at the given report (0: never).
    static void runPlain(int cancelAt) {
        // The number is captured by value because the runner is called later, during exec, when
        // this function has long returned. The runner stays set for further imports until it is
        // replaced or TearDown clears it.
        VelnaEncoder::setProgressRunner([cancelAt](Velna::EncodeThread& t) {
            Recorder r(t);
            r.cancelAtPercent = cancelAt;
            // The runner must not return before the thread has finished, so it waits here. The
            // recorder is a local object that the thread reports to in the meantime.
            t.startThread();
            ASSERT_TRUE(waitFinished(t, r));
        });
    }
};

TEST_F(VelnaImportTest, DsdFilesBecomeProjectsWithOneExactTrackPerChannel) {
    struct Case {
        const char* format;
        int channels;
    };
    // 100000 is deliberately not a multiple of the DSF block of 4096: 25 blocks hold 102400 bytes,
    // so the last 2400 are padding. The imported tracks must not contain them.
    const size_t bytes = 100000;
    bool first = true;
    for (const Case& c : {Case{"dsf", 6}, Case{"dff", 2}, Case{"wsd", 3}}) {
        const std::string src = dir.file(std::string("quelle.") + c.format);
        makeSource(src, c.format, c.channels, bytes);
        const std::string work = dir.path() + "/work_" + c.format;
        fs::create_directories(work);
        // The first import shows the real progress dialog.
        if (!first) runPlain(0);
        first = false;
        VelnaEncoder enc(juce::String(src), juce::String(work), juce::String::fromUTF8("  Projekt Ü "), "dev", 4096);
        ASSERT_TRUE(enc.hasReader() && enc.hasDocument()) << enc.getError();
        bool space = false, size = false;
        ASSERT_TRUE(enc.checkStorageSpace(&space, &size));
        // exec returns a raw pointer that the caller owns, or null on cancel or failure, in which
        // case getError tells the two apart.
        std::unique_ptr<VelnaDocument> doc(enc.exec());
        ASSERT_TRUE(doc) << enc.getError();
        EXPECT_EQ(doc->getNumberOfTracks(), c.channels);
        EXPECT_EQ(doc->getAudioDeviceFS(), int(kDsd64));
        ASSERT_EQ(doc->getSongList().size(), 2u);  // the song and the end marker
        // The end marker stands at the song's length in samples, here 100000 * 8 = 800000.
        EXPECT_EQ(doc->getSongList()[1]->position, int64_t(bytes * 8));
        // Seven ones in eight: 75 % modulation, 1.5 on the meters' scale (1.0 at 50 %).
        EXPECT_NEAR(doc->getDCOffset(1), 1.5, 0.05);
        EXPECT_NEAR(doc->getDCOffset(0), 0.0, 0.1);
        // Every track is written by the same writer: ffprobe looks at the last one.
        const auto info = probeAudioStream(doc->getTrackFullpath(c.channels - 1).toStdString());
        // The tracks hold the most significant bit first, whatever container the source came in.
        // The byte comparison below would fail if the bits were not brought into that order.
        EXPECT_EQ(info.count("codec_name") ? info.at("codec_name") : "", "dsd_msbf");
        EXPECT_EQ(info.count("channels") ? info.at("channels") : "", "1");
        std::vector<std::string> tracks;
        for (int i = 0; i < c.channels; ++i) tracks.push_back(doc->getTrackFullpath(i).toStdString());
        const auto copies = peerChannels(tracks, 1, bytes);
        for (int i = 0; i < c.channels; ++i) {
            std::vector<uint8_t> expect(bytes);
            for (size_t k = 0; k < bytes; ++k) expect[k] = source(i, k);
            EXPECT_TRUE(copies[size_t(i)][0] == expect) << tracks[size_t(i)];
            // A waveform cache of 5 ms points at the file's rate.
            const auto cache = readFile(doc->getTrackWaveFullpath(i).toStdString());
            // The size is checked first because the next lines read at fixed offsets. The point
            // spacing is 2822400 / 200 = 14112 samples, stored as four bytes, lowest first.
            ASSERT_GE(cache.size(), 52u);
            EXPECT_EQ(getText(cache, 0), "zwvf");
            EXPECT_EQ(getLE(cache, 4, 4), kDsd64 / 200);
        }
    }
}

TEST_F(VelnaImportTest, StorageCheckAsksForRoomAndRespectsTheFatLimitPerTrack) {
    const juce::String work(dir.path());
    const int64_t limit = ExportManager::kFatFileLimit;
    platform::simulateVolume(dir.path(), platform::kMsdosMagic, uint64_t(1) << 45);
    bool space = false, size = false;
    // The total is shared out among the tracks. Twice the limit less one byte over two tracks
    // stays under it, while twice the limit puts each track exactly on it, which is refused.
    EXPECT_TRUE(VelnaEncoder::checkStorage(2 * limit - 1, 2, work, &space, &size));
    EXPECT_FALSE(VelnaEncoder::checkStorage(2 * limit, 2, work, &space, &size));
    EXPECT_FALSE(size);
    EXPECT_TRUE(space);
    // For 1000000000 bytes of audio, 1100000001 free bytes are enough and 1100000000 are not: the
    // check wants more than a tenth on top.
    platform::simulateVolume(dir.path(), platform::kExtMagic, 1100000001);
    EXPECT_TRUE(VelnaEncoder::checkStorage(1000000000, 2, work, &space, &size));
    platform::simulateVolume(dir.path(), platform::kExtMagic, 1100000000);
    EXPECT_FALSE(VelnaEncoder::checkStorage(1000000000, 2, work, &space, &size));
    EXPECT_FALSE(space);
    EXPECT_TRUE(size);
}

TEST_F(VelnaImportTest, CancelAndFailuresMakeNoProject) {
    const std::string src = dir.file("quelle.dsf");
    const size_t bytes = 40000;  // five blocks of 8192 bytes
    makeSource(src, "dsf", 2, bytes);
    {  // Cancel at the second block: the first one stays in the project folder.
        runPlain(2);
        VelnaEncoder enc(juce::String(src), juce::String(dir.path() + "/c"), "P", "dev", 4096);
        // The path is fetched before exec, since a cancelled run gives no document back to ask.
        const juce::String track0 = enc.getDocument()->getTrackFullpath(0);
        EXPECT_EQ(enc.exec(), nullptr);
        EXPECT_TRUE(enc.wasCancelled());
        // An empty error text is how a cancel differs from a failure; both return null.
        EXPECT_TRUE(enc.getError().isEmpty());
        EXPECT_EQ(peerChannels(track0.toStdString(), 1, bytes)[0].size(), 8192u);
    }
    {  // A track file that cannot be created.
        runPlain(0);
        VelnaEncoder enc(juce::String(src), juce::String(dir.path() + "/t"), "P", "dev", 4096);
        // A folder under the second track's file name makes creating that file fail. The first
        // track, P_0.dff, must then not be left behind alone.
        fs::create_directories(enc.getDocument()->getTrackFullpath(1).toStdString());
        EXPECT_EQ(enc.exec(), nullptr);
        EXPECT_TRUE(enc.getError().contains("P_1.dff")) << enc.getError();
        EXPECT_FALSE(fs::exists(dir.path() + "/t/P/P_0.dff"));
    }
    {  // A full disk.
        runPlain(0);
        VelnaEncoder enc(juce::String(src), juce::String(dir.path() + "/f"), "P", "dev", 4096);
        std::unique_ptr<VelnaDocument> doc;
        {
            // 16384 bytes are less than the 40000 each track needs. The document pointer is
            // declared outside the braces so that its checks run after the limit has been lifted.
            FileSizeLimit limit(16 * 1024);
            doc.reset(enc.exec());
        }
        EXPECT_EQ(doc, nullptr);
        EXPECT_FALSE(enc.getError().isEmpty());
        EXPECT_FALSE(fs::exists(dir.path() + "/f/P/P_0.dff"));
    }
    {  // Not DSD.
        const std::string wav = dir.file("pcm.wav");
        runOrFail("sox -n -r 44100 -c 2 -b 16 " + shellQuote(wav) + " synth 0.1 sine 440");
        // The constructor already turns the file down, leaving neither reader nor document.
        // Calling exec on such an object is still allowed and returns null.
        VelnaEncoder enc(juce::String(wav), juce::String(dir.path() + "/w"), "P", "dev", 4096);
        EXPECT_FALSE(enc.hasReader());
        EXPECT_FALSE(enc.hasDocument());
        EXPECT_TRUE(enc.getError().contains("pcm.wav"));
        EXPECT_EQ(enc.exec(), nullptr);
    }
    {  // Truncated, and a data chunk that claims far more than the file holds.
        auto whole = readFile(src);
        // The half that is kept includes the header, so a document is still made. The shortage
        // shows only when exec reads the audio.
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
        ASSERT_TRUE(writeFile(dir.file("cut.dsf"), cut));
        auto lying = whole;
        // In a DSF file the first chunk takes 28 bytes and the format chunk 52, so the data chunk
        // starts at 80 and its eight-byte size follows the four-letter name at 84. Eight bytes of
        // 0x7f make a huge size that is still positive as a signed number.
        for (int k = 0; k < 8; ++k) lying[84 + size_t(k)] = 0x7f;  // the data chunk's size
        ASSERT_TRUE(writeFile(dir.file("lying.dsf"), lying));
        // The cut file fails with a message and leaves no track; the size that lies is bounded by
        // the file and the whole of it is imported.
        runPlain(0);
        VelnaEncoder cutEnc(juce::String(dir.file("cut.dsf")), juce::String(dir.path() + "/cut"), "P", "dev", 4096);
        ASSERT_TRUE(cutEnc.hasDocument());
        EXPECT_EQ(cutEnc.exec(), nullptr);
        EXPECT_TRUE(cutEnc.getError().contains("ends before")) << cutEnc.getError();
        EXPECT_FALSE(fs::exists(dir.path() + "/cut/P/P_0.dff"));
        // The waveform cache must go along with the track it belongs to.
        EXPECT_FALSE(fs::exists(dir.path() + "/cut/P/P_0.wvform"));

        VelnaEncoder lyingEnc(juce::String(dir.file("lying.dsf")), juce::String(dir.path() + "/lying"), "P", "dev",
                              4096);
        ASSERT_TRUE(lyingEnc.hasDocument());
        std::unique_ptr<VelnaDocument> doc(lyingEnc.exec());
        ASSERT_TRUE(doc) << lyingEnc.getError();
        // 40000 * 8 = 320000 samples, the true length, in spite of the size the header claims.
        EXPECT_EQ(doc->getSongList().back()->position, int64_t(bytes * 8));
    }
}

}  // namespace

}  // namespace th_test_velna_gui_export_import
