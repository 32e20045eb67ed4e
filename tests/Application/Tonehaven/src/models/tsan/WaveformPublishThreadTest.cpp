// The song panel's waveform images rebuilt at once from the parameter job thread, the message
// thread and the end of a peak-file generation: every image the server hands out is whole (a
// header and its points' pairs), and the three rebuilds share no unguarded state.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Playlist.h"
#include "THParameterManager.h"
#include "models/TrackInfo.h"
#include "module/ParameterModules.h"
#include "module/SongInformationParameter.h"
#include "support/TestSupport.h"
#include "webserver/WebExFileProc.h"

namespace {

std::vector<uint8_t> PeakFile(int points, int seed)
{
    std::vector<uint8_t> out;
    testsupport::putText(out, "jatm");
    testsupport::putLE(out, 220, 4);
    testsupport::putLE(out, uint64_t(points) * 220, 8);
    testsupport::putLE(out, uint64_t(points) * 220, 8);
    testsupport::putLE(out, uint64_t(points), 4);
    testsupport::putLE(out, 1, 4);
    testsupport::putLE(out, 44100, 4);
    out.resize(52, 0);
    for (int i = 0; i < points; ++i) {
        out.push_back(uint8_t(-((i + seed) % 100)));
        out.push_back(uint8_t((i + seed) % 100));
    }
    return out;
}

struct PeakHost : SongInformationParameter::Host {
    std::vector<juce::File> files;
    int recorderStatus() const override { return 0; }
    bool currentRecord(TonehavenPlaylistRecord&) const override { return false; }
    std::shared_ptr<Tonehaven::TrackInfo> currentSong() const override { return nullptr; }
    uint64_t currentRecordID() const override { return 0; }
    uint64_t currentSongID() const override { return 0; }
    std::string primaryAudioFile(const std::string&) const override { return {}; }
    double totalTimeSecond(Tonehaven::TrackInfo&) const override { return 0; }
    void reloadIfNeeded(Tonehaven::TrackInfo&) const override {}
    bool peakFiles(const CPlaylistFile&, std::vector<juce::File>& out) const override
    {
        out = files;
        return true;
    }
    void postCommand(int) const override {}
};

}  // namespace

TEST(WaveformPublishThread, ThreeRebuildersLeaveWholeImages)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::writeFile(dir.file("1.ch1"), PeakFile(3000, 0)));
    ASSERT_TRUE(testsupport::writeFile(dir.file("1.ch2"), PeakFile(2000, 5)));
    PeakHost host;
    host.files = {juce::File(dir.file("1.ch1")), juce::File(dir.file("1.ch2"))};
    SongInformationParameter::setHost(&host);
    WaveFormParameter::setup();
    SongInformationParameter::setup();
    Tonehaven::TrackInfo song;
    song.getSong().CreateNewSection()->CreateNewTrack()->CreateNewFile()->SetFile(L"/a.wav", 0, -1, 0);

    // The image table exists before the rebuilders start, as the program makes it at start-up:
    // its creation is then ordered before every thread's use, also where the table's code is
    // built without the sanitizer.
    WebExFileProc::getInstance();
    std::atomic<int> running{3};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i)
                SongInformationParameter::refreshWaveform(t == 2 && i % 2 ? nullptr : &song);
            --running;
        });
    int checked = 0;
    auto check = [&] {
        for (const char* path : {"/WaveformCh1.data", "/WaveformCh2.data"}) {
            std::vector<uint8_t> image;
            WebExFileProc::getInstance()->getImage(path, image);
            if (image.empty())
                continue;
            ASSERT_GE(image.size(), 52u);
            const uint64_t points = testsupport::getLE(image, 24, 4);
            EXPECT_EQ(image.size(), 52u + points * 2);
            EXPECT_EQ(points, 3000u);  // channel 2 is padded to channel 1's length
            ++checked;
        }
    };
    while (running > 0)
        check();
    for (auto& t : threads)
        t.join();
    SongInformationParameter::refreshWaveform(&song);
    check();
    EXPECT_GE(checked, 2);
    SongInformationParameter::setHost(nullptr);
    THParameterManager::deleteInstance();
}
