// Under ThreadSanitizer: the information editor's state (captured songs, pending edits, the
// preparing flag) used at once by an interface connection that opens the editor, edits and
// confirms, a second connection that writes 10^4 field values meanwhile, and a third that
// cancels, racing the OK.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Application/Tonehaven/src/parameter/SongListTestSupport.h"
#include "THParameterManager.h"
#include "module/InfoEditorParameter.h"
#include "module/ParameterModules.h"
#include "module/SongListControlParameter.h"
#include "support/TestSupport.h"

namespace th_test_tonehaven_parameter_tsan_info_editor_thread {

namespace {

using IEP = InfoEditorParameter;
using SLCP = SongListControlParameter;
using namespace songlisttest;

// Stands in for the step that OK produces and records what it was given. The two flags stay true
// once set, so one bad call among many is still seen at the end. The mutex covers calls and flags,
// as stackEdits can run on a thread other than the one that reads them.
struct CountingHooks : IEP::Hooks {
    std::mutex mutex;
    int calls = 0;
    bool wrongTargets = false, emptyStep = false;
    std::vector<Poco::UInt64> expected;
    bool stackEdits(TonehavenPlaylist&, const std::vector<Poco::UInt64>& rows, const std::vector<IEP::Edit>& edits,
                    const std::string&) override
    {
        std::lock_guard<std::mutex> g(mutex);
        ++calls;
        wrongTargets = wrongTargets || rows != expected;
        emptyStep = emptyStep || edits.empty();
        return true;
    }
    std::string primaryAudioFile(const std::string&) const override { return "/x.wav"; }
};

void Text(const std::string& address, const std::string& text) { Find(address)->SetValue(ParameterValue(text.c_str())); }

TEST(InfoEditorThreads, OpeningEditsOkAndCancelRaceWithASecondConnection)
{
    testsupport::TempDir dir;
    SLCP::setup();
    Library library(dir.path(), {}, {});
    library.Add(0, 0, "song", 6);
    SLCP::Hooks* previous = SLCP::setHooks(&library);
    SLCP::numOfSongListChanged();
    Set(SLCP::kID_SelectedSongList, 0);
    ViewMenuParameter::setup();
    IEP::setup();
    CountingHooks hooks;
    // Must match the record IDs selected below; every step is compared with this list.
    hooks.expected = {2, 5};
    IEP::Hooks* previousHooks = IEP::setHooks(&hooks);
    SLCP::setSelectedRecordIDs({2, 5});

    std::atomic<int> ready{0};
    std::atomic<bool> writing{true};
    // Each thread counts itself in and spins until all three have arrived, so the loops overlap
    // instead of running one after another.
    auto start = [&] {
        ++ready;
        while (ready.load() < 3)
            std::this_thread::yield();
    };
    std::thread interface([&] {
        start();
        for (int i = 0; i < 150; ++i) {
            Set(IEP::kID_ShowInfoEditorWindow, 1);
            Text(IEP::kID_Title, "T" + std::to_string(i));
            Text(IEP::kID_RecDateYear, "2001");
            Set(IEP::kID_GaindBCheckBoxState, i % 2);
            Find(IEP::kID_GaindB)->SetValue(ParameterValue(float(i % 10)));
            Find(IEP::kID_Ok)->Execute();
        }
    });
    std::thread second([&] {
        start();
        // Each remainder of 4 writes a different field, mixing good and odd input: TrackNumber
        // gets "abc" for i = 1 and "5" for i = 5, Balance gets "r30" for 2 and "L5" for 6, and the
        // minutes run up to 69, past the 59 of an hour.
        for (int i = 0; i < 10000; ++i) {
            switch (i % 4) {
            case 0: Text(IEP::kID_Artist, "A" + std::to_string(i)); break;
            case 1: Text(IEP::kID_TrackNumber, i % 8 == 1 ? "abc" : std::to_string(i)); break;
            case 2: Text(IEP::kID_Balance, i % 8 == 2 ? "r30" : "L5"); break;
            default: Text(IEP::kID_RecTimeMin, std::to_string(i % 70)); break;
            }
        }
        // Ends the canceller's loop; without it the join below would never return.
        writing = false;
    });
    std::thread canceller([&] {
        start();
        while (writing.load()) {
            Find(IEP::kID_Cancel)->Execute();
            std::this_thread::yield();
        }
    });
    interface.join();
    second.join();
    canceller.join();
    // The last OK or cancel may have been followed by more edits from the second thread. One
    // cancel with no other thread running gives the state checked next.
    Find(IEP::kID_Cancel)->Execute();

    EXPECT_TRUE(IEP::getPendingEdits().empty());
    EXPECT_EQ(Find(IEP::kID_ShowInfoEditorWindow)->GetValue().intValue, 0);
    EXPECT_EQ(IEP::getTargetRecordIDs(), (std::vector<Poco::UInt64>{2, 5}));
    int before = 0;
    {
        std::lock_guard<std::mutex> g(hooks.mutex);
        EXPECT_FALSE(hooks.wrongTargets);
        EXPECT_FALSE(hooks.emptyStep);
        // A cancel can win against an OK, so the number of steps from the race is not fixed. It is
        // only noted, to compare with the single OK that follows.
        before = hooks.calls;
    }
    // After the storm the editor still makes one step of one OK.
    Set(IEP::kID_ShowInfoEditorWindow, 1);
    Text(IEP::kID_Title, "last");
    Find(IEP::kID_Ok)->Execute();
    {
        std::lock_guard<std::mutex> g(hooks.mutex);
        EXPECT_EQ(hooks.calls, before + 1);
    }

    // Both hook objects are locals, so the previous ones are put back before these are destroyed.
    IEP::setHooks(previousHooks);
    SLCP::setHooks(previous);
    SLCP::setSelectedRecordIDs({});
    THParameterManager::deleteInstance();
}

}  // namespace

}  // namespace th_test_tonehaven_parameter_tsan_info_editor_thread
