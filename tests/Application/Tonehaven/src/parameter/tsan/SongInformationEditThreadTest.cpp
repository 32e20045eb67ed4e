// The song panel's edits under ThreadSanitizer: ten thousand gain values and a flapping drag flag
// applied by the parameter job thread while another thread refreshes the panel from the record
// the edits change. The listeners keep no state of their own, so the only shared state is the
// host's, which guards itself.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "TonehavenPlaylistRecord.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"

namespace {

using SI = SongInformationParameter;

struct LockedHost : SI::Host {
    mutable std::mutex mutex;
    TonehavenPlaylistRecord record;
    int begins = 0, drags = 0, stacks = 0, ends = 0;

    int recorderStatus() const override { return 0; }
    bool currentRecord(TonehavenPlaylistRecord& r) const override
    {
        std::lock_guard<std::mutex> g(mutex);
        r = record;
        return true;
    }
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override { return nullptr; }
    uint64_t currentRecordID() const override { return 1; }
    uint64_t currentSongID() const override { return 1; }
    std::string primaryAudioFile(const std::string&) const override { return {}; }
    double totalTimeSecond(Tonehaven::TrackInfo&) const override { return 0; }
    void reloadIfNeeded(Tonehaven::TrackInfo&) const override {}
    bool peakFiles(const CPlaylistFile&, std::vector<juce::File>&) const override { return false; }
    void postCommand(int) const override {}
    bool stackEdit(const SI::Edit& e, const std::string&) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++stacks;
        if (e.field == SI::Field::Gain)
            record.Gain = e.number;
        return true;
    }
    bool beginDrag(const SI::Edit&, const std::string&) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++begins;
        return true;
    }
    bool applyDraggedValue(const SI::Edit& e) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++drags;
        record.Gain = e.number;
        return true;
    }
    void endDrag(SI::Field) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++ends;
    }
};

}  // namespace

TEST(SongInformationEditThread, TenThousandDraggedValuesWithAFlappingFlagWhileThePanelRefreshes)
{
    LockedHost host;
    SI::setHost(&host);
    WaveFormParameter::setup();
    SI::setup();
    THParameterManager* registry = THParameterManager::getInstance();
    THParameter* gain = registry->GetParameter(THParameterManager::addressToID(SI::kID_GaindB));
    THParameter* flag = registry->GetParameter(THParameterManager::addressToID(SI::kID_GaindBIsDragging));
    auto* jobs = Tonehaven::ParameterJobManager::getInstance();

    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done)
            SI::refresh();
    });
    for (int i = 0; i < 10000; ++i) {
        if (i % 5 == 0)
            jobs->setValue(flag, SI::kID_GaindBIsDragging, (i / 5) % 2 ? "1" : "0");
        jobs->setValue(gain, SI::kID_GaindB, std::to_string(float(i % 120) - 59.5f));
    }
    EXPECT_TRUE(jobs->waitUntilIdle(120000));
    done = true;
    refresher.join();

    {
        std::lock_guard<std::mutex> g(host.mutex);
        EXPECT_GT(host.drags + host.stacks, 0);
        EXPECT_GE(host.record.Gain, -60.0f);
        EXPECT_LE(host.record.Gain, 60.0f);
    }
    // The job manager stays: the framework's pool ends its threads by polling a flag, which the
    // sanitizer cannot see as ordering the pool's release.
    SI::setHost(nullptr);
    THParameterManager::deleteInstance();
}

namespace {

// A host that records into "Take_1": the panel shows the recording, and its text edits
// belong to the recording.
struct RecordingHost : LockedHost {
    int recorderStatus() const override { return 2; }
    Recording recording() const override
    {
        Recording r;
        r.fileName = "Take_1";
        return r;
    }
    void captureState(bool& recording, bool& monitoring) const override
    {
        recording = true;
        monitoring = false;
    }
};

}  // namespace

// The recording's texts written by the interface on the job thread while another thread
// refreshes the panel, and the stop taking them: the newest texts win and nothing is stacked.
TEST(SongInformationEditThread, RecordingTextsKeptWhileThePanelRefreshes)
{
    RecordingHost host;
    SI::setHost(&host);
    WaveFormParameter::setup();
    SI::setup();
    SI::beginRecording();
    THParameterManager* registry = THParameterManager::getInstance();
    THParameter* title = registry->GetParameter(THParameterManager::addressToID(SI::kID_Title));
    THParameter* artist = registry->GetParameter(THParameterManager::addressToID(SI::kID_Artist));
    auto* jobs = Tonehaven::ParameterJobManager::getInstance();

    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done)
            SI::refresh();
    });
    for (int i = 0; i < 2000; ++i) {
        jobs->setValue(title, SI::kID_Title, "Take " + std::to_string(i));
        jobs->setValue(artist, SI::kID_Artist, "Artist " + std::to_string(i));
        // Each pair applied before the next (so that no text is folded into a newer one).
        if (i % 100 == 99) {
            EXPECT_TRUE(jobs->waitUntilIdle(120000));
        }
    }
    EXPECT_TRUE(jobs->waitUntilIdle(120000));
    done = true;
    refresher.join();

    const SI::RecordingTexts texts = SI::takeRecordingTexts();
    EXPECT_TRUE(texts.active);
    EXPECT_EQ(texts.title, "Take 1999");
    EXPECT_EQ(texts.artist, "Artist 1999");
    EXPECT_FALSE(SI::takeRecordingTexts().active) << "taken once";
    {
        std::lock_guard<std::mutex> g(host.mutex);
        EXPECT_EQ(host.stacks, 0) << "a recording's texts are no edits of a stored song";
    }
    SI::setHost(nullptr);
    THParameterManager::deleteInstance();
}
