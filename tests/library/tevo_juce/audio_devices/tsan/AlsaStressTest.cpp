// Start, stop and reopen against the ALSA back end's IO thread, under ThreadSanitizer: the
// port opened by the starter and reopened, driven and closed by the clock thread. The PCM is
// the file plug-in over null, writing to /dev/null (null does not pace: the clock runs free).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../CoreAudioInternalSupport.h"
#include "AlsaHal.h"
#include "SimHal.h"

using namespace internaltest;
using namespace platform;
using namespace platform::sim;

TEST(AlsaStress, StartStopAndReopenAgainstTheIOThread) {
    MessageManager::getInstance();
    SimHal& hal = SimHal::Install();
    hal.reset();
    std::string error;
    auto sim = alsa::AddPcmDevice(hal, alsa::FilePcmDevice("DoP Stress", "stress", "/dev/null", ""), &error);
    ASSERT_NE(sim, nullptr) << error;
    sim->setClockMode(ClockMode::RealTime);  // paced by the PCM alone
    {
        TestDevice device(sim->id());
        device.internal->useFamilyDsdProcessors();
        BigInteger stereo;
        stereo.setRange(0, 2, true);
        for (int round = 0; round < 4; ++round) {
            const double rate = round % 2 ? 2822400 : 48000;
            StreamCallback callback;
            callback.dsd = round % 2 == 1;
            ASSERT_EQ(device.internal->reopen(BigInteger(), stereo, rate, 512 * (1 + round % 3)), "");
            device.start(&callback);
            ASSERT_TRUE(WaitFor([&] { return callback.cycles.load() > 3; }, 60000));
            device.stop();
            device.internal->stop(false);
        }
    }
    hal.reset();
    MessageManager::deleteInstance();
}
