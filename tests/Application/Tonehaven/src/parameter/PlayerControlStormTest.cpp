// Click storms on the transport and the time display from two interface connections: two
// threads queue 10,000 requests in a repeatable random order through the parameter job thread
// (as the server does for each connection), among them texts and bar positions that are no
// time. Nothing crashes or races (this file also runs under the address, undefined-behaviour
// and thread sanitizers), and once both connections let go of the wind buttons the player
// winds no more.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ParameterJobManager.h"
#include "THParameterManager.h"
#include "module/ParameterModules.h"
#include "module/PlayerControlHooks.h"

namespace {

// A player that only counts, safe to call from any thread.
struct CountingHooks : PlayerControlHooks {
    std::atomic<int> player{1}, speed{0}, calls{0};
    std::atomic<bool> song{true};
    std::atomic<float> bar{0.0f};
    bool hasCurrentSong() const override { return song.load(); }
    bool currentSongValid() const override { return song.load(); }
    bool exporting() const override { return false; }
    bool dialogOpen() const override { return false; }
    int playerStatus() const override { return player.load(); }
    void setPlayerStatus(int s) override { ++calls, player = s; }
    int speedStatus() const override { return speed.load(); }
    void setSpeedStatus(int s) override { ++calls, speed = s; }
    int fromToStatus() const override { return 0; }
    void setSkipByIdleLoop(bool) override { ++calls; }
    void jumpToNextPoint() override { ++calls; }
    void jumpToPreviousPoint() override { ++calls; }
    void skipBack() override { ++calls; }
    void stop() override { ++calls, player = 2; }
    void fromPlay() override { ++calls; }
    void toPlay() override { ++calls; }
    void postCommand(int) override { ++calls; }
    void refreshSongInformation() override { ++calls; }
    bool repeat() const override { return false; }
    int playerMode() const override { return 1; }
    void setRepeat(bool) override { ++calls; }
    void setPlayerMode(int) override { ++calls; }
    bool setFilePlayerTime(double seconds) override
    {
        ++calls;
        return std::isfinite(seconds) && seconds >= 0.0;
    }
    void setTimeBarDragValue(double x) override { ++calls, bar = float(x); }
    float timeBarPosition() override { return bar.load(); }
    void setDraggingSource(int) override { ++calls; }
    void skipByTimeBar(double x) override
    {
        ++calls;
        EXPECT_TRUE(std::isfinite(x) && x >= 0.0) << x;
    }
};

TEST(PlayerControlStorm, TwoConnectionsClickTenThousandTimesAndTheWindEndsWithTheRelease)
{
    TransportParameter::setup();
    PlayerInformationParameter::setup();
    RecorderInformationParameter::setup();
    CountingHooks hooks;
    PlayerControlHooks* previous = setPlayerControlHooks(&hooks);
    auto* registry = THParameterManager::getInstance();
    auto* jobs = Tonehaven::ParameterJobManager::getInstance();
    // The job manager lives for the whole process: count only this storm's failures.
    const uint64_t failuresBefore = jobs->getNumListenerFailures();
    struct Request {
        std::string address;
        std::vector<std::string> texts;
    };
    const std::vector<Request> requests = {
        {TransportParameter::kID_FwdLongPress, {"1", "0"}},
        {TransportParameter::kID_RewLongPress, {"1", "0"}},
        {TransportParameter::kID_FwdClick, {"1"}},
        {TransportParameter::kID_RewClick, {"1"}},
        {TransportParameter::kID_PlayPause, {"0", "1", "2", "3"}},
        {TransportParameter::kID_Stop, {"1"}},
        {PlayerInformationParameter::kID_ChangeTime, {"1:02.5", "ab", "", "99:59:59.999", "-1", std::string(10000, '9')}},
        {PlayerInformationParameter::kID_ChangeTimeBarPosition, {"0.25", "nan", "-inf", "-0.5", "1e30"}},
        {PlayerInformationParameter::kID_TimeBarPositionIsMouseDown, {"1", "0"}},
    };
    for (const Request& r : requests)
        ASSERT_NE(registry->GetParameter(THParameterManager::addressToID(r.address)), nullptr) << r.address;
    auto connection = [&](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 5000; ++i) {
            const Request& r = requests[random() % requests.size()];
            jobs->setValue(registry->GetParameter(THParameterManager::addressToID(r.address)), r.address,
                           r.texts[random() % r.texts.size()]);
        }
        // The connection lets go of both wind buttons and the bar.
        for (const std::string& address : {TransportParameter::kID_FwdLongPress, TransportParameter::kID_RewLongPress,
                                           PlayerInformationParameter::kID_TimeBarPositionIsMouseDown})
            jobs->setValue(registry->GetParameter(THParameterManager::addressToID(address)), address, "0");
    };
    std::thread a(connection, 20261215u), b(connection, 20261216u);
    a.join();
    b.join();
    ASSERT_TRUE(jobs->waitUntilIdle(60000));
    EXPECT_EQ(hooks.speed.load(), 0) << "a wind outlived both releases";
    EXPECT_GT(hooks.calls.load(), 0);
    EXPECT_EQ(jobs->getNumListenerFailures(), failuresBefore);
    setPlayerControlHooks(previous);
    THParameterManager::deleteInstance();
}

}  // namespace
