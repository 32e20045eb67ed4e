/*
 * Measures the loudness of a list of songs on an analyser thread and hands the results to the
 * playlist manager in one call. doJob looks up the songs, opens a reader for each one, starts the
 * analyser and then blocks on m_finished. Meanwhile the OnAnalysis callbacks fill the title and
 * album members and signal that event. doCancel can come in from another thread, and
 * m_analyzerLock decides whether it still finds an analyser to stop. The ID list, the titles and
 * the measured values are matched purely by position, so they must stay in the same order.
 */
#include "ReplayGainJob.h"

#include <memory>

#include "SongRead.h"
#include "TonehavenPlaylist.h"
#include "application/MiscUtil.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

namespace {

std::vector<Poco::UInt64> songIDsOf(const std::vector<TonehavenPlaylistRecord>& records)
{
    std::vector<Poco::UInt64> ids;
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(Poco::UInt64(record.SongID));
    return ids;
}

bool hasAllValues(const TonehavenPlaylistRecord& record)
{
    return !record.TitleReplayGain.isNull() && !record.TitlePeakLevel.isNull() && !record.AlbumReplayGain.isNull() &&
           !record.AlbumPeakLevel.isNull();
}

}  // namespace

ReplayGainJob::ReplayGainJob(std::vector<Poco::UInt64> songIDs, bool album)
    : ThreadPoolJobWithProgress("ReplayGain"), m_requestedIDs(std::move(songIDs)), m_album(album)
{
}

// Keeps only the IDs of the records. doJob fetches each record again, so values that changed
// between queueing and running are seen as they are then.
ReplayGainJob::ReplayGainJob(const std::vector<TonehavenPlaylistRecord>& records, bool album)
    : ReplayGainJob(songIDsOf(records), album)
{
}

ReplayGainJob::~ReplayGainJob() = default;

// Whole songs done plus the share of the current one: two finished songs and a third at 50 percent
// give 2.5.
float ReplayGainJob::getProgressInUnits() const { return float(m_finishedTitles.load()) + m_fraction.load(); }

int ReplayGainJob::doJob()
{
    if (m_requestedIDs.empty())
        return 0;
    PlaylistManager* playlists = PlaylistManager::getInstance();
    TonehavenPlaylist* library = playlists ? playlists->getLibraryPlaylist() : nullptr;
    if (library == nullptr)
        return 0;

    // ids, records and m_titles grow together, so one index means the same song in all three. A
    // song no longer found is left out of all of them.
    std::vector<Poco::UInt64> ids;
    std::vector<TonehavenPlaylistRecord> records;
    std::vector<std::unique_ptr<CSongRead>> readers;
    std::vector<CAudioPlayerInput*> inputs;
    bool needsAnalysis = false;
    m_titles.clear();
    for (Poco::UInt64 id : m_requestedIDs) {
        if (shouldExit())
            return 0;
        TonehavenPlaylistRecord record;
        if (!library->GetRecordWithSongID(id, &record))
            continue;  // gone from the library meanwhile
        ids.push_back(id);
        if (!hasAllValues(record))
            needsAnalysis = true;
        m_titles.push_back(juce::String::fromUTF8(record.Title.c_str()));
        records.push_back(std::move(record));
    }
    if (!needsAnalysis)
        return 0;

    // Every song of the list is measured, so that the album values cover the whole album.
    // (A song removed from here on keeps its values pending until it returns.)
    for (size_t i = 0; i < ids.size(); ++i) {
        if (shouldExit())
            return 0;
        TrackInfo song(records[i], false);
        auto reader = std::make_unique<CSongRead>();
        ImportManager::sleepIfPlayerIsBusy();
        const bool loaded = song.loadSong(*reader, false);
        ImportManager::sleepIfPlayerIsBusy();
        if (!loaded)
            return 0;  // an unreadable song: its values (and the album's) cannot be measured
        // inputs holds bare pointers for the analyser while readers owns the objects, so readers
        // must outlive the analyser.
        inputs.push_back(reader.get());
        readers.push_back(std::move(reader));
    }

    // Clears what an earlier run may have left. Old title values would shift the pairing with ids,
    // and an old signal would end the wait below at once.
    m_titleGains.clear();
    m_titlePeaks.clear();
    m_albumGain.clear();
    m_albumPeak.clear();
    m_finishedTitles = 0;
    m_fraction = 0.0f;
    m_finished.reset();
    bool ran = false;
    {
        auto analyzer = std::make_unique<ReplayGainAnalyzer>(0);
        analyzer->AddListener(this);
        {
            // From here doCancel can reach the analyser through m_analyzer.
            std::lock_guard<std::mutex> guard(m_analyzerLock);
            m_analyzer = analyzer.get();
        }
        setStatus(MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData"), m_titles.empty() ? juce::String() : m_titles[0]);
        bool cancelled;
        {
            // A cancel that came before the pointer was published found nothing to stop and left
            // only this flag, so it is read before starting.
            std::lock_guard<std::mutex> guard(m_analyzerLock);
            cancelled = m_cancelled;
        }
        if (!shouldExit() && !cancelled && analyzer->StartAnalysis(inputs)) {
            ran = true;
            // The album or the cancel report ends the wait; a thread that ended without either
            // (it cannot, but a hang here would block the pool for good) ends it too.
            while (!m_finished.wait(1000))
                if (!analyzer->IsThreadRunning() && !m_finished.wait(0))
                    break;
        }
        {
            // doCancel holds this lock during its whole StopThread call, so withdrawing the
            // pointer waits for such a call to return before the analyser is destroyed.
            std::lock_guard<std::mutex> guard(m_analyzerLock);
            m_analyzer = nullptr;
        }
        analyzer->StopThread(5000);
        analyzer->RemoveListener(this);
    }
    // Released only after the analyser's scope has closed, because it was given pointers to these
    // readers.
    readers.clear();
    m_analysed = ran;

    // After a cancel the album values are still null, which ends the job here even if some titles
    // were measured.
    if (!ran || m_albumGain.isNull() || m_albumPeak.isNull() || m_titleGains.size() < ids.size())
        return 0;
    std::vector<std::pair<Poco::UInt64, PlaylistManager::ReplayGain>> values;
    for (size_t i = 0; i < ids.size(); ++i) {
        // With title gains of -3 and -5 and an album gain of -4, an album job gives the songs
        // -3/-4 and -5/-4. A title job repeats the title values in the album places, giving -3/-3
        // and -5/-5, so that all four values are present and hasAllValues holds next time.
        if (m_album)
            values.push_back({ids[i], {m_titleGains[i], m_titlePeaks[i], m_albumGain.value(), m_albumPeak.value()}});
        else
            values.push_back({ids[i], {m_titleGains[i], m_titlePeaks[i], m_titleGains[i], m_titlePeaks[i]}});
    }
    playlists->writeReplayGains(values);
    return 0;
}

// Neither flag is cleared again, so a job once cancelled starts no further analysis. Without a
// published analyser only the flags are set.
void ReplayGainJob::doCancel()
{
    // Set first: an analyser parked in its wait for the player gives up at once.
    m_cancelRequested = true;
    std::lock_guard<std::mutex> guard(m_analyzerLock);
    m_cancelled = true;
    if (m_analyzer)
        m_analyzer->StopThread(5000);
}

void ReplayGainJob::OnAnalysisStatusUpdated(float percent, int) { m_fraction = percent * 0.01f; }

// Wakes doJob without setting the album values, which is how it tells a cancel from a completed
// album.
void ReplayGainJob::OnAnalysisCanceled() { m_finished.signal(); }

void ReplayGainJob::OnAnalysisTitleCompleted(float gaindB, float peak, int songIndex)
{
    // Appended in order of arrival and not placed by songIndex, so pairing with ids relies on
    // titles being reported in input order.
    m_titleGains.push_back(gaindB);
    m_titlePeaks.push_back(peak);
    // Cleared before the count rises, so a progress query falling between the two steps reads low
    // instead of a whole song too high.
    m_fraction = 0.0f;
    ++m_finishedTitles;
    // With three titles, finishing index 0 shows title 1, while finishing index 2 gives 3, which
    // is out of range and leaves the status as it is.
    const size_t next = size_t(songIndex) + 1;
    if (songIndex >= 0 && next < m_titles.size())
        setStatus(MiscUtil::getLocalizedString("Songlist_AnalyzeAudioData"), m_titles[next]);
}

void ReplayGainJob::OnAnalysisAlbumCompleted(float gaindB, float peak)
{
    // Both values are stored before the signal, since doJob reads them as soon as it wakes.
    m_albumGain = gaindB;
    m_albumPeak = peak;
    m_finished.signal();
}

void ReplayGainJob::OnAnalysisPostFrameProcess()
{
    ImportManager::sleepIfPlayerIsBusy([this] { return m_cancelRequested.load() || shouldExit(); });
}

}  // namespace Tonehaven
