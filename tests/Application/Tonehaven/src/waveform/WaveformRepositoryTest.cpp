// The waveform list and its repository: registration with consecutive IDs, lookups by path,
// the peak files of a piece, notifications, and the generation job over real and broken files.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "application/THHost.h"
#include "file/Playlist.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "models/WaveformRepository.h"
#include "support/TestSupport.h"

using namespace Tonehaven;

namespace {

// Runs the waveform repository against a fresh temporary folder for each test. SetUp points the
// database folder there before it asks for the singleton, and TearDown drops the import manager,
// then the repository, and clears the folder. The tests register paths or write records, then read
// the rows back by ID or by path. Where peak files matter they wait for the manager's analysis
// queue; where rows must stay as registered they stop the manager first.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlaylistManager::setDatabaseFolder(juce::File(juce::String::fromUTF8(dir.path().c_str())));
        repository = WaveformRepository::getInstance();
    }
    void TearDown() override
    {
        // The manager goes first because its queued jobs work on rows of the repository. The
        // temporary folder is a member of the fixture, so it outlives both singletons.
        ImportManager::deleteInstance();
        WaveformRepository::deleteInstance();
        PlaylistManager::setDatabaseFolder(juce::File());
    }
    // Makes a 16-bit stereo WAV at 44100 Hz; the two channels are why later checks look for a ch1
    // and a ch2 peak file. The path passes through shellQuote, so names with quotes and spaces
    // reach sox intact.
    std::string tone(const std::string& name, double seconds = 0.3)
    {
        const std::string path = dir.file(name);
        testsupport::runOrFail("sox -n -r 44100 -b 16 -c 2 " + testsupport::shellQuote(path) + " synth " +
                               std::to_string(seconds) + " sine 440 vol 0.5");
        return path;
    }
    // A fatal assertion can't be used in a function that returns a value, so a failed read is
    // reported with its ID and the status of the unread record is returned.
    Poco::Int32 status(Poco::UInt64 id)
    {
        TonehavenWaveformListRecord record;
        EXPECT_TRUE(repository->readRecord(record, id)) << id;
        return record.WaveformFileStatus;
    }
    // Channels count from 1: row 42, channel 1 gives waveform/42.ch1.waveform.
    std::string peakFile(Poco::UInt64 id, int channel)
    {
        return repository->getWaveformPathBase(id).toStdString() + ".ch" + std::to_string(channel) + ".waveform";
    }

    testsupport::TempDir dir;
    WaveformRepository* repository = nullptr;
};

// Keeps the IDs in call order, repeats included. No lock guards the vector, so the generation test
// reads it only after waitForAnalysis has returned.
struct RecordingListener : WaveformRepository::Listener {
    std::vector<Poco::UInt64> ids;
    void waveformGenerated(Poco::UInt64 id) override { ids.push_back(id); }
};

}  // namespace

TEST_F(RepositoryTest, FileAndFolderLayout)
{
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("waveform")));
    ASSERT_TRUE(std::filesystem::exists(dir.file("TonehavenWaveform.db")));
    EXPECT_EQ(repository->getWaveformPathBase(42).toStdString(), dir.file("waveform/42"));
    // Path lookups use an index.
    const auto plan = testsupport::run("sqlite3 " + testsupport::shellQuote(dir.file("TonehavenWaveform.db")) +
                                       " \"EXPLAIN QUERY PLAN SELECT * FROM AllWaveforms WHERE AudioFilePath = 'x'\"");
    EXPECT_NE(plan.output.find("USING INDEX"), std::string::npos) << plan.output;
    // The batch query selects only the indexed column, so SQLite can answer it from the index
    // without reading the table rows.
    const auto batch = testsupport::run("sqlite3 " + testsupport::shellQuote(dir.file("TonehavenWaveform.db")) +
                                        " \"EXPLAIN QUERY PLAN SELECT AudioFilePath FROM AllWaveforms WHERE AudioFilePath "
                                        "IN ('x', 'y')\"");
    EXPECT_NE(batch.output.find("USING COVERING INDEX"), std::string::npos) << batch.output;
    const auto schema = testsupport::run("sqlite3 " + testsupport::shellQuote(dir.file("TonehavenWaveform.db")) +
                                         " \".schema AllWaveforms\"");
    EXPECT_NE(schema.output.find("\"AudioFilePath\" VARCHAR"), std::string::npos) << schema.output;
    EXPECT_NE(schema.output.find("\"WaveformFileStatus\" INTEGER"), std::string::npos) << schema.output;
}

TEST_F(RepositoryTest, SongOfThreeFilesOneListedAddsTwoRowsInFileOrder)
{
    const std::string a = tone("a.wav"), b = tone("it's b.wav"), c = tone("c.wav");
    ImportManager::getInstance()->stop();  // nothing generated: the rows stay as registered
    // The middle file of the song is listed first, so it holds the lowest ID. With b at n, the
    // song must then add a as n + 1 and c as n + 2, skipping b.
    const auto first = repository->registerAudioFiles({b});
    ASSERT_EQ(first.size(), 1u);

    CPlaylistSong song;
    CPlaylistTrack* track = song.CreateNewSection()->CreateNewTrack();
    for (const auto& path : {a, b, c})
        track->CreateNewFile()->SetFile(testsupport::widen(path), 0, -1, 0);
    TrackInfo info(&song);
    repository->generateMissingWaveformFileFor(info);

    const Poco::UInt64 idA = repository->getAudioFileID(juce::File(juce::String::fromUTF8(a.c_str())));
    const Poco::UInt64 idC = repository->getAudioFileID(juce::File(juce::String::fromUTF8(c.c_str())));
    EXPECT_EQ(idA, first[0] + 1);
    EXPECT_EQ(idC, first[0] + 2);
    EXPECT_EQ(repository->getAudioFileID(juce::File(juce::String::fromUTF8(b.c_str()))), first[0]);
    EXPECT_EQ(status(idA), 0);
    EXPECT_EQ(status(idC), 0);
    EXPECT_EQ(repository->getTable().GetNumRecords(), 3u);
    // A lookup answers 0 for a path that isn't listed, and reading row 0 fails, so 0 can't be
    // mistaken for a row here.
    EXPECT_EQ(repository->getAudioFileID(juce::File(dir.file("unlisted.wav"))), 0u);
    TonehavenWaveformListRecord none;
    EXPECT_FALSE(repository->readRecord(none, 0));
    std::vector<Poco::UInt64> incomplete;
    repository->getAllIncompleteRecordIDs(incomplete);
    // The incomplete rows come in ascending ID order, which differs from the song's order: b, a,
    // c.
    EXPECT_EQ(incomplete, (std::vector<Poco::UInt64>{first[0], idA, idC}));

    // More paths than one look-up statement takes, one of them listed and one given twice.
    std::vector<std::string> many;
    // None of these files exist; registration needs only the path. Two of every three names hold
    // quotes and a space, which would break a statement that pasted them in unescaped.
    for (int i = 0; i < 1100; ++i)
        many.push_back(dir.file("many/" + std::to_string(i) + (i % 3 ? " 'q'.wav" : ".dsf")));
    many[700] = b;
    many[900] = many[10];
    const auto ids = repository->registerAudioFiles(many);
    // 1100 paths less the listed one at 700 and the repeat at 900 leave 1098 new rows.
    ASSERT_EQ(ids.size(), 1098u);
    // Skipped paths leave no gap in the IDs: the new rows run from idC + 1 to idC + 1098, in the
    // order of the paths.
    for (std::size_t k = 0; k < ids.size(); ++k)
        EXPECT_EQ(ids[k], idC + 1 + k);
    EXPECT_EQ(repository->getTable().GetNumRecords(), 3u + 1098u);
    EXPECT_EQ(repository->getAudioFileID(juce::File(juce::String::fromUTF8(many[1099].c_str()))), ids.back());
}

TEST_F(RepositoryTest, GenerationQueuesNewFilesOnlyAndCompletesThem)
{
    const std::string a = tone("a.wav"), b = tone("b \"q\" 'x'.wav");
    // A name in decomposed form (e + combining acute) is stored and read byte for byte.
    const std::string nfd = tone("cafe\xCC\x81.wav");
    RecordingListener listener;
    repository->addListener(&listener);
    const auto ids = repository->registerAudioFiles({a, b, nfd});
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[0] + 2);
    ImportManager* manager = ImportManager::getInstance();
    ASSERT_TRUE(manager->waitForAnalysis(20000));
    // One waveform job per new file, named after its row.
    const std::vector<juce::String> queued{"Waveform:" + juce::String(ids[0]), "Waveform:" + juce::String(ids[1]),
                                           "Waveform:" + juce::String(ids[2])};
    // The request list still holds jobs that have finished, so it can be compared after the wait.
    EXPECT_EQ(manager->getAnalysisRequests(), queued);
    for (Poco::UInt64 id : ids) {
        EXPECT_EQ(status(id), 2);
        EXPECT_TRUE(std::filesystem::exists(peakFile(id, 1)));
        EXPECT_TRUE(std::filesystem::exists(peakFile(id, 2)));
    }
    // One call per completed file, in the order of registration.
    EXPECT_EQ(listener.ids, ids);

    // Listed files are not queued again, whatever their status.
    TonehavenWaveformListRecord record;
    ASSERT_TRUE(repository->readRecord(record, ids[0]));
    record.WaveformFileStatus = 1;
    repository->writeRecord(record);
    EXPECT_TRUE(repository->registerAudioFiles({a, b, nfd}).empty());
    EXPECT_EQ(manager->getAnalysisRequests(), queued);

    CPlaylistFile piece;
    piece.SetFile(testsupport::widen(nfd), 0, -1, 0);
    juce::Array<juce::File> files;
    // The piece finds its row through the decomposed name, and the files come in channel order,
    // channel 1 first.
    EXPECT_TRUE(repository->getWaveformFiles(piece, files));
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].getFullPathName().toStdString(), peakFile(ids[2], 1));
    // The first channel's file missing: no file, whatever other channels exist.
    std::filesystem::remove(peakFile(ids[2], 1));
    EXPECT_FALSE(repository->getWaveformFiles(piece, files));
    // The array still held two files from the call before, so a failed call must empty it, not
    // just return false.
    EXPECT_TRUE(files.isEmpty());
    repository->removeListener(&listener);
}

TEST_F(RepositoryTest, NotificationsPausedAndResumed)
{
    RecordingListener one, two;
    repository->addListener(&one);
    repository->addListener(&one);  // once only
    repository->addListener(&two);
    TonehavenWaveformListRecord r1, r2, r3;
    r1.AudioFilePath = "/x/1";
    r2.AudioFilePath = "/x/2";
    r3.AudioFilePath = "/x/3";
    r1.WaveformFileStatus = 1;
    repository->writeRecord(r1);  // status 1 tells nobody
    EXPECT_TRUE(one.ids.empty());
    // Writing a record without an ID inserts a row and puts the new ID into the record, which the
    // later write of r1 relies on.
    ASSERT_NE(r1.Id, 0);
    repository->pauseNotification();
    r2.WaveformFileStatus = r3.WaveformFileStatus = 2;
    // r3 is written before r2, so it must also be announced first once the pause ends.
    repository->writeRecord(r3);
    repository->writeRecord(r2);
    EXPECT_TRUE(one.ids.empty());
    repository->resumeNotification();
    const std::vector<Poco::UInt64> order{Poco::UInt64(r3.Id), Poco::UInt64(r2.Id)};
    EXPECT_EQ(one.ids, order);
    EXPECT_EQ(two.ids, order);
    r1.WaveformFileStatus = 2;
    repository->writeRecord(r1);  // at once when not paused
    EXPECT_EQ(one.ids.back(), Poco::UInt64(r1.Id));
    // Two IDs from the resume and one from r1 make 3; had the second addListener counted, there
    // would be 6.
    EXPECT_EQ(one.ids.size(), 3u);
    // The listeners live on this test's stack while the repository lasts until TearDown, so they
    // must be taken out before the test returns.
    repository->removeListener(&one);
    repository->removeListener(&two);
}

TEST_F(RepositoryTest, BrokenFilesEndTheirJobWithTheRowBelowComplete)
{
    const std::string good = tone("good.wav");
    const std::string truncated = dir.file("truncated.wav");
    const auto bytes = testsupport::readFile(tone("whole.wav", 1.0));
    ASSERT_TRUE(testsupport::writeFile(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 60)));
    const std::string cut = dir.file("cut.wav");
    ASSERT_TRUE(testsupport::writeFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)));
    const std::string garbage = dir.file("garbage.dsf");
    ASSERT_TRUE(testsupport::writeFile(garbage, std::string("DSD \xff\xff\xff\xff\xff\xff\xff\xff fmt ", 20)));
    const auto ids = repository->registerAudioFiles({dir.file("missing.wav"), truncated, garbage, good, cut});
    ASSERT_EQ(ids.size(), 5u);
    // The wait must succeed although some files can't be read: a failing job has to end and let
    // the next one run.
    ASSERT_TRUE(ImportManager::getInstance()->waitForAnalysis(20000));
    EXPECT_EQ(status(ids[0]), 1);
    EXPECT_LT(status(ids[2]), 2);
    EXPECT_EQ(status(ids[3]), 2);
    // The readers believe a file's sizes only as far as it reaches: a file cut inside its
    // header reads as empty, a file cut inside its data as the part that is there.
    EXPECT_EQ(status(ids[1]), 2);
    EXPECT_EQ(status(ids[4]), 2);
    const auto peaks = testsupport::readFile(peakFile(ids[4], 1));
    ASSERT_GE(peaks.size(), 52u);
    // One second of tone gives 44 + 44100 * 4 = 176444 bytes, and half of that is 88222. Less the
    // 44-byte header and at 4 bytes per stereo frame, 22044 whole frames remain, and 22044 / 220
    // gives 100.
    EXPECT_EQ(testsupport::getLE(peaks, 24, 4), (bytes.size() / 2 - 44) / 4 / 220);
}

TEST_F(RepositoryTest, ConcurrentWritesNeverShiftNewIds)
{
    // The paths below name no real files; with the manager stopped, the test's two threads are the
    // only ones writing rows.
    ImportManager::getInstance()->stop();
    TonehavenWaveformListRecord busy;
    busy.AudioFilePath = "/busy";
    // Written before the thread starts, so the thread's copy carries the row's ID and keeps
    // rewriting that one row instead of adding new ones.
    repository->writeRecord(busy);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        TonehavenWaveformListRecord r = busy;
        while (!done) {
            r.WaveformFileStatus = 1 - r.WaveformFileStatus;
            repository->writeRecord(r);
        }
    });
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> paths;
        for (int i = 0; i < 5; ++i)
            paths.push_back("/song/" + std::to_string(round) + "/" + std::to_string(i));
        const auto ids = repository->registerAudioFiles(paths);
        ASSERT_EQ(ids.size(), paths.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            TonehavenWaveformListRecord r;
            // Each returned ID must lead back to its own path; an ID upset by the other thread's
            // write would show up here as a different path or a missing row.
            ASSERT_TRUE(repository->readRecord(r, ids[i]));
            EXPECT_EQ(r.AudioFilePath, paths[i]);
        }
    }
    // The writer loops until it sees this flag, so it must be set before the join or the join
    // would never return.
    done = true;
    writer.join();
}

TEST_F(RepositoryTest, SingletonsFromTwoThreadsAreOne)
{
    // SetUp has already created the repository; it is deleted so that the two threads really
    // compete to create it.
    WaveformRepository::deleteInstance();
    // Each thread fills only its own slot and the slots are read after both joins, so the arrays
    // need no lock.
    WaveformRepository* seen[2] = {};
    ImportManager* managers[2] = {};
    std::thread t0([&] { seen[0] = WaveformRepository::getInstance(); managers[0] = ImportManager::getInstance(); });
    std::thread t1([&] { seen[1] = WaveformRepository::getInstance(); managers[1] = ImportManager::getInstance(); });
    t0.join();
    t1.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(managers[0], managers[1]);
    // The pointer from SetUp went stale with the deletion above.
    repository = seen[0];
}
