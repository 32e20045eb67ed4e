/*
 * Turns float lanes into DSD bytes, choosing for each lane between two rings: ring 1 takes the
 * direct generator's bits, ring 0 the modulator's. SetDsdSignalType asks for a change of path.
 * Process feeds the input through m_history to ProcessSwitching, which fills the rings in chunks,
 * carries out reserved changes and reads the output from the lane's switch. The lanes share one
 * modulator, so they advance in step.
 */
#include "SwitchedDsdOutputQuad.h"

#include <algorithm>
#include <cstring>

namespace {
// The silence pattern 0x96 as floats, most significant bit first.
constexpr float kSilenceFloats[8] = {1.0f, -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f};
}  // namespace

// m_lanes is declared ahead of m_modulator, so the modulator is built with the clamped count.
CSwitchedDsdOutputQuad::CSwitchedDsdOutputQuad(unsigned lanes, std::unique_ptr<CDsdRemodulator> remodulator)
    : m_lanes(std::clamp(lanes, 1u, kLanes)), m_modulator(m_lanes), m_remodulator(std::move(remodulator))
{
    for (unsigned l = 0; l < kLanes; ++l)
        ResetLane(l);
}

CSwitchedDsdOutputQuad::~CSwitchedDsdOutputQuad() = default;

// Leaves the lane muted on ring 1 with a history of silence, so the first 4096 samples fed to the
// rings after a reset are silence, not old audio.
void CSwitchedDsdOutputQuad::ResetLane(unsigned lane)
{
    m_generator[lane].Reset();
    m_generator[lane].SetMute(true);
    m_switch[lane].Reset();
    m_switch[lane].ForceSelection(1, 0);
    for (int i = 0; i < kSwitchDelaySamples; ++i)
        m_history[lane][i] = kSilenceFloats[i % 8];
}

void CSwitchedDsdOutputQuad::Reset()
{
    for (unsigned l = 0; l < kLanes; ++l)
        ResetLane(l);
    m_modulator.Reset();
    if (m_remodulator)
        m_remodulator->Reset();
}

void CSwitchedDsdOutputQuad::Reset(unsigned short lane)
{
    if (lane >= m_lanes)
        return;
    ResetLane(lane);
    ResetModulatorLane(lane);
}

void CSwitchedDsdOutputQuad::ResetModulatorLane(unsigned lane)
{
    if (!m_remodulator) {
        m_modulator.Reset(lane);
        return;
    }
    // A remodulator resets whole; only when no other lane is hearing it.
    for (unsigned l = 0; l < m_lanes; ++l) {
        const CDsdParallelBufferSwitch& sw = m_switch[l];
        if (l != lane && (sw.GetCurrentSelection() != 1 || sw.GetCurrentStatus() != CDsdParallelBufferSwitch::kIdle))
            return;
    }
    m_remodulator->Reset();
}

bool CSwitchedDsdOutputQuad::IsClearingIntegrator(unsigned lane)
{
    return !m_remodulator && m_modulator.IsClearingIntegrator(lane);
}

void CSwitchedDsdOutputQuad::SetDsdSignalType(eDsdSignalType type, unsigned lane)
{
    if (lane >= m_lanes)
        return;
    CDsdParallelBufferSwitch& sw = m_switch[lane];
    switch (type) {
    case kDsdSignalMute:
    case kDsdSignalDirect:
        // Ring 1 is already selected, so there is no match to seek, and an integrator clear still
        // running is called off.
        if (sw.GetCurrentSelection() == 1) {
            sw.ForceSelection(1, 0);
            m_modulator.CancelIntegratorClear(lane);
        } else if (sw.GetCurrentStatus() == CDsdParallelBufferSwitch::kIdle) {
            // Only reserves the change: ProcessSwitching makes it once the integrator has been
            // cleared, or at its next chunk with a remodulator. A repeated request finds the
            // status no longer idle and does not start the clear again.
            sw.ReserveSelection(1);
            if (!m_remodulator)
                m_modulator.StartIntegratorClear(lane);
        }
        m_generator[lane].SetMute(type == kDsdSignalMute);
        break;
    case kDsdSignalReModulate:
        if (sw.GetCurrentSelection() != 1) {
            sw.ForceSelection(0, 0);
            m_modulator.CancelIntegratorClear(lane);
        } else if (sw.GetCurrentStatus() == CDsdParallelBufferSwitch::kIdle) {
            // The modulator is skipped while all lanes sit idle on ring 1, so its state may be
            // stale; the reset comes before the lane hears it.
            ResetModulatorLane(lane);
            // A muted lane is changed over by force, without the search for a match that an
            // audible one gets.
            if (m_generator[lane].IsMuted())
                sw.ForceSelection(0, sw.GetReadOffsetSize() * 8);
            else
                sw.SwitchSelection(0, sw.GetReadOffsetSize() * 8);
        }
        break;
    default:
        break;
    }
}

bool CSwitchedDsdOutputQuad::IsDirectDsd(unsigned lane) const
{
    // Ring 1 serves both direct play and mute, and the mute flag tells them apart; on ring 0 this
    // and IsMuted are both false.
    return lane < m_lanes && m_switch[lane].GetCurrentSelection() == 1 && !m_generator[lane].IsMuted();
}

bool CSwitchedDsdOutputQuad::IsMuted(unsigned lane) const
{
    return lane < m_lanes && m_switch[lane].GetCurrentSelection() == 1 && m_generator[lane].IsMuted();
}

bool CSwitchedDsdOutputQuad::IsClipped(unsigned lane)
{
    if (lane >= m_lanes)
        return false;
    return m_remodulator ? m_remodulator->IsClipped() : m_modulator.IsClipped(lane);
}

int CSwitchedDsdOutputQuad::Process(void** input, void** output, int samples)
{
    if (input == nullptr || output == nullptr)
        return 0;
    const int n = samples / 8 * 8;
    if (n <= 0)
        return 0;
    const float* in[kLanes];
    uint8_t* out[kLanes];
    const float* history[kLanes];
    for (unsigned l = 0; l < m_lanes; ++l) {
        in[l] = static_cast<const float*>(input[l]);
        out[l] = static_cast<uint8_t*>(output[l]);
        history[l] = m_history[l];
        if (in[l] == nullptr || out[l] == nullptr)
            return 0;
    }
    // With 6000 samples, 4096 come from the history and fill bytes 0 to 511, the first 1904 of the
    // input follow, and the last 4096 stay as the new history.
    const int first = std::min(n, kSwitchDelaySamples);
    int made = ProcessSwitching(history, out, first);
    if (made < first)
        return made;  // the rings took less (never in a consistent state); keep the history
    if (made < n) {
        uint8_t* rest[kLanes];
        for (unsigned l = 0; l < m_lanes; ++l)
            rest[l] = out[l] + made / 8;
        made += ProcessSwitching(in, rest, n - made);
        for (unsigned l = 0; l < m_lanes; ++l)
            std::memcpy(m_history[l], in[l] + (n - kSwitchDelaySamples), sizeof m_history[l]);
    } else {
        for (unsigned l = 0; l < m_lanes; ++l) {
            // With 512 samples, the 3584 unused ones move to the front and the 512 new ones go
            // behind them; the ranges overlap, hence memmove.
            std::memmove(m_history[l], m_history[l] + made, sizeof(float) * size_t(kSwitchDelaySamples - made));
            std::memcpy(m_history[l] + (kSwitchDelaySamples - made), in[l], sizeof(float) * size_t(made));
        }
    }
    return made;
}

int CSwitchedDsdOutputQuad::ProcessSwitching(const float* const* input, uint8_t* const* output, int samples)
{
    int done = 0;
    while (done < samples) {
        // All lanes move by the same amount, so the room in lane 0 stands for the block.
        const int chunk = std::min(samples - done, int(m_switch[0].GetMaxBufferWriteSize()) * 8);
        if (chunk <= 0)
            break;
        float* modIn[kLanes];
        unsigned char* modOut[kLanes];
        bool modulate = false;
        for (unsigned l = 0; l < m_lanes; ++l) {
            CDsdParallelBufferSwitch& sw = m_switch[l];
            const bool idle = sw.GetCurrentStatus() == CDsdParallelBufferSwitch::kIdle;
            // Both rings are filled while a change is under way, because the match is sought
            // between the two streams.
            if (sw.GetCurrentSelection() != 0 || !idle)
                m_generator[l].Process(input[l] + done, sw.GetBufferWritePtr(1), unsigned(chunk));
            modIn[l] = const_cast<float*>(input[l] + done);
            modOut[l] = sw.GetBufferWritePtr(0);
            // One lane that needs the modulator makes it run for the whole block.
            if (!(sw.GetCurrentSelection() == 1 && idle))
                modulate = true;
        }
        if (modulate && m_remodulator)
            m_remodulator->Process(modIn, modOut, chunk);
        else if (modulate)
            m_modulator.Process(modIn, modOut, chunk);
        for (unsigned l = 0; l < m_lanes; ++l) {
            CDsdParallelBufferSwitch& sw = m_switch[l];
            sw.IncrementBufferWriteIndex(uint32_t(chunk / 8));
            // Checked before the read, so that the change can take effect from this chunk on.
            if (sw.GetCurrentStatus() == CDsdParallelBufferSwitch::kReserved && !IsClearingIntegrator(l))
                sw.SwitchSelection(1, sw.GetReadOffsetSize() * 8);
            sw.ReadFromBuffer(output[l] + done / 8, uint32_t(chunk));
        }
        done += chunk;
    }
    return done;
}
