/*
 * Forwards each input report of the DAC to one replaceable handler; the handler is copied before
 * the call, so it may replace itself while running.
 */
#include "RecSettingParameter.h"

#include <utility>

namespace {
RecSettingParameter::InputTypeHandler& inputTypeHandlerSlot() {
    static RecSettingParameter::InputTypeHandler h;
    return h;
}
}  // namespace

void RecSettingParameter::updateInputType(int inputIndex) {
    if (const InputTypeHandler h = inputTypeHandlerSlot())
        h(inputIndex);
}

RecSettingParameter::InputTypeHandler RecSettingParameter::setInputTypeHandler(InputTypeHandler h) {
    return std::exchange(inputTypeHandlerSlot(), std::move(h));
}
