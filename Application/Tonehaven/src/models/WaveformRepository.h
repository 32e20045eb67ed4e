#pragma once
// The list of audio files that have waveform peak files ("AllWaveforms" in
// "TonehavenWaveform.db", beside the library files) and their folder "waveform". It registers
// the audio files of a song that are not listed yet and queues their generation, answers the
// row and the peak files of a file, and tells its listeners when a file's peak files are
// complete (at once, or held back between pauseNotification and resumeNotification).
//
// One instance, created on first use by whichever thread asks first. Its table is reached
// from several threads: the table's connection runs one statement at a time, and registration
// and new-row IDs are serialised here so that concurrent writers never shift them.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <Poco/Types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "TonehavenWaveformList.h"

class CPlaylistFile;

namespace Tonehaven {

class TrackInfo;

class WaveformRepository : private juce::DeletedAtShutdown {
public:
    static constexpr const char* kFileName = "TonehavenWaveform.db";
    static constexpr const char* kFolderName = "waveform";

    class Listener {
    public:
        virtual ~Listener() = default;
        // The peak files of the row's audio file are complete. Runs on the thread that wrote
        // the row, inside the repository's lock; may remove the listener.
        virtual void waveformGenerated(Poco::UInt64 id) = 0;
    };

    // Made on first use in the library folder (PlaylistManager::getDatabaseFolder).
    static WaveformRepository* getInstance();
    // The instance, or null when none was made (or it was deleted).
    static WaveformRepository* getInstanceWithoutCreating();
    static void deleteInstance();

    ~WaveformRepository() override;
    WaveformRepository(const WaveformRepository&) = delete;
    WaveformRepository& operator=(const WaveformRepository&) = delete;

    // Registers the song's audio files that have no row yet (status 0, in file order) and
    // queues their generation with the import manager. Files with a row, whatever its
    // status, are left alone.
    void generateMissingWaveformFileFor(const TrackInfo& song);
    // The same for plain paths; answers the new rows' IDs in path order.
    std::vector<Poco::UInt64> registerAudioFiles(const std::vector<std::string>& utf8Paths);

    // The waveform folder's child named by the ID in decimal.
    juce::String getWaveformPathBase(Poco::UInt64 id) const;
    // The row ID of an audio file; 0 when it is not listed.
    Poco::UInt64 getAudioFileID(const juce::File& file) const;
    // The peak files of the piece's audio file that exist, in channel order, up to the first
    // missing one; true when there is at least one.
    bool getWaveformFiles(const CPlaylistFile& filePiece, juce::Array<juce::File>& files) const;
    bool readRecord(TonehavenWaveformListRecord& record, Poco::UInt64 id) const;
    // Stores the row (ID 0: a new row, which gets its ID); tells the listeners when complete.
    void writeRecord(TonehavenWaveformListRecord& record);
    void getAllIncompleteRecordIDs(std::vector<Poco::UInt64>& ids);

    void pauseNotification();
    void resumeNotification();
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    const juce::File& getWaveformFolder() const { return m_folder; }
    TonehavenWaveformList& getTable() { return *m_table; }

private:
    WaveformRepository();
    void notify(Poco::UInt64 id);
    // Under m_lock.
    void callListeners(Poco::UInt64 id);

    juce::File m_folder;
    std::unique_ptr<TonehavenWaveformList> m_table;
    juce::Array<Listener*> m_listeners;
    bool m_paused = false;
    juce::CriticalSection m_lock;
    std::vector<Poco::UInt64> m_pending;
    // Serialises registration (look-up, insert, IDs) against other writes of the table.
    mutable std::mutex m_writeMutex;
};

}  // namespace Tonehaven
