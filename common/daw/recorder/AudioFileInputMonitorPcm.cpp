/*
 * Copies PCM input to the output and queues it in a ring; the thread in Run takes whole blocks off
 * the ring, measures each channel and raises the held peak that GetPeakLeveldB takes. Process
 * measures nothing itself, so the levels follow the input only while the thread runs.
 */
#include "AudioFileInputMonitorPcm.h"

#include <algorithm>

#include "PcmUtil.h"
#include "PeakHold.h"

CAudioFileInputMonitorPcm::CAudioFileInputMonitorPcm(uint16_t numChannels)
    : m_numChannels(std::clamp<uint16_t>(numChannels, 1, 2)),
      m_ring(kRingFrames, m_numChannels),
      m_block(kBlockFrames, m_numChannels, false)
{
    for (auto& peak : m_peakdB)
        peak.store(kPeakHoldSilencedB);
}

CAudioFileInputMonitorPcm::~CAudioFileInputMonitorPcm()
{
    // Must happen in this body: the ring and the block buffer that Run uses are destroyed right
    // after it.
    StopOrAbandon(kStopTimeoutMs);
}

int CAudioFileInputMonitorPcm::StartThread(int priority)
{
    return IsThreadRunning() ? 0 : CThread::StartThread(priority);
}

uint32_t CAudioFileInputMonitorPcm::Process(const float* const* input, float* const* output, uint32_t frames)
{
    if (input == nullptr || frames == 0)
        return 0;
    if (output != nullptr)
        CPcmUtil::Copy(input, output, frames, m_numChannels, 0, 0);
    // A full ring costs only metering, since the copy to the output is already complete.
    return m_ring.WriteToBuffer(input, frames);
}

void CAudioFileInputMonitorPcm::GetPeakLeveldB(float* levels)
{
    for (uint16_t c = 0; c < m_numChannels; ++c)
        levels[c] = TakePeakHold(m_peakdB[c]);
}

void CAudioFileInputMonitorPcm::Run()
{
    // The monitor is touched only inside the gate, so that a thread held past the destructor's
    // wait never reaches freed members.
    OwnerGate gate = GetOwnerGate();
    if (!gate.Enter())
        return;
    while (!ThreadShouldExit()) {
        // Only whole blocks are measured: of 1500 queued frames, 1024 are read and 476 wait for
        // more input.
        if (m_ring.GetBufferFilledSamples() < kBlockFrames) {
            gate.Leave();
            CThread::Sleep(1);
            if (!gate.Enter())
                return;
            continue;
        }
        m_ring.ReadFromBuffer(m_block.GetBufferPointer(), kBlockFrames);
        for (uint16_t c = 0; c < m_numChannels; ++c)
            RaisePeakHold(m_peakdB[c], CPcmUtil::GetPeakLeveldB(m_block.GetBufferPointer()[c], kBlockFrames));
    }
    gate.Leave();
}
