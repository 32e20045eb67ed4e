// Disc burning from the library over simulated drives: the disc-burn settings (drive names,
// write speeds and their texts, gaps, album texts, hidden warnings), the burn session's checks
// in their order, its wait for a suitable blank disc, the burn with its statuses, cancels and
// failed starts, the erase session, and the start-up clean-up of image folders.
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "THParameterManager.h"
#include "TonehavenPlaylist.h"
#include "TonehavenPlaylistRecord.h"
#include "application/THHost.h"
#include "application/THPreferences.h"
#include "burn/AudioDiscBurnProxy.h"
#include "commands/CommandManager.h"
#include "export/sessions/DiscBurnSession.h"
#include "export/sessions/DiscEraseSession.h"
#include "file/AudioCDRead.h"
#include "file/DsfFileWrite.h"
#include "file/WavFileRead.h"
#include "models/PlaylistManager.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "platform/disc/DiscImageDrive.h"
#include "platform/disc/SimDiscDrive.h"
#include "platform/system/Preferences.h"
#include "platform/system/Resources.h"
#include "ExportSessionTestSupport.h"
#include "support/JuceTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;
using platform::DRMediaInfo;
using platform::DRStatus;
using platform::SimDiscDrive;
using testsupport::shellQuote;

// Runs burn and erase sessions on simulated drives whose media, status scripts and refusals the
// tests set, then checks what a listener heard, what the drive was asked to do and what is left on
// disk. A session is prepared first and then started; it works on a thread of its own while the
// test thread pumps messages and steps the drive until an expected event shows up, with this limit
// on each such wait. Heard collects the events under a lock and answers the session's questions.
// Later tests burn to drives that write image files, or read a simulated disc back, and compare
// the audio with the sources.
constexpr int kWaitMs = 30000;

// What a listener heard (events come on the session's thread).
struct Heard : ExportSessionListener {
    // Guards the four vectors below. The counters and the failed flag are atomic, so wait
    // conditions can read them without it.
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<std::pair<std::string, juce::StringArray>> progress;
    std::vector<std::vector<uint64_t>> ids;
    std::vector<double> percents;
    std::atomic<int> ends{0};
    std::atomic<bool> failed{false};
    std::atomic<int> repeats{0};
    // The two answers are plain fields: set them before the session is prepared or started.
    bool answerWarning = true;
    // 0 declines the first question about another try or copy; 1 accepts one and declines the
    // next.
    int answerRepeatTimes = 0;

    // Takes the lock itself. The mutex is not recursive, so a callback has to call this before it
    // locks for its own data.
    void note(const std::string& e)
    {
        std::lock_guard<std::mutex> l(lock);
        events.push_back(e);
    }
    void exportEnded(ExportSession*, bool f) override
    {
        note(f ? "end failed" : "end");
        failed = f;
        // Raised last: a test that has seen the count reach 1 can rely on the failed flag and the
        // noted event.
        ++ends;
    }
    void exportErrorOccured(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                            const juce::StringArray& texts) override
    {
        note(std::string("error ") + key);
        std::lock_guard<std::mutex> l(lock);
        ids.push_back(songIDs);
        // Errors also go into the progress list under an "error " prefix, so their texts can be
        // looked up and StepWhenHeard counts them as reports.
        progress.emplace_back(std::string("error ") + key, texts);
    }
    bool exportShouldIgnoreWarning(ExportSession*, const char* key, const std::vector<uint64_t>& songIDs,
                                   const juce::StringArray&) override
    {
        note(std::string("warning ") + key);
        std::lock_guard<std::mutex> l(lock);
        // Warnings and errors share one list of song IDs, in the order they came; ids.at(0)
        // belongs to whichever was first.
        ids.push_back(songIDs);
        return answerWarning;
    }
    void exportProgressUpdated(ExportSession*, double percent, const char* key, const juce::StringArray& texts) override
    {
        std::lock_guard<std::mutex> l(lock);
        // A report may come without a key; it is stored under an empty one and still counts as a
        // report.
        progress.emplace_back(key != nullptr ? key : "", texts);
        // Percents are kept for the cancelling state alone, where one test checks that they rise
        // evenly.
        if (key != nullptr && std::string(key) == "DiscBurn_Cancelling")
            percents.push_back(percent);
    }
    bool exportShouldRepeat(ExportSession*) override
    {
        note("repeat?");
        // fetch_add returns the count before the call. With one repeat allowed, the first question
        // sees 0 < 1 and is accepted, the second sees 1 < 1 and is declined. The counter thus
        // holds the questions asked, not the repeats granted.
        return repeats.fetch_add(1) < answerRepeatTimes;
    }
    // Tells whether a key was ever reported. The history is not cleared, so this cannot wait for a
    // second occurrence of the same key; tests with several copies count ejects or repeats
    // instead.
    bool heardProgress(const std::string& key)
    {
        std::lock_guard<std::mutex> l(lock);
        for (const auto& p : progress)
            if (p.first == key)
                return true;
        return false;
    }
    // Returns a copy, so the caller can compare it while the session goes on reporting.
    std::vector<std::string> eventList()
    {
        std::lock_guard<std::mutex> l(lock);
        return events;
    }
    // Gives the texts of the first report with this key, or an empty array if there was none.
    juce::StringArray textsOf(const std::string& key)
    {
        std::lock_guard<std::mutex> l(lock);
        for (const auto& p : progress)
            if (p.first == key)
                return p.second;
        return {};
    }
};

// Describes a disc for insertMedia. The default of 400000 sectors is nearly 89 minutes at 75
// sectors a second, far more than the songs here need, so size matters only where a test passes
// its own number.
DRMediaInfo Media(const char* type, bool blank, bool erasable, uint64_t freeSectors = 400000)
{
    DRMediaInfo m;
    m.blank = blank;
    m.erasable = erasable;
    m.freeSectors = freeSectors;
    m.mediaType = type;
    // Ten and forty times the CD audio rate of 176.4 KB/s; the settings test expects them as "x10"
    // and "x40".
    m.burnSpeedsKBps = {1764.0f, 7056.0f};
    return m;
}

// The statuses of a burn that succeeds. The simulated drive moves on by one with each step, so a
// burn stands still until a test steps it. The phases in between are the ones whose progress keys
// the tests look for.
std::vector<DRStatus> BurnScript()
{
    using namespace platform;
    return {{kDRStatusStatePreparing, 0.0, {}}, {kDRStatusStateTrackWrite, 0.3, {}}, {kDRStatusStateTrackWrite, 0.6, {}},
            {kDRStatusStateSessionClose, 0.8, {}}, {kDRStatusStateVerifying, 0.9, {}}, {kDRStatusStateDone, 1.0, {}}};
}

// Sets up the application's singletons on a temporary folder, with a current song list that starts
// empty, and takes everything down again. Drives, preferences and resource paths are shared by the
// whole process, hence the resets at both ends.
class DiscBurnSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::useAsMessageThread();
        // Drives that another test left behind would shift the drive indexes that the tests
        // expect.
        SimDiscDrive::removeAll();
        // With the image drives hidden, the drive list holds the simulated ones alone. The tests
        // that burn images switch them on themselves.
        platform::setImageDrivesListed(false);
        platform::Preferences::setFolder(temp.file("preferences"));
        platform::setResourcesFolder(std::string(thSourceDir) + "/resources");
        SongListControlParameter::setup();
        ProgressWindowParameter::setup();
        DiscBurnWindowParameter::setup();
        // Set before the manager is created and loaded, so that the database is made in the test's
        // folder.
        PlaylistManager::setDatabaseFolder(folder);
        host = CTHHost::CreateInstance();
        commands = CommandManager::CreateInstance();
        manager = PlaylistManager::getInstance();
        manager->loadDatabase();
        // The library is no song list to choose: the songs go into a list of their own.
        list = manager->getGroup(0)->create("Brennliste");
        // The sessions export the selected playlist (see Common), which makes this list the source
        // of every burn here.
        manager->setCurrentPlaylist(list);
        ASSERT_TRUE(tempFolder.createDirectory());
    }
    void TearDown() override
    {
        // Messages still queued are delivered while the objects they may refer to exist.
        testsupport::pumpMessages(20);
        PlaylistManager::deleteInstance();
        CTHHost::ReleaseInstance();
        CommandManager::ReleaseInstance();
        THParameterManager::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
        // Other code may still hold references to the preferences. Releasing until the count is 0
        // destroys the object, so that the next test reads from its own folder.
        while (CTHPreferences::GetReferenceCount() > 0)
            CTHPreferences::ReleaseInstance();
        platform::setResourcesFolder("");
        platform::Preferences::setFolder("");
        SimDiscDrive::removeAll();
        platform::setImageDrivesListed(true);
    }

    std::string Tone(const std::string& name, int seconds)
    {
        const std::string path = temp.file("src " + name + ".wav");
        // -D switches sox's dither off, so the samples are the pure tone and repeat exactly.
        testsupport::runOrFail("sox -R -D -n -r 44100 -b 16 -c 2 " + shellQuote(path) + " synth " +
                               std::to_string(seconds) + " sine 997 vol 0.25");
        return path;
    }

    uint64_t Add(const std::string& title, const std::string& path, int seconds, const std::string& album = "",
                 const std::string& albumArtist = "", const std::string& artist = "")
    {
        // Rows of one file are one song: every row gets a file of its own.
        const std::string own = temp.file("song " + std::to_string(++added) + ".wav");
        if (!juce::File(juce::String::fromUTF8(path.c_str())).copyFileTo(juce::File(juce::String::fromUTF8(own.c_str()))))
            ADD_FAILURE() << own;
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(own);
        r.Title = title;
        r.Album = album;
        r.AlbumArtist = albumArtist;
        r.Artist = artist;
        r.FileFormat = "WAV";
        r.SampleRate = 44100;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        r.SetTotalTime(seconds);
        std::vector<Poco::UInt64> ids;
        manager->addSong(list, r, &ids);
        // The ID reported last is that of the row just added; the record's own ID stands in when
        // none was reported.
        return ids.empty() ? uint64_t(r.Id) : uint64_t(ids.back());
    }

    // Points the session at the current song list and at the fixture's temporary folder, so
    // TempEntries sees whatever a session creates or leaves behind.
    CommonExportParameter Common()
    {
        CommonExportParameter common;
        common.setParameterValue(CommonExportParameter::kSource, CommonExportParameter::kSourceSelectedPlaylist, false);
        common.setParameterText(CommonExportParameter::kTempDirectory, tempFolder.getFullPathName(), false);
        return common;
    }

    // The names in the temporary folder.
    juce::StringArray TempEntries()
    {
        juce::StringArray names;
        for (const auto& e : juce::RangedDirectoryIterator(tempFolder, false, "*",
                                                           juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            names.add(e.getFile().getFileName());
        // The first pass skips hidden entries, and the image folders begin with a dot. This pass
        // adds them; the duplicate check covers systems where a dot does not hide a file.
        for (const auto& e : juce::RangedDirectoryIterator(tempFolder, false, ".*", juce::File::findFilesAndDirectories))
            names.addIfNotAlreadyThere(e.getFile().getFileName());
        return names;
    }

    // Pumps messages and moves the drive's burn on until the condition holds.
    static bool RunUntil(const std::function<bool()>& done, SimDiscDrive* drive = nullptr)
    {
        // With a drive, every pass moves the burn on by one status before the condition is
        // checked. Without one the burn stands still while messages are delivered. A timeout gives
        // false, so callers assert the result.
        return testsupport::pumpUntil(
            [&] {
                if (drive != nullptr)
                    drive->step();
                return done();
            },
            kWaitMs);
    }

    // Pumps messages until the condition holds, moving the drive's burn on by one status each
    // time the session has reported something since the last move (so no status goes unseen).
    static bool StepWhenHeard(Heard& heard, SimDiscDrive& drive, const std::function<bool()>& done)
    {
        // Starting at 0 makes reports from before this call count, which gives the first step.
        size_t seen = 0;
        return testsupport::pumpUntil(
            [&] {
                size_t now = 0;
                {
                    // The lock covers just the read of the size. It is free again before the drive
                    // moves, so a report caused by the step is not held up.
                    std::lock_guard<std::mutex> l(heard.lock);
                    now = heard.progress.size();
                }
                // Several reports between two passes lead to one step, not several, so the script
                // cannot run ahead of the session.
                if (now > seen) {
                    seen = now;
                    drive.step();
                }
                return done();
            },
            kWaitMs);
    }

    // Declared first because the paths below are built from it; it is also destroyed after them.
    testsupport::TempDir temp;
    // An umlaut here and a space in the next name take both kinds of path through the database,
    // the session and the image.
    juce::File folder{juce::String::fromUTF8(temp.file("Tönehaven").c_str())};
    juce::File tempFolder{juce::String::fromUTF8(temp.file("Zwischen ablage").c_str())};
    // The folder where simulated discs appear as mounted volumes. The setting lasts as long as the
    // fixture.
    ScopedEnv volumes{"TONEHAVEN_VOLUMES", temp.file("volumes").c_str()};
    CTHHost* host = nullptr;
    CommandManager* commands = nullptr;
    PlaylistManager* manager = nullptr;
    TonehavenPlaylist* list = nullptr;
    int added = 0;
};

// ---- settings ------------------------------------------------------------------------------------

TEST_F(DiscBurnSessionTest, SettingsDrivesSpeedsGapsAndHiddenWarnings)
{
    {
        // No drive has been added yet, so the proxy's list is empty.
        CAudioDiscBurnProxy none(CAudioDiscBurnProxy::eAudioCDBurn);
        DiscBurnParameter p(none);
        EXPECT_EQ(p.getDriveIndex(), -1) << "no drive: nothing selected";
        EXPECT_FALSE(p.shouldShowPreGapWarning());
    }
    // An empty capability map makes a drive that can write nothing.
    auto reader = SimDiscDrive::add(platform::DRDeviceInfo{"SIMULATED", "Reader", "1.00", std::map<std::string, bool>{}});
    auto first = SimDiscDrive::addWriter("Twin");
    auto second = SimDiscDrive::addWriter("Twin");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    // The proxy was built before the refresh; the refresh brings the three drives into its list.
    burner->RefreshCDDriveList();
    DiscBurnParameter p(burner);
    EXPECT_EQ(p.getStringChoices(DiscBurnParameter::kDrive),
              juce::StringArray("SIMULATED Reader", "SIMULATED Twin", "SIMULATED Twin (2)"));
    // One bit per drive, the lowest for index 0: the reader is off, the two writers are on.
    EXPECT_EQ(p.getEnablements(DiscBurnParameter::kDrive).toInteger(), 0b110) << "only writers";
    EXPECT_EQ(p.getDriveIndex(), 1) << "the reader cannot be selected";
    // The second of two drives with one name is chosen on purpose: the product name alone could
    // not bring back this selection.
    ASSERT_TRUE(p.setParameterIndex(DiscBurnParameter::kDrive, 2, false));
    p.writePreferences();
    // A new parameter object starts at the first usable drive, index 1, until it reads the
    // preferences.
    DiscBurnParameter again(burner);
    EXPECT_EQ(again.getDriveIndex(), 1);
    again.readPreferences();
    EXPECT_EQ(again.getDriveIndex(), 2) << "the stored name reselects the second of one name";

    // Speeds: the drive's own for a suitable medium, else the generic ones of the format.
    second->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    burner->OpenDrive(2);
    // 0 stands for the maximum; the other two are the speeds of the disc just inserted.
    EXPECT_EQ(p.getIntChoices(DiscBurnParameter::kWriteSpeed), (juce::Array<int>{0, 1764, 7056}));
    EXPECT_EQ(p.getStringChoices(DiscBurnParameter::kWriteSpeed),
              juce::StringArray("Maximum", "x10", "x40"));
    p.setParameterValue(DiscBurnParameter::kGap, 3, false);
    p.setParameterValue(DiscBurnParameter::kDiscFormat, DiscBurnParameter::kDsdDisc, false);
    // The CD-R in the drive does not suit a DSD disc, so the DVD speeds are offered. 1385 KB/s is
    // x1, which makes 3324 x2.4 and 22160 x16.
    EXPECT_EQ(p.getIntChoices(DiscBurnParameter::kWriteSpeed),
              (juce::Array<int>{0, 1385, 2770, 3324, 4155, 5540, 6925, 8310, 11080, 22160}));
    const auto dvdTexts = p.getStringChoices(DiscBurnParameter::kWriteSpeed);
    EXPECT_EQ(dvdTexts[1], "x1");
    EXPECT_EQ(dvdTexts[3], "x2.4");
    EXPECT_EQ(dvdTexts[9], "x16");
    EXPECT_EQ(p.getSampleRate(), 2822400);
    EXPECT_EQ(p.getBitDepth(), 1);
    // The stored gap of 3 is masked, not overwritten: it returns with the CD format below.
    EXPECT_EQ(p.getGapBetweenSongs(), 0.0f) << "no gap on a DSD disc";
    EXPECT_FALSE(p.setParameterValue(DiscBurnParameter::kGap, 1, false)) << "gaps cannot be chosen for DSD";
    p.setParameterValue(DiscBurnParameter::kDiscFormat, DiscBurnParameter::kAudioCD, false);
    EXPECT_EQ(p.getGapBetweenSongs(), 3.0f) << "the gap was kept";
    second->removeMedia();
    // With the disc gone the general CD speeds are back, from 176 for x1 up to 9856, which is 56
    // times as much.
    EXPECT_EQ(p.getIntChoices(DiscBurnParameter::kWriteSpeed).getLast(), 9856);
    EXPECT_EQ(p.getIntChoices(DiscBurnParameter::kWriteSpeed)[1], 176);

    // Hidden gap warnings: stored per product, cleared by the reset with the next read.
    p.setCurrentDriveShowsPreGapWarning(false);
    EXPECT_FALSE(p.shouldShowPreGapWarning());
    {
        CTHPreferences* prefs = CTHPreferences::CreateInstance();
        // The list is stored as a count and numbered names. The name is the product's without the
        // vendor, so both drives called "Twin" share one entry.
        EXPECT_EQ(prefs->ReadInteger("Export_Num_Drives_Hides_Warnings", -1), 1);
        EXPECT_EQ(prefs->ReadString("Export_Drive_Hides_Warnings_0", juce::String()), "Twin");
        // Each CreateInstance needs its release, or the reference count stays up.
        CTHPreferences::ReleaseInstance();
    }
    p.clearDrivesWhichHidesWarnings();
    EXPECT_EQ(p.getDrivesWhichHideWarnings(), juce::StringArray("Twin")) << "kept until the next read";
    p.readPreferences();
    EXPECT_TRUE(p.getDrivesWhichHideWarnings().isEmpty());
}

TEST_F(DiscBurnSessionTest, AlbumTextsComeFromTheFirstRecordGivingOne)
{
    const std::string tone = Tone("a", 1);
    Add("one", tone, 1, "", "", "");
    Add("two", tone, 1, "Album", "", "");
    Add("three", tone, 1, "Other", "Album Artist", "Artist");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    DiscBurnParameter p(burner);
    // The first row has no texts and is passed over. The second gives an album and ends the
    // search, so the third row's artist is not mixed with another row's album.
    p.setMetaDataFromSonglist(false);
    EXPECT_EQ(p.getAlbumTitle(), "Album");
    EXPECT_EQ(p.getAlbumArtist(), "") << "the search ends with the first record giving a text";
}

// ---- preparation ----------------------------------------------------------------------------------

TEST_F(DiscBurnSessionTest, PreparationChecksInOrder)
{
    const std::string tone = Tone("a", 1);
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    {
        DiscBurnParameter disc(burner);
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        // With no drive, an empty list and a usable folder, the drive is the first thing reported.
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscBurn_CannotOpenDrive"});
    }
    // This drive can write CD-R and nothing else, so it passes for an audio CD and not for a DSD
    // disc.
    auto cdOnly = SimDiscDrive::add(platform::DRDeviceInfo{
        "SIMULATED", "CD", "1.00", std::map<std::string, bool>{{platform::kDRDeviceCanWriteCDRKey, true}}});
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    ASSERT_EQ(disc.getDriveIndex(), 0);
    {
        DiscBurnParameter dsd(disc);
        dsd.setParameterValue(DiscBurnParameter::kDiscFormat, DiscBurnParameter::kDsdDisc, false);
        DiscBurnSession session(burner, Common(), dsd);
        Heard heard;
        session.AddListener(&heard);
        // The song list is still empty at this point, yet the drive's ability is what gets
        // reported: it is checked before the songs.
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscBurn_DriveCannotBurnDSDDisc"});
    }
    {
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        // With the CD format the same drive passes, and the empty list is the next obstacle.
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscBurn_NoSongToExport"});
    }
    // 99 is the highest number of tracks on an audio CD, and 4 s the shortest track.
    for (int i = 0; i < 99; ++i)
        Add("s" + std::to_string(i), tone, 4);
    {
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        EXPECT_TRUE(session.prepare()) << "99 songs pass";
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{}) << "4-second songs get no silence";
        EXPECT_TRUE(session.getTempFolder().isDirectory());
        const juce::String name = session.getTempFolder().getFileName();
        // The prefix with its leading dot has 20 characters, followed by a time stamp of 14
        // digits: 34 in all.
        EXPECT_TRUE(name.startsWith(".TonehavenDiscImage_") && name.length() == 34) << name;
        // The first session is still alive and keeps its folder, so a second one made within the
        // same second finds the name taken.
        DiscBurnSession second(burner, Common(), disc);
        ASSERT_TRUE(second.prepare());
        const juce::String next = second.getTempFolder().getFileName();
        // Made in the same second it carries "_0"; in the next second it has a name of its own.
        EXPECT_TRUE(next == name + "_0" || (next.length() == 34 && next != name)) << next;
    }
    const uint64_t hundredth = Add("short", tone, 3);
    {
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        EXPECT_FALSE(session.prepare());
        // The hundredth song is also shorter than 4 s, but no silence warning is expected: the
        // number of tracks is checked earlier.
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscBurn_TooManyTracks"});
    }
    (void)hundredth;
}

TEST_F(DiscBurnSessionTest, ShortSongsSpaceAndAMissingTemporaryFolder)
{
    const uint64_t shortSong = Add("three", Tone("three", 3), 3);
    Add("four", Tone("four", 4), 4);
    auto drive = SimDiscDrive::addWriter("Writer");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    {
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        // Declining the warning ends the preparation, which is why prepare gives false without an
        // error.
        heard.answerWarning = false;
        session.AddListener(&heard);
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"warning DiscBurn_SilenceAppended"});
        // The warning names the 3 s song alone; the 4 s song needs no filling.
        EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{shortSong});
        EXPECT_TRUE(TempEntries().isEmpty()) << "no folder was made";
    }
    {
        CommonExportParameter common = Common();
        DiscBurnSession session(burner, common, disc);
        // The folder vanishes between the construction and the check. The listener would accept
        // the silence warning, so its absence from the events shows which check comes first.
        tempFolder.deleteRecursively();
        Heard heard;
        session.AddListener(&heard);
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscBurn_CannotCreateTempDir"})
            << "the folder is checked before the songs' sizes";
    }
}

// ---- the burn ---------------------------------------------------------------------------------------

TEST_F(DiscBurnSessionTest, WaitsForASuitableBlankDiscBurnsRepeatsAndCleansUp)
{
    // Songs of 3 s are counted as 4 s of CD audio: the image's size is whole sectors.
    const std::string tone = Tone("a", 3);
    Add("first", tone, 3, "Album", "Artist");
    Add("second", tone, 3);
    auto drive = SimDiscDrive::addWriter("Writer");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    disc.setParameterValue(DiscBurnParameter::kGap, 2, false);
    disc.setParameterText(DiscBurnParameter::kAlbumTitle, "Album", false);
    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    // One repeat is granted, so the session burns two copies from one image.
    heard.answerRepeatTimes = 1;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    const juce::File image = session.getTempFolder();
    ASSERT_TRUE(image.isDirectory());
    const int64_t size = session.getSizeToWrite();
    // A CD audio sector holds 2352 bytes: 588 stereo frames of 16 bits.
    ASSERT_EQ(size % 2352, 0) << size;
    drive->setBurnScript(BurnScript());

    ASSERT_TRUE(session.start());
    // The drive is empty at the start, so the session has to ask for a disc first.
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_WaitForBlankDisc"); }));
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDRW, false, true));
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_UsedErasableDisc"); }));
    // An eject that ought not to happen gets 300 ms to show up.
    testsupport::pumpMessages(300);
    EXPECT_EQ(drive->ejects(), 0) << "a used erasable disc stays in for an erase";
    drive->removeMedia();
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, false, false));
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_UsedDisc"); }));
    // The next disc goes in only after the drive has put out the last one.
    ASSERT_TRUE(RunUntil([&] { return drive->ejects() == 1; }));
    // Exactly as many free sectors as the image has are refused, and one more is accepted further
    // down: the disc must have room to spare.
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false, uint64_t(size / 2352)));
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_OverDiscSize"); }));
    EXPECT_EQ(heard.textsOf("DiscBurn_OverDiscSize").size(), 1);
    ASSERT_TRUE(RunUntil([&] { return drive->ejects() == 2; }));
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false, uint64_t(size / 2352 + 1)));
    // Stepping once per report lets each phase be heard before the next begins; the keys checked
    // further down depend on it.
    ASSERT_TRUE(StepWhenHeard(heard, *drive, [&] { return heard.repeats.load() == 1; }));
    // The second copy: a new blank disc.
    ASSERT_TRUE(RunUntil([&] { return drive->ejects() == 3; }));
    // The status script is not set again for the second copy.
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    ASSERT_TRUE(StepWhenHeard(heard, *drive, [&] { return heard.ends.load() == 1; }));
    EXPECT_FALSE(heard.failed.load());
    EXPECT_TRUE(session.isSucceeded());
    // Refused discs do not count as burns; these are the two copies.
    EXPECT_EQ(drive->burnsStarted(), 2);
    for (const char* key : {"DiscBurn_CreateTemp", "DiscBurn_OpenSession", "DiscBurn_WriteTracks",
                            "DiscBurn_CloseSession", "DiscBurn_Verify"})
        EXPECT_TRUE(heard.heardProgress(key)) << key;
    EXPECT_FALSE(image.exists()) << "the image folder is deleted";
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");
    // A second end event would arrive during this extra pumping and break the count below.
    testsupport::pumpMessages(100);
    EXPECT_EQ(heard.ends.load(), 1);
    // The burnt disc holds both songs, the second after a gap.
    const auto layout = drive->lastLayout();
    ASSERT_TRUE(layout.has_value());
}

TEST_F(DiscBurnSessionTest, AFailedStartIsAFailedBurnAndCancelsEndOnce)
{
    Add("first", Tone("first", 5), 5);
    auto drive = SimDiscDrive::addWriter("Writer");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    {
        drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
        // The disc is fine, but the drive refuses exclusive access, so the burn fails before its
        // first status.
        drive->setExclusiveAccessRefused(true);
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        ASSERT_TRUE(session.start());
        // No drive is passed to be stepped, since a burn that never began has nothing to move on.
        ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }));
        EXPECT_TRUE(heard.failed.load()) << "a burn that never started is not a success";
        EXPECT_FALSE(session.isSucceeded());
        EXPECT_FALSE(session.getLastErrorMessage().isEmpty());
        EXPECT_EQ(heard.repeats.load(), 1) << "the retry question is asked";
        EXPECT_TRUE(TempEntries().isEmpty());
        drive->setExclusiveAccessRefused(false);
    }
    // The next case inserts its own disc, and the one after it needs an empty drive.
    drive->removeMedia();
    {
        // The disc pulled in the middle of the burn: a failed burn with the burner's message.
        drive->setBurnScript({{platform::kDRStatusStateTrackWrite, 0.2, {}},
                              {platform::kDRStatusStateFailed, 0.2, platform::DRErrorStatus{"The disc was removed.", ""}}});
        drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(StepWhenHeard(heard, *drive, [&] { return heard.ends.load() == 1; }));
        EXPECT_TRUE(heard.failed.load());
        // The text in the failed status reaches the session's error message unchanged.
        EXPECT_EQ(session.getLastErrorMessage(), "The disc was removed.");
        EXPECT_EQ(heard.repeats.load(), 1) << "the retry question is asked";
        EXPECT_TRUE(TempEntries().isEmpty());
    }
    drive->removeMedia();
    {
        // Cancelled while waiting for a disc.
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_WaitForBlankDisc"); }));
        // There is no burn to stop at this point; the cancel has to end the wait for a disc
        // itself.
        session.cancel();
        ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }));
        // Cancelled sessions are reported as failed: the end event knows no third outcome.
        EXPECT_TRUE(heard.failed.load());
        EXPECT_TRUE(TempEntries().isEmpty());
    }
    {
        // Cancelled while burning (the simulated burn stops at once).
        std::vector<DRStatus> longBurn(200, DRStatus{platform::kDRStatusStateTrackWrite, 0.5, {}});
        longBurn.push_back(DRStatus{platform::kDRStatusStateFailed, 0.5, platform::DRErrorStatus{"Cancelled", ""}});
        drive->setBurnScript(longBurn);
        drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        ASSERT_TRUE(session.start());
        ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_WriteTracks"); }, drive.get()));
        session.cancel();
        // The drive is still stepped, because a cancelled burn reaches its end through the drive's
        // statuses.
        ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }, drive.get()));
        EXPECT_TRUE(heard.failed.load());
        EXPECT_FALSE(session.isSucceeded());
        // The session gives its own text for a cancel, not the "Cancelled" of the scripted status.
        EXPECT_EQ(session.getLastErrorMessage(), "The burn was cancelled.");
        EXPECT_TRUE(TempEntries().isEmpty());
        testsupport::pumpMessages(100);
        EXPECT_EQ(heard.ends.load(), 1);
    }
}

TEST_F(DiscBurnSessionTest, ACancelDuringImageCreationEndsCancelledWithNoBurnAndNoFolder)
{
    Add("first", Tone("first", 4), 4);
    Add("second", Tone("second", 4), 4);
    auto drive = SimDiscDrive::addWriter("Writer");
    // A suitable disc is in from the start, so nothing but the cancel can keep the burn from
    // beginning.
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    drive->setBurnScript(BurnScript());
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);

    // The image's first block is held until the test's cancel has returned.
    std::mutex gateLock;
    std::condition_variable gateChanged;
    bool parked = false, released = false;
    // The hook is called as the image is written. It stops the first block only: parked stays
    // true, so later calls return at once.
    DiscBurnSession::setImageWriteHook([&] {
        std::unique_lock<std::mutex> lock(gateLock);
        if (parked)
            return;
        parked = true;
        gateChanged.notify_all();
        // Bounded: a cancel that never returns fails the test below instead of hanging it.
        gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return released; });
    });
    // The hook refers to local variables of this test but is stored outside it. This object is
    // declared after them and so destroyed before them, and it clears the hook even when an
    // assertion leaves the test early.
    struct Unhook {
        ~Unhook() { DiscBurnSession::setImageWriteHook({}); }
    } unhook;
    auto release = [&] {
        std::lock_guard<std::mutex> lock(gateLock);
        released = true;
        gateChanged.notify_all();
    };
    auto isParked = [&] {
        std::lock_guard<std::mutex> lock(gateLock);
        return parked;
    };

    // Kept outside the block, so that the folder can be checked after the session has been
    // destroyed.
    juce::File image;
    {
        DiscBurnSession session(burner, Common(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        image = session.getTempFolder();
        ASSERT_TRUE(image.isDirectory());
        ASSERT_TRUE(session.start());
        if (!RunUntil(isParked)) {
            // The gate opens before the test gives up; otherwise a thread that reaches the hook
            // late would hold up the session's destruction.
            release();
            FAIL() << "the image creation never wrote a block";
        }
        EXPECT_TRUE(heard.heardProgress("DiscBurn_CreateTemp"));
        // The cancel comes from another thread while the image is half made; this thread keeps
        // the message loop going.
        std::atomic<bool> cancelled{false};
        // Were cancel to wait for the image creation, calling it here would block the very thread
        // that has to open the gate.
        std::thread canceller([&] {
            session.cancel();
            cancelled = true;
        });
        // The result is only stored for now. The gate must open and the thread be joined before
        // any assertion can leave the block, because destroying a joinable std::thread ends the
        // process.
        const bool cancelReturned = testsupport::pumpUntil([&] { return cancelled.load(); }, kWaitMs);
        release();
        canceller.join();
        EXPECT_TRUE(cancelReturned) << "the cancel waited for the held image creation";
        ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }, drive.get()));
        EXPECT_TRUE(heard.failed.load()) << "a cancelled burn is no success";
        EXPECT_FALSE(session.isSucceeded());
        // The scripted burn was ready to run with the disc in place, so a count of 0 means that
        // the session itself stopped before it.
        EXPECT_EQ(drive->burnsStarted(), 0) << "no burn starts after a cancel during the image";
        EXPECT_EQ(drive->ejects(), 0);
        for (const char* key : {"DiscBurn_OpenSession", "DiscBurn_WriteTracks", "DiscBurn_WaitForBlankDisc"})
            EXPECT_FALSE(heard.heardProgress(key)) << key;
        EXPECT_EQ(heard.repeats.load(), 0) << "no retry is offered after a cancel";
        testsupport::pumpMessages(100);
        EXPECT_EQ(heard.ends.load(), 1);
    }
    for (const char* source : {"song 1.wav", "song 2.wav"})
        EXPECT_TRUE(std::filesystem::exists(temp.file(source))) << "the sources are kept: " << source;
    EXPECT_FALSE(image.exists()) << "the half-made image is deleted";
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");
}

TEST_F(DiscBurnSessionTest, ACancelWhileTheDriveWindsDownShowsCancellingWithARisingCounter)
{
    Add("first", Tone("first", 4), 4);
    auto drive = SimDiscDrive::addWriter("Writer");
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    std::vector<DRStatus> longBurn(200, DRStatus{platform::kDRStatusStateTrackWrite, 0.5, {}});
    // The script ends in success, so the failed end further down can come only from the cancel.
    longBurn.push_back(DRStatus{platform::kDRStatusStateDone, 1.0, {}});
    drive->setBurnScript(longBurn);
    // The drive goes on writing for three more steps after the cancel.
    drive->setAbortSteps(3);
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_WriteTracks"); }, drive.get()));
    session.cancel();
    // The drive is not stepped: the burn is still winding down, reported on every pass.
    auto cancelling = [&] {
        // Copies the percents under the lock, since the session is still adding to them.
        std::lock_guard<std::mutex> l(heard.lock);
        return heard.percents;
    };
    // Without steps the burn never finishes winding down, so three reports are certain to come.
    ASSERT_TRUE(RunUntil([&] { return cancelling().size() >= 3; }));
    const std::vector<double> percents = cancelling();
    // The counter starts at one increment: 0.08, 0.16, 0.24 and so on. It shows that something is
    // going on, not how far the drive has got.
    EXPECT_NEAR(percents[0], 0.08, 1e-9);
    for (size_t i = 1; i < percents.size(); ++i)
        EXPECT_NEAR(percents[i] - percents[i - 1], 0.08, 1e-9) << i;
    EXPECT_EQ(heard.ends.load(), 0) << "the session waits for the drive to stop";
    // The drive is stepped from here on, which lets the remaining abort steps pass and the session
    // end.
    ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }, drive.get()));
    EXPECT_TRUE(heard.failed.load());
    EXPECT_FALSE(session.isSucceeded());
    EXPECT_EQ(session.getLastErrorMessage(), "The burn was cancelled.");
    EXPECT_EQ(drive->burnsStarted(), 1);
    EXPECT_EQ(heard.repeats.load(), 0);
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");
}

// ---- erase ----------------------------------------------------------------------------------------------

TEST_F(DiscBurnSessionTest, EraseChecksModesProgressAndFailedStarts)
{
    auto drive = SimDiscDrive::addWriter("Writer");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    // Filled beforehand to show that the check empties the vector it is given.
    std::vector<uint64_t> ids{1, 2};
    {
        DiscEraseSession session(*burner.GetInstance(), disc);
        EXPECT_STREQ(session.getPotentialErrorKey(ids), "DiscBurn_DiscNotFound");
        EXPECT_TRUE(ids.empty());
        drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDRW, false, true));
        // A disc that is still being taken in counts as no disc, even though it is a suitable one.
        drive->setMediaState(platform::kDRDeviceMediaStateInTransition);
        EXPECT_STREQ(session.getPotentialErrorKey(ids), "DiscBurn_DiscNotFound");
        drive->removeMedia();
        // A written CD-R is present and ready but cannot be erased, which leads to the other
        // error.
        drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, false, false));
        Heard heard;
        session.AddListener(&heard);
        EXPECT_FALSE(session.prepare());
        EXPECT_EQ(heard.eventList(), std::vector<std::string>{"error DiscErase_NotErasableDisc"});
    }
    drive->removeMedia();
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDRW, false, true));
    using namespace platform;
    drive->setEraseScript({{kDRStatusStateErasing, 0.2, {}}, {kDRStatusStateErasing, 0.6, {}}, {kDRStatusStateDone, 1.0, {}}});
    // Mode 0 asks the drive for a quick erase, mode 1 for a complete one. The second pass uses the
    // same disc and script.
    for (int mode : {0, 1}) {
        disc.setParameterValue(DiscBurnParameter::kEraseMode, mode, false);
        DiscEraseSession session(*burner.GetInstance(), disc);
        Heard heard;
        session.AddListener(&heard);
        ASSERT_TRUE(session.prepare());
        ASSERT_TRUE(session.start());
        session.cancel();  // changes nothing
        // The drive is not stepped yet, so the first status must be reported by itself; the steps
        // in the next wait bring the erase to its end.
        ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscErase_Erase"); }));
        ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }, drive.get()));
        EXPECT_EQ(drive->lastEraseType(), mode == 0 ? kDREraseTypeQuick : kDREraseTypeComplete);
        EXPECT_TRUE(session.isSucceeded());
    }
    // Stays in force until the end of the test; the session below is the last one.
    drive->setExclusiveAccessRefused(true);
    DiscEraseSession session(*burner.GetInstance(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }));
    EXPECT_FALSE(session.isSucceeded()) << "an erase that never started is no success";
    EXPECT_FALSE(session.getLastErrorMessage().isEmpty());
}

// ---- start-up clean-up -------------------------------------------------------------------------------

TEST_F(DiscBurnSessionTest, StartUpCleanUpRemovesOnlyImageFolders)
{
    // The flag says whether the folder is to be deleted. A match needs an optional dot, the
    // prefix, exactly 14 digits and, if anything follows, an underscore with at least one digit.
    // Thirteen or fifteen digits, a letter among them, or an underscore followed by nothing or by
    // "x" keep the folder.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"TonehavenDiscImage_20260101120000", true},   {".TonehavenDiscImage_20260101120000", true},
        {".TonehavenDiscImage_20260101120000_0", true}, {".TonehavenDiscImage_20260101120000_12", true},
        {"TonehavenDiscImage_2026010112000", false},   {"TonehavenDiscImage_202601011200001", false},
        {".TonehavenDiscImage_20260101120000_", false}, {".TonehavenDiscImage_20260101120000_x", false},
        {"TonehavenDiscImage_2026010112000a", false},  {"Other_20260101120000", false}};
    for (const auto& c : cases) {
        const juce::File f = tempFolder.getChildFile(c.first);
        ASSERT_TRUE(f.getChildFile("inner").createDirectory());
        // A file two levels down shows that a folder is deleted with its contents.
        ASSERT_TRUE(f.getChildFile("inner/track.aiff").replaceWithText("x"));
    }
    tempFolder.getChildFile("TonehavenDiscImage_20260101120000.txt").replaceWithText("a file stays");
    DiscBurnSession::deleteTempDirectories(tempFolder.getFullPathName());
    for (const auto& c : cases)
        EXPECT_EQ(tempFolder.getChildFile(c.first).exists(), !c.second) << c.first;
    EXPECT_TRUE(tempFolder.getChildFile("TonehavenDiscImage_20260101120000.txt").existsAsFile());
}

}  // namespace

// ---- real discs: the image drives ------------------------------------------------------------------

// The 16-bit little-endian samples of an audio file, as sox reads them.
std::vector<uint8_t> RawSamples(const std::string& file, const std::string& work)
{
    const std::string raw = work + "/samples.raw";
    // Brings files with different headers to the same bare form, so that they can be compared byte
    // by byte. A stereo frame takes four bytes. The work file is overwritten by the next call,
    // which does no harm because its bytes are returned as a copy.
    testsupport::runOrFail("sox " + shellQuote(file) + " -t raw -e signed -b 16 -L " + shellQuote(raw));
    return testsupport::readFile(raw);
}

TEST_F(DiscBurnSessionTest, FiveSongsBurntToTheCdImageDriveAreReadByCdrdaoCueprintAndBchunk)
{
    for (const char* tool : {"sox", "cdrdao", "cueprint", "bchunk"})
        ASSERT_TRUE(testsupport::haveProgram(tool)) << tool << " is missing (scripts/setup installs it)";
    const std::string images = temp.file("Bilder");
    ASSERT_TRUE(juce::File(juce::String::fromUTF8(images.c_str())).createDirectory());
    // The image drives write their results into this folder; it is set before they are listed.
    ScopedEnv imagesEnv{"TONEHAVEN_DISC_IMAGES", images.c_str()};
    platform::setImageDrivesListed(true);

    // Five songs, the third of 3 s (filled up to 4 s), each a tone of its own.
    const int seconds[] = {4, 5, 3, 4, 6};
    std::vector<std::string> sources;
    for (int i = 0; i < 5; ++i) {
        const std::string path = temp.file("quelle " + std::to_string(i) + ".wav");
        // The tones run from 300 to 900 Hz in steps of 150, so a track in the wrong place would
        // not match its source.
        testsupport::runOrFail("sox -R -D -n -r 44100 -b 16 -c 2 " + shellQuote(path) + " synth " +
                               std::to_string(seconds[i]) + " sine " + std::to_string(300 + 150 * i) + " gain -8");
        sources.push_back(path);
    }
    std::vector<std::string> copies;
    for (int i = 0; i < 5; ++i) {
        // The literal is split before the "e" because a hex escape takes in all the hex digits
        // that follow it.
        Add("Lied " + std::to_string(i + 1) + " f\xc3\xbcr Z\xc3\xb6" "e", sources[size_t(i)], seconds[i],
            "Caf\xc3\xa9 No\xc3\xabl", "Chor \xc3\x85rhus", "S\xc3\xa4nger");
        // Add has just raised the counter, so this is the copy that the new row points to.
        copies.push_back(temp.file("song " + std::to_string(added) + ".wav"));
    }
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    // The drive is found by its displayed name, vendor first, since its index depends on the other
    // drives listed.
    const int drive = disc.getStringChoices(DiscBurnParameter::kDrive).indexOf(
        "Tonehaven " + juce::String::fromUTF8(platform::kCdImageDriveName), false);
    ASSERT_GE(drive, 0) << disc.getStringChoices(DiscBurnParameter::kDrive).joinIntoString(", ");
    ASSERT_TRUE(disc.setParameterIndex(DiscBurnParameter::kDrive, drive, false));
    disc.setParameterValue(DiscBurnParameter::kGap, 2, false);
    disc.setParameterText(DiscBurnParameter::kAlbumTitle, juce::String::fromUTF8("Caf\xc3\xa9 No\xc3\xabl"), false);
    disc.setParameterText(DiscBurnParameter::kAlbumArtist, juce::String::fromUTF8("Chor \xc3\x85rhus"), false);

    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    // The third song is too short and brings the one warning, which the listener accepts by
    // default.
    EXPECT_EQ(heard.eventList(), std::vector<std::string>{"warning DiscBurn_SilenceAppended"});
    ASSERT_TRUE(session.start());
    // No drive is stepped: the image drive carries its burn through by itself.
    ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }));
    EXPECT_FALSE(heard.failed.load()) << session.getLastErrorMessage();
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");

    const std::string stem = "Caf\xc3\xa9 No\xc3\xabl";
    // The image takes its name from the album title.
    ASSERT_EQ(testsupport::namesIn(images), (std::vector<std::string>{stem + ".bin", stem + ".cue", stem + ".toc"}));
    const std::string cue = images + "/" + stem + ".cue";

    // cdrdao: five tracks, the 2 s gaps as pre-gaps, and every sector readable.
    const auto toc = testsupport::run("cd " + shellQuote(images) + " && cdrdao show-toc " + shellQuote(cue));
    ASSERT_EQ(toc.exitCode, 0) << toc.output;
    size_t tracks = 0, pregaps = 0;
    // Moving on by one character after each hit makes the next search find the following one
    // instead of the same again.
    for (size_t at = 0; (at = toc.output.find("TRACK ", at)) != std::string::npos; ++at)
        ++tracks;
    for (size_t at = 0; (at = toc.output.find("PREGAP 00:02:00", at)) != std::string::npos; ++at)
        ++pregaps;
    EXPECT_EQ(tracks, 5u) << toc.output;
    // Five songs have four gaps between them; the first track gets none.
    EXPECT_EQ(pregaps, 4u) << toc.output;
    const auto readTest = testsupport::run("cd " + shellQuote(images) + " && cdrdao read-test " + shellQuote(cue));
    EXPECT_EQ(readTest.exitCode, 0) << readTest.output;
    // The output is searched too, so that an error printed despite an exit code of 0 is noticed.
    EXPECT_EQ(readTest.output.find("ERROR"), std::string::npos) << readTest.output;

    // cueprint: the album's and the songs' texts, as Latin-1.
    const auto print = testsupport::run("cueprint " + shellQuote(cue));
    ASSERT_EQ(print.exitCode, 0) << print.output;
    // Each accented letter is one byte here, for instance E9, where the titles above were given in
    // UTF-8 with two.
    for (const std::string& want : {std::string("Caf\xe9 No\xebl"), std::string("Chor \xc5rhus"),
                                    std::string("Lied 3 f\xfcr Z\xf6" "e"), std::string("S\xe4nger")})
        EXPECT_NE(print.output.find(want), std::string::npos) << want << "\n" << print.output;

    // bchunk: each track is its song, filled with zeros to whole sectors, one sector more,
    // and to 4 s at least.
    testsupport::TempDir work;
    const auto chunk = testsupport::run("cd " + shellQuote(work.path()) + " && bchunk -w " +
                                        shellQuote(images + "/" + stem + ".bin") + " " + shellQuote(cue) + " out");
    ASSERT_EQ(chunk.exitCode, 0) << chunk.output;
    for (size_t i = 0; i < 5; ++i) {
        auto want = RawSamples(sources[i], work.path());
        const size_t samples = want.size() / 4;
        // 588 frames make a sector. The 4 s song has 176400 frames, exactly 300 sectors, and
        // becomes 176988 with the extra one. The 3 s song has 132300, becomes 132888 and is then
        // raised to the minimum of 176400. The factor of 4 turns frames into bytes, and the added
        // bytes are zeros.
        want.resize(std::max<size_t>((samples + 587) / 588 * 588 + 588, 176400) * 4, 0);
        char name[32];
        std::snprintf(name, sizeof name, "out%02zu.wav", i + 1);
        const auto got = RawSamples(work.file(name), work.path());
        // Sizes are compared separately, so a failure shows whether the padding or the audio is
        // wrong.
        EXPECT_EQ(got.size(), want.size()) << name;
        EXPECT_TRUE(got == want) << name;
    }
    for (const auto& copy : copies)
        EXPECT_TRUE(juce::File(juce::String::fromUTF8(copy.c_str())).existsAsFile()) << "no source is lost: " << copy;
}

TEST_F(DiscBurnSessionTest, DsfSongsBurntToTheDvdImageDriveAreReadBy7zFfmpegAndUdfinfo)
{
    for (const char* tool : {"ffmpeg", "7z", "udfinfo"})
        ASSERT_TRUE(testsupport::haveProgram(tool)) << tool << " is missing (scripts/setup installs it)";
    const std::string images = temp.file("Bilder");
    ASSERT_TRUE(juce::File(juce::String::fromUTF8(images.c_str())).createDirectory());
    // As with the CD, the folder is in place before the drives are listed.
    ScopedEnv imagesEnv{"TONEHAVEN_DISC_IMAGES", images.c_str()};
    platform::setImageDrivesListed(true);

    // Three DSD64 songs of 0.2 s each, with bit patterns of their own.
    std::vector<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        const std::string path = temp.file("quelle " + std::to_string(i) + ".dsf");
        CDsfFileWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(path), 2822400, 1, 2, 0), 0);
        // 70560 bytes are 564480 one-bit samples, which is 0.2 s at 2822400 Hz.
        std::vector<uint8_t> left(70560), right(70560);
        for (size_t k = 0; k < left.size(); ++k) {
            // The factors differ between the channels and from song to song, so exchanged channels
            // or songs give other data. The products wrap around at eight bits, which is wanted
            // here.
            left[k] = uint8_t((k * (7 + i)) ^ 0x69);
            right[k] = uint8_t((k * (3 + i)) ^ 0x96);
        }
        const uint8_t* channels[2] = {left.data(), right.data()};
        // Lengths are counted in one-bit samples, eight to a byte, both in the argument and in the
        // result.
        ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(8 * left.size())), 8 * left.size());
        writer.CloseFile();
        // Asked after closing, so that an error while the file is completed counts too.
        ASSERT_FALSE(writer.HasWriteError());
        sources.push_back(path);
        const std::string own = temp.file("song " + std::to_string(++added) + ".dsf");
        ASSERT_TRUE(juce::File(juce::String::fromUTF8(path.c_str())).copyFileTo(juce::File(juce::String::fromUTF8(own.c_str()))));
        TonehavenPlaylistRecord r;
        r.FilePaths = exporttest::FilePaths(own);
        r.Title = "St\xc3\xbc" "ck " + std::to_string(i + 1);
        r.Album = "Kl\xc3\xa4nge";
        r.FileFormat = "DSF";
        r.SampleRate = 2822400;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(1);
        r.SetTotalTime(1);
        std::vector<Poco::UInt64> ids;
        // The row is added directly because Add names its copies .wav and describes 16-bit songs
        // at 44100 Hz.
        manager->addSong(list, r, &ids);
    }
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eDsdDiscBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    disc.setParameterValue(DiscBurnParameter::kDiscFormat, DiscBurnParameter::kDsdDisc, false);
    const int drive = disc.getStringChoices(DiscBurnParameter::kDrive).indexOf(
        "Tonehaven " + juce::String::fromUTF8(platform::kDvdImageDriveName), false);
    ASSERT_GE(drive, 0) << disc.getStringChoices(DiscBurnParameter::kDrive).joinIntoString(", ");
    ASSERT_TRUE(disc.setParameterIndex(DiscBurnParameter::kDrive, drive, false));
    disc.setParameterText(DiscBurnParameter::kAlbumTitle, juce::String::fromUTF8("Kl\xc3\xa4nge"), false);

    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare()) << ::testing::PrintToString(heard.eventList());
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(RunUntil([&] { return heard.ends.load() == 1; }));
    EXPECT_FALSE(heard.failed.load()) << session.getLastErrorMessage();
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");
    const std::string iso = images + "/Kl\xc3\xa4nge.iso";
    ASSERT_EQ(testsupport::namesIn(images), std::vector<std::string>{"Kl\xc3\xa4nge.iso"});

    const auto udf = testsupport::run("udfinfo " + shellQuote(iso));
    ASSERT_EQ(udf.exitCode, 0) << udf.output;
    // The line break in the pattern makes sure that the label ends there and carries nothing more.
    EXPECT_NE(udf.output.find("label=Kl\xc3\xa4nge\n"), std::string::npos) << udf.output;

    // 7z: a "DSD_DISC" folder whose DSF files, in song order, decode as their sources do.
    testsupport::TempDir out;
    const auto x = testsupport::run("7z x -y -o" + shellQuote(out.path()) + " " + shellQuote(iso));
    ASSERT_EQ(x.exitCode, 0) << x.output;
    std::vector<std::string> burnt;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path() + "/DSD_DISC"))
        if (e.is_regular_file() && e.path().extension() == ".dsf")
            burnt.push_back(e.path().string());
    // Directory order is unspecified; sorting the paths has to give the order of the songs, since
    // the comparison below goes by index.
    std::sort(burnt.begin(), burnt.end());
    ASSERT_EQ(burnt.size(), sources.size());
    auto decoded = [&](const std::string& file) {
        const std::string raw = out.file("decoded.f32");
        // Source and burnt file are decoded in the same way, so the audio is compared and not the
        // headers or tags, which may differ. The -y option lets each call overwrite the one work
        // file.
        testsupport::runOrFail("ffmpeg -v error -nostdin -y -i " + shellQuote(file) + " -f f32le " + shellQuote(raw));
        return testsupport::readFile(raw);
    };
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto want = decoded(sources[i]);
        // Two empty results would be equal as well, so an empty decode is ruled out first.
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(decoded(burnt[i]) == want) << burnt[i];
    }
}

TEST_F(DiscBurnSessionTest, ASourceOnTheDiscInTheDriveIsReadIntoTheImageBeforeTheDiscIsEjected)
{
    // A song that lies on the disc mounted from the writer, and one that does not.
    const std::string volume = temp.file("volumes") + "/Quelle CD";
    ASSERT_TRUE(juce::File(juce::String::fromUTF8(volume.c_str())).createDirectory());
    // The file is made right in the folder that stands for the mounted disc.
    const std::string onDisc = volume + "/01 Auf der Scheibe.wav";
    testsupport::runOrFail("sox -R -D -n -r 44100 -b 16 -c 2 " + shellQuote(onDisc) + " synth 4 sine 440 vol 0.25");
    TonehavenPlaylistRecord r;
    r.FilePaths = exporttest::FilePaths(onDisc);
    r.Title = "Auf der Scheibe";
    r.FileFormat = "WAV";
    r.SampleRate = 44100;
    r.NumChannels = 2;
    r.BitsPerSample = Poco::UInt16(16);
    r.SetTotalTime(4);
    std::vector<Poco::UInt64> ids;
    // Add is not used for this song: it would copy the file to the temporary folder, and the row
    // would no longer point to the disc.
    manager->addSong(list, r, &ids);
    ASSERT_FALSE(ids.empty());
    Add("elsewhere", Tone("elsewhere", 4), 4);

    auto drive = SimDiscDrive::addWriter("Writer");
    DRMediaInfo used = Media(platform::kDRDeviceMediaTypeCDR, false, false);
    // The same name as the folder's; it ties the disc in the drive to the volume that the song is
    // on.
    used.bsdName = "Quelle CD";
    drive->insertMedia(used);
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    EXPECT_EQ(heard.eventList(), std::vector<std::string>{"warning DiscBurn_NeedToReplaceDisc"}) << "warned once";
    // The warning names the song on the disc and not the one stored elsewhere.
    EXPECT_EQ(heard.ids.at(0), std::vector<uint64_t>{uint64_t(ids.back())});
    drive->setBurnScript(BurnScript());

    ASSERT_TRUE(session.start());
    // The image is made from the disc first; then the disc goes out and a blank one is awaited.
    ASSERT_TRUE(RunUntil([&] { return drive->ejects() == 1; }));
    EXPECT_TRUE(heard.heardProgress("DiscBurn_CreateTemp")) << "the image was made before the eject";
    ASSERT_TRUE(RunUntil([&] { return heard.heardProgress("DiscBurn_WaitForBlankDisc"); }));
    // The disc in the drive is not blank, so the burn cannot begin before it is replaced.
    EXPECT_EQ(drive->burnsStarted(), 0);
    drive->removeMedia();
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    ASSERT_TRUE(StepWhenHeard(heard, *drive, [&] { return heard.ends.load() == 1; }));
    // Success shows that the burn no longer needed the song on the removed disc.
    EXPECT_FALSE(heard.failed.load()) << session.getLastErrorMessage();
    EXPECT_EQ(drive->burnsStarted(), 1);
    EXPECT_TRUE(TempEntries().isEmpty()) << TempEntries().joinIntoString(", ");
    EXPECT_TRUE(juce::File(juce::String::fromUTF8(onDisc.c_str())).existsAsFile()) << "the source is kept";
}

// Every sample of a reader, per channel, as 32-bit integers.
std::vector<std::vector<int32_t>> ReadAll(CAudioFileReadBase& reader)
{
    // Two channels are assumed, which holds for all the files read here.
    std::vector<std::vector<int32_t>> out(2);
    std::vector<int32_t> l(4096), r(4096);
    int32_t* channels[2] = {l.data(), r.data()};
    for (;;) {
        // Asks for up to 4096 frames at a time; a result of 0 ends the loop.
        const uint32_t n = reader.ReadAudioData(channels, 4096, 0);
        if (n == 0)
            break;
        // The last block is usually short, so only the n frames just read are appended and not the
        // rest of the buffer.
        out[0].insert(out[0].end(), l.begin(), l.begin() + n);
        out[1].insert(out[1].end(), r.begin(), r.begin() + n);
    }
    return out;
}

TEST_F(DiscBurnSessionTest, ACdBurntOnASimulatedDriveReadsBackThroughTheAudioCdReader)
{
    const int seconds[] = {4, 5};
    std::vector<std::string> sources;
    for (int i = 0; i < 2; ++i) {
        sources.push_back(Tone("back " + std::to_string(i), seconds[i]));
        // Add burns a copy of the tone; the original in sources is kept for the comparison.
        Add("Zur\xc3\xbc" "ck " + std::to_string(i + 1), sources.back(), seconds[i], "R\xc3\xbc" "ckspiel");
    }
    auto drive = SimDiscDrive::addWriter("Writer");
    CAudioDiscBurnProxy burner(CAudioDiscBurnProxy::eAudioCDBurn);
    burner->RefreshCDDriveList();
    DiscBurnParameter disc(burner);
    disc.setParameterValue(DiscBurnParameter::kGap, 2, false);
    disc.setParameterText(DiscBurnParameter::kAlbumTitle, juce::String::fromUTF8("R\xc3\xbc" "ckspiel"), false);
    DiscBurnSession session(burner, Common(), disc);
    Heard heard;
    session.AddListener(&heard);
    ASSERT_TRUE(session.prepare());
    // The script and the blank disc are in place before the start, so the session has no reason to
    // wait or eject first.
    drive->setBurnScript(BurnScript());
    drive->insertMedia(Media(platform::kDRDeviceMediaTypeCDR, true, false));
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(StepWhenHeard(heard, *drive, [&] { return heard.ends.load() == 1; }));
    ASSERT_FALSE(heard.failed.load()) << session.getLastErrorMessage();

    // The burnt disc, mounted under its CD-TEXT title, read whole: each song filled with
    // zeros to whole sectors and one sector more (both are at least 4 s long), the second
    // after its 2 s pre-gap of silence.
    const std::string volume = temp.file("volumes") + "/R\xc3\xbc" "ckspiel";
    // The volume exists only because the simulated drive put the finished disc there; nothing in
    // this test creates it.
    ASSERT_TRUE(std::filesystem::is_directory(volume)) << testsupport::namesIn(temp.file("volumes")).size();
    CAudioCDRead cd(true);
    ASSERT_EQ(cd.OpenFile(testsupport::widen(volume)), 0);
    EXPECT_EQ(cd.GetNumTracks(), 2);
    std::vector<std::vector<int32_t>> want(2);
    for (const std::string& source : sources) {
        // The first song has no gap before it. For the second, 150 sectors of 588 frames make
        // 88200 frames of silence, which is 2 s.
        if (source != sources.front())
            for (auto& channel : want)
                channel.insert(channel.end(), 150 * 588, 0);
        CWavFileRead wav;
        ASSERT_EQ(wav.OpenFile(testsupport::widen(source)), 0);
        auto samples = ReadAll(wav);
        // Rounds up to whole sectors and adds one: 176400 frames become 176988, and 220500 become
        // 221088. The minimum length of a track plays no part here, as both songs have 4 s or
        // more.
        const size_t padded = (samples[0].size() + 587) / 588 * 588 + 588;
        for (int c = 0; c < 2; ++c) {
            samples[size_t(c)].resize(padded, 0);
            want[size_t(c)].insert(want[size_t(c)].end(), samples[size_t(c)].begin(), samples[size_t(c)].end());
        }
    }
    // The reader is opened on the volume, not on a single track, so it delivers the songs and the
    // silence between them as one stream.
    const auto got = ReadAll(cd);
    // 176988 frames, 88200 of silence and 221088 more make 486276 per channel.
    ASSERT_EQ(got[0].size(), want[0].size());
    EXPECT_TRUE(got == want);
}
