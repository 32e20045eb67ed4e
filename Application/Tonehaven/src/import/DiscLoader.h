#pragma once
// Keeps one song list of the disc group for every audio CD and DSD disc mounted now. Its own
// thread ("Disc Reload Thread") scans the volumes at start and after every mount or unmount;
// the message thread then takes the scan over, removes the song lists of discs that are gone
// and makes song lists for new discs. It also ejects the disc of a disc song list.
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "DiscOpenManager.h"
#include "tevo_juce/TJESingleton.h"

class CAudioDiscBurnBase;
class TonehavenPlaylist;

class DiscLoader : public CTJESingleton<DiscLoader>,
                   public juce::Thread,
                   public juce::AsyncUpdater,
                   public juce::MessageListener {
public:
    // Where ejecting finds the shared disc burner (the export manager's); null: none.
    using BurnerSource = std::function<CAudioDiscBurnBase*()>;

    // Message thread. (Re)starts the thread and asks for a scan at once, and listens to the
    // device-change broadcaster's volume messages.
    void startLoading();
    // Message thread. Ejects the disc the song list was made for; false when the list is no
    // disc's, no drive holds its volume, or the burner is busy burning or erasing (opening
    // a drive then would take the running burn's drive away).
    bool ejectDisc(TonehavenPlaylist* playlist);
    void setBurnerSource(BurnerSource source) { m_burnerSource = std::move(source); }

    // Volume mounted (kind 0) or unmounted (1) asks for a scan; will-unmount (2) does not.
    void handleMessage(const juce::Message& message) override;
    void handleAsyncUpdate() override;
    // Takes the last scan over and brings the disc song lists in line with it.
    void updateDiscPlaylists();

    // The volume path of the disc a song list was made for; empty when none.
    juce::String getVolumePath(TonehavenPlaylist* playlist) const;
    // The discs as the message thread last took them over.
    const DiscOpenManager::DiscList& getCurrentDiscs() const { return m_currentDiscs; }
    // Scans finished so far (tests wait on it).
    int getNumScans() const { return m_numScans.load(); }

    // The files below a path (hidden files and symbolic-link cycles left out) that are not
    // among the excluded ones, sorted ignoring case; a file path gives itself unless excluded.
    static void getFileListFromPath(const juce::File& path, const juce::Array<juce::File>& excluded,
                                    juce::Array<juce::File>& result);

    ~DiscLoader() override;

private:
    friend class CTJESingleton<DiscLoader>;
    DiscLoader();

    void run() override;
    // Asks the thread to stop and waits for it, however long its last file takes.
    void stopScanning();
    void createDiscPlaylists(const DiscOpenManager::DiscInfo& disc);

    std::unique_ptr<DiscOpenManager> m_discOpenManager;
    DiscOpenManager::DiscList m_currentDiscs;
    DiscOpenManager::DiscList m_scannedDiscs;
    std::atomic<bool> m_enabled{false};
    juce::WaitableEvent m_reloadEvent;
    std::map<TonehavenPlaylist*, juce::String> m_discPlaylists;

    // Set by the message thread once it has taken the scanned discs over.
    std::atomic<bool> m_handedBack{true};
    std::atomic<int> m_numScans{0};
    BurnerSource m_burnerSource;
};
