#include "SongInformationParameter.h"

#include "HandlerSlot.h"

namespace {

HandlerSlot<SongInformationParameter::RefreshHandler>& slot()
{
    static HandlerSlot<SongInformationParameter::RefreshHandler> s;
    return s;
}

}  // namespace

void SongInformationParameter::refresh() { slot().call(); }

SongInformationParameter::RefreshHandler SongInformationParameter::setRefreshHandler(RefreshHandler h)
{
    return slot().exchange(std::move(h));
}
