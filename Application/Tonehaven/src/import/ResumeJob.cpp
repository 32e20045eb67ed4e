/*
 * Asks the waveform repository and the library what is unfinished and passes each item to
 * ImportManager, doing no analysis itself. Waveforms come first and need no library, so they are
 * queued even when the library playlist is unavailable.
 */
#include "ResumeJob.h"

#include <map>

#include "TonehavenPlaylist.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "models/WaveformRepository.h"

namespace Tonehaven {

int ResumeJob::doJob()
{
    ImportManager* manager = ImportManager::getInstance();
    std::vector<Poco::UInt64> ids;
    WaveformRepository::getInstance()->getAllIncompleteRecordIDs(ids);
    for (Poco::UInt64 id : ids)
        manager->generateWaveform(id);

    PlaylistManager* playlists = PlaylistManager::getInstance();
    TonehavenPlaylist* library = playlists ? playlists->getLibraryPlaylist() : nullptr;
    if (library == nullptr)
        return 0;
    std::vector<TonehavenPlaylistRecord> records;
    library->GetAllRecordsWithoutReplayGain(&records);
    // Records 1, 2 and 3 with signatures A, B and A become A: 1, 3 and B: 2. Albums are queued
    // only after the loop has seen every record, whereas songs without album text are queued at
    // once.
    std::map<juce::String, std::vector<Poco::UInt64>> albums;
    for (const TonehavenPlaylistRecord& record : records) {
        if (shouldExit())
            return 0;
        if (!record.Album.empty())
            albums[PlaylistManager::getAlbumSignature(record)].push_back(Poco::UInt64(record.SongID));
        else
            manager->calculateReplayGain(Poco::UInt64(record.SongID));
    }
    for (const auto& [signature, songIDs] : albums) {
        if (shouldExit())
            return 0;
        manager->calculateReplayGain(songIDs, true);
    }
    return 0;
}

}  // namespace Tonehaven
