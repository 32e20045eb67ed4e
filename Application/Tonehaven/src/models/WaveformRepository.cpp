/*
 * Keeps a table row for each registered audio file and connects those rows to the peak files on
 * disk. Registration looks paths up, inserts the unlisted ones and hands their new IDs to the
 * import manager. A row later stored through writeRecord with the complete status goes through
 * notify to the listeners, or waits in m_pending while paused. Two locks split the work:
 * m_writeMutex covers table writes, m_lock covers the listeners and the pause state.
 */
#include "WaveformRepository.h"

#include <atomic>
#include <set>

#include "file/Playlist.h"
#include "import/ImportManager.h"
#include "models/PlaylistManager.h"
#include "models/TrackInfo.h"

namespace Tonehaven {

namespace {

std::mutex& instanceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::atomic<WaveformRepository*>& instancePointer()
{
    static std::atomic<WaveformRepository*> pointer{nullptr};
    return pointer;
}

std::string toUtf8(const std::wstring& path) { return juce::String(path.c_str()).toStdString(); }

}  // namespace

WaveformRepository* WaveformRepository::getInstance()
{
    if (WaveformRepository* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    // The second look under the mutex stops two threads that both saw null from each creating an
    // instance. The acquire loads pair with the release store, so a thread that sees the pointer
    // also sees the finished object.
    std::lock_guard<std::mutex> guard(instanceMutex());
    if (WaveformRepository* existing = instancePointer().load(std::memory_order_acquire))
        return existing;
    auto* repository = new WaveformRepository();
    instancePointer().store(repository, std::memory_order_release);
    return repository;
}

WaveformRepository* WaveformRepository::getInstanceWithoutCreating()
{
    return instancePointer().load(std::memory_order_acquire);
}

void WaveformRepository::deleteInstance()
{
    std::lock_guard<std::mutex> guard(instanceMutex());
    // The pointer is emptied before the delete, so the destructor's exchange finds null and
    // changes nothing.
    delete instancePointer().exchange(nullptr);
}

WaveformRepository::WaveformRepository()
{
    const juce::File library = PlaylistManager::getDatabaseFolder();
    m_folder = library.getChildFile(kFolderName);
    if (!m_folder.isDirectory())
        m_folder.createDirectory();
    m_table = std::make_unique<TonehavenWaveformList>();
    m_table->OpenTable(library.getChildFile(kFileName).getFullPathName().toStdString(), false);
}

WaveformRepository::~WaveformRepository()
{
    // Covers deletion by JUCE at shutdown, where the pointer still names this object. Locking
    // instanceMutex here would deadlock under deleteInstance, which already holds it.
    WaveformRepository* self = this;
    instancePointer().compare_exchange_strong(self, nullptr);
}

void WaveformRepository::generateMissingWaveformFileFor(const TrackInfo& song)
{
    juce::Array<CPlaylistFile*> pieces;
    song.getAllFiles(pieces);
    std::vector<std::string> paths;
    for (const CPlaylistFile* piece : pieces)
        if (piece != nullptr)
            paths.push_back(toUtf8(piece->GetFilePath()));
    registerAudioFiles(paths);
}

std::vector<Poco::UInt64> WaveformRepository::registerAudioFiles(const std::vector<std::string>& utf8Paths)
{
    std::vector<TonehavenWaveformListRecord> added;
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        // One look-up for all the paths; a path given twice is added once.
        std::set<std::string> listed;
        m_table->GetListedAudioFiles(utf8Paths, &listed);
        for (const std::string& path : utf8Paths) {
            // The set starts with the listed paths and grows with each new one. With B listed, the
            // input A, B, A adds one record, for A.
            if (!listed.insert(path).second)
                continue;
            TonehavenWaveformListRecord record;
            record.AudioFilePath = path;
            added.push_back(record);
        }
        m_table->AddNewRecords(added);
    }
    // IDs are read from the records that AddNewRecords was given, so they keep path order. The
    // write lock is already released, so generation may call writeRecord without deadlocking.
    std::vector<Poco::UInt64> ids;
    for (const auto& record : added)
        ids.push_back(Poco::UInt64(record.Id));
    if (!ids.empty()) {
        ImportManager* manager = ImportManager::getInstance();
        for (Poco::UInt64 id : ids)
            manager->generateWaveform(id);
    }
    return ids;
}

juce::String WaveformRepository::getWaveformPathBase(Poco::UInt64 id) const
{
    return m_folder.getChildFile(juce::String(id)).getFullPathName();
}

Poco::UInt64 WaveformRepository::getAudioFileID(const juce::File& file) const
{
    TonehavenWaveformListRecord record;
    if (!m_table->ReadRecordForAudioFile(&record, file.getFullPathName().toStdString()))
        return 0;
    return Poco::UInt64(record.Id);
}

bool WaveformRepository::getWaveformFiles(const CPlaylistFile& filePiece, juce::Array<juce::File>& files) const
{
    files.clear();
    TonehavenWaveformListRecord record;
    if (!m_table->ReadRecordForAudioFile(&record, toUtf8(filePiece.GetFilePath())))
        return false;
    const juce::String base = getWaveformPathBase(Poco::UInt64(record.Id));
    // Channel numbers in file names start at 1. For row 12 with ch1, ch2 and ch4 present, the loop
    // returns 12.ch1.waveform and 12.ch2.waveform and stops at the missing ch3.
    for (int channel = 0;; ++channel) {
        const juce::File file(base + ".ch" + juce::String(channel + 1) + ".waveform");
        if (!file.existsAsFile())
            break;
        files.add(file);
    }
    return !files.isEmpty();
}

bool WaveformRepository::readRecord(TonehavenWaveformListRecord& record, Poco::UInt64 id) const
{
    if (id == 0)
        return false;
    return m_table->ReadRecord(&record, Poco::Int64(id));
}

void WaveformRepository::writeRecord(TonehavenWaveformListRecord& record)
{
    {
        std::lock_guard<std::mutex> guard(m_writeMutex);
        if (record.Id == 0) {
            // The insert works on a vector holding a copy, so the new ID must be copied back into
            // the caller's record.
            std::vector<TonehavenWaveformListRecord> one{record};
            m_table->AddNewRecords(one);
            record.Id = one.front().Id;
        } else {
            m_table->WriteRecords(std::vector<TonehavenWaveformListRecord>{record});
        }
    }
    // Runs after m_writeMutex is released, since a listener may write a row itself. Every write
    // with the complete status notifies, not just the first.
    if (record.WaveformFileStatus == TonehavenWaveformListRecord::kComplete)
        notify(Poco::UInt64(record.Id));
}

void WaveformRepository::getAllIncompleteRecordIDs(std::vector<Poco::UInt64>& ids)
{
    m_table->GetAllIncompleteRecordIDs(&ids);
}

void WaveformRepository::notify(Poco::UInt64 id)
{
    const juce::ScopedLock lock(m_lock);
    if (m_paused) {
        m_pending.push_back(id);
        return;
    }
    callListeners(id);
}

void WaveformRepository::callListeners(Poco::UInt64 id)
{
    // A listener may remove itself: walk a copy.
    const juce::Array<Listener*> listeners = m_listeners;
    // The check against the live list skips a listener that an earlier one removed during this
    // round.
    for (Listener* listener : listeners)
        if (m_listeners.contains(listener))
            listener->waveformGenerated(id);
}

void WaveformRepository::pauseNotification()
{
    const juce::ScopedLock lock(m_lock);
    // A flag, not a count: one resume ends any number of pauses.
    m_paused = true;
}

void WaveformRepository::resumeNotification()
{
    const juce::ScopedLock lock(m_lock);
    m_paused = false;
    // Taking the list out first keeps the loop valid if a listener pauses again and new IDs are
    // queued. An ID queued twice is reported twice.
    const std::vector<Poco::UInt64> pending = std::move(m_pending);
    m_pending.clear();
    for (Poco::UInt64 id : pending)
        callListeners(id);
}

void WaveformRepository::addListener(Listener* listener)
{
    const juce::ScopedLock lock(m_lock);
    m_listeners.addIfNotAlreadyThere(listener);
}

void WaveformRepository::removeListener(Listener* listener)
{
    // Waits for a callback running on another thread, so once this returns the listener is no
    // longer called.
    const juce::ScopedLock lock(m_lock);
    m_listeners.removeFirstMatchingValue(listener);
}

}  // namespace Tonehaven
