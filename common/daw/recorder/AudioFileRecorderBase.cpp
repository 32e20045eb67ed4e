#include "AudioFileRecorderBase.h"

#include <algorithm>
#include <cstdio>

#include "AudioRecorderOutput.h"

CAudioFileRecorderBase::CAudioFileRecorderBase(uint16_t numChannels)
    : m_numChannels(std::clamp<uint16_t>(numChannels, 1, 2))
{
    SetState(kStateRecorderReady);
}

CAudioFileRecorderBase::~CAudioFileRecorderBase()
{
    // The subclass destructors stop the thread before their buffers go; this is the last guard.
    StopWriterForDestruction();
}

void CAudioFileRecorderBase::StopWriterForDestruction()
{
    if (!StopOrAbandon(m_stopTimeoutMs))
        std::fprintf(stderr, "Recorder: the writer thread did not end within %d ms; it is let go\n",
                     m_stopTimeoutMs);
}

int CAudioFileRecorderBase::StartThread(int priority)
{
    if (IsThreadRunning())
        return 0;
    return CThread::StartThread(priority);
}

void CAudioFileRecorderBase::SetRecorderOutput(CAudioRecorderOutput* output, double lengthSeconds)
{
    if (IsThreadRunning()) {
        SetState(kStateStopped);
        if (!StopWriter())
            return;  // the previous output is still being written: refuse to switch under it
    }
    m_output.store(output, std::memory_order_release);
    m_samplesWritten.store(0, std::memory_order_release);
    m_samplesInOutput.store(0, std::memory_order_release);
    m_samplesLost.store(0, std::memory_order_release);
    m_error.store(kNoError, std::memory_order_release);
    m_overrunReported.store(false, std::memory_order_release);
    SetState(kStateRecorderReady);
    m_lengthSeconds = lengthSeconds;
    StartThread(GetThreadPriority());
}

void CAudioFileRecorderBase::Play()
{
    ChangeState(kStateRecorderReady, kStateRecording);
}

void CAudioFileRecorderBase::Pause()
{
    ChangeState(kStateRecording, kStateRecorderReady);
}

void CAudioFileRecorderBase::Stop()
{
    SetState(kStateStopped);
    StopWriter();
    m_samplesWritten.store(0, std::memory_order_release);
}

bool CAudioFileRecorderBase::StopWriter()
{
    if (StopThread(m_stopTimeoutMs))
        return true;
    std::fprintf(stderr, "Recorder: the writer thread did not end within %d ms; its output stays in use\n",
                 m_stopTimeoutMs);
    m_error.store(kStopTimedOut, std::memory_order_release);
    NotifyErrorOccured();
    return false;
}

double CAudioFileRecorderBase::GetCurTimeSecond() const
{
    const CAudioRecorderOutput* output = GetOutput();
    if (output == nullptr || output->GetSampleRate() == 0)
        return 0.0;
    return double(GetSamplesWritten()) / double(output->GetSampleRate());
}

double CAudioFileRecorderBase::GetCurPositionPercent() const
{
    if (m_lengthSeconds <= 0.0)
        return 0.0;
    return std::clamp(GetCurTimeSecond() * 100.0 / m_lengthSeconds, 0.0, 100.0);
}

void CAudioFileRecorderBase::CountPushed(uint32_t offered, uint32_t taken)
{
    m_samplesWritten.fetch_add(taken, std::memory_order_acq_rel);
    if (taken < offered)
        m_samplesLost.fetch_add(offered - taken, std::memory_order_acq_rel);
}

void CAudioFileRecorderBase::Fail(int error)
{
    // A write failure outranks an overrun; an overrun is reported once per recording.
    const int previous = m_error.load(std::memory_order_acquire);
    if (previous == kNoError || (previous == kOverrun && error == kWriteFailed))
        m_error.store(error, std::memory_order_release);
    NotifyErrorOccured();
}

void CAudioFileRecorderBase::Run()
{
    // The object is touched only inside the gate; the write to the output, which may block,
    // runs outside it on the block the writer keeps alive.
    OwnerGate gate = GetOwnerGate();
    if (!gate.Enter())
        return;
    const BlockWriter writer = GetBlockWriter();
    bool failed = false;
    for (;;) {
        CAudioRecorderOutput* output = GetOutput();
        if (output == nullptr)
            break;
        const bool exiting = ThreadShouldExit();
        // Stop cleared the state before asking the thread to end, so once no Process is under
        // way nothing more enters the ring: an empty ring then means everything is written.
        const bool audioIdle = exiting && m_inProcess.load() == 0;
        const uint32_t samples = TakeBlock(exiting);
        if (samples > 0) {
            if (failed) {
                m_samplesLost.fetch_add(samples, std::memory_order_acq_rel);
                continue;
            }
            gate.Leave();
            const uint32_t written = writer.write(output, writer.block.get(), samples);
            if (!gate.Enter())
                return;  // the recorder was destroyed while the output held this thread
            const uint32_t accepted = std::min(written, samples);
            m_samplesInOutput.fetch_add(accepted, std::memory_order_acq_rel);
            if (accepted < samples) {
                // A full disk or a broken writer: what is in the ring and what still comes can
                // no longer reach the file. End the recording and say so.
                failed = true;
                m_samplesLost.fetch_add(samples - accepted, std::memory_order_acq_rel);
                SetState(kStateStopped);
                Fail(kWriteFailed);
            }
            continue;  // a backlog drains at disk speed
        }
        if (!failed && GetSamplesLost() > 0 && !m_overrunReported.exchange(true))
            Fail(kOverrun);
        if (audioIdle)
            break;
        gate.Leave();
        CThread::Sleep(1);
        if (!gate.Enter())
            return;
    }
    gate.Leave();
}
