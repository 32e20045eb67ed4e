// Under ThreadSanitizer, on the real host: a song ends (the player asks for the next one and the
// message thread's timer tick moves on) while a click of the interface, applied by the parameter
// job thread, makes another song current; 100 times (more on request). Nothing races, and
// afterwards the host, its song model, the song reader and the player always hold one and the
// same song, and no listener failed.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../ManagerTestSupport.h"
#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "application/THHost.h"
#include "commands/CommandManager.h"
#include "daw/player/AudioFilePlayerBase.h"
#include "file/SongRead.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "support/JuceTestSupport.h"

namespace juce {
// The framework's own step of its message loop: one pending message, or false at once.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace {

using SLCP = SongListControlParameter;

// Runs the message loop (this thread is the message thread) until the job thread has applied
// every value queued: the click's change holds the message thread on its way.
::testing::AssertionResult ServeUntilApplied(Tonehaven::ParameterJobManager& jobs)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (jobs.isBusy()) {
        if (std::chrono::steady_clock::now() > limit)
            return ::testing::AssertionFailure() << "the click was not applied within 30 s";
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

// A stereo 16-bit WAV of `frames` frames of silence.
std::string WriteWav(const testsupport::TempDir& dir, const std::string& name, uint32_t frames)
{
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    const uint32_t data = frames * 4;
    tag("RIFF"), put(36 + data, 4), tag("WAVE"), tag("fmt ");
    put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(16, 2);
    tag("data"), put(data, 4);
    bytes.resize(bytes.size() + data, 0);
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::writeFile(path, bytes));
    return path;
}

// The first file of a song model, or empty.
std::string FirstFile(const Tonehaven::TrackInfo& song)
{
    juce::Array<CPlaylistFile*> files;
    song.getAllFiles(files);
    return files.isEmpty() || files[0] == nullptr ? std::string() : juce::String(files[0]->GetFilePath().c_str()).toStdString();
}

TEST(CurrentSongThreads, ASongEndsWhileAClickSelectsAnotherRoundAfterRound)
{
    testsupport::TempDir dir;
    testsupport::useAsMessageThread();
    SLCP::setup();
    PlayerInformationParameter::setup();
    CTHHost* host = CTHHost::CreateInstance();
    Tonehaven::CommandManager::CreateInstance();
    Tonehaven::PlaylistManager::setDatabaseFolder(juce::File(dir.path()));
    auto* manager = Tonehaven::PlaylistManager::getInstance();
    manager->loadDatabase();
    TonehavenPlaylist* library = manager->getLibraryPlaylist();
    ASSERT_NE(library, nullptr);

    // Three songs of 20 ms (their own names: "é" and a space on purpose).
    std::vector<TonehavenPlaylistRecord> songs;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(WriteWav(dir, "song " + std::to_string(i) + " \xc3\xa9.wav", 882));
        TonehavenPlaylistRecord r;
        r.FilePaths = managertest::FilePaths(paths.back());
        r.Title = "song " + std::to_string(i);
        r.FileFormat = "WAV";
        r.SampleRate = 44100;
        r.NumChannels = 2;
        r.BitsPerSample = Poco::UInt16(16);
        songs.push_back(r);
    }
    manager->addSongs(library, songs, nullptr);
    manager->setCurrentPlaylist(library);
    THParameterManager::set(SLCP::kID_SelectedSongList, ParameterValue(0));
    std::vector<Poco::UInt64> ids;
    for (const auto& song : songs)
        ids.push_back(Poco::UInt64(song.Id));
    host->setPlayerMode(CTHHost::kListInOrder);
    host->setRepeat(true);
    ASSERT_TRUE(host->SetPlayerCurrentSong(library, ids[0], false));

    THParameter* click = THParameterManager::find(SLCP::kID_CurrentSong);
    ASSERT_NE(click, nullptr);
    auto* jobs = Tonehaven::ParameterJobManager::getInstance();
    const uint64_t failuresBefore = jobs->getNumListenerFailures();
    int mismatches = 0;
    // Each round costs about 0.1 s under the sanitizer alone and many times that beside a
    // loaded suite: the suite runs 100; a soak sets TONEHAVEN_CURRENT_SONG_ROUNDS.
    const char* const roundsText = std::getenv("TONEHAVEN_CURRENT_SONG_ROUNDS");
    const int kRounds = roundsText != nullptr && std::atoi(roundsText) > 0 ? std::atoi(roundsText) : 100;
    for (int round = 0; round < kRounds; ++round) {
        // The current song played past its end (the position clamped to it): its player asks
        // for the next one.
        CAudioFilePlayerBase* player = host->getCurrentPlayer();
        ASSERT_NE(player, nullptr);
        host->SetCurTimeSecond(1.0);
        player->Play();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!player->WantsNextSong() && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_TRUE(player->WantsNextSong()) << "round " << round;

        // The click, as the server queues it, and the timer's tick at the same moment.
        jobs->setValue(click, SLCP::kID_CurrentSong, std::to_string((round * 7 + 1) % 3));
        host->timerCallback();
        ASSERT_TRUE(ServeUntilApplied(*jobs)) << "round " << round;

        // One song everywhere: the row, the model, the reader and the player's input.
        const Poco::UInt64 current = host->GetCurrentRecordID();
        const auto at = std::find(ids.begin(), ids.end(), current);
        ASSERT_NE(at, ids.end()) << "round " << round;
        const std::shared_ptr<Tonehaven::TrackInfo> model = host->getCurrentSongModel();
        ASSERT_NE(model, nullptr) << "round " << round;
        {
            const juce::ScopedLock song(host->getSongLock());
            const bool same = FirstFile(*model) == paths[size_t(at - ids.begin())] &&
                              host->getSongReader()->GetNumSections() == 1 &&
                              host->getCurrentPlayer()->GetPlayerInput() == host->getSongReader();
            mismatches += same ? 0 : 1;
        }
        if (round % 100 == 99)
            testsupport::pumpMessages(1);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(jobs->getNumListenerFailures(), failuresBefore);

    host->SetPlayerStatus(CTHHost::kStopped);
    testsupport::pumpMessages(20);
    Tonehaven::PlaylistManager::deleteInstance();
    CTHHost::ReleaseInstance();
    Tonehaven::CommandManager::ReleaseInstance();
    THParameterManager::deleteInstance();
}

}  // namespace
