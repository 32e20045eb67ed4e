/*
 * Keeps the song lists of one playlist group in step with the discs that are mounted. A background
 * thread scans when signalled, at start and on mount or unmount messages, and passes its result to
 * the message thread, which copies it, hands the list back and then removes or creates playlists.
 * The two threads use m_scannedDiscs by turns, and m_handedBack says whose turn it is. The map
 * from playlist to volume path tells known discs from new ones and lets a playlist's disc be
 * ejected. Nothing is scanned until startLoading has run.
 */
#include "DiscLoader.h"

#include <unordered_set>
#include <vector>

#include "burn/AudioDiscBurnBase.h"
#include "devices/DeviceChangeBroadcaster.h"
#include "import/TrackReader/TrackReader.h"
#include "models/PlaylistManager.h"
#include "database/TonehavenPlaylistRecord.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "THParameterManager.h"

using Tonehaven::PlaylistGroup;
using Tonehaven::PlaylistManager;

namespace {

// Upper bound in milliseconds for each sleep of the scan thread. A timeout starts no scan; it just
// makes the loops check their conditions again.
constexpr int kWaitMs = 4000;
constexpr int kDiscGroup = 1;

THParameter* discParameter(const std::string& address)
{
    auto* manager = THParameterManager::getInstance();
    const int id = THParameterManager::addressToID(address);
    return id < 0 ? nullptr : manager->GetParameter(id);
}

// A missing parameter and one that holds no integer both read as 0, so a caller that must tell
// them apart tests the pointer itself.
int discIntValue(THParameter* p)
{
    if (p == nullptr)
        return 0;
    const ParameterValue v = p->GetValue();
    return v.tag == ParameterValue::VALUE_INTEGER ? v.intValue : 0;
}

}  // namespace

DiscLoader::DiscLoader() : juce::Thread("Disc Reload Thread"), m_discOpenManager(std::make_unique<DiscOpenManager>()) {}

DiscLoader::~DiscLoader()
{
    // Tests the instance pointer directly, because getInstance could create the broadcaster again
    // during shutdown.
    if (DeviceChangeBroadcaster::_singletonInstance != nullptr)
        DeviceChangeBroadcaster::_singletonInstance->removeMessageListener(this);
    // The thread must end before the pending update is cancelled, since it could otherwise trigger
    // a new one, and before the lists it fills are cleared.
    stopScanning();
    cancelPendingUpdate();
    m_currentDiscs.clear(true);
    m_scannedDiscs.clear(true);
}

void DiscLoader::stopScanning()
{
    if (!isThreadRunning())
        return;
    // The flag goes first so that a woken thread sees it. The thread may be sleeping in either of
    // two places, in wait() or on m_reloadEvent, so both are woken.
    signalThreadShouldExit();
    notify();
    m_reloadEvent.signal();
    // The scan checks for the stop between files, so the wait is short; it is never cut off.
    waitForThreadToExit(-1);
}

void DiscLoader::startLoading()
{
    // A restart ends the old scan first, because both lists are cleared here without a lock.
    stopScanning();
    cancelPendingUpdate();
    m_currentDiscs.clear(true);
    m_scannedDiscs.clear(true);
    m_enabled = true;
    m_handedBack = true;
    // Signalled in advance so that discs already mounted are found at once, without a device
    // change.
    m_reloadEvent.signal();
    startThread();
    DeviceChangeBroadcaster::getInstance()->addMessageListener(this, 0);
}

void DiscLoader::run()
{
    while (!threadShouldExit()) {
        if (!m_enabled) {
            wait(kWaitMs);
            continue;
        }
        if (!m_reloadEvent.wait(kWaitMs) || threadShouldExit())
            continue;
        m_discOpenManager->scan(m_scannedDiscs, [this] { return threadShouldExit(); });
        // A scan that was stopped may have left a partial list, so it is not passed on.
        if (threadShouldExit())
            return;
        ++m_numScans;
        // Cleared before the trigger: if it were cleared afterwards, the message thread might
        // already have set it, and the loop below would wait for a hand-back that was over.
        m_handedBack = false;
        triggerAsyncUpdate();
        // The message thread reads the scanned list until it hands it back.
        while (!m_handedBack && !threadShouldExit())
            wait(kWaitMs);
    }
}

void DiscLoader::handleMessage(const juce::Message& message)
{
    const auto* change = dynamic_cast<const DeviceChangeMessage*>(&message);
    if (change == nullptr || change->getMessageId() != 0)
        return;
    if (change->getKind() == DeviceChangeBroadcaster::kMounted || change->getKind() == DeviceChangeBroadcaster::kUnmounted)
        m_reloadEvent.signal();
}

void DiscLoader::handleAsyncUpdate() { updateDiscPlaylists(); }

// Gives an empty string for a playlist that did not come from a disc; ejectDisc relies on this.
juce::String DiscLoader::getVolumePath(TonehavenPlaylist* playlist) const
{
    const auto it = m_discPlaylists.find(playlist);
    return it == m_discPlaylists.end() ? juce::String() : it->second;
}

void DiscLoader::updateDiscPlaylists()
{
    // The copy lets the scan thread go on with its own list while the playlists are updated. The
    // hand-back comes before the early return below, so a missing group can't leave that thread
    // waiting.
    m_currentDiscs.clear(true);
    for (const auto* disc : m_scannedDiscs)
        m_currentDiscs.add(new DiscOpenManager::DiscInfo(*disc));
    m_handedBack = true;
    notify();

    auto* manager = PlaylistManager::getInstanceWithoutCreating();
    PlaylistGroup* group = manager != nullptr ? manager->getGroup(kDiscGroup) : nullptr;
    if (group == nullptr)
        return;
    const auto isCurrent = [this](const juce::String& volume) {
        for (const auto* disc : m_currentDiscs)
            if (disc->volumePath == volume)
                return true;
        return false;
    };

    // Discs that are gone.
    std::vector<TonehavenPlaylist*> vanished;
    // Collected first and erased afterwards, because erasing from the map inside this loop would
    // invalidate its iterator.
    for (const auto& [playlist, volume] : m_discPlaylists)
        if (!isCurrent(volume))
            vanished.push_back(playlist);
    for (TonehavenPlaylist* playlist : vanished) {
        m_discPlaylists.erase(playlist);
        // The group removes by name but the map holds pointers, so the name is found through the
        // index that getNames and getPlaylist share. The search stops after the removal, as the
        // names copied here no longer match the group.
        const std::vector<std::string> names = group->getNames();
        for (int i = 0; i < int(names.size()); ++i)
            if (group->getPlaylist(i) == playlist) {
                group->remove(names[size_t(i)]);
                SongListControlParameter::numOfDiskPlayListChanged();
                break;
            }
    }

    // New discs.
    for (const auto* disc : m_currentDiscs) {
        // Discs are matched by volume path, not by name, so two discs with the same name on
        // different volumes each get a playlist.
        bool known = false;
        for (const auto& entry : m_discPlaylists)
            known = known || entry.second == disc->volumePath;
        if (known)
            continue;
        createDiscPlaylists(*disc);
        THParameter* showSideBar = discParameter(SideBarParameter::kID_ShowSideBar);
        if (showSideBar != nullptr && discIntValue(showSideBar) == 0)
            showSideBar->SetValue(1);
    }

    // With the last disc gone, a selection that was on a disc playlist falls back to song list 0.
    if (m_currentDiscs.isEmpty() && discIntValue(discParameter(SongListControlParameter::kID_IsDiskPlayList)) == 1)
        if (THParameter* selected = discParameter(SongListControlParameter::kID_SelectedSongList))
            selected->SetValue(0);
}

void DiscLoader::createDiscPlaylists(const DiscOpenManager::DiscInfo& disc)
{
    auto* manager = PlaylistManager::getInstance();
    PlaylistGroup* group = manager->getGroup(kDiscGroup);
    if (group == nullptr)
        return;
    TonehavenPlaylist* playlist = group->create(disc.name.toStdString());
    if (playlist == nullptr)
        return;
    // The name is read back from the group by pointer, since the removal at the end needs the name
    // under which the group holds the playlist.
    const std::string createdName = [&] {
        const std::vector<std::string> names = group->getNames();
        for (int i = 0; i < int(names.size()); ++i)
            if (group->getPlaylist(i) == playlist)
                return names[size_t(i)];
        return std::string();
    }();
    size_t songs = 0;
    for (const juce::String& path : disc.importPaths) {
        // The path is tried as an audio CD first; the DSD reader takes over when that reader is
        // not ready.
        std::unique_ptr<Tonehaven::TrackReader> reader = std::make_unique<Tonehaven::AudioCDTrackReader>(path);
        const bool isCD = reader->isReady();
        if (!isCD)
            reader = std::make_unique<Tonehaven::DSDDiscReader>(path);
        juce::Array<juce::File> others;
        if (!isCD)
            getFileListFromPath(juce::File(path), reader->isReady() ? reader->getFiles() : juce::Array<juce::File>(),
                                others);
        if (reader->getNumTracks() + others.size() <= 0)
            continue;
        if (m_discPlaylists.count(playlist) != 0)
            continue;
        m_discPlaylists[playlist] = disc.volumePath;
        std::vector<TonehavenPlaylistRecord> records;
        // Each track from next() is owned by this loop, which deletes it once its data is copied
        // into the record.
        while (Tonehaven::TrackInfo* track = reader->next()) {
            TonehavenPlaylistRecord record;
            track->copyTo(record);
            records.push_back(std::move(record));
            delete track;
        }
        songs += records.size();
        if (!records.empty())
            manager->addSongs(playlist, records, nullptr);
    }
    // A disc whose paths gave no songs keeps no empty song list that nothing would remove.
    if (songs == 0) {
        // The map entry goes too, or getVolumePath would still answer for a removed playlist.
        m_discPlaylists.erase(playlist);
        if (!createdName.empty())
            group->remove(createdName);
    }
}

// Replaces result with the files below path, subfolders included, or with path itself when it is
// not a directory. Files in excluded are left out by exact full path.
void DiscLoader::getFileListFromPath(const juce::File& path, const juce::Array<juce::File>& excluded,
                                     juce::Array<juce::File>& result)
{
    result.clearQuick();
    std::unordered_set<std::string> skip;
    for (const juce::File& file : excluded)
        skip.insert(file.getFullPathName().toStdString());
    if (path.isDirectory()) {
        for (const auto& entry :
             juce::RangedDirectoryIterator(path, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles,
                                           juce::File::FollowSymlinks::noCycles))
            if (skip.count(entry.getFile().getFullPathName().toStdString()) == 0)
                result.add(entry.getFile());
        // Directory iteration has no fixed order, so the files are sorted by path without regard
        // to case: "b.wav" comes after "A.wav" and before "C.wav".
        std::sort(result.begin(), result.end(), [](const juce::File& a, const juce::File& b) {
            return a.getFullPathName().compareIgnoreCase(b.getFullPathName()) < 0;
        });
    } else if (skip.count(path.getFullPathName().toStdString()) == 0) {
        result.add(path);
    }
}

// True means that a drive whose root equals the playlist's volume path was told to eject; the
// outcome of the eject itself is not checked.
bool DiscLoader::ejectDisc(TonehavenPlaylist* playlist)
{
    const juce::String volume = getVolumePath(playlist);
    if (volume.isEmpty())
        return false;
    CAudioDiscBurnBase* burner = m_burnerSource ? m_burnerSource() : nullptr;
    // Drives are not opened while the burner is busy.
    if (burner == nullptr || burner->IsProcessing())
        return false;
    bool ejected = false;
    const size_t count = burner->GetAvailableCDDrives().size();
    for (size_t i = 0; i < count; ++i) {
        // The root path is read from the drive that is currently open, so each drive has to be
        // opened before it can be compared; one that fails to open is passed over.
        if (burner->OpenDrive(i) != 0)
            continue;
        const wchar_t* root = burner->GetCurrentDriveRootPath();
        if (root != nullptr && juce::String(root) == volume) {
            burner->EjectDisc();
            ejected = true;
        }
    }
    return ejected;
}
