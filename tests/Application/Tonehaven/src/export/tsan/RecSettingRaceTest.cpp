// Under ThreadSanitizer: the recording-settings window edited from the parameter job thread
// (prefix, total time, shows and cancels) while the message thread runs what its timers run
// (the DAC's input reports, the host's total-time refresh, the recorder's file name and the
// getters).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "ParameterJobManager.h"
#include "RecSettingParameter.h"
#include "THParameterManager.h"
#include "export/ExportManager.h"
#include "export/ExportParameterHolder.h"
#include "module/ParameterModules.h"
#include "platform/system/FileSystem.h"
#include "platform/system/Preferences.h"
#include "support/JuceTestSupport.h"
#include "support/TestSupport.h"

namespace {

using namespace Tonehaven;
using RS = RecSettingParameter;

// Looks a parameter up in the registry by its address text; called from the editing thread below,
// so lookups there run beside the message thread's calls.
THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

TEST(RecSettingRace, WindowEditsBesideTimersAndGetters)
{
    testsupport::useAsMessageThread();
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.file("preferences"));
    const std::string out = dir.file("out");
    ASSERT_TRUE(std::filesystem::create_directories(out));
    // The output folder sits on a simulated volume, so the 5615 second ceiling checked in the loop
    // does not hang on the disk of the machine running the test.
    platform::simulateVolume(out, platform::kExtMagic, 1000000000ull);
    ExportWindowParameter::setup();
    RS::setup();
    ExportManager* exports = ExportManager::CreateInstance();
    ExportParameterHolder* holder = ExportParameterHolder::CreateInstance();
    {
        const juce::ScopedLock lock(holder->getLock());
        holder->setText(ExportParameterHolder::kFileExportSet, FileExportParameter::kOutputPath, juce::String(out));
    }
    ParameterJobManager* jobs = ParameterJobManager::getInstance();

    std::atomic<bool> stop{false}, done{false};
    std::thread interface([&] {
        // A fixed seed repeats the same sequence of edits from run to run; only the interleaving
        // of the threads differs.
        std::mt19937 random(20261215);
        // Good and bad texts are mixed: "00:10:00" is 600 s and lies under the 5615 s ceiling,
        // "99:00:00" is 356400 s and far over it, "abc" is no time at all.
        const std::vector<std::pair<std::string, std::vector<std::string>>> edits = {
            {RS::kID_ChangeTotalRecTime, {"00:10:00", "99:00:00", "", "abc", "00:00:01"}},
            {RS::kID_FileNamePrefix, {"a/b:c", "Take", "..", "Live"}},
            {RS::kID_FileNamePrefixType, {"0", "1"}},
            {RS::kID_ShowRecSettingWindow, {"1", "0"}},
            {RS::kID_Cancel, {"1"}},
            {RS::kID_RecordingFileName, {"../x"}}};
        for (int i = 0; i < 600 && !stop; ++i) {
            const auto& edit = edits[random() % edits.size()];
            const std::string& text = edit.second[random() % edit.second.size()];
            jobs->setValue(P(edit.first), edit.first, text);
            // Waiting after 50 edits (i = 49, 99, ...) keeps the backlog of pending edits bounded.
            if (i % 50 == 49)
                jobs->waitUntilIdle(30000);
        }
        jobs->waitUntilIdle(30000);
        done = true;
    });
    // The message thread: the DAC's 1000 ms tick, the host's 50 ms check, the recorder.
    int rounds = 0;
    // Ends when the editor reports done; the cap on rounds keeps an editor that hangs from holding
    // this loop forever.
    for (; rounds < 100000 && !done; ++rounds) {
        RS::updateInputType(rounds % 2);
        RS::refreshTotalRecTime();
        EXPECT_LE(RS::getMaxTotalTimeSec(), 5615);
        RS::setRecordingFileName("Recording " + std::to_string(rounds));
        EXPECT_FALSE(RS::getOutputFilePath().empty());
        (void)RS::useMaxTotalRecTime.load();
    }
    // With no round run, the edits would have met no competing calls.
    EXPECT_GT(rounds, 0);
    // Must precede the join: if the cap ended the loop first, the editor leaves after its current
    // edit.
    stop = true;
    interface.join();
    EXPECT_TRUE(jobs->waitUntilIdle(30000));
    // The name is read back because this thread and the "../x" edit both set it, and either may
    // have come last. The queue has to be idle, or an edit could change the name between the two
    // getters.
    EXPECT_EQ(RS::getOutputFilePath(), out + "/" + RS::getRecordingFileName() + ".wav");

    ExportParameterHolder::ReleaseInstance();
    ExportManager::ReleaseInstance();
    THParameterManager::deleteInstance();
    platform::clearSimulatedVolumes();
    platform::Preferences::setFolder("");
    (void)exports;
}

}  // namespace
