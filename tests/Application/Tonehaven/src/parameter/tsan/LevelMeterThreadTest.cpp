// Under ThreadSanitizer: the host's meter timer (here the test's thread) publishing levels and
// clips while the interface's requests on another thread change the hold times, clear the
// peaks and refresh the meter and View menus.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "THParameterManager.h"
#include "module/ParameterModules.h"

namespace {

using LM = LevelMeterParameter;
using VM = ViewMenuParameter;

THParameter* P(const std::string& address)
{
    return THParameterManager::getInstance()->GetParameter(THParameterManager::addressToID(address));
}

TEST(LevelMeterThreads, TimerAndInterfaceShareTheMeterState)
{
    InfoEditorParameter::setup();
    LM::setup();
    VM::setup();
    LM::refresh();
    VM::refresh();
    std::atomic<bool> done{false};
    std::thread interface([&] {
        for (int i = 0; i < 2000; ++i) {
            P(i % 2 ? LM::kID_PeakHoldDuration : VM::kID_ClipHoldDuration)->SetValue(ParameterValue(i % 8));
            if (i % 7 == 0)
                P(LM::kID_ClearPeakHold)->Execute();
            if (i % 50 == 0) {
                P(VM::kID_RefreshMenuList)->Execute();
                P(LM::kID_RefreshMenuList)->Execute();
            }
        }
        done = true;
    });
    int ticks = 0;
    for (; !done || ticks < 1000; ++ticks) {
        const float dB = float(-(ticks % 40));
        LM::updateLevelMeter(0, dB);
        LM::updateLevelMeter(1, dB - 3.0f);
        LM::updateClipLevel(ticks % 3);
        if (ticks % 97 == 0)
            LM::clearLevelAndClip();
    }
    interface.join();
    EXPECT_GE(ticks, 1000);
    const int index = P(LM::kID_PeakHoldDuration)->GetValue().intValue;
    EXPECT_EQ(P(VM::kID_PeakHoldDuration)->GetValue().intValue, index);
    EXPECT_EQ(LM::getPeakHoldTime(), int(LM::kHoldTimeMilliseconds[index]));
    THParameterManager::deleteInstance();
    LM::setPeakHoldTime(2000);
    LM::setClipHoldTime(2000);
}

}  // namespace
