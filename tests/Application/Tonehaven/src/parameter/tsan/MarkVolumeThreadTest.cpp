// Under ThreadSanitizer: the interface's mark and volume requests (listeners on one thread), the
// message thread's refreshes and song changes, the recorder reading the recording's marks and
// the DAC's gain reports, all at once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "MasterVolumeParameter.h"
#include "THParameterManager.h"
#include "module/MarkParameter.h"

namespace th_test_tonehaven_parameter_tsan_mark_volume_thread {

namespace {

using MP = MarkParameter;
using MV = MasterVolumeParameter;

THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

// A recording in progress whose play position moves on with every look.
struct RecordingHooks : MP::Hooks {
    // Atomic because state() can be called from several threads at once.
    std::atomic<int> ticks{0};
    State state(bool) override
    {
        State s;
        s.recording = true;
        s.recordingRate = 48000.0;
        s.recordingTotalSeconds = 600.0;
        // Positions run from 0 to 249 seconds in quarter steps, inside the 600 of the recording;
        // tick 5 gives 1.25. After 997 looks they start again at 0, so new marks also fall before
        // or onto existing ones, which tests both sorting and duplicates.
        s.transportSeconds = double(ticks++ % 997) * 0.25;
        return s;
    }
    bool addMark(uint64_t, int&) override { return false; }
    bool removeMarks(const std::vector<std::pair<uint64_t, uint64_t>>&) override { return false; }
    bool removeAllMarks() override { return false; }
    bool moveMark(int, uint64_t, uint64_t, int&) override { return false; }
    void setPlayerSeconds(double) override {}
};

// Plays a DAC input and checks every gain against the allowed range, on whichever thread sends it.
// The counter is atomic for the same reason.
struct DacHooks : MV::Hooks {
    std::atomic<int> sent{0};
    void setMasterVolume(float) override {}
    bool inputIsDac() const override { return true; }
    void sendInputGain(int gain) override
    {
        EXPECT_TRUE(gain >= MV::kMinInputGain && gain <= MV::kMaxInputGain) << gain;
        ++sent;
    }
    bool recording() const override { return true; }
};

TEST(MarkVolumeThreads, ListenersMessageThreadAndRecorderShareTheMarksAndTheSlider)
{
    RecordingHooks marks;
    DacHooks dac;
    MP::setup();
    MV::setup();
    MP::setHooks(&marks);
    MV::setHooks(&dac);
    MP::onSongChanged();
    std::atomic<bool> done{false};

    std::thread interface([&] {
        for (int i = 0; i < 1500; ++i) {
            P(MP::kID_Add)->Execute();
            // Positions 0 to 10 are sent whatever the length of the list, so a selection can also
            // point past its end.
            P(i % 3 ? MP::kID_AddSelect : MP::kID_SelectSingle)->SetValue(ParameterValue(i % 11));
            if (i % 5 == 0)
                P(MP::kID_Remove)->Execute();
            if (i % 7 == 0)
                P(MP::kID_ChangeCurrentMarkTime)->SetValue(ParameterValue(i % 2 ? "00:01:00" : "00:00:30.5"));
            if (i % 13 == 0)
                P(MP::kID_LotateAll)->Execute();
            P(MV::kID_Volume)->SetValue(ParameterValue(float(i % 100) * 0.01f));
        }
        done = true;
    });
    std::thread recorder([&] {
        while (!done) {
            // Works on its own copy, so the list may change during the check. The strict
            // comparison fails on equal neighbours as well as on wrong order, and starting at 1
            // lets empty and single-entry lists pass.
            const std::vector<uint64_t> copy = MP::getRecordingMarkers();
            for (size_t i = 1; i < copy.size(); ++i)
                ASSERT_LT(copy[i - 1], copy[i]) << "ascending and unique";
            // Reports gains from 71 to 254 that follow the number of marks: none gives 71, 183
            // give 254 and 184 give 71 again.
            MV::updateInputGainValue(71 + int(copy.size() % 184));
        }
    });
    // This thread plays the message thread until the interface loop is done. The reads whose
    // results are discarded matter only as accesses for ThreadSanitizer to watch.
    for (int i = 0; !done; ++i) {
        MP::refresh();
        if (i % 10 == 0)
            MP::invertSelectedMarks();
        if (i % 25 == 0)
            MV::switchVolume(i % 50 == 0);
        (void)MP::getSelectedMarks();
        (void)MV::playbackVolume.load();
        (void)MV::inputVolume.load();
    }
    interface.join();
    recorder.join();
    // With both threads joined, one more refresh brings the shown list up to date, so its length
    // can be compared with the recording's marks.
    MP::refresh();
    std::vector<std::string> lines;
    P(MP::kID_MarkList)->GetTextChoices(lines);
    EXPECT_EQ(lines.size(), MP::getRecordingMarkers().size());
    EXPECT_GT(dac.sent.load(), 0);
    // The hooks are locals of this test, so they are detached before they go out of scope.
    MP::setHooks(nullptr);
    MV::setHooks(nullptr);
    MV::setInputGainHandler(nullptr);
    THParameterManager::deleteInstance();
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_tsan_mark_volume_thread
