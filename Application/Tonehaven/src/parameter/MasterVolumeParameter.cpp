#include "MasterVolumeParameter.h"

#include <utility>

namespace {
MasterVolumeParameter::InputGainHandler& handler() {
    static MasterVolumeParameter::InputGainHandler h;
    return h;
}
}  // namespace

void MasterVolumeParameter::updateInputGainValue(int gainCode) {
    if (const InputGainHandler h = handler())
        h(gainCode);
}

MasterVolumeParameter::InputGainHandler MasterVolumeParameter::setInputGainHandler(InputGainHandler h) {
    return std::exchange(handler(), std::move(h));
}
