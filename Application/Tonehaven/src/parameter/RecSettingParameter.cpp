#include "RecSettingParameter.h"

#include <utility>

namespace {
RecSettingParameter::InputTypeHandler& handler() {
    static RecSettingParameter::InputTypeHandler h;
    return h;
}
}  // namespace

void RecSettingParameter::updateInputType(int inputIndex) {
    if (const InputTypeHandler h = handler())
        h(inputIndex);
}

RecSettingParameter::InputTypeHandler RecSettingParameter::setInputTypeHandler(InputTypeHandler h) {
    return std::exchange(handler(), std::move(h));
}
