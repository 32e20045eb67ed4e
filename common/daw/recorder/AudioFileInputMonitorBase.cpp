/*
 * Starts the measuring thread on a rate change, and reports an error when StopThread fails.
 */
#include "AudioFileInputMonitorBase.h"

void CAudioFileInputMonitorBase::SetSampleRate(uint32_t)
{
    SetState(kStateStopped);
    StartThread(GetThreadPriority());
}

void CAudioFileInputMonitorBase::Stop()
{
    SetState(kStateStopped);
    if (!StopThread(kStopTimeoutMs))
        NotifyErrorOccured();
}
