/*
 * Answers state questions from the one atomic state and time questions from the position the
 * derived class supplies. The notifications only tell the listeners and leave the state to the
 * caller.
 */
#include "AudioFileTransport.h"

#include "file/Marker.h"
#include "util/DataUtil.h"

bool CAudioFileTransport::IsPlaying() const
{
    // Loaded once for both tests: with two loads, a change from 2 to 0 in between would pass both
    // and count as playing.
    const int32_t state = GetState();
    return state != kStateStopped && state != kStateRecorderReady;
}

bool CAudioFileTransport::IsStopped() const
{
    // A pause also has state 0, so paused at 12.5 s is neither playing nor stopped.
    return GetState() == kStateStopped && GetCurTimeSecond() <= 0.0;
}

bool CAudioFileTransport::IsRecording() const
{
    const int32_t state = GetState();
    return state == kStateRecorderReady || state == kStateRecording;
}

void CAudioFileTransport::GetCurTime(int& hours, int& minutes, float& seconds) const
{
    CDataUtil::SecondToTime(GetCurTimeSecond(), hours, minutes, seconds);
}

int CAudioFileTransport::GetCurrentMarkerIndex()
{
    const CMarker* marker = GetMarkerPtr();
    if (marker == nullptr || marker->GetNumMarkers() == 0)
        return 0;
    return marker->TimeToMarkerIndex(GetCurTimeSecond());
}

void CAudioFileTransport::NotifyStopped()
{
    CallListeners([this](CAudioFileTransportListener* l) { l->OnAudioFileTransportStopped(this); });
}

// FailPlayback sets state 0 before calling this.
void CAudioFileTransport::NotifyErrorOccured()
{
    CallListeners([this](CAudioFileTransportListener* l) { l->OnAudioFileTransportErrorOccured(this); });
}
