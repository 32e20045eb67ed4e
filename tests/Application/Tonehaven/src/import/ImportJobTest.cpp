// The import manager, the import job and the import restriction over a real library in a
// temporary folder: files made by sox, flac and metaflac, rows read back by sqlite3.
#include "ImportTestSupport.h"
#include "application/MiscUtil.h"
#include "import/ImportJournal.h"

using namespace importtest;
using namespace Tonehaven;
namespace fs = std::filesystem;

TEST(ImportRestrictionTest, TablesFiltersAndChecks)
{
    const ImportRestriction* r = ImportRestriction::getInstance();
    const std::vector<uint32_t> rates{44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000, 2822400, 5644800, 11289600};
    EXPECT_EQ(r->getAvailableSampleRates(), rates);
    EXPECT_EQ(r->getAvailableChannels(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(r->getAvailableFormatNames().joinIntoString(","), "WAV,BWF,AIFF,DSDIFF,DSF,WSD,MP3,AAC,ALAC,FLAC,CD");
    EXPECT_EQ(r->getAudioFileExtensions().joinIntoString(","), "wav,aif,aiff,dff,dsf,wsd,mp3,m4a,fla,flac");
    EXPECT_EQ(r->getAudioFilter(), "*.wav;*.aif;*.aiff;*.dff;*.dsf;*.wsd;*.mp3;*.m4a;*.fla;*.flac;*.prj;*.thsl");
    EXPECT_EQ(r->getPictureSourceFilter(), "*.jpg;*.jpeg;*.png;*.aif;*.aiff;*.dsf;*.mp3;*.m4a;*.fla;*.flac;");
    const struct {
        double rate;
        uint32_t channels;
        const char* format;
        bool ok;
    } cases[] = {
        {44099.6, 2, "WAV", true},  {44100, 1, "FLAC", true},   {22050, 2, "WAV", false}, {44100, 3, "WAV", false},
        {2822400, 2, "DSF", true},  {44100, 2, "MPEG", false},  {44100, 2, "WMA", false}, {44100, 2, "wav", false},
        {44100, 0, "WAV", false},   {11289600, 2, "DSDIFF", true}, {1e300, 2, "WAV", false}, {-44100, 2, "WAV", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r->isValid(c.rate, c.channels, c.format), c.ok) << c.rate << " " << c.channels << " " << c.format;
    EXPECT_FALSE(r->isValid(static_cast<const CAudioFileReadBase*>(nullptr)));
}

TEST_F(ImportFixture, FilesAreWrittenInBatchesOfAHundredAndUndoRemovesThem)
{
    juce::StringArray paths;
    for (int i = 0; i < 250; ++i)
        paths.add(juce::String::fromUTF8(wav("f" + std::to_string(1000 + i) + ".wav").c_str()));
    ImportJob job(library, paths);
    run(job);
    EXPECT_EQ(job.getBatchSizes(), (std::vector<size_t>{100, 100, 50}));
    EXPECT_EQ(LibraryColumn("Id").size(), 250u);
    ASSERT_NE(job.getAction(), nullptr);
    EXPECT_TRUE(job.getAction()->isComplete());
    // No album text: one title job per song.
    EXPECT_EQ(replayGainRequests().size(), 250u);
    EXPECT_TRUE(replayGainRequests()[0].startsWith("ReplayGain title "));
    ExpectInvariants();
    EXPECT_TRUE(Undo());
    EXPECT_TRUE(LibraryColumn("Id").empty());
}

TEST_F(ImportFixture, AnAlbumOverTwoWritesGetsOneAlbumJobAfterTheLast)
{
    const std::string first = flac("album/a000.flac", "Blue Album");
    juce::StringArray paths{juce::String::fromUTF8(first.c_str())};
    for (int i = 1; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "album/a%03d.flac", i);
        fs::copy_file(first, music() + "/" + name);
        paths.add(juce::String::fromUTF8((music() + "/" + name).c_str()));
    }
    paths.add(juce::String::fromUTF8(flac("loose.flac", "").c_str()));
    ImportJob job(library, paths);
    run(job);
    EXPECT_EQ(job.getBatchSizes(), (std::vector<size_t>{100, 51}));
    const auto requests = replayGainRequests();
    int albums = 0, titles = 0;
    for (const auto& r : requests) {
        if (r.startsWith("ReplayGain album ")) {
            ++albums;
            EXPECT_EQ(juce::StringArray::fromTokens(r.fromLastOccurrenceOf(" ", false, false), ",", "").size(), 150);
        } else {
            ++titles;
        }
    }
    EXPECT_EQ(albums, 1);
    EXPECT_EQ(titles, 1);
    // The album job comes after every title job of the writes.
    EXPECT_TRUE(requests.back().startsWith("ReplayGain album "));
}

TEST_F(ImportFixture, ReadersSiblingsAndProgressOverFilesAndFolders)
{
    EXPECT_EQ(ImportJob::chooseReader("/a/b.THSL"), ImportJob::ReaderKind::kSongList);
    EXPECT_EQ(ImportJob::chooseReader("/a/b.Prj"), ImportJob::ReaderKind::kProject);
    EXPECT_EQ(ImportJob::chooseReader("/a/b.wav"), ImportJob::ReaderKind::kAudioFile);
    fs::create_directories(music() + "/list.thsl");
    EXPECT_EQ(ImportJob::chooseReader(juce::String::fromUTF8((music() + "/list.thsl").c_str())), ImportJob::ReaderKind::kNone);

    // "._x.wav" is skipped beside "x.wav" only; alone it is offered to the reader (and, being a
    // real WAV here, imported).
    const std::string x = wav("x.wav"), dotX = wav("._x.wav"), dotY = wav("._y.wav");
    // 2 files and 1 folder of two songs (a folder named like a song list): d = 12.
    wav("list.thsl/s1.wav");
    wav("list.thsl/s2.wav");
    ImportJob job(library, {juce::String::fromUTF8(x.c_str()), juce::String::fromUTF8(dotY.c_str()),
                            juce::String::fromUTF8((music() + "/list.thsl").c_str())});
    ProgressLog log;
    job.addListener(&log);
    run(job);
    // Everything read fits one write, in the order read.
    EXPECT_EQ(LibraryNames(), (std::vector<std::string>{"._y", "x", "s1", "s2"}));
    // Files sorted ignoring case: "._y.wav", then "x.wav"; the second covers 1/12 to 2/12, the
    // folder's two songs 2/12 + 5/12 and 2/12 + 10/12.
    ASSERT_EQ(log.values.size(), 4u);
    EXPECT_FLOAT_EQ(log.values[0], 1.0f / 12);
    EXPECT_FLOAT_EQ(log.values[1], 2.0f / 12);
    EXPECT_FLOAT_EQ(log.values[2], 2.0f / 12 + 5.0f / 12);
    EXPECT_FLOAT_EQ(log.values[3], 1.0f);

    ImportJob skipped(library, {juce::String::fromUTF8(dotX.c_str())});
    run(skipped);
    EXPECT_EQ(LibraryColumn("Id").size(), 4u);
}

TEST_F(ImportFixture, BadInputGivesNoSongAndLosesNone)
{
    const std::string good = wav("bad/good.wav");
    wav("bad/sub/deep.wav");
    // A link back to a folder above: walked once.
    fs::create_directory_symlink(music() + "/bad", music() + "/bad/sub/loop");
    ASSERT_EQ(::mkfifo((music() + "/bad/fifo.wav").c_str(), 0600), 0);
    testsupport::writeFile(music() + "/bad/empty.wav", std::string());
    const auto bytes = testsupport::readFile(good);
    testsupport::writeFile(music() + "/bad/cut.wav", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30));
    wav("bad/unreadable.wav");
    ::chmod((music() + "/bad/unreadable.wav").c_str(), 0);
    wav("bad/cafe\xCC\x81.wav");      // decomposed: kept byte for byte
    wav("bad/bad\xFF" "name.wav");    // not UTF-8: imported, its odd byte kept
    wav("bad/low.wav", "22050");      // refused by the restriction
    wav("bad/three.wav", "44100", 3); // refused by the restriction
    ImportJob job(library, {juce::String::fromUTF8((music() + "/bad").c_str()),
                            juce::String::fromUTF8((music() + "/bad/fifo.wav").c_str())});
    run(job);
    auto names = LibraryNames();
    std::sort(names.begin(), names.end());
    const bool root = ::geteuid() == 0;  // root reads a file of mode 0 all the same
    // The library's path text holds the odd byte as the character that stands for it.
    std::vector<std::string> expected{"bad&#56575;name", "cafe\xCC\x81", "deep", "good"};
    if (root)
        expected.push_back("unreadable");
    EXPECT_EQ(names, expected);
    // Its shown title carries a replacement character where the byte was.
    const auto titles = LibraryColumn("Title");
    EXPECT_NE(std::find(titles.begin(), titles.end(), std::string("bad\xEF\xBF\xBDname")), titles.end());
    ExpectInvariants();
}

TEST_F(ImportFixture, ManagerProgressMessagesAndIdleTicks)
{
    // Two imports: the total is 2 units, half done when the first ends.
    const std::string a = wav("p/a.wav"), b = wav("p/b.wav");
    const ParameterValue noValue;
    importer->stopTimer();
    importer->import({juce::String::fromUTF8(a.c_str())});
    importer->import({juce::String::fromUTF8(b.c_str())});
    EXPECT_EQ(importer->getImportUnitsTotal(), 2.0f);
    // The jobs stack their undo steps on this (the message) thread: pump while waiting.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return importer->getNumImportJobs() == 0; }, 30000));
    EXPECT_EQ(importer->getImportUnitsDone(), 2.0f);
    importer->timerCallback();  // was processing (never published yet): stays 0
    EXPECT_EQ(LibraryColumn("Id").size(), 2u);

    // Publishing: IsProcessing 1 while jobs are listed, then the idle tick resets everything.
    importer->stopTimer();
    auto* isProcessing = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/IsProcessing"));
    isProcessing->SetValue(ParameterValue(1));
    importer->startTimer(ImportManager::kFastPeriodMs);
    importer->timerCallback();
    EXPECT_EQ(isProcessing->GetValue().intValue, 0);
    EXPECT_EQ(parameterText("Import/Message"), "");
    EXPECT_EQ(importer->getImportUnitsTotal(), 0.0f);
    std::vector<int> periods{importer->getTimerInterval()};
    for (int i = 0; i < 10; ++i) {
        importer->timerCallback();
        periods.push_back(importer->getTimerInterval());
    }
    EXPECT_EQ(periods, (std::vector<int>{200, 300, 400, 500, 600, 700, 800, 900, 1000, 1000, 1000}));

    // The filters are published: "*.ext;" patterns, the audio one ending with the song lists,
    // the picture one beginning with the picture files.
    const juce::String audio = parameterText("Import/AudioFileExtensions");
    const juce::String images = parameterText("Import/ImageFileExtensions");
    EXPECT_EQ(audio, ImportRestriction::getInstance()->getAudioFilter());
    EXPECT_EQ(images, ImportRestriction::getInstance()->getPictureSourceFilter());
    EXPECT_TRUE(audio.startsWith("*.wav;")) << audio;
    EXPECT_TRUE(audio.endsWith("*.prj;*.thsl")) << audio;
    EXPECT_TRUE(images.startsWith("*.jpg;*.jpeg;*.png;")) << images;
    for (const juce::String& filter : {audio + ";", images}) {
        juce::StringArray patterns = juce::StringArray::fromTokens(filter, ";", "");
        patterns.removeEmptyStrings();
        EXPECT_GT(patterns.size(), 3);
        for (const juce::String& pattern : patterns)
            EXPECT_TRUE(pattern.startsWith("*.") && pattern.length() > 2 && !pattern.substring(2).containsAnyOf("*.;"))
                << pattern;
    }
    importer->stopTimer();
}

TEST_F(ImportFixture, StopRestartCancelAndTheDiscPlaylist)
{
    const std::string a = wav("s/a.wav");
    importer->stop();
    importer->import({juce::String::fromUTF8(a.c_str())});
    EXPECT_EQ(importer->getNumImportJobs(), 0);
    importer->generateWaveform(1);
    EXPECT_TRUE(importer->getAnalysisRequests().empty());
    importer->restart();
    EXPECT_EQ(importer->getAnalysisRequests(), (std::vector<juce::String>{"Resume"}));

    // A disc playlist current: the import goes to the library.
    TonehavenPlaylist* disc = Playlist(1, "Disc", {});
    ASSERT_TRUE(manager->setCurrentPlaylist(disc));
    importer->import({juce::String::fromUTF8(a.c_str())});
    ASSERT_TRUE(testsupport::pumpUntil([&] { return importer->getNumImportJobs() == 0; }, 30000));
    EXPECT_EQ(LibraryColumn("Id").size(), 1u);
    EXPECT_EQ(disc->GetNumRecords(), 0u);

    // The interface's paths go through the parameter; a cancel with nothing running returns.
    const std::string b = wav("s/b.wav");
    std::vector<std::string> texts{b};
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/FilePath"))->ReceiveStringSet(texts);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return importer->getNumImportJobs() == 0; }, 30000));
    EXPECT_EQ(LibraryColumn("Id").size(), 2u);
    // Paths dropped while the host records or monitors its input are ignored. The host is put
    // in those states directly: through the status parameter a start first checks the device
    // and the output folder, which this fixture does not have.
    CTHHost* host = CTHHost::GetInstance();
    ASSERT_NE(host, nullptr);
    for (int recording : {2, 3}) {
        host->SetRecorderStatus(recording);
        std::vector<std::string> dropped{wav("s/r.wav")};
        THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/FilePath"))->ReceiveStringSet(dropped);
        EXPECT_EQ(importer->getNumImportJobs(), 0) << recording;
    }
    host->SetRecorderStatus(0);
    testsupport::pumpMessages(50);
    EXPECT_EQ(LibraryColumn("Id").size(), 2u);
    THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/Cancel"))->Execute();

    importer->shutdown();
    importer->restart();
    importer->import({juce::String::fromUTF8(wav("s/c.wav").c_str())});
    EXPECT_EQ(importer->getNumImportJobs(), 0);
}

TEST_F(ImportFixture, ACancelMidImportKeepsWhatWasReadAndUndoRemovesExactlyThat)
{
    // Three folders of 150 songs on the pool; the cancel comes once some songs were read: the
    // player turns busy by itself after 300 checks of the import job (a song costs at least
    // two), so the job parks at a wait for the player well before it has read everything.
    juce::StringArray folders;
    for (int f = 0; f < 3; ++f) {
        for (int i = 0; i < 150; ++i)
            wav("c" + std::to_string(f) + "/s" + std::to_string(1000 + i) + ".wav");
        folders.add(juce::String::fromUTF8((music() + "/c" + std::to_string(f)).c_str()));
    }
    HeldPlayer player;
    player.holdAfterImportChecks = 300;
    host->SetTransport(&player);
    importer->import(folders);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return ImportManager::isWaitingForPlayer(); }, 30000));
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        importer->cancel();
        cancelled = true;
    });
    // The cancel returns while this thread keeps the message loop going (bounded wait).
    ASSERT_TRUE(testsupport::pumpUntil([&] { return cancelled.load(); }, 30000));
    canceller.join();
    host->SetTransport(nullptr);
    EXPECT_EQ(importer->getNumImportJobs(), 0);
    const auto ids = LibraryColumn("Id");
    EXPECT_GE(ids.size(), 100u);
    EXPECT_LT(ids.size(), 450u);
    // No file twice, and every row's file exists.
    auto names = LibraryNames();
    std::sort(names.begin(), names.end());
    auto paths = LibraryColumn("replace(FilePaths, char(10), ' ')");
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
    ExpectInvariants();
    testsupport::pumpMessages(20);
    // Undo takes out exactly the songs of this import.
    EXPECT_TRUE(Undo());
    EXPECT_TRUE(LibraryColumn("Id").empty());
}

namespace {

// A job that waits for the test: first before it starts (the manager does not know it runs),
// then inside its work, with a status and a progress the test sets.
class GateJob : public ThreadPoolJobWithProgress {
public:
    GateJob(const juce::String& title, const juce::String& text) : ThreadPoolJobWithProgress("Gate"), m_title(title), m_text(text) {}
    JobStatus runJob() override
    {
        waitFor(beginGate);
        return ThreadPoolJobWithProgress::runJob();
    }
    int doJob() override
    {
        setStatus(m_title, m_text);
        working.signal();
        waitFor(endGate);
        return 0;
    }
    float getProgressInUnits() const override { return progress.load(); }

    juce::WaitableEvent beginGate{true}, endGate{true}, working{true};
    std::atomic<float> progress{0.0f};

private:
    void waitFor(juce::WaitableEvent& gate)
    {
        while (!gate.wait(10) && !shouldExit()) {
        }
    }
    juce::String m_title, m_text;
};

}  // namespace

TEST_F(ImportFixture, ProgressAndMessageFollowTheJobsTickByTick)
{
    // Idle, the timer runs once a second; an import makes it tick every 100 ms.
    EXPECT_EQ(importer->getTimerInterval(), ImportManager::kIdlePeriodMs);
    auto* progress = THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID("Import/Progress"));
    auto tick = [&] {
        importer->timerCallback();
        return progress->GetValue().floatValue;
    };
    auto* first = new GateJob("Checking", "a.wav");
    auto* second = new GateJob("Checking", "b.wav");
    auto* analysis = new GateJob("Analyzing", "song.flac");
    importer->queueImportJob(first);
    importer->queueImportJob(second);
    EXPECT_EQ(importer->getTimerInterval(), ImportManager::kFastPeriodMs);
    importer->stopTimer();

    // Neither import has started: no current job, so the running analysis is shown.
    importer->queueAnalysisJob(analysis);
    analysis->beginGate.signal();
    ASSERT_TRUE(analysis->working.wait(30000));
    EXPECT_EQ(tick(), 0.0f);
    EXPECT_EQ(parameterText("Import/Message"), MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData") + " (song.flac)");
    EXPECT_EQ(parameterText("Import/IsProcessing"), "1");

    // The first runs: its status, its progress of its one unit out of two.
    first->beginGate.signal();
    ASSERT_TRUE(first->working.wait(30000));
    first->progress = 0.5f;
    EXPECT_FLOAT_EQ(tick(), 0.25f);
    EXPECT_EQ(parameterText("Import/Message"), "Checking (a.wav)");
    // It ends; the second has not started: half done.
    first->endGate.signal();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return importer->getImportUnitsDone() == 1.0f; }, 30000));
    EXPECT_FLOAT_EQ(tick(), 0.5f);
    second->beginGate.signal();
    ASSERT_TRUE(second->working.wait(30000));
    second->progress = 1.0f;
    EXPECT_FLOAT_EQ(tick(), 1.0f);
    EXPECT_EQ(parameterText("Import/Message"), "Checking (b.wav)");

    // A cancel ends the running import; the analysis goes on.
    importer->cancel();
    EXPECT_EQ(importer->getNumImportJobs(), 0);
    EXPECT_EQ(importer->getNumAnalysisJobs(), 1);
    EXPECT_EQ(tick(), 0.0f);
    EXPECT_EQ(parameterText("Import/IsProcessing"), "0");
    EXPECT_EQ(parameterText("Import/Message"), "");
    analysis->endGate.signal();
    ASSERT_TRUE(importer->waitForAnalysis(30000));
}

TEST_F(ImportFixture, ACancelOnTheMessageThreadNeverWaitsForTheUndoStep)
{
    // The job is started and needs the message thread to stack its undo step, while the
    // message thread itself cancels the import and waits for the job: the job's lock attempt
    // gives up at the exit signal, so both go on.
    struct Started : ThreadPoolJobWithProgress::Listener {
        juce::WaitableEvent event{true};
        void jobStarted(ThreadPoolJobWithProgress*) override { event.signal(); }
    } started;
    auto* job = new ImportJob(library, {juce::String::fromUTF8(wav("w/a.wav").c_str())});
    job->addListener(&started);
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 3000 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!returned) {
            std::fprintf(stderr, "the cancel on the message thread never returned\n");
            std::_Exit(1);
        }
    });
    importer->queueImportJob(job);
    ASSERT_TRUE(started.event.wait(30000));
    importer->cancel();  // on the message thread, which pumps nothing meanwhile
    returned = true;
    watchdog.join();
    EXPECT_EQ(importer->getNumImportJobs(), 0);
    testsupport::pumpMessages(20);
    // Nothing was imported and no undo step was left behind.
    EXPECT_TRUE(LibraryColumn("Id").empty());
    EXPECT_EQ(NumUndoSteps(), 0);
}

// The start-up looks for imports a crash cut short while this run may already import (a path
// handed over on the command line, a page's drop): this process's own records are never
// taken for leftovers, nor removed with them; another process's are.
TEST_F(ImportFixture, TheJournalTakesOnlyAnotherRunsRecordsForLeftovers)
{
    const std::string song = wav("journal/song \xc3\xa9.wav");
    const std::string own = ImportJournal::record({juce::String::fromUTF8(song.c_str())});
    ASSERT_FALSE(own.empty());
    std::vector<std::string> records;
    EXPECT_TRUE(ImportJournal::readAll(&records).isEmpty());
    EXPECT_TRUE(records.empty());

    // A record of a run that crashed: another process ID, and one cut short while written.
    const std::string dir = ImportJournal::folder().getFullPathName().toStdString();
    const std::string other = dir + "/0000000000000001-999999999-0.import";
    ASSERT_TRUE(testsupport::writeFile(other, song + std::string(1, '\0')));
    const std::string partial = dir + "/0000000000000002-999999999-1.part";
    ASSERT_TRUE(testsupport::writeFile(partial, std::string("cut")));
    const juce::StringArray found = ImportJournal::readAll(&records);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toStdString(), song);
    EXPECT_EQ(records, std::vector<std::string>{other});

    ImportJournal::forgetAll(records);
    EXPECT_FALSE(fs::exists(other));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(own)) << "this run's import lost its record";
    ImportJournal::forget(own);
    EXPECT_FALSE(fs::exists(own));
}
