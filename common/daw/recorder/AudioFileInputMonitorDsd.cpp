#include "AudioFileInputMonitorDsd.h"

#include <algorithm>

#include "DsdUtil.h"

CAudioFileInputMonitorDsd::CAudioFileInputMonitorDsd(uint16_t numChannels)
    : m_numChannels(std::clamp<uint16_t>(numChannels, 1, 2)),
      m_ring(kRingBytes, m_numChannels),
      m_block(kBlockBytes, m_numChannels, false),
      m_meters(m_numChannels)
{
}

CAudioFileInputMonitorDsd::~CAudioFileInputMonitorDsd()
{
    StopOrAbandon(kStopTimeoutMs);
}

int CAudioFileInputMonitorDsd::StartThread(int priority)
{
    if (IsThreadRunning())
        return 0;
    m_meters.Reset();  // nothing feeds them while the thread is down (the host starts it first)
    return CThread::StartThread(priority);
}

uint32_t CAudioFileInputMonitorDsd::Process(const float* const* input, float* const* output, uint32_t samples)
{
    return ProcessBytes(reinterpret_cast<const uint8_t* const*>(input), reinterpret_cast<uint8_t* const*>(output),
                        samples);
}

uint32_t CAudioFileInputMonitorDsd::ProcessBytes(const uint8_t* const* input, uint8_t* const* output,
                                                 uint32_t samples)
{
    const uint32_t bytes = samples / 8;
    if (input == nullptr || bytes == 0)
        return 0;
    if (output != nullptr)
        CDsdUtil::Copy(input, output, bytes, m_numChannels, 0, 0);
    const uint32_t taken = m_ring.WriteToBuffer(input, bytes) * 8;
    // Everything heard is metered, also what a full ring could not take.
    m_meters.SetData(input, bytes * 8);
    return taken;
}

void CAudioFileInputMonitorDsd::Run()
{
    // The monitor is touched only inside the gate, so that a thread held past the destructor's
    // wait never reaches freed members.
    OwnerGate gate = GetOwnerGate();
    if (!gate.Enter())
        return;
    while (!ThreadShouldExit()) {
        if (m_ring.GetBufferFilledSizePerCh() >= kBlockBytes) {
            m_ring.ReadFromBuffer(m_block.GetBufferPointer(), kBlockBytes);
            continue;
        }
        gate.Leave();
        CThread::Sleep(1);
        if (!gate.Enter())
            return;
    }
    gate.Leave();
}
