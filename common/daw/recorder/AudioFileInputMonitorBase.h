#pragma once
#include "AudioFileTransport.h"
#include "Marker.h"
#include "Thread.h"

// The transport shell of an input monitor: state 0 until Play (8, monitoring), Pause and Stop
// back to 0, Stop also ending the measuring thread (bounded wait). Position 0, no markers.
class CAudioFileInputMonitorBase : public CThread, public CAudioFileTransport {
public:
    static constexpr int kStopTimeoutMs = 5000;

    CAudioFileInputMonitorBase() = default;
    ~CAudioFileInputMonitorBase() override = default;

    // State 0, and the measuring thread runs afterwards. The base does not use the rate.
    virtual void SetSampleRate(uint32_t rate);
    void Play() override { SetState(kStateMonitoring); }
    void Pause() override { SetState(kStateStopped); }
    void Stop() override;
    double GetCurTimeSecond() const override { return 0.0; }
    double GetCurPositionPercent() const override { return 0.0; }
    CMarker* GetMarkerPtr() override { return &m_markers; }
    virtual int GetThreadPriority() const = 0;

private:
    CMarker m_markers;
};
