// The device controller and the TH-DAC control over the simulated service of the driver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "DevlinkSupport.h"
#include "THDacControl.h"

using namespace devlinktest;
using namespace platform;

namespace {

// Records what a listener reads back from the controller at the moment it is told of a change. The
// controller pointer has to be set before the listener is registered, because the callback uses it
// unchecked.
struct StatusListener : CDevlinkMessageListener {
    CDevlinkControllerMac* controller = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<uint64_t, int32_t>> seen;  // rate and state at each notification
    void OnDeviceStatusChanged() override {
        // Both values are read before the mutex is taken, so no call into the controller is made
        // while this lock is held.
        const auto entry = std::make_pair(controller->GetCurrentSampleRate(), controller->GetStreamingState());
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(entry);
        changed.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

struct DacFixture : ::testing::Test {
    // Declared before the control so that the device is already there when the control is
    // constructed, and is destroyed after it.
    std::shared_ptr<SimDevlinkService> service = SimDevlinkService::Publish(Dac());
    // With true the tests drive the control themselves and call UpdateStatus() by hand; the test
    // of the event thread passes false.
    std::unique_ptr<CTHDacControl> dac = std::make_unique<CTHDacControl>(true);
    void SetUp() override {
        ASSERT_NE(dac->GetController().LookupCurrentDevice(), nullptr);
        // Drops the entries of the connection being opened, so the tests see just their own calls.
        service->ClearLog();
    }
    // Keeps the log lines of methods 28 and 29, in order. Searching backwards from position 0
    // makes rfind() a test for a prefix.
    std::vector<std::string> Commands() {
        std::vector<std::string> lines;
        for (const std::string& line : service->Log())
            if (line.rfind("method 29", 0) == 0 || line.rfind("method 28", 0) == 0)
                lines.push_back(line);
        return lines;
    }
};

}  // namespace

// Setting is message 401 with 24 for type 1 and 23 for type 0. Each GetSignalType() asks the
// device again with message 402 and body 87, so the log alternates between the two.
TEST_F(DacFixture, SignalTypeIsSetWithItsBodyByte) {
    dac->SetSignalType(CDevlinkDeviceControlBase::kSignalType1);
    EXPECT_EQ(dac->GetSignalType(), 1u);
    dac->SetSignalType(CDevlinkDeviceControlBase::kSignalType0);
    EXPECT_EQ(dac->GetSignalType(), 0u);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"method 29 401,24 516", "method 29 402,87 516",
                                                    "method 29 401,23 516", "method 29 402,87 516"}));
}

// A signal type is valid as 0 or 1, a member ID as 0 to 2, so the reply 2 is refused by one and
// accepted by the other. The failure values differ: 238 cannot be mistaken for a signal type, but
// a member ID of 0 may be a real answer or a failed query.
TEST_F(DacFixture, QueriesAcceptOnlyTheirValidRange) {
    struct Case {
        uint8_t reply;
        uint32_t signalType, memberID;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 238, 2}, {3, 238, 0}, {200, 238, 0}};
    for (const Case& c : cases) {
        service->SetSignalTypeReply(c.reply);
        service->SetMemberIDReply(c.reply);
        EXPECT_EQ(dac->GetSignalType(), c.signalType) << int(c.reply);
        EXPECT_EQ(dac->GetMemberID(), c.memberID) << int(c.reply);
    }
    service->SetVersion(3, 1, 4);
    uint8_t version[3] = {9, 9, 9};
    dac->GetController().GetCustomDriverVersion(version);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 3), (std::vector<uint8_t>{3, 1, 4}));
}

TEST_F(DacFixture, QueriesAreRetriedUpToTenTimes) {
    service->SetMemberIDReply(2);
    // Nine failures leave the tenth and last attempt to succeed. With ten, further down, no
    // attempt is left and the failure value 0 comes back.
    service->FailMethod(29, kIOReturnError, 9);
    EXPECT_EQ(dac->GetMemberID(), 2u);
    EXPECT_EQ(service->CustomCommandCount(), 1);  // the failures never reached the command
    service->FailMethod(29, kIOReturnError, 10);
    EXPECT_EQ(dac->GetMemberID(), 0u);
    // The 9 failures of the first query and the 10 of the second; the log was not cleared in
    // between.
    EXPECT_EQ(Count(service->Log(), "method 29 516 -> 0xE00002BC"), 19);
    // A reply too short to carry body[0] is no answer either.
    service->SetReplySize(4);
    service->ClearLog();
    EXPECT_EQ(dac->GetSignalType(), 238u);
    // A short reply counts as a failed attempt and is retried like an error, so all ten are used.
    EXPECT_EQ(Commands().size(), 10u);
    // The setter sends once, whatever happens.
    service->ClearLog();
    service->FailMethod(29, kIOReturnError, 5);
    dac->SetSignalType(CDevlinkDeviceControlBase::kSignalType1);
    EXPECT_EQ(Commands().size(), 1u);
}

TEST_F(DacFixture, SampleRateSendsTheSignalStatusOnlyWhenTheRateChanges) {
    // The rate alone decides the signal kind that is sent: 192000 goes out with 0 (PCM), 2822400
    // with 1 (DSD).
    dac->SetSampleRate(192000);
    dac->SetSampleRate(2822400);
    dac->SetSampleRate(2822400);  // the driver runs at it already
    dac->SetSignalStatus(kDevlinkSignalPCM, 44100);
    EXPECT_EQ(service->SignalStatusCalls(),
              (std::vector<std::pair<UInt64, UInt64>>{{0, 192000}, {1, 2822400}, {0, 44100}}));
}

// The driver's indices 0 to 4 become 1, 3, 4, 5 and 6, so the value 2 does not occur. An index
// outside that range, on either side, gives 0, the same value as a failed query.
TEST_F(DacFixture, StreamingStatesAreMapped) {
    const std::pair<int32_t, int32_t> cases[] = {{0, 1}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 0}, {-1, 0}};
    for (const auto& [index, state] : cases) {
        service->SetStatus(index, 48000);
        EXPECT_EQ(dac->GetStreamingState(), state) << index;
    }
    // The last case left the index at -1, yet the rate is still reported: an unknown state does
    // not spoil the rest of the record.
    EXPECT_EQ(dac->GetCurrentSampleRate(), 48000u);
    // One failure for each of the two getters, which shows that a status query, unlike the message
    // queries, is not retried.
    service->FailMethod(6, kIOReturnError, 2);
    EXPECT_EQ(dac->GetStreamingState(), 0);
    EXPECT_EQ(dac->GetCurrentSampleRate(), 0u);
}

TEST_F(DacFixture, ControllerFactsAndCommands) {
    auto& controller = dac->GetController();
    // The entry put in beforehand must be gone afterwards: the list is replaced, not added to.
    std::vector<uint64_t> rates{1};
    controller.GetAvailableSampleRates(rates);
    EXPECT_EQ(rates, (std::vector<uint64_t>{44100, 48000, 88200, 96000, 176400, 192000, 2822400, 5644800}));
    service->SetDriverInfo({0, 81, 7, 8, 9, 2});
    CDevlinkControllerImpMac::DriverInformation information;
    controller.GetDriverInformation(&information);
    EXPECT_EQ(information.word2, 7u);
    EXPECT_EQ(information.word3, 8u);
    EXPECT_EQ(information.word4, 9u);
    EXPECT_EQ(information.word0, 0u);
    EXPECT_EQ(information.driverVersion, 81u);
    // The last word is 2, binary 10: bit 0 is clear, so bit0Clear is 1, and bit 1 is set.
    EXPECT_EQ(information.bit0Clear, 1u);
    EXPECT_EQ(information.bit1, 1u);
    tagDEVLINK_Message request{}, reply{};
    SetMessageType(402, &request);
    SetMessageBody(88, &request);
    size_t size = 99;
    EXPECT_TRUE(controller.ExecuteCommand(&request, &reply, sizeof request, &size));
    EXPECT_EQ(size, 4u);  // the reply size the command is given
    EXPECT_EQ(controller.GetCurrentBufferSize(), 6u);
    CDevlinkControllerImpMac::ChannelInformation channel;
    // Filled with ones first, so a zero in byte 259 shows that the call wrote that far.
    std::memset(&channel, 1, sizeof channel);
    controller.GetOutputChannelInformation(&channel, 0);
    EXPECT_EQ(channel.bytes[259], 0);
}

TEST_F(DacFixture, UnplugNotifiesOnceWithRateAndStateZeroUntilTheDeviceReturns) {
    auto& controller = dac->GetController();
    StatusListener listener;
    listener.controller = &controller;
    controller.AddListener(&listener);
    service->SetStatus(1, 2822400);
    controller.UpdateStatus();  // first sight of the device
    controller.UpdateStatus();  // nothing changed
    ASSERT_EQ(listener.Count(), 1u);
    EXPECT_EQ(listener.seen[0], (std::pair<uint64_t, int32_t>{2822400, 3}));

    // The flush lets the driver drop the device before the controller looks again; the three
    // updates after it then see the same absence and may notify only once.
    service->Terminate();
    Flush();
    controller.UpdateStatus();
    controller.UpdateStatus();
    controller.UpdateStatus();
    ASSERT_EQ(listener.Count(), 2u);
    EXPECT_EQ(listener.seen[1], (std::pair<uint64_t, int32_t>{0, 0}));

    auto back = SimDevlinkService::Publish(Dac());
    // The new service starts with its own status, so the old values have to be set again before
    // the controller sees it.
    back->SetStatus(1, 2822400);
    Flush();
    controller.UpdateStatus();
    ASSERT_EQ(listener.Count(), 3u);
    EXPECT_EQ(listener.seen[2], (std::pair<uint64_t, int32_t>{2822400, 3}));
    // The controller belongs to the fixture and outlives this local listener.
    controller.RemoveListener(&listener);
}

TEST_F(DacFixture, TheEventThreadPollsAndTellsTheControlsListeners) {
    struct ControlListener : CDevlinkControlListener {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> calls;
        void OnStreamingStateChanged(int32_t state) override { add("state " + std::to_string(state)); }
        void OnSampleRateChanged(uint64_t rate) override { add("rate " + std::to_string(rate)); }
        void OnDeviceStatusChanged() override { add("status"); }
        void add(const std::string& call) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(call);
            changed.notify_all();
        }
    } listener;
    auto polling = std::make_unique<CTHDacControl>(false);
    // The listener is declared before the polling control and so outlives it, even when a failed
    // check leaves the test early.
    polling->AddControlListener(&listener);
    service->SetStatus(4, 5644800);  // seen by a poll after the listener is there
    {
        std::unique_lock<std::mutex> lock(listener.mutex);
        auto at = [&] { return std::find(listener.calls.begin(), listener.calls.end(), "rate 5644800"); };
        // The three calls arrive one by one from the other thread, so the wait goes on until the
        // two after the rate are there as well. The 30 seconds are an upper limit for a slow
        // machine, not a delay.
        ASSERT_TRUE(listener.changed.wait_for(lock, std::chrono::seconds(30),
                                              [&] { return at() != listener.calls.end() && at() + 3 <= listener.calls.end(); }));
        EXPECT_EQ(std::vector<std::string>(at(), at() + 3), (std::vector<std::string>{"rate 5644800", "status", "state 6"}));
    }
    // The lock has to be released first, hence the block above: a callback on the event thread
    // takes the same mutex, and stopping a thread that waits for it could not finish.
    polling.reset();  // stops the thread and leaves the first control working
    EXPECT_EQ(dac->GetCurrentSampleRate(), 5644800u);
}

// The driver opens even though no device is present. Output arguments are filled beforehand to
// tell cleared from untouched: rates and version are cleared, while the reply size keeps its 77.
TEST(DevlinkNoDevice, QueriesGiveFailureValuesAndSettersNothing) {
    CTHDacControl dac(true);
    auto& controller = dac.GetController();
    EXPECT_TRUE(controller.IsDriverOpen());
    EXPECT_EQ(controller.LookupCurrentDevice(), nullptr);
    EXPECT_EQ(dac.GetSignalType(), 238u);
    EXPECT_EQ(dac.GetMemberID(), 0u);
    EXPECT_EQ(dac.GetStreamingState(), 0);
    EXPECT_EQ(dac.GetCurrentSampleRate(), 0u);
    std::vector<uint64_t> rates{44100};
    controller.GetAvailableSampleRates(rates);
    EXPECT_TRUE(rates.empty());
    uint8_t version[3] = {1, 2, 3};
    controller.GetCustomDriverVersion(version);
    EXPECT_EQ(std::vector<uint8_t>(version, version + 3), (std::vector<uint8_t>{0, 0, 0}));
    tagDEVLINK_Message request{}, reply{};
    size_t size = 77;
    EXPECT_FALSE(controller.ExecuteCommand(&request, &reply, sizeof request, &size));
    EXPECT_EQ(size, 77u);  // not written
    // The setters return nothing, so all that is required here is that they come back without a
    // device to talk to.
    dac.SetSignalStatus(kDevlinkSignalDSD, 2822400);
    dac.SetSampleRate(2822400);
    dac.SetSignalType(CDevlinkDeviceControlBase::kSignalType1);
    // A device appearing later becomes the current one.
    auto service = SimDevlinkService::Publish(Dac());
    Flush();
    EXPECT_NE(controller.LookupCurrentDevice(), nullptr);
    EXPECT_EQ(dac.GetMemberID(), 1u);
}
