// The analysis jobs over a real library: the ReplayGain job beside metaflac's values, the
// waveform job's row states and generators, and the resume job's requests.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "ImportTestSupport.h"
#include "DsfFileWrite.h"
#include "TonehavenWaveformList.h"
#include "application/MiscUtil.h"
#include "import/ReplayGainJob.h"
#include "import/ResumeJob.h"
#include "import/WaveformGenerateJob.h"

using namespace importtest;
using namespace Tonehaven;
namespace fs = std::filesystem;

namespace {

struct StatusLog : ThreadPoolJobWithProgress::Listener {
    std::mutex lock;
    std::vector<std::string> statuses;
    void jobStatusUpdated(ThreadPoolJobWithProgress*, const juce::String& m, const juce::String& d) override
    {
        std::lock_guard<std::mutex> guard(lock);
        statuses.push_back((m + "|" + d).toStdString());
    }
};

struct LineLogger : juce::Logger {
    std::vector<juce::String> lines;
    void logMessage(const juce::String& message) override { lines.push_back(message); }
};

class AnalysisFixture : public ImportFixture {
protected:
    void SetUp() override
    {
        ImportFixture::SetUp();
        // The imports of the fixtures queue nothing: the jobs are run here, by the test.
        importer->holdAnalysis(true);
    }
    // A 2 s FLAC song of its own tone and level, tagged with the album and title.
    std::string tone(const std::string& relative, int i, const std::string& album)
    {
        const std::string path = music() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(path) + " synth 2 sine " +
                               std::to_string(220 + 70 * i) + " vol 0." + std::to_string(1 + i % 9));
        std::string tags = "--set-tag=TITLE=t" + std::to_string(i);
        if (!album.empty())
            tags += " --set-tag=ALBUM=" + testsupport::shellQuote(album);
        testsupport::runOrFail("metaflac " + tags + " " + testsupport::shellQuote(path));
        return path;
    }
    // Imports the files (in name order) and answers their SongIDs in play order.
    std::vector<Poco::UInt64> importFiles(const std::vector<std::string>& paths)
    {
        juce::StringArray list;
        for (const auto& p : paths)
            list.add(juce::String::fromUTF8(p.c_str()));
        ImportJob job(library, list);
        run(job);
        std::vector<Poco::UInt64> ids;
        for (const auto& id : LibraryColumn("SongID"))
            ids.push_back(std::stoull(id));
        return ids;
    }
    std::vector<std::string> gains(const char* column) { return LibraryColumn(column); }
    void sql(const std::string& statement)
    {
        const auto r = managertest::Sqlite3(LibraryFile(), statement);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
};

double tagValue(const std::string& path, const std::string& tag)
{
    const auto r = testsupport::run("metaflac --show-tag=" + tag + " " + testsupport::shellQuote(path));
    const auto at = r.output.find('=');
    EXPECT_NE(at, std::string::npos) << r.output;
    return at == std::string::npos ? NAN : std::strtod(r.output.c_str() + at + 1, nullptr);
}

}  // namespace

TEST_F(AnalysisFixture, AlbumValuesAgreeWithMetaflacAndCompleteAlbumsAreLeftAlone)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
        paths.push_back(tone("alb/s" + std::to_string(i) + ".flac", i, "Ten"));
    const auto ids = importFiles(paths);
    ASSERT_EQ(ids.size(), 10u);

    ReplayGainJob job(ids, true);
    StatusLog log;
    job.addListener(&log);
    EXPECT_EQ(job.getJobName(), "ReplayGain");
    EXPECT_EQ(job.getSizeInUnits(), 10.0f);
    job.runJob();
    EXPECT_TRUE(job.wasAnalysed());
    EXPECT_FLOAT_EQ(job.getProgressInUnits(), 10.0f);
    // The first title, then each next one after a title ended.
    const std::string key = MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData").toStdString();
    ASSERT_EQ(log.statuses.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(log.statuses[size_t(i)], key + "|t" + std::to_string(i));

    // The same files, copied, measured by metaflac as one album.
    std::string copies;
    for (int i = 0; i < 10; ++i) {
        const std::string copy = dir.path() + "/peer" + std::to_string(i) + ".flac";
        fs::copy_file(paths[size_t(i)], copy);
        copies += " " + testsupport::shellQuote(copy);
    }
    testsupport::runOrFail("metaflac --add-replay-gain" + copies);
    const auto titleGains = gains("TitleReplayGain"), titlePeaks = gains("TitlePeakLevel");
    const auto albumGains = gains("AlbumReplayGain"), albumPeaks = gains("AlbumPeakLevel");
    ASSERT_EQ(titleGains.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const std::string copy = dir.path() + "/peer" + std::to_string(i) + ".flac";
        EXPECT_NEAR(std::stod(titleGains[size_t(i)]), tagValue(copy, "REPLAYGAIN_TRACK_GAIN"), 0.03) << i;
        EXPECT_NEAR(std::stod(titlePeaks[size_t(i)]), tagValue(copy, "REPLAYGAIN_TRACK_PEAK"), 1e-4) << i;
        EXPECT_NEAR(std::stod(albumGains[size_t(i)]), tagValue(copy, "REPLAYGAIN_ALBUM_GAIN"), 0.03) << i;
        EXPECT_NEAR(std::stod(albumPeaks[size_t(i)]), tagValue(copy, "REPLAYGAIN_ALBUM_PEAK"), 1e-4) << i;
    }

    // All four values everywhere: nothing is measured or written.
    sql("UPDATE Library SET TitleReplayGain = 7.5, TitlePeakLevel = 0.5, AlbumReplayGain = 7.5, AlbumPeakLevel = 0.5;");
    ReplayGainJob again(ids, true);
    again.runJob();
    EXPECT_FALSE(again.wasAnalysed());
    EXPECT_EQ(gains("TitleReplayGain"), std::vector<std::string>(10, "7.5"));

    // One value missing in one song: the whole album is measured and written again.
    sql("UPDATE Library SET AlbumPeakLevel = '' WHERE SongID = " + std::to_string(ids[4]) + ";");
    ReplayGainJob missing(ids, true);
    missing.runJob();
    EXPECT_TRUE(missing.wasAnalysed());
    EXPECT_EQ(gains("TitleReplayGain"), titleGains);
    EXPECT_EQ(gains("AlbumPeakLevel"), albumPeaks);
}

TEST_F(AnalysisFixture, TitleJobsGoneSongsAndCancels)
{
    const auto ids = importFiles({tone("x/a.flac", 1, ""), tone("x/b.flac", 2, ""), tone("x/c.flac", 3, "")});
    ASSERT_EQ(ids.size(), 3u);

    // One song, no album: its title values serve as its album values.
    ReplayGainJob single(std::vector<Poco::UInt64>{ids[0]}, false);
    single.runJob();
    auto titleGains = gains("TitleReplayGain");
    auto albumGains = gains("AlbumReplayGain");
    ASSERT_FALSE(titleGains[0].empty());
    EXPECT_EQ(titleGains[0], albumGains[0]);
    EXPECT_EQ(gains("TitlePeakLevel")[0], gains("AlbumPeakLevel")[0]);
    EXPECT_TRUE(titleGains[1].empty());

    // The second song is gone: the first and third are written.
    sql("UPDATE Library SET TitleReplayGain = '', TitlePeakLevel = '', AlbumReplayGain = '', AlbumPeakLevel = '';");
    const auto before = LibraryColumn("SongID").size();
    sql("DELETE FROM Library WHERE SongID = " + std::to_string(ids[1]) + ";");
    ASSERT_EQ(LibraryColumn("SongID").size(), before - 1);
    ReplayGainJob gone(ids, true);
    gone.runJob();
    EXPECT_TRUE(gone.wasAnalysed());
    for (const auto& g : gains("AlbumReplayGain"))
        EXPECT_FALSE(g.empty());

    // A cancel before the start writes nothing; so does an exit signal.
    sql("UPDATE Library SET TitleReplayGain = '', TitlePeakLevel = '', AlbumReplayGain = '', AlbumPeakLevel = '';");
    ReplayGainJob cancelled(ids, true);
    cancelled.doCancel();
    cancelled.runJob();
    EXPECT_FALSE(cancelled.wasAnalysed());
    // A cancel in the middle of the analysis, from another thread.
    ReplayGainJob midway(ids, true);
    struct Canceller : ThreadPoolJobWithProgress::Listener {
        ReplayGainJob* job;
        void jobStatusUpdated(ThreadPoolJobWithProgress*, const juce::String&, const juce::String&) override { job->doCancel(); }
    } canceller;
    canceller.job = &midway;
    midway.addListener(&canceller);
    midway.runJob();
    for (const auto& column : {"TitleReplayGain", "AlbumReplayGain", "AlbumPeakLevel"})
        for (const auto& g : gains(column))
            EXPECT_TRUE(g.empty()) << column;

    // An unreadable song: fewer titles than songs, nothing written.
    fs::remove(music() + "/x/c.flac");
    ReplayGainJob unreadable(ids, true);
    unreadable.runJob();
    for (const auto& g : gains("TitleReplayGain"))
        EXPECT_TRUE(g.empty());
}

TEST_F(AnalysisFixture, WaveformJobRowStatesGeneratorsAndTheDebugLine)
{
    WaveformRepository* repository = WaveformRepository::getInstance();
    const std::string pcm = music() + "/w/p24.wav", dsd = music() + "/w/d.dsf";
    fs::create_directories(music() + "/w");
    testsupport::runOrFail("sox -n -r 96000 -b 24 -c 2 " + testsupport::shellQuote(pcm) + " synth 0.2 sine 1000 vol 0.5");
    {
        // A short DSD64 stream of alternating bits (silence), written by the DSF writer.
        std::vector<uint8_t> stream(2822400 / 8 / 5, 0x69);
        CDsfFileWrite writer;
        ASSERT_EQ(writer.OpenFile(testsupport::widen(dsd), 2822400, 1, 2, 0), 0);
        const uint8_t* channels[] = {stream.data(), stream.data()};
        ASSERT_EQ(writer.WriteAudioData(channels, uint32_t(stream.size() * 8)), stream.size() * 8);
        writer.CloseFile();
    }
    const auto rows = repository->registerAudioFiles({pcm, dsd, music() + "/w/missing.wav"});
    ASSERT_EQ(rows.size(), 3u);
    auto status = [&](Poco::UInt64 id) {
        TonehavenWaveformListRecord r;
        return repository->readRecord(r, id) ? int(r.WaveformFileStatus) : -1;
    };

    LineLogger logger;
    juce::Logger::setCurrentLogger(&logger);
    WaveformGenerateJob pcmJob(rows[0], nullptr);
    EXPECT_EQ(pcmJob.getJobName(), "Waveform:" + juce::String(rows[0]));
    EXPECT_EQ(pcmJob.getSizeInUnits(), 0.5f);
    pcmJob.runJob();
    juce::Logger::setCurrentLogger(nullptr);
    EXPECT_EQ(pcmJob.getGeneratorUsed(), WaveformGenerateJob::Generator::kPcm);
    EXPECT_EQ(status(rows[0]), 2);
    ASSERT_EQ(logger.lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(logger.lines[0].toStdString(), std::regex("p24\\.wav: [0-9]+ msec")))
        << logger.lines[0];

    WaveformGenerateJob dsdJob(rows[1], nullptr);
    dsdJob.runJob();
    EXPECT_EQ(dsdJob.getGeneratorUsed(), WaveformGenerateJob::Generator::kDsd);
    EXPECT_EQ(status(rows[1]), 2);

    // A complete row and a missing row do nothing.
    WaveformGenerateJob complete(rows[0], nullptr);
    complete.runJob();
    EXPECT_EQ(complete.getGeneratorUsed(), WaveformGenerateJob::Generator::kNone);
    WaveformGenerateJob noRow(999999, nullptr);
    noRow.runJob();
    EXPECT_EQ(status(999999), -1);

    // A file that does not open, and a cancel, leave the row begun.
    WaveformGenerateJob missing(rows[2], nullptr);
    missing.runJob();
    EXPECT_EQ(status(rows[2]), 1);
    TonehavenWaveformListRecord r;
    ASSERT_TRUE(repository->readRecord(r, rows[0]));
    r.WaveformFileStatus = 0;
    repository->writeRecord(r);
    WaveformGenerateJob cancelled(rows[0], nullptr);
    cancelled.doCancel();
    cancelled.runJob();
    EXPECT_EQ(status(rows[0]), 1);
}

TEST_F(AnalysisFixture, AStopEndsAWaveformJobThatWaitsForAPlayerThatStaysBusy)
{
    // A player that never stops being busy (playing, its device gone at shutdown), whatever
    // the job asking.
    struct StuckPlayer : CTHHost::Transport {
        double GetCurTimeSecond() const override { return 0.0; }
        void SetCurTimeSecond(double) override {}
        bool IsBusy() const override { return true; }
    } player;
    const std::string pcm = music() + "/stuck/s.wav";
    fs::create_directories(fs::path(pcm).parent_path());
    testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(pcm) + " synth 1 sine 440");
    const auto rows = WaveformRepository::getInstance()->registerAudioFiles({pcm});
    ASSERT_EQ(rows.size(), 1u);
    host->SetTransport(&player);
    importer->holdAnalysis(false);
    importer->generateWaveform(rows[0]);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return ImportManager::isWaitingForPlayer(); }, 30000));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        importer->stop();
        stopped = true;
    });
    const bool ended = testsupport::pumpUntil([&] { return stopped.load(); }, 30000);
    host->SetTransport(nullptr);  // frees a job that did not end, so that the thread joins
    stopper.join();
    EXPECT_TRUE(ended) << "the stop waited for the parked job";
    EXPECT_EQ(importer->getNumAnalysisJobs(), 0);
}

TEST_F(AnalysisFixture, ResumeQueuesWaveformsInOrderAndOneJobPerAlbumOrTitle)
{
    importer->holdAnalysis(false);
    importer->stop();  // nothing runs while the requests are read
    importer->restart();
    ASSERT_TRUE(importer->waitForAnalysis(30000));
    // Nothing unfinished: nothing queued beside the resume job itself.
    EXPECT_EQ(importer->getAnalysisRequests(), (std::vector<juce::String>{"Resume"}));

    importer->holdAnalysis(true);
    importFiles({tone("r/a1.flac", 1, "Red"), tone("r/a2.flac", 2, "Red"), tone("r/a3.flac", 3, "Red"),
                 tone("r/z.flac", 4, "")});
    const auto songIDs = LibraryColumn("SongID");
    ASSERT_EQ(songIDs.size(), 4u);
    std::vector<Poco::UInt64> incomplete;
    WaveformRepository::getInstance()->getAllIncompleteRecordIDs(incomplete);
    ASSERT_EQ(incomplete.size(), 4u);
    importer->holdAnalysis(false);

    // The job runs here; the pool runs what it queues, one job at a time, after it.
    const auto requestsBefore = importer->getAnalysisRequests().size();
    ResumeJob resume;
    resume.runJob();
    auto requests = importer->getAnalysisRequests();
    requests.erase(requests.begin(), requests.begin() + long(requestsBefore));
    std::vector<juce::String> expected;
    for (auto id : incomplete)
        expected.push_back("Waveform:" + juce::String(id));
    expected.push_back("ReplayGain title " + juce::String(songIDs[3]));
    expected.push_back("ReplayGain album " + juce::String(songIDs[0]) + "," + juce::String(songIDs[1]) + "," +
                       juce::String(songIDs[2]));
    EXPECT_EQ(requests, expected);
    // The queued jobs run after it and complete everything.
    ASSERT_TRUE(importer->waitForAnalysis(30000));
    for (const auto& g : LibraryColumn("AlbumReplayGain"))
        EXPECT_FALSE(g.empty());
    incomplete.clear();
    WaveformRepository::getInstance()->getAllIncompleteRecordIDs(incomplete);
    EXPECT_TRUE(incomplete.empty());

    // Asked to exit, it stops between records: nothing more is queued.
    sql("UPDATE Library SET TitleReplayGain = '';");
    const auto count = importer->getAnalysisRequests().size();
    ResumeJob stopped;
    stopped.signalJobShouldExit();
    stopped.runJob();
    EXPECT_EQ(importer->getAnalysisRequests().size(), count);
}

TEST_F(AnalysisFixture, TheAnalysisWaitsForABusyPlayerAndACancelThereEndsIt)
{
    const auto ids = importFiles({tone("y/a.flac", 1, "Y"), tone("y/b.flac", 2, "Y")});
    ASSERT_EQ(ids.size(), 2u);
    HeldPlayer player;
    host->SetTransport(&player);
    // The player turns busy once the analysis starts (its first status), so the analyser's
    // thread meets it after its first block of the first song.
    struct HoldOnStatus : ThreadPoolJobWithProgress::Listener {
        HeldPlayer* player;
        std::atomic<bool> armed{true};
        void jobStatusUpdated(ThreadPoolJobWithProgress*, const juce::String&, const juce::String&) override
        {
            if (armed)
                player->held = true;
        }
    } hold;
    hold.player = &player;
    auto runParked = [&](ReplayGainJob& job, std::atomic<bool>& done) {
        job.addListener(&hold);
        hold.armed = true;
        return std::thread([&job, &done] {
            job.runJob();
            done = true;
        });
    };

    // Parked between frames, the first title unfinished, until the player is free again.
    {
        ReplayGainJob job(ids, true);
        std::atomic<bool> done{false};
        std::thread worker = runParked(job, done);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return ImportManager::isWaitingForPlayer(); }, 30000));
        EXPECT_FALSE(done.load());
        EXPECT_GT(job.getProgressInUnits(), 0.0f);
        EXPECT_LT(job.getProgressInUnits(), 1.0f);
        hold.armed = false;
        player.held = false;
        ASSERT_TRUE(testsupport::pumpUntil([&] { return done.load(); }, 30000));
        worker.join();
        for (const auto& g : gains("AlbumReplayGain"))
            EXPECT_FALSE(g.empty());
    }

    // A cancel while the analyser waits for the player ends the wait and the job; nothing is
    // written (the player stays busy throughout).
    sql("UPDATE Library SET TitleReplayGain = '', TitlePeakLevel = '', AlbumReplayGain = '', AlbumPeakLevel = '';");
    {
        ReplayGainJob job(ids, true);
        std::atomic<bool> done{false};
        std::thread worker = runParked(job, done);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return ImportManager::isWaitingForPlayer(); }, 30000));
        std::atomic<bool> cancelled{false};
        std::thread canceller([&] {
            job.doCancel();
            cancelled = true;
        });
        const bool ended = testsupport::pumpUntil([&] { return cancelled.load() && done.load(); }, 30000);
        player.held = false;  // lets a job that did not end finish, so that the threads join
        hold.armed = false;
        canceller.join();
        worker.join();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(job.wasAnalysed());
        for (const auto& column : {"TitleReplayGain", "TitlePeakLevel", "AlbumReplayGain", "AlbumPeakLevel"})
            for (const auto& g : gains(column))
                EXPECT_TRUE(g.empty()) << column;
    }
    host->SetTransport(nullptr);
}
