/*
 * Reads files and folders into song records and writes them to a playlist through one undoable
 * action. The constructor splits the paths into files and folders and journals them. doJob stacks
 * the action before reading, because the writes go through it, then takes the files and after them
 * the folders. Songs from single files gather in a queue that is written when full, while a disc's
 * tracks form a write of their own. A refused write sets a flag that ends the loops. The closing
 * step writes the rest of the queue, starts the album analyses and completes the action, after a
 * cancel as well.
 */
#include "ImportJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "application/MiscUtil.h"
#include "commands/CommandManager.h"
#include "commands/UndoableAction/ImportAction.h"
#include "gui/dialogs/DialogManager.h"
#include "import/ImportJournal.h"
#include "import/ImportManager.h"
#include "import/TrackReader/THSLReader.h"
#include "import/TrackReader/TrackReader.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"
#include "models/WaveformRepository.h"
#include "platform/disc/AudioCd.h"
#include "qr_system/QRProjectFile.h"
#include "util/PathText.h"
#include "util/TextUtil.h"

namespace Tonehaven {

namespace {

juce::String importJobLocalized(const char* key) { return MiscUtil::getLocalizedString(key); }

bool lessIgnoringCase(const juce::String& a, const juce::String& b)
{
    // Names that differ only in case fall back to their exact spelling, so "A.wav" and "a.wav" get
    // a fixed order instead of one left to the sort.
    const int c = a.compareIgnoreCase(b);
    return c != 0 ? c < 0 : a < b;
}

void sortIgnoringCase(juce::StringArray& list) { std::sort(list.begin(), list.end(), lessIgnoringCase); }

// The path's bytes as the file system spells them (a name that is not UTF-8 included).
std::string bytesOf(const juce::String& path) { return CTextUtil::ConvertToString(PathText::PathToWString(path.toStdString())); }

// A path found on the disk, whatever its bytes: a name that is not UTF-8 keeps them through
// the escape of PathText::PathToWString.
juce::String pathOf(const std::string& bytes) { return juce::String(PathText::PathToWString(bytes).c_str()); }

bool isRegularFile(const juce::String& path)
{
    struct stat info {};
    // stat follows links, so a link counts as what it names, and a dangling link is neither a file
    // nor a folder here.
    return ::stat(bytesOf(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const juce::String& path)
{
    struct stat info {};
    return ::stat(bytesOf(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The audio files of the song's pieces, in order, as the waveform list names them.
void appendAudioFiles(const TrackInfo& song, std::vector<std::string>& paths)
{
    juce::Array<CPlaylistFile*> pieces;
    song.getAllFiles(pieces);
    for (const CPlaylistFile* piece : pieces)
        if (piece != nullptr)
            paths.push_back(juce::String(piece->GetFilePath().c_str()).toStdString());
}

}  // namespace

ImportJob::ImportJob(TonehavenPlaylist* target, const juce::StringArray& paths)
    : ThreadPoolJobWithProgress(importJobLocalized("Songlist_AddAudioFiles")), m_target(target)
{
    for (const juce::String& path : paths) {
        if (path.isEmpty())
            continue;
        // An audio CD in a real drive is a volume without a folder: imported as a disc.
        struct stat info {};
        const bool driveDisc = ::stat(bytesOf(path).c_str(), &info) != 0 && platform::isOnCdDrive(bytesOf(path));
        // A path that names nothing on the disk also lands among the files, where addFile's check
        // for a regular file drops it.
        if (isDirectory(path) || driveDisc)
            m_folders.add(path);
        else
            m_files.add(path);
    }
    sortIgnoringCase(m_files);
    sortIgnoringCase(m_folders);
    // Journals the paths before anything is read. The destructor removes the record, so it also
    // goes when the job is destroyed without having run.
    m_journalRecord = ImportJournal::record(paths);
}

ImportJob::~ImportJob() { ImportJournal::forget(m_journalRecord); }

ImportJob::ReaderKind ImportJob::chooseReader(const juce::String& path)
{
    if (path.isEmpty() || isDirectory(path))
        return ReaderKind::kNone;
    if (path.endsWithIgnoreCase(".thsl"))
        return ReaderKind::kSongList;
    if (path.endsWithIgnoreCase(".prj"))
        return ReaderKind::kProject;
    return ReaderKind::kAudioFile;
}

std::unique_ptr<TrackReader> ImportJob::createReader(ReaderKind kind, const juce::String& path)
{
    switch (kind) {
    case ReaderKind::kSongList:
        return std::make_unique<THSLReader>(path);
    case ReaderKind::kProject:
        return std::make_unique<QRProjectReader>(path);
    case ReaderKind::kAudioFile:
        return std::make_unique<AudioFileReader>(path);
    case ReaderKind::kNone:
        break;
    }
    return nullptr;
}

std::vector<size_t> ImportJob::getBatchSizes() const
{
    const juce::ScopedLock lock(m_batchLock);
    // Returns a copy made under the lock, so a watcher on another thread does not read the vector
    // while the job appends to it.
    return m_batchSizes;
}

void ImportJob::setProgress(float progress)
{
    m_progress = progress;
    reportProgress(progress);
}

int ImportJob::doJob()
{
    auto* action = new ImportAction(m_target);
    {
        // Taken with the exit check: a cancel that waits for this job on the message thread
        // makes the attempt give up instead of both waiting for ever.
        // Without a message manager (a tool without one) there is nothing to lock.
        std::optional<juce::MessageManagerLock> messageLock;
        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            messageLock.emplace(this);
        if (messageLock && !messageLock->lockWasGained()) {
            // The action is not stacked yet, so it still belongs to this job and has to be deleted
            // here.
            delete action;
            return 0;
        }
        if (CommandManager* commands = CommandManager::GetInstance()) {
            commands->doStackActionInUndoList(action, true, importJobLocalized("Action_AddAudioFiles"));
        } else {
            m_ownedAction.reset(action);
            action->perform();
        }
        // Set once the action is stacked and performed; commitQueuedSongs writes nothing while it
        // is null. The lock ends with this block, so the message thread is free while the files
        // are read.
        m_action = action;
    }

    // A folder weighs as much as ten files. With 5 files and 2 folders d is 25: the third file
    // starts at 2/25 = 0.08 and spans 0.04, and the second folder starts at 15/25 = 0.6.
    const float d = float(m_files.size() + kFolderUnits * m_folders.size());
    for (int i = 0; i < m_files.size() && !shouldExit() && !m_refused; ++i) {
        setStatus(importJobLocalized("Songlist_CheckFile"), juce::File(m_files[i]).getFileName());
        addFile(m_files[i], float(i) / d, 1.0f / d);
    }
    for (int k = 0; k < m_folders.size() && !shouldExit() && !m_refused; ++k)
        importFolder(k, d);
    finish();
    return 0;
}

void ImportJob::finish()
{
    // Comes first because this write can still add records to m_albums, and the action is
    // completed only after its last songs.
    commitQueuedSongs();
    // Albums wait until now because one can straddle two writes: an album queued as songs 95 to
    // 106 is split after song 100, yet is analysed here in one call.
    for (const auto& [signature, records] : m_albums)
        ImportManager::getInstance()->calculateReplayGain(records, true);
    m_albums.clear();
    if (m_action)
        m_action->notifyImportCompletion();
    // Refused song lists and skipped Track elements are told once, in one box nobody waits on.
    if (!m_songListReport.isEmpty())
        DialogManager::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, importJobLocalized("Songlist_Invalid"),
                                           getSongListReport());
}

void ImportJob::importFolder(int k, float d)
{
    const juce::String folder = m_folders[k];
    setStatus(importJobLocalized("Songlist_SearchDirectory"), juce::File(folder).getFileName());
    // A mounted audio CD gives its tracks and nothing else; a folder holding "DSD_DISC" its
    // disc tracks and then its other files; any other folder its files.
    std::unique_ptr<TrackReader> reader = std::make_unique<AudioCDTrackReader>(folder);
    bool isCD = reader->isReady();
    if (!isCD)
        reader = std::make_unique<DSDDiscReader>(folder);
    if (!reader->isReady())
        reader.reset();
    juce::StringArray loose;
    // The files the disc reader delivers as tracks are handed over as exceptions, so they are not
    // imported a second time as loose files.
    if (!isCD)
        getFileListFromPath(juce::File(folder), reader ? reader->getFiles() : juce::Array<juce::File>(), loose);
    const int items = (reader ? reader->getNumTracks() : 0) + loose.size();
    // Also keeps the division below from having a zero divisor.
    if (items == 0)
        return;
    const float base = float(m_files.size() + kFolderUnits * k);
    // With 20 items each is worth 0.5 units. In the second folder of a job with 5 files and 2
    // folders, the fourth track then reports (4 * 0.5 + 15) / 25 = 0.68.
    const float perItem = float(kFolderUnits) / float(items);
    int t = 0;
    if (reader) {
        std::vector<TonehavenPlaylistRecord> records;
        std::vector<std::string> trackFiles;
        records.reserve(size_t(reader->getNumTracks()));
        while (reader->isReady() && !shouldExit()) {
            ++t;
            setStatus(importJobLocalized("Songlist_CheckAudioCDTrack"), importJobLocalized("DiscOpen_SongNamePrefix") + " " + juce::String(t));
            ImportManager::sleepIfPlayerIsBusy();
            std::unique_ptr<TrackInfo> song(reader->next());
            ImportManager::sleepIfPlayerIsBusy();
            if (!song)
                continue;
            records.emplace_back();
            song->copyTo(records.back());
            appendAudioFiles(*song, trackFiles);
            setProgress((float(t) * perItem + base) / d);
        }
        WaveformRepository::getInstance()->registerAudioFiles(trackFiles);
        // Reached after a cancel too, so the tracks read until then are still written.
        if (!records.empty()) {
            if (!m_action->importSongs(records)) {
                m_refused = true;
                return;
            }
            {
                const juce::ScopedLock lock(m_batchLock);
                m_batchSizes.push_back(records.size());
            }
            // The disc is analysed as one group whatever album text its tracks carry, so its
            // records do not pass through m_albums.
            ImportManager::getInstance()->calculateReplayGain(records, true);
        }
    }
    for (int j = 0; j < loose.size() && !shouldExit() && !m_refused; ++j) {
        setStatus(importJobLocalized("Songlist_CheckFile"), juce::File(loose[j]).getFileName());
        // t still holds the number of disc tracks counted, so the progress goes on where they
        // ended.
        addFile(loose[j], (float(t + j) * perItem + base) / d, perItem / d);
    }
}

void ImportJob::addFile(const juce::String& path, float start, float span)
{
    if (path.isEmpty())
        return;
    const juce::File file(path);
    const juce::String name = file.getFileName();
    // A "._" name is skipped only when its partner lies beside it: "._Song.wav" is left out if
    // "Song.wav" exists, and is otherwise treated like other files.
    if (name.startsWith("._") && file.getSiblingFile(name.substring(2)).existsAsFile())
        return;
    // Only regular files are read: a FIFO, socket or device would block or never end.
    if (!isRegularFile(path))
        return;
    std::unique_ptr<TrackReader> reader = createReader(chooseReader(path), path);
    if (!reader)
        return;
    ImportManager::sleepIfPlayerIsBusy();
    std::unique_ptr<TrackInfo> song(reader->next());
    while (song) {
        // The song in hand is dropped, as it was not queued yet. On a cancel the songs queued
        // before it stay for finish to write.
        if (shouldExit() || m_refused)
            break;
        ImportManager::sleepIfPlayerIsBusy();
        setProgress(start + span);
        queueSong(song.release());
        song.reset(reader->next());
    }
    if (const auto* list = dynamic_cast<const THSLReader*>(reader.get()))
        noteSongList(name, *list);
}

void ImportJob::noteSongList(const juce::String& name, const THSLReader& list)
{
    if (list.getErrorText().isEmpty() && list.getSkippedTracks().isEmpty())
        return;
    juce::String line = name + ": ";
    // An error text takes the place of the skipped tracks, so a list gives one line, such as
    // "Mix.thsl: " followed by the error or by the skipped elements.
    line << (list.getErrorText().isNotEmpty() ? list.getErrorText() : list.getSkippedTracks().joinIntoString("; "));
    m_songListReport.add(line);
}

juce::String ImportJob::getSongListReport() const { return m_songListReport.joinIntoString("\n"); }

void ImportJob::getFileListFromPath(const juce::File& path, const juce::Array<juce::File>& leaveOutFiles,
                                    juce::StringArray& result)
{
    result.clear();
    std::set<juce::String> leaveOut;
    for (const juce::File& f : leaveOutFiles)
        leaveOut.insert(f.getFullPathName());
    const std::string root = bytesOf(path.getFullPathName());
    struct stat rootInfo {};
    if (::stat(root.c_str(), &rootInfo) != 0)
        return;
    if (!S_ISDIR(rootInfo.st_mode)) {
        // As inside folders, only regular files are read: opening a pipe or a device named
        // on a command line would block the import for good.
        if (S_ISREG(rootInfo.st_mode) && leaveOut.count(path.getFullPathName()) == 0)
            result.add(path.getFullPathName());
        return;
    }
    // Every folder is walked once, by its device and inode: a link back up ends there.
    std::set<std::pair<dev_t, ino_t>> visited{{rootInfo.st_dev, rootInfo.st_ino}};
    std::vector<std::string> pending{root};
    juce::StringArray collected;
    // An explicit stack replaces recursion, so deep folders do not use up the thread's own stack.
    // The order of the walk does not matter, as the result is sorted at the end.
    while (!pending.empty() && !shouldExit()) {
        const std::string folder = pending.back();
        pending.pop_back();
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error), end;
        // The error_code forms do not throw on a file system error: a folder that cannot be
        // listed, or fails midway, ends its own listing and the walk goes on with the next.
        for (; !error && it != end && !shouldExit(); it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.')
                continue;
            const std::string full = it->path().string();
            struct stat info {};
            if (::stat(full.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                if (visited.insert({info.st_dev, info.st_ino}).second)
                    pending.push_back(full);
            } else if (S_ISREG(info.st_mode)) {
                collected.add(pathOf(full));
            }
        }
    }
    // Needs the finished list, because a project may have been collected after the audio files it
    // names. A project that does not open excludes nothing.
    for (const juce::String& p : collected) {
        if (!p.endsWithIgnoreCase("prj"))
            continue;
        CQRProjectFileRead project;
        if (project.OpenFile(CTextUtil::ConvertToWString(bytesOf(p))) != 0)
            continue;
        const CPlaylist* playlist = project.GetPlaylistPtr();
        for (unsigned s = 0; s < playlist->GetNumSongs(); ++s) {
            const CPlaylistSong* song = playlist->GetSongPtr(s);
            for (unsigned a = 0; a < song->GetNumSections(); ++a)
                for (unsigned b = 0; b < song->GetSectionPtr(a)->GetNumTracks(); ++b) {
                    const CPlaylistTrack* track = song->GetSectionPtr(a)->GetTrackPtr(b);
                    for (unsigned c = 0; c < track->GetNumFiles(); ++c)
                        leaveOut.insert(juce::String::fromUTF8(
                            CTextUtil::ConvertToString(track->GetFilePtr(c)->GetFilePath()).c_str()));
                }
        }
    }
    for (const juce::String& p : collected)
        if (leaveOut.count(p) == 0)
            result.add(p);
    sortIgnoringCase(result);
}

void ImportJob::queueSong(TrackInfo* song)
{
    // The queue owns the song from here on. 250 songs from single files make two writes of 100
    // here and one of 50 in finish.
    m_queue.emplace_back(song);
    if (m_queue.size() >= kBatchSize)
        commitQueuedSongs();
}

void ImportJob::commitQueuedSongs()
{
    if (m_queue.empty() || m_action == nullptr)
        return;
    std::vector<TonehavenPlaylistRecord> records(m_queue.size());
    std::vector<std::string> audioFiles;
    for (size_t i = 0; i < m_queue.size(); ++i) {
        m_queue[i]->copyTo(records[i]);
        appendAudioFiles(*m_queue[i], audioFiles);
    }
    // The peak files of the whole write are asked for at once: one write of the waveform list.
    WaveformRepository::getInstance()->registerAudioFiles(audioFiles);
    if (!m_action->importSongs(records)) {
        // The songs of a refused write are dropped, and the flag ends the loops in doJob,
        // importFolder and addFile.
        m_refused = true;
        m_queue.clear();
        return;
    }
    {
        const juce::ScopedLock lock(m_batchLock);
        m_batchSizes.push_back(records.size());
    }
    ImportManager* manager = ImportManager::getInstance();
    for (size_t i = 0; i < m_queue.size() && i < records.size(); ++i) {
        // Reached only after an accepted write. A song with album text waits under its album's
        // signature for finish; one without is analysed alone at once.
        if (m_queue[i]->getText(TrackInfo::kAlbum).isNotEmpty())
            m_albums[PlaylistManager::getAlbumSignature(*m_queue[i])].push_back(records[i]);
        else
            manager->calculateReplayGain(records[i]);
    }
    m_queue.clear();
}

}  // namespace Tonehaven
