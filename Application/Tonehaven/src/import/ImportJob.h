#pragma once
// Imports a list of paths (files and folders, as dropped, named on the command line or left by
// a recording) into one playlist on the import pool: picks a reader for every file and folder,
// writes the songs in batches of 100 through the import's undoable action, and asks for the
// peak files of every new song and for ReplayGain (one job per album after the last batch, one
// per song without album text).
//
// The action is stacked under the message-manager lock taken with this job's exit check, so a
// cancel or a quit that waits for this job on the message thread never deadlocks with it. A
// cancel ends the reading, whichever phase it comes in, and commits what was read as a last
// write, with its analysis, and completes the action: undo then removes exactly those songs.
//
// Folders are walked once each (a link back to a folder above is not followed again); only
// regular files are offered to the readers; hidden files are left out.
#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "import/ThreadPoolJobWithProgress.h"

class TonehavenPlaylist;

namespace Tonehaven {

class ImportAction;
class TrackInfo;
class TrackReader;
class THSLReader;

class ImportJob : public ThreadPoolJobWithProgress {
public:
    static constexpr size_t kBatchSize = 100;
    static constexpr int kFolderUnits = 10;
    enum class ReaderKind { kNone, kSongList, kProject, kAudioFile };

    ImportJob(TonehavenPlaylist* target, const juce::StringArray& paths);
    ~ImportJob() override;

    int doJob() override;
    float getSizeInUnits() const override { return 1.0f; }
    float getProgressInUnits() const override { return m_progress.load(); }

    // Imports one file; start and span are fractions of the job.
    void addFile(const juce::String& path, float start, float span);
    // What is to be imported below a path (a folder walked recursively, or the file itself),
    // leaving out the given files and the audio files of recorder projects; sorted ignoring case.
    void getFileListFromPath(const juce::File& path, const juce::Array<juce::File>& leaveOut, juce::StringArray& result);
    // Takes the song; a full queue is written.
    void queueSong(TrackInfo* song);
    void commitQueuedSongs();

    // Which reader a file path gets (a folder gets none).
    static ReaderKind chooseReader(const juce::String& path);
    // A reader for a file of that kind.
    static std::unique_ptr<TrackReader> createReader(ReaderKind kind, const juce::String& path);

    // What the job did, for those who watch it: the sizes of the writes, in order.
    std::vector<size_t> getBatchSizes() const;
    ImportAction* getAction() const { return m_action; }
    const juce::StringArray& getFilePaths() const { return m_files; }
    const juce::StringArray& getFolderPaths() const { return m_folders; }
    // The song lists refused and the Track elements skipped, one line per list; shown in one
    // box when the import ends.
    juce::String getSongListReport() const;

private:
    void setProgress(float progress);
    void importFolder(int k, float d);
    // Ends the import: the last write, the album analyses, the action completed.
    void finish();
    void noteSongList(const juce::String& name, const THSLReader& list);

    TonehavenPlaylist* const m_target;
    // The journal's record of this import: removed when the job ends, so that only a crash
    // leaves it behind (see ImportJournal).
    std::string m_journalRecord;
    juce::StringArray m_files;
    juce::StringArray m_folders;
    ImportAction* m_action = nullptr;             // owned by the undo list once stacked
    std::unique_ptr<ImportAction> m_ownedAction;  // without a command manager
    std::map<juce::String, std::vector<TonehavenPlaylistRecord>> m_albums;
    std::vector<std::unique_ptr<TrackInfo>> m_queue;
    std::atomic<float> m_progress{0.0f};
    bool m_refused = false;  // the action refused a write (an undo stopped the import)
    mutable juce::CriticalSection m_batchLock;
    std::vector<size_t> m_batchSizes;
    juce::StringArray m_songListReport;
};

}  // namespace Tonehaven
