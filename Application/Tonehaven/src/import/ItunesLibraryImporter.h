#pragma once
// The iTunes library: the file ("iTunes Library.xml", else "iTunes Music Library.xml", in the
// folder "iTunes" of the user's music folder), the reading of its XML property list into
// playlist records (one per track whose file the library accepts, added in batches of 100 and
// skipped when its persistent ID is already in the target), the track IDs of a named playlist,
// and the import job that runs it on the import pool under one undo step.
//
// The file is outside input: a document type declaration is refused unless it is the plain
// property-list one (a public identifier, no internal subset), which is only skipped; nothing is
// ever fetched. Locations other than "file:" URLs to regular files are passed over.
#include <juce_core/juce_core.h>

#include <string>
#include <string_view>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "TonehavenPlaylistRecord.h"
#include "import/ThreadPoolJobWithProgress.h"

class TonehavenPlaylist;

class CTHItunesLibraryImporter {
public:
    static constexpr size_t kBatchSize = 100;
    // Takes a full batch (or the rest) of records; false stops the import.
    using BatchSink = std::function<bool(std::vector<TonehavenPlaylistRecord>&)>;

    explicit CTHItunesLibraryImporter(const juce::String& playlistName);

    static juce::File GetiTunesLibraryFile();
    static bool existsiTunesLibraryFile();

    // Reads the library file (the given one; by default GetiTunesLibraryFile) into records for
    // the target and hands them to the sink in batches; the target (null: none) is asked for
    // the persistent IDs it holds already. Progress (may be null) goes from 0 to 1.
    void ImportToDataBase(TonehavenPlaylist* target, const BatchSink& sink, std::atomic<float>* progress,
                          const juce::File& libraryFile = {});
    // Appends the track IDs of the playlist named as the importer's, in order.
    void GetTrackIdsFromPlaylist(std::vector<int>& trackIDs, const juce::File& libraryFile = {}) const;

    // Called after each track entry was read (with its index), before it is looked at; for
    // whoever follows the import entry by entry. Set before the import.
    void SetTrackObserver(std::function<void(int)> observer) { m_observer = std::move(observer); }

    void Cancel() { m_cancelled = true; }
    bool IsCancelled() const { return m_cancelled.load(); }
    int GetNumTracks() const { return m_numTracks.load(); }
    int GetLastIndex() const { return m_index.load(); }
    juce::String GetLastTrackName() const;

    // Reads the library file as a stream of property-list events, chunk by chunk (the file
    // is never held whole). The handler takes (level, event) calls; true when the whole file
    // was read as acceptable XML: strict UTF-8, nested at most CTJEXmlDocument::kMaxDepth deep,
    // no larger than kMaxFileBytes, no document type declaration but the plain property-list
    // one (a public identifier, no internal subset), no entity but XML's own. A handler may
    // stop the read early (StopRead), which also gives true.
    static constexpr long long kMaxFileBytes = 0x7FFFFFFFLL;
    // What the reader reports. The element inside <plist> (the top dict) is level 1; a dict
    // or array is one level deeper than the container holding it, and a value (anything else)
    // is reported at its container's level. key: its key in a dict ("" in an array).
    struct PlistEvents {
        virtual ~PlistEvents() = default;
        virtual void ContainerStart(int /*level*/, std::string_view /*tag*/, const std::string& /*key*/) {}
        virtual void ContainerEnd(int /*level*/, std::string_view /*tag*/) {}
        // plain: false when the element holds elements (then it is no value).
        virtual void Value(int /*level*/, const std::string& /*key*/, std::string_view /*tag*/,
                           const std::string& /*text*/, bool /*plain*/) {}
        bool stopRead = false;  // set by a handler to end the read after this event
    };
    static bool ReadLibrary(const juce::File& file, PlistEvents& events);
    // A track's Location as a path to read: empty for anything but a "file:" URL to a regular
    // file (an escaped NUL, a device or a FIFO gives empty too).
    static juce::String PathOfLocation(const juce::String& location);

private:
    const juce::String m_playlistName;
    std::atomic<int> m_numTracks{1};
    std::atomic<int> m_index{-1};
    mutable juce::CriticalSection m_nameLock;
    juce::String m_lastName;
    std::atomic<bool> m_cancelled{false};
    std::function<void(int)> m_observer;
};

namespace Tonehaven {

class ImportAction;

class ItunesImportJob : public ThreadPoolJobWithProgress {
public:
    // libraryFile: the file to read; by default the user's library file.
    explicit ItunesImportJob(const juce::File& libraryFile = {});
    ~ItunesImportJob() override;

    int doJob() override;
    void doCancel() override { m_importer.Cancel(); }
    float getSizeInUnits() const override { return 1.0f; }
    float getProgressInUnits() const override { return m_progress.load(); }
    juce::String getDescription() const override;

    CTHItunesLibraryImporter& getImporter() { return m_importer; }
    ImportAction* getAction() const { return m_action; }
    std::vector<size_t> getBatchSizes() const;

private:
    CTHItunesLibraryImporter m_importer;
    const juce::File m_libraryFile;
    std::atomic<float> m_progress{0.0f};
    ImportAction* m_action = nullptr;            // owned by the undo list once stacked
    std::unique_ptr<ImportAction> m_ownedAction;  // without a command manager (tests)
    mutable juce::CriticalSection m_batchLock;
    std::vector<size_t> m_batchSizes;
};

}  // namespace Tonehaven
