#include "MasterVolumeParameter.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& handlerMutex()
{
    static std::mutex m;
    return m;
}

MasterVolumeParameter::InputGainHandler& handler()
{
    static MasterVolumeParameter::InputGainHandler h;
    return h;
}

}  // namespace

void MasterVolumeParameter::updateInputGainValue(int gainCode)
{
    InputGainHandler h;
    {
        std::lock_guard<std::mutex> guard(handlerMutex());
        h = handler();
    }
    if (h)
        h(gainCode);
}

MasterVolumeParameter::InputGainHandler MasterVolumeParameter::setInputGainHandler(InputGainHandler h)
{
    std::lock_guard<std::mutex> guard(handlerMutex());
    return std::exchange(handler(), std::move(h));
}
