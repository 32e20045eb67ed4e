#include "SongInformationParameter.h"

#include <mutex>
#include <utility>

namespace {

std::mutex& handlerMutex()
{
    static std::mutex m;
    return m;
}

SongInformationParameter::RefreshHandler& handler()
{
    static SongInformationParameter::RefreshHandler h;
    return h;
}

}  // namespace

void SongInformationParameter::refresh()
{
    RefreshHandler h;
    {
        std::lock_guard<std::mutex> guard(handlerMutex());
        h = handler();
    }
    if (h)
        h();
}

SongInformationParameter::RefreshHandler SongInformationParameter::setRefreshHandler(RefreshHandler h)
{
    std::lock_guard<std::mutex> guard(handlerMutex());
    return std::exchange(handler(), std::move(h));
}
