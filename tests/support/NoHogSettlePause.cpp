// Linked into the test executables whose tests open the simulated devices at DSD rates. Every
// such open takes exclusive access to the device, after which the layer pauses a second for real
// hardware to settle; the simulated devices need no settling, and the pause was the largest wait
// of these suites. The device layer's tests of the pause itself put it back while they run.
#include "HogSettleTime.h"

namespace {

const bool kNoPause = [] {
    juce::CoreAudioClasses::setHogSettleTime(0);
    return true;
}();

}  // namespace
