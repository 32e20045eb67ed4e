// The import sources over real files: audio files made by sox and ffmpeg, DSD discs written by
// the project's DSF writer, simulated audio CDs (folders under the volumes root), recorder
// projects written by the project-file writer, and song lists written by python3's xml.etree
// and checked by xmllint. The library is read back by sqlite3.
#include <sys/resource.h>

#include <thread>

#include "ImportTestSupport.h"
#include "import/TrackReader/THSLReader.h"
#include "import/TrackReader/TrackReader.h"
#include "application/MiscUtil.h"
#include "models/TrackInfo.h"
#include "qr_system/QRProjectFile.h"
#include "support/ScopedEnv.h"

using namespace Tonehaven;
using namespace importtest;
namespace fs = std::filesystem;

namespace {

juce::String J(const std::string& s) { return juce::String::fromUTF8(s.c_str()); }

std::string localized(const char* key) { return MiscUtil::getLocalizedString(key).toStdString(); }

// The whole songs of a reader, taken out one by one.
std::vector<std::unique_ptr<TrackInfo>> drain(TrackReader& reader)
{
    std::vector<std::unique_ptr<TrackInfo>> songs;
    while (reader.isReady())
        if (TrackInfo* song = reader.next())
            songs.emplace_back(song);
    EXPECT_EQ(reader.next(), nullptr);
    EXPECT_EQ(reader.getCurrentProgress(), 1.0);
    return songs;
}

long peakMemoryKiB()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class SourcesFixture : public ImportFixture {
protected:
    // A simulated audio CD: a volume folder of AIFF track files, with a CD-TEXT description
    // when one is given.
    std::string cd(const std::string& volume, const std::vector<std::string>& trackNames, const std::string& cdText)
    {
        const std::string disc = volumes.path() + "/" + volume;
        fs::create_directories(disc);
        for (size_t t = 0; t < trackNames.size(); ++t)
            testsupport::runOrFail("ffmpeg -v error -nostdin -y -f lavfi -i 'sine=frequency=" + std::to_string(300 + 100 * t) +
                                   ":sample_rate=44100' -af 'atrim=end_sample=" + std::to_string(2000 + 588 * t) +
                                   "' -ac 2 -c:a pcm_s16be -f aiff " + testsupport::shellQuote(disc + "/" + trackNames[t]));
        if (!cdText.empty())
            testsupport::writeFile(disc + "/.cdtext", cdText);
        return disc;
    }
    void import(const std::vector<std::string>& paths)
    {
        juce::StringArray list;
        for (const auto& p : paths)
            list.add(J(p));
        ImportJob job(library, list);
        run(job);
        lastReport = job.getSongListReport().toStdString();
    }
    std::string alertMessage() { return parameterText("Alert/Message").toStdString(); }

    testsupport::TempDir volumes;
    ScopedEnv volumesEnv{"TONEHAVEN_VOLUMES", volumes.path().c_str()};
    std::string lastReport;
};

}  // namespace

TEST_F(SourcesFixture, AudioFilesAndTheDsfNamesOfADiscFolder)
{
    // One song per accepted file; the restriction refuses the others.
    AudioFileReader wavReader(J(wav("one.wav")));
    EXPECT_EQ(wavReader.getNumTracks(), 0);
    EXPECT_EQ(wavReader.getCurrentProgress(), 1.0);
    EXPECT_FALSE(wavReader.isProcessing());
    auto songs = drain(wavReader);
    ASSERT_EQ(songs.size(), 1u);
    EXPECT_EQ(songs[0]->getText(TrackInfo::kSongName), "one");
    EXPECT_FALSE(AudioFileReader(J(wav("low.wav", "22050"))).isReady());
    EXPECT_FALSE(AudioFileReader(J(wav("six.wav", "44100", 6))).isReady());

    // A DSF directly in "DSD_DISC": its title, else its file name; elsewhere always the file.
    const struct {
        std::string path, title, name;
    } cases[] = {
        {"disc/DSD_DISC/01.dsf", "Première", "Première"},
        {"disc/DSD_DISC/02.dsf", "", "02"},
        {"disc/DSD_DISC/sub/03.dsf", "Deeper", "03"},
        {"plain/04.dsf", "Titled", "04"},
    };
    for (const auto& c : cases) {
        AudioFileReader reader(J(dsf(c.path, c.title)));
        auto got = drain(reader);
        ASSERT_EQ(got.size(), 1u) << c.path;
        EXPECT_EQ(got[0]->getText(TrackInfo::kSongName).toStdString(), c.name) << c.path;
        EXPECT_EQ(got[0]->getFormatID(), "DSF");
    }
}

TEST_F(SourcesFixture, DsdDiscsRecursiveSortedAndSkippingWhatDoesNotOpen)
{
    dsf("d/DSD_DISC/b.dsf", "Bee");
    dsf("d/DSD_DISC/Sub/A.dsf", "");
    dsf("d/DSD_DISC/c.dsf", "<>|:");  // only characters a file name cannot hold
    testsupport::writeFile(music() + "/d/DSD_DISC/broken.dsf", std::string("DSD \x1c\0\0\0garbage", 16));
    wav("d/DSD_DISC/not.wav");
    for (const std::string& path : {music() + "/d", music() + "/d/DSD_DISC"}) {
        DSDDiscReader reader(J(path));
        EXPECT_EQ(reader.getNumTracks(), 4) << path;
        ASSERT_EQ(reader.getFiles().size(), 4);
        EXPECT_EQ(reader.getFiles()[0].getFileName(), "b.dsf");
        EXPECT_EQ(reader.getFiles()[1].getFileName(), "broken.dsf");
        EXPECT_EQ(reader.getFiles()[2].getFileName(), "c.dsf");
        EXPECT_EQ(reader.getFiles()[3].getFileName(), "A.dsf");
        auto songs = drain(reader);
        ASSERT_EQ(songs.size(), 3u);
        EXPECT_EQ(songs[0]->getText(TrackInfo::kSongName), "Bee");
        EXPECT_EQ(songs[1]->getText(TrackInfo::kSongName), "c");
        EXPECT_EQ(songs[2]->getText(TrackInfo::kSongName), "A");
    }
    fs::create_directories(music() + "/empty/DSD_DISC");
    wav("empty/DSD_DISC/x.wav");
    EXPECT_FALSE(DSDDiscReader(J(music() + "/empty")).isReady());
    EXPECT_EQ(DSDDiscReader(J(music() + "/empty")).getNumTracks(), 0);
    // A disc folder without DSF files is a plain folder to the import.
    import({music() + "/empty"});
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"x"}));
}

TEST_F(SourcesFixture, AudioCdTextsAndTheNamesOfDiscsWithoutThem)
{
    // CD-TEXT titles and the album; the second track's title is only illegal characters.
    const std::string withText =
        cd("Sample Disc", {"1 Track 1.aiff", "2 Track 2.aiff", "3 Track 3.aiff"},
           "BLOCK en\nTITLE 0 Album Of Tests\nPERFORMER 0 The Band\nTITLE 1 First Light\nTITLE 2 <>|:\nTITLE 3 Third\n");
    AudioCDTrackReader reader(J(withText));
    EXPECT_EQ(reader.getNumTracks(), 3);
    auto songs = drain(reader);
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0]->getText(TrackInfo::kTitle), "First Light");
    EXPECT_EQ(songs[0]->getText(TrackInfo::kSongName), "First Light");
    EXPECT_EQ(songs[1]->getText(TrackInfo::kSongName).toStdString(), localized("DiscOpen_SongNamePrefix") + " 02");
    EXPECT_EQ(songs[1]->getText(TrackInfo::kTitle).toStdString(), localized("DiscOpen_SongNamePrefix") + " 02");
    EXPECT_EQ(songs[2]->getText(TrackInfo::kSongName), "Third");
    for (const auto& song : songs)
        EXPECT_EQ(song->getFormatID(), "CD");

    // Neither CD-TEXT nor usable volume names (every track file named alike): "Track 01" ...
    const std::string bare = cd("Audio CD", {"1 Audio Track.aiff", "2 Audio Track.aiff"}, "");
    AudioCDTrackReader plain(J(bare));
    auto unnamed = drain(plain);
    ASSERT_EQ(unnamed.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string expected = localized("DiscOpen_SongNamePrefix") + " 0" + std::to_string(i + 1);
        EXPECT_EQ(unnamed[size_t(i)]->getText(TrackInfo::kSongName).toStdString(), expected);
        EXPECT_EQ(unnamed[size_t(i)]->getText(TrackInfo::kTitle).toStdString(), expected);
    }
    // A folder that is no disc gives a reader that is never ready.
    EXPECT_FALSE(AudioCDTrackReader(J(music())).isReady());
    EXPECT_EQ(AudioCDTrackReader(J(music())).getNumTracks(), 0);

    // Dropped as a folder, the disc gives its tracks with their CD-TEXT titles, and only them.
    import({withText});
    EXPECT_EQ(Column("Library", "Title"),
              (std::vector<std::string>{"First Light", localized("DiscOpen_SongNamePrefix") + " 02", "Third"}));
}

TEST_F(SourcesFixture, RecorderProjectsGiveTheirSongsOnce)
{
    const std::string folder = music() + "/rec";
    const std::string p0 = wav("rec/t0_0.wav"), p1 = wav("rec/t0_1.wav");
    wav("rec/extra.wav");
    CQRProjectFileWrite writer;
    ASSERT_EQ(writer.OpenFile(testsupport::widen(folder + "/take.prj")), 0);
    CPlaylistSong* song = writer.GetPlaylistPtr()->CreateNewSong();
    for (const auto& piece : {p0, p1})
        song->CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(testsupport::widen(piece), 0, -1, 0);
    writer.CloseFile();
    ASSERT_TRUE(writer.WasWritten());

    QRProjectReader reader(J(folder + "/take.prj"));
    EXPECT_EQ(reader.getNumTracks(), 0);
    EXPECT_EQ(drain(reader).size(), 1u);
    EXPECT_FALSE(QRProjectReader(J(p0)).isReady());

    import({folder});
    const auto titles = LibraryNames();
    // The project's song (named by its first piece) and the loose file, nothing else.
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "extra"), 1);
    ExpectInvariants();
}

TEST_F(SourcesFixture, FolderWithADsdDiscImportsTheDiscFirstThenTheRestOnce)
{
    dsf("tree/DSD_DISC/b.dsf", "Bee");
    dsf("tree/DSD_DISC/Sub/A.dsf", "Ay");
    wav("tree/loose.wav");
    flac("tree/more/zz.flac", "");
    import({music() + "/tree"});
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"b", "A", "loose", "zz"}));
    EXPECT_EQ(Column("Library", "FileFormat"), (std::vector<std::string>{"DSF", "DSF", "WAV", "FLAC"}));
    // Imported again: nothing twice.
    import({music() + "/tree"});
    EXPECT_EQ(LibraryNames().size(), 4u);
    ExpectInvariants();
}

TEST_F(SourcesFixture, SongListsFromATableOfCasesWrittenByXmlEtree)
{
    const std::string lists = music() + "/lists";
    fs::create_directories(lists + "/rel");
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "x3"})
        wav(std::string("lists/audio/") + name + ".wav");
    wav("lists/audio/low.wav", "22050");
    wav("lists/rel/near.wav");
    const auto made = testsupport::runPythonScript(
        "tests/Application/Tonehaven/src/import/scripts/make_songlists.py",
        {lists});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    for (const auto& entry : fs::directory_iterator(lists)) {
        if (entry.path().extension() != ".thsl")
            continue;
        const auto lint = testsupport::run("xmllint --noout " + testsupport::shellQuote(entry.path().string()));
        EXPECT_EQ(lint.exitCode, 0) << entry.path() << lint.output;
    }
    const struct {
        const char* name;
        std::vector<std::string> songs;
        std::string error;  // the localised reason of a refused list
        int skipped;
    } cases[] = {
        {"v2000", {"a"}, "", 1},           {"v15", {"b", "c"}, "", 0},
        {"vtext", {"d"}, "", 0},           {"nover", {"e"}, "", 0},
        {"newer1", {}, localized("Songlist_NewerVersion"), 0},
        {"newer3", {}, localized("Songlist_NewerVersion"), 0},
        {"wrongroot", {}, localized("Songlist_Invalid"), 0},
        {"relative", {"r"}, "", 0},        {"threech", {"i"}, "", 1},
    };
    for (const auto& c : cases) {
        THSLReader reader(J(lists + "/" + c.name + ".thsl"));
        // Every Track element counts, read or not; a refused list holds none.
        EXPECT_EQ(reader.getNumTracks(), c.error.empty() ? int(c.songs.size()) + c.skipped : 0) << c.name;
        std::vector<std::string> names;
        for (const auto& song : drain(reader))
            names.push_back(song->getText(TrackInfo::kSongName).toStdString());
        EXPECT_EQ(names, c.songs) << c.name;
        EXPECT_EQ(reader.getErrorText().toStdString(), c.error) << c.name;
        EXPECT_EQ(reader.getSkippedTracks().size(), c.skipped) << c.name << reader.getSkippedTracks().joinIntoString("|");
    }
    // The relative path resolves against the list's folder.
    {
        THSLReader reader(J(lists + "/relative.thsl"));
        auto songs = drain(reader);
        ASSERT_EQ(songs.size(), 1u);
        EXPECT_EQ(songs[0]->getPrimaryAudioFile().getFullPathName().toStdString(), lists + "/rel/near.wav");
    }

    // Imported together: the accepted songs arrive, and one box names each refused list with
    // its reason and each skipped Track with its own.
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(lists + "/" + c.name + ".thsl");
    import(paths);
    EXPECT_EQ(Column("Library", "Title"), (std::vector<std::string>{"e", "r", "i", "b", "c", "a", "d"}));
    const std::string box = alertMessage();
    ASSERT_FALSE(localized("Songlist_NewerVersion").empty());
    EXPECT_EQ(box, lastReport);
    EXPECT_NE(box.find("newer1.thsl: " + localized("Songlist_NewerVersion")), std::string::npos) << box;
    EXPECT_NE(box.find("newer3.thsl: " + localized("Songlist_NewerVersion")), std::string::npos) << box;
    EXPECT_NE(box.find("wrongroot.thsl: " + localized("Songlist_Invalid")), std::string::npos) << box;
    EXPECT_NE(box.find("v2000.thsl: Track 2: the sample rate"), std::string::npos) << box;
    EXPECT_NE(box.find("threech.thsl: Track 1: the sample rate"), std::string::npos) << box;
    EXPECT_EQ(box.find("v15.thsl"), std::string::npos) << box;
}

TEST_F(SourcesFixture, HostileSongListsGetTheirReasonAndHarmNothing)
{
    const std::string lists = music() + "/hostile";
    fs::create_directories(lists + "/inside");
    const std::string ok = wav("hostile/ok.wav");
    const std::string outside = wav("outside/out.wav");
    const std::string secret = music() + "/secret.txt";
    testsupport::writeFile(secret, std::string("SECRET-CONTENT"));
    ASSERT_EQ(::mkfifo((lists + "/pipe.wav").c_str(), 0600), 0);
    fs::create_directories(lists + "/folder.wav");
    const std::string gone = wav("hostile/gone.wav");

    auto track = [](const std::string& name, const std::string& path, const char* option = "absolute") {
        return "<Track><Name>" + name + "</Name><TextData><Title>" + name +
               "</Title></TextData><DataSpec><Bit>16</Bit><SampleRate>44100</SampleRate><Format>WAV</Format>"
               "<Channels>2</Channels></DataSpec><Control/><FileInfo><File><FilePath type=\"string\" option=\"" +
               option + "\">" + path + "</FilePath><StartSample type=\"integer\">0</StartSample>"
               "<StopSample type=\"integer\">-1</StopSample></File></FileInfo></Track>";
    };
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::string laughs = head + "<!DOCTYPE TonehavenProject [<!ENTITY a \"lol\">";
    for (char e = 'b'; e <= 'k'; ++e) {
        laughs += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += std::string("&") + char(e - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><TonehavenProject version=\"2.0\">" + track("&k;", ok) + "</TonehavenProject>";
    const std::string external = head + "<!DOCTYPE TonehavenProject [<!ENTITY x SYSTEM \"file://" + secret +
                                 "\">]><TonehavenProject version=\"2.0\">" + track("&x;", ok) + "</TonehavenProject>";
    std::string nested = head + "<TonehavenProject version=\"2.0\">";
    for (int i = 0; i < 100000; ++i)
        nested += "<Track>";
    for (int i = 0; i < 100000; ++i)
        nested += "</Track>";
    nested += "</TonehavenProject>";
    const std::string badUtf8 = head + "<TonehavenProject version=\"2.0\">" + track("bad\xC3\x28name", ok) + "</TonehavenProject>";
    const std::string paths = head + "<TonehavenProject version=\"2.0\">" + track("up", "../outside/out.wav", "relative") +
                              track("upsecret", "../secret.txt", "relative") + track("dev", "/dev/null") +
                              track("pipe", lists + "/pipe.wav") + track("folder", lists + "/folder.wav") +
                              track("gone", gone) + track("fine", ok) + "</TonehavenProject>";
    const struct {
        const char* name;
        std::string text;
        std::string error;
        std::vector<std::string> songs;
    } cases[] = {
        {"laughs", laughs, localized("Songlist_Invalid"), {}},
        {"external", external, localized("Songlist_Invalid"), {}},
        {"nested", nested, localized("Songlist_Invalid"), {}},
        {"badutf8", badUtf8, localized("Songlist_Invalid"), {}},
        {"paths", paths, "", {"up", "fine"}},
    };
    fs::remove(gone);  // removed after the list named it
    const long before = peakMemoryKiB();
    for (const auto& c : cases) {
        const std::string file = lists + "/" + c.name + ".thsl";
        testsupport::writeFile(file, c.text);
        THSLReader reader(J(file));
        std::vector<std::string> names;
        for (const auto& song : drain(reader))
            names.push_back(song->getText(TrackInfo::kSongName).toStdString());
        EXPECT_EQ(reader.getErrorText().toStdString(), c.error) << c.name;
        EXPECT_EQ(names, c.songs) << c.name;
        EXPECT_EQ(reader.getSkippedTracks().joinIntoString("|").contains("SECRET"), false);
    }
    {
        THSLReader reader(J(lists + "/paths.thsl"));
        drain(reader);
        const auto skipped = reader.getSkippedTracks().joinIntoString("\n").toStdString();
        EXPECT_NE(skipped.find("Track 2: not an audio file"), std::string::npos) << skipped;
        EXPECT_NE(skipped.find("Track 3: not a regular file: /dev/null"), std::string::npos) << skipped;
        EXPECT_NE(skipped.find("Track 4: not a regular file"), std::string::npos) << skipped;
        EXPECT_NE(skipped.find("Track 5: not a regular file"), std::string::npos) << skipped;
        EXPECT_NE(skipped.find("Track 6: file not found"), std::string::npos) << skipped;
    }
    // Larger than 64 MiB: refused unread (a sparse file).
    {
        const std::string big = lists + "/big.thsl";
        testsupport::writeFile(big, head + "<TonehavenProject>");
        fs::resize_file(big, (uintmax_t(64) << 20) + 1);
        THSLReader reader(J(big));
        EXPECT_FALSE(reader.isReady());
        EXPECT_EQ(reader.getErrorText().toStdString(), localized("Songlist_Invalid"));
    }
    EXPECT_LT(peakMemoryKiB() - before, 200L * 1024);

    // Through the import: what was imported before stays, the good songs arrive, one box;
    // nothing is written outside the library's folder.
    import({wav("prior.wav")});
    auto filesOutsideLibrary = [&] {
        std::vector<std::string> files;
        for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().string().rfind(folder.getFullPathName().toStdString(), 0) == 0 || it->is_fifo())
                continue;
            files.push_back(it->path().string() + " " + std::to_string(it->is_regular_file() ? it->file_size() : 0));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto filesBefore = filesOutsideLibrary();
    ASSERT_EQ(LibraryNames().size(), 1u);
    std::vector<std::string> all;
    for (const auto& c : cases)
        all.push_back(lists + "/" + c.name + ".thsl");
    import(all);
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"prior", "out", "ok"}));
    EXPECT_NE(alertMessage().find("laughs.thsl: " + localized("Songlist_Invalid")), std::string::npos);
    EXPECT_NE(alertMessage().find("paths.thsl: Track 2"), std::string::npos);
    EXPECT_EQ(filesOutsideLibrary(), filesBefore);
    // Nothing was written but the library files and the peak files' list.
    ExpectInvariants();
}

TEST(THSLVersionTest, PackedInUnsignedArithmetic)
{
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"2.0.0.0", 0x02000000u}, {"1.5", 0x01050000u},     {"v2.0", 0x02000000u}, {"", 0u},
        {"2.0.0.1", 0x02000001u}, {"3", 0x03000000u},       {"1.2.3.4.5", 0x01020304u},
        {"300.0", (300u << 24)},  {"1.300", 0x01000000u | (300u << 16)}, {"a1b.c2", 0x01020000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(THSLReader::packVersion(c.text), c.packed) << c.text;
}

TEST_F(SourcesFixture, ImportedRowsAgreeWithFfprobe)
{
    const std::string folder = music() + "/peers";
    fs::create_directories(folder);
    const struct {
        std::string file, make;
    } files[] = {
        {"a.wav", "sox -n -r 96000 -b 24 -c 2 {} synth 2.5 sine 440"},
        {"b.aiff", "sox -n -r 48000 -b 16 -c 1 {} synth 1.25 sine 220"},
        {"c.flac", "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=330:sample_rate=88200:duration=3.2 -ac 2 {}"},
        {"d.m4a", "ffmpeg -v error -nostdin -y -f lavfi -i sine=frequency=550:sample_rate=44100:duration=1.7 -ac 2 -c:a alac {}"},
    };
    for (const auto& f : files) {
        std::string command = f.make;
        command.replace(command.find("{}"), 2, testsupport::shellQuote(folder + "/" + f.file));
        testsupport::runOrFail(command);
    }
    import({folder});
    const auto rates = Column("Library", "SampleRate");
    const auto channels = Column("Library", "NumChannels");
    const auto times = Column("Library", "TotalTime");
    ASSERT_EQ(rates.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto probe = testsupport::run(
            "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels:format=duration -of "
            "default=nw=1 " + testsupport::shellQuote(folder + "/" + files[i].file));
        ASSERT_EQ(probe.exitCode, 0) << probe.output;
        const auto values = testsupport::parseKeyValues(probe.output);
        EXPECT_EQ(rates[i], values.at("sample_rate")) << files[i].file;
        EXPECT_EQ(channels[i], values.at("channels")) << files[i].file;
        int h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(times[i].c_str(), "%d:%d:%d", &h, &m, &s), 3) << times[i];
        EXPECT_LT(std::abs(h * 3600 + m * 60 + s - std::stod(values.at("duration"))), 1.0) << files[i].file;
        // The song read from the file counts the samples ffprobe does.
        AudioFileReader reader(J(folder + "/" + files[i].file));
        auto songs = drain(reader);
        ASSERT_EQ(songs.size(), 1u);
        EXPECT_NEAR(songs[0]->getTotalTimeSecond(), std::stod(values.at("duration")), 0.03) << files[i].file;
    }
}

// ---- discs in the library ---------------------------------------------------------------------
#include "devices/DeviceChangeBroadcaster.h"
#include "import/DiscLoader.h"
#include "import/DiscOpenManager.h"
#include "platform/disc/CdioDisc.h"
#include "platform/disc/DiscBackend.h"

namespace {

class DiscFixture : public SourcesFixture {
protected:
    void SetUp() override
    {
        SourcesFixture::SetUp();
        SideBarParameter::setup();
    }
    void TearDown() override
    {
        if (loader != nullptr)
            DiscLoader::ReleaseInstance();
        DeviceChangeBroadcaster::deleteInstance();
        SourcesFixture::TearDown();
    }
    // A DSD disc volume: its DSF files written elsewhere, then moved in at once, as a mount.
    std::string dsdDisc(const std::string& volume, const std::vector<std::string>& files)
    {
        const std::string staging = "staging/" + volume;
        for (const auto& f : files)
            dsf(staging + "/DSD_DISC/" + f, fs::path(f).stem().string());
        const std::string path = volumes.path() + "/" + volume;
        fs::rename(music() + "/" + staging, path);
        return path;
    }
    std::vector<std::string> discNames()
    {
        return manager->getGroup(1)->getNames();
    }
    std::vector<std::string> discColumn(const std::string& name, const std::string& column)
    {
        return Column(name, column, true);
    }
    void startLoader()
    {
        loader = DiscLoader::CreateInstance();
        loader->startLoading();
    }
    // Waits until the loader has taken a scan over whose discs have these volume names.
    bool waitForDiscs(size_t count)
    {
        return testsupport::pumpUntil(
            [&] { return loader->getCurrentDiscs().size() == int(count) && discNames().size() == count; }, 30000);
    }
    int parameterInt(const std::string& address)
    {
        return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address))->GetValue().intValue;
    }
    DiscLoader* loader = nullptr;
    DiscOpenManager scanner;
};

}  // namespace

TEST_F(DiscFixture, ScanFindsDsdDiscsAndAudioCdsWithTheirNamesAndTimes)
{
    // Full-width letters in a DSD disc's name, a hidden volume, a broken DSF that adds no time,
    // a "DSD_DISC" without DSF files on a CD, a CD with CD-TEXT and one without.
    dsdDisc("\xEF\xBC\xA4\xEF\xBC\xB3\xEF\xBC\xA4 1", {"a.dsf", "sub/b.dsf"});  // "ＤＳＤ 1"
    testsupport::writeFile(volumes.path() + "/\xEF\xBC\xA4\xEF\xBC\xB3\xEF\xBC\xA4 1/DSD_DISC/broken.dsf",
                           std::string("DSD \x1c\0\0\0", 8));
    dsdDisc(".hidden", {"c.dsf"});
    const std::string texted = cd("Texted", {"1 A.aiff", "2 B.aiff"}, "BLOCK en\nTITLE 0 Album Of Tests\n");
    fs::create_directories(texted + "/DSD_DISC/empty");
    cd("Plain Volume", {"1 Song.aiff"}, "");
    fs::create_directories(volumes.path() + "/not a disc/DSD_DISC");

    DiscOpenManager::DiscList list;
    list.add(new DiscOpenManager::DiscInfo());  // a list passed in is emptied first
    scanner.scan(list);
    std::map<std::string, const DiscOpenManager::DiscInfo*> byName;
    std::string names;
    for (const auto* d : list) {
        byName[d->name.toStdString()] = d;
        names += d->name.toStdString() + "|";
    }
    ASSERT_EQ(list.size(), 4) << names;
    ASSERT_EQ(byName.size(), 4u) << names;
    SCOPED_TRACE(names);
    ASSERT_TRUE(byName.count("DSD 1") && byName.count(".hidden") && byName.count("Album Of Tests") &&
                byName.count(localized(DiscOpenManager::kDiscTypeAudioCDKey)));
    const auto* dsd = byName.at("DSD 1");
    EXPECT_STREQ(dsd->type, DiscOpenManager::kDiscTypeDsdDiscKey);
    EXPECT_EQ(dsd->trackCount, 3);
    EXPECT_NEAR(dsd->totalSeconds, 0.2, 1e-6);
    EXPECT_EQ(dsd->importPaths, juce::StringArray(dsd->volumePath + "/DSD_DISC"));
    EXPECT_EQ(byName.at(".hidden")->trackCount, 1);
    const auto* album = byName.at("Album Of Tests");
    EXPECT_STREQ(album->type, DiscOpenManager::kDiscTypeAudioCDKey);
    EXPECT_EQ(album->trackCount, 2);
    EXPECT_EQ(album->importPaths, juce::StringArray(J(texted)));
    EXPECT_GT(album->totalSeconds, 0.0);
    // Neither CD-TEXT nor a table of contents the names reader knows: the localised type name.
    EXPECT_EQ(byName.at(localized(DiscOpenManager::kDiscTypeAudioCDKey))->trackCount, 1);

    // An empty root and a missing one give an empty list.
    fs::remove_all(volumes.path());
    scanner.scan(list);
    EXPECT_EQ(list.size(), 0);
    fs::create_directories(volumes.path());
    scanner.scan(list);
    EXPECT_EQ(list.size(), 0);
}

TEST_F(DiscFixture, LoaderKeepsOneSongListPerMountedDisc)
{
    // Present before the start: found without any mount event.
    dsdDisc("First Disc", {"01 One.dsf", "02 Two.dsf"});
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(SideBarParameter::kID_ShowSideBar))->SetValue(0);
    startLoader();
    ASSERT_TRUE(waitForDiscs(1));
    EXPECT_EQ(discNames(), std::vector<std::string>{"First Disc"});
    EXPECT_EQ(discColumn("First Disc", "Title"), (std::vector<std::string>{"01 One", "02 Two"}));
    EXPECT_EQ(parameterInt(SideBarParameter::kID_ShowSideBar), 1);
    // The disc's time against ffprobe's durations (ffprobe counts the last block's padding:
    // at most 4096 bytes a channel, 11.6 ms at DSD64).
    double probed = 0.0;
    for (const std::string& f : {"01 One", "02 Two"}) {
        const auto r = testsupport::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                        testsupport::shellQuote(volumes.path() + "/First Disc/DSD_DISC/" + f + ".dsf"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        probed += std::stod(r.output);
    }
    EXPECT_NEAR(loader->getCurrentDiscs()[0]->totalSeconds, probed, 2 * 0.0117);
    EXPECT_EQ(discColumn("First Disc", "TotalTime"), (std::vector<std::string>{"00:00:00", "00:00:00"}));
    auto* first = manager->getGroup(1)->getPlaylist("First Disc");
    EXPECT_EQ(loader->getVolumePath(first), J(volumes.path() + "/First Disc"));

    // A second disc (a simulated audio CD) adds its list and leaves the first one alone.
    const int scans = loader->getNumScans();
    cd("Second", {"1 A.aiff", "2 B.aiff"}, "BLOCK en\nTITLE 0 CD Album\nTITLE 1 Alpha\nTITLE 2 Beta\n");
    ASSERT_TRUE(waitForDiscs(2)) << loader->getNumScans() - scans;
    EXPECT_EQ(manager->getGroup(1)->getPlaylist("First Disc"), first);
    EXPECT_EQ(discColumn("CD Album", "Title"), (std::vector<std::string>{"Alpha", "Beta"}));

    // Removing a disc removes its list; the last one going while shown selects the library.
    fs::remove_all(volumes.path() + "/Second");
    ASSERT_TRUE(waitForDiscs(1));
    EXPECT_EQ(discNames(), std::vector<std::string>{"First Disc"});
    ASSERT_TRUE(manager->getGroup(1)->setCurrentPlaylist(manager->getGroup(1)->getPlaylist("First Disc")));
    EXPECT_EQ(parameterInt(SongListControlParameter::kID_IsDiskPlayList), 1);
    fs::remove_all(volumes.path() + "/First Disc");
    ASSERT_TRUE(waitForDiscs(0));
    EXPECT_TRUE(testsupport::pumpUntil([&] { return parameterInt(SongListControlParameter::kID_IsDiskPlayList) == 0; }, 30000));
    EXPECT_EQ(parameterInt(SongListControlParameter::kID_SelectedSongList), 0);
}

TEST_F(DiscFixture, RequestsCoalesceAndWillUnmountAsksForNothing)
{
    dsdDisc("Disc", {"a.dsf"});
    startLoader();
    ASSERT_TRUE(waitForDiscs(1));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return loader->getNumScans() == 1; }, 30000));
    const juce::String path = J(volumes.path() + "/Disc");
    loader->handleMessage(DeviceChangeMessage(path, 0, DeviceChangeBroadcaster::kWillUnmount));
    loader->handleMessage(DeviceChangeMessage(path, 7, DeviceChangeBroadcaster::kMounted));  // another listener's id
    testsupport::pumpMessages(300);
    EXPECT_EQ(loader->getNumScans(), 1);
    // A hundred mount events: a scan or two follow, and still one list per disc.
    for (int i = 0; i < 100; ++i)
        loader->handleMessage(DeviceChangeMessage(path, 0, i % 2 ? DeviceChangeBroadcaster::kUnmounted : DeviceChangeBroadcaster::kMounted));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return loader->getNumScans() >= 2; }, 30000));
    testsupport::pumpMessages(300);
    EXPECT_LE(loader->getNumScans(), 3);
    EXPECT_EQ(discNames(), std::vector<std::string>{"Disc"});
}

TEST_F(DiscFixture, BadDiscsGiveNoListOrAPartialOneAndNoEmptyLists)
{
    // Ten thousand empty ".dsf" files: a disc for the scan, but no songs, so no song list.
    const std::string many = volumes.path() + "/Many/DSD_DISC";
    fs::create_directories(many);
    for (int i = 0; i < 10000; ++i)
        testsupport::writeFile(many + "/" + std::to_string(i) + ".dsf", std::string());
    // A link cycle beside real files, and an unreadable DSF.
    dsdDisc("Looped", {"ok.dsf"});
    fs::create_directory_symlink(".", volumes.path() + "/Looped/DSD_DISC/self");
    const std::string locked = volumes.path() + "/Looped/DSD_DISC/locked.dsf";
    fs::copy_file(volumes.path() + "/Looped/DSD_DISC/ok.dsf", locked);
    fs::permissions(locked, fs::perms::none);

    DiscOpenManager::DiscList list;
    scanner.scan(list);
    ASSERT_EQ(list.size(), 2);
    startLoader();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return loader->getNumScans() >= 1 && loader->getCurrentDiscs().size() == 2; }, 30000));
    testsupport::pumpMessages(50);
    EXPECT_EQ(discNames(), std::vector<std::string>{"Looped"});
    EXPECT_EQ(discColumn("Looped", "Title").size(), ::geteuid() == 0 ? 2u : 1u);

    // Ejecting a list that is no disc's, or without a burner, does nothing.
    EXPECT_FALSE(loader->ejectDisc(nullptr));
    EXPECT_FALSE(loader->ejectDisc(manager->getGroup(1)->getPlaylist("Looped")));

    // Releasing the loader mid-scan ends the thread promptly.
    loader->handleMessage(DeviceChangeMessage(J(many), 0, DeviceChangeBroadcaster::kMounted));
    DiscLoader::ReleaseInstance();
    loader = nullptr;
    fs::permissions(locked, fs::perms::owner_all);
}

#include "burn/AudioDiscBurnProxy.h"
#include "platform/disc/DiscRecording.h"
#include "platform/disc/SimDiscDrive.h"

TEST_F(DiscFixture, ADiscInARealDriveIsListedLoadedAndImportedWithItsCdText)
{
    // The machine's drives: a BIN/CUE image stands for the disc in a drive and goes through
    // the same code (libcdio, paranoia) as a disc in /dev/sr0. It has no folder of its own.
    const std::string image = music() + "/drive";
    fs::create_directories(image);
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 -e signed -L -t raw " + testsupport::shellQuote(image + "/disc.bin") +
                           " synth 8 sine 440");
    testsupport::writeFile(image + "/disc.cue",
                           std::string("TITLE \"Drive Album\"\nPERFORMER \"Drive Band\"\nFILE \"disc.bin\" BINARY\n"
                                       "  TRACK 01 AUDIO\n    TITLE \"Morning\"\n    INDEX 01 00:00:00\n"
                                       "  TRACK 02 AUDIO\n    TITLE \"Evening\"\n    INDEX 01 00:04:00\n"));
    platform::detail::setDiscSimulated(false);
    platform::detail::setOpticalDevices(std::vector<std::string>{image + "/disc.cue"});
    struct Restore {
        ~Restore()
        {
            platform::detail::setDiscSimulated(std::nullopt);
            platform::detail::setOpticalDevices(std::nullopt);
        }
    } restore;

    DiscOpenManager::DiscList list;
    scanner.scan(list, {});
    ASSERT_EQ(list.size(), 1);
    const std::string volume = volumes.path() + "/Drive Album";
    EXPECT_EQ(list[0]->volumePath.toStdString(), volume);
    EXPECT_EQ(list[0]->name.toStdString(), "Drive Album");
    EXPECT_STREQ(list[0]->type, DiscOpenManager::kDiscTypeAudioCDKey);
    EXPECT_EQ(list[0]->trackCount, 2);
    EXPECT_NEAR(list[0]->totalSeconds, 8.0, 0.02);

    // The loader makes its song list, and importing the disc puts its tracks in the library
    // under their CD-TEXT titles.
    startLoader();
    ASSERT_TRUE(waitForDiscs(1));
    EXPECT_EQ(discNames(), (std::vector<std::string>{"Drive Album"}));
    EXPECT_EQ(discColumn("Drive Album", "Title"), (std::vector<std::string>{"Morning", "Evening"}));
    import({volume});
    EXPECT_EQ(Column("Library", "Title"), (std::vector<std::string>{"Morning", "Evening"}));
}

TEST_F(DiscFixture, EjectOpensTheDriveHoldingTheVolume)
{
    platform::setImageDrivesListed(false);
    platform::SimDiscDrive::removeAll();
    auto other = platform::SimDiscDrive::addWriter("Other");
    auto holder = platform::SimDiscDrive::addWriter("Holder");
    platform::DRMediaInfo media;
    media.blank = false;
    media.mediaType = platform::kDRDeviceMediaTypeCDR;
    media.bsdName = "Second";
    holder->insertMedia(media);
    cd("Second", {"1 A.aiff"}, "BLOCK en\nTITLE 0 Ejectable\n");

    startLoader();
    ASSERT_TRUE(waitForDiscs(1));
    auto* playlist = manager->getGroup(1)->getPlaylist("Ejectable");
    ASSERT_NE(playlist, nullptr);
    CAudioDiscBurnProxy proxy(CAudioDiscBurnProxy::eAudioCDBurn);
    loader->setBurnerSource([&] { return proxy.GetInstance(); });

    // While the shared burner erases the other drive's disc, nothing is ejected and the
    // erase keeps its drive.
    platform::DRMediaInfo used = media;
    used.erasable = true;
    used.mediaType = platform::kDRDeviceMediaTypeCDRW;
    used.bsdName = "Other";
    other->insertMedia(used);
    other->setEraseScript({{platform::kDRStatusStateErasing, 0.2, {}}, {platform::kDRStatusStateErasing, 0.6, {}},
                           {platform::kDRStatusStateDone, 1.0, {}}});
    ASSERT_EQ(proxy->OpenDrive(0), 0);
    ASSERT_EQ(proxy->StartEraseDisc(true), 0);
    ASSERT_TRUE(proxy->IsProcessing());
    EXPECT_FALSE(loader->ejectDisc(playlist)) << "refused while the erase runs";
    EXPECT_EQ(holder->ejects(), 0);
    EXPECT_TRUE(proxy->IsProcessing()) << "the erase still has its drive";
    ASSERT_TRUE(testsupport::pumpUntil([&] { other->step(); return !proxy->IsProcessing(); }, 30000));
    EXPECT_EQ(other->ejects(), 0);

    EXPECT_TRUE(loader->ejectDisc(playlist));
    EXPECT_EQ(holder->ejects(), 1);
    EXPECT_EQ(other->ejects(), 0);
    // Nothing holds it any more.
    EXPECT_FALSE(loader->ejectDisc(playlist));
    platform::SimDiscDrive::removeAll();
    platform::setImageDrivesListed(true);
}

#include "burn/DsdDiscBurn.h"

TEST_F(DiscFixture, ADsdDiscTreeWrittenByTheBurnerBecomesASongList)
{
    // The burner writes its "DSD_DISC" tree (DSF files and the disc's playlist) as it does
    // for a disc image; a copy then appears in the volumes root at once, as the mounted disc.
    const std::string staging = music() + "/burnt";
    fs::create_directories(staging);
    {
        CDsdDiscBurn burner;
        ASSERT_EQ(burner.OpenDisc(testsupport::widen(staging).c_str()), 0);
        ASSERT_EQ(burner.OpenAlbum(L"Gebrannt", L"Kapelle", 2822400, 1, 2), 0);
        const std::vector<std::wstring> titles = {L"Eins", L"Zw\u00f6lf", L"Drei"};
        for (size_t t = 0; t < titles.size(); ++t) {
            ASSERT_EQ(burner.OpenTrack(titles[t].c_str(), false, t + 1 == titles.size(), 0, 0), 0);
            // 2, 3 and 4 seconds of DSD64, a pattern per track.
            std::vector<uint8_t> bytes(352800 * (t + 2));
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t((i * (5 + t)) ^ 0x69);
            const uint8_t* channels[2] = {bytes.data(), bytes.data()};
            ASSERT_EQ(burner.WriteAudioData(channels, uint32_t(8 * bytes.size())), 8 * bytes.size());
        }
        burner.GetImageCreator().CloseAlbum();
        // Closing the disc deletes the burner's tree: the copy is what the disc holds.
        ASSERT_TRUE(fs::is_directory(staging + "/DSD_DISC"));
        fs::copy(staging, music() + "/copy", fs::copy_options::recursive);
    }
    fs::rename(music() + "/copy", volumes.path() + "/Gebrannt");

    startLoader();
    ASSERT_TRUE(waitForDiscs(1));
    EXPECT_EQ(discNames(), std::vector<std::string>{"Gebrannt"});
    // Each row's time is the whole seconds ffprobe gives the burnt file.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(volumes.path() + "/Gebrannt/DSD_DISC"))
        if (e.path().extension() == ".dsf")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    std::vector<std::string> probed;
    for (const auto& f : files) {
        const auto r = testsupport::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + testsupport::shellQuote(f));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        char text[16];
        std::snprintf(text, sizeof text, "00:00:%02d", int(std::stod(r.output)));
        probed.push_back(text);
    }
    EXPECT_EQ(probed, (std::vector<std::string>{"00:00:02", "00:00:03", "00:00:04"}));
    EXPECT_EQ(discColumn("Gebrannt", "TotalTime"), probed);
    EXPECT_EQ(loader->getCurrentDiscs()[0]->trackCount, 3);

    // Taken out: its list goes.
    fs::remove_all(volumes.path() + "/Gebrannt");
    ASSERT_TRUE(waitForDiscs(0));
}
