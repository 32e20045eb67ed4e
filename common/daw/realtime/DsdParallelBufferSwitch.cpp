/*
 * Moves the output from one ring to the other while it is being read. ForceSelection and
 * SwitchSelection either act at once or leave a status and a countdown; ReadFromBuffer counts the
 * copied bytes down and calls CountdownEnded, which toggles or starts a second countdown to the
 * match. A writer fills both rings at the same index before IncrementBufferWriteIndex moves it.
 * The indexes and the status are plain members, so calls from different threads need ordering from
 * outside.
 */
#include "DsdParallelBufferSwitch.h"

#include <algorithm>
#include <cstring>

namespace {
// Masking works because the size is a power of two; it also corrects wrapped differences: (5 -
// 4090) & 4095 is 11.
constexpr uint32_t kSwitchRingMask = CDsdParallelBufferSwitch::kBufferBytes - 1;
constexpr uint8_t kSwitchSilenceByte = 0x96;
}  // namespace

CDsdParallelBufferSwitch::CDsdParallelBufferSwitch() { Reset(); }

void CDsdParallelBufferSwitch::Reset()
{
    std::memset(m_buffers, kSwitchSilenceByte, sizeof m_buffers);
    m_status = kIdle;
    m_countdown = 0;
    m_write = 0;
    // The 512 bytes of silence held here equal the look-ahead, so Readable is 0 until something is
    // written.
    m_read = kBufferBytes - kLookAheadBytes;
}

void CDsdParallelBufferSwitch::ForceSelection(unsigned s, unsigned bits)
{
    if (s > 1)
        return;
    if (bits / 8 == 0 || s == m_selection) {
        m_selection = s;
        m_status = kIdle;
        m_countdown = 0;
    } else {
        m_countdown = bits / 8;
        m_status = kSwitchAfterCount;
    }
}

void CDsdParallelBufferSwitch::SwitchSelection(unsigned s, unsigned bits)
{
    if (s > 1)
        return;
    if (s == m_selection) {
        m_status = kIdle;
        m_countdown = 0;
        return;
    }
    m_countdown = bits / 8;
    m_status = kMatchAfterCount;
    // ReadFromBuffer only ends countdowns above 0, so a zero one has to be ended here.
    if (m_countdown == 0)
        CountdownEnded();
}

void CDsdParallelBufferSwitch::ReserveSelection(unsigned s)
{
    if (s <= 1 && s != m_selection && m_status == kIdle) {
        m_status = kReserved;
        m_countdown = 0;
    }
}

void CDsdParallelBufferSwitch::Toggle()
{
    // No target is stored: a change is pending only while the wanted ring is the unselected one,
    // so flipping the index suffices.
    m_selection ^= 1u;
    m_status = kIdle;
    m_countdown = 0;
}

void CDsdParallelBufferSwitch::CountdownEnded()
{
    if (m_status == kSwitchAfterCount || m_status == kSwitchAtMatch) {
        Toggle();
    } else if (m_status == kMatchAfterCount) {
        // m_read already stands behind the counted bytes, so the search covers the 512 bytes that
        // follow them.
        m_countdown = GetBitMatchOffset();
        m_status = kSwitchAtMatch;
        if (m_countdown == 0)
            Toggle();
    }
}

uint8_t* CDsdParallelBufferSwitch::GetBufferWritePtr(unsigned index)
{
    return index <= 1 ? m_buffers[index] + m_write : nullptr;
}

uint32_t CDsdParallelBufferSwitch::GetMaxBufferWriteSize() const
{
    // One byte stays free, since equal indexes mean empty; after Reset 3583 bytes may be written.
    return std::min(kBufferBytes - m_write, (m_read - m_write - 1) & kSwitchRingMask);
}

void CDsdParallelBufferSwitch::IncrementBufferWriteIndex(uint32_t bytes)
{
    m_write = (m_write + std::min(bytes, GetMaxBufferWriteSize())) & kSwitchRingMask;
}

uint32_t CDsdParallelBufferSwitch::GetReadOffsetSize() const { return (m_write - m_read) & kSwitchRingMask; }

uint32_t CDsdParallelBufferSwitch::Readable() const
{
    const uint32_t held = GetReadOffsetSize();
    return held > kLookAheadBytes ? held - kLookAheadBytes : 0;
}

uint32_t CDsdParallelBufferSwitch::ReadFromBuffer(uint8_t* out, uint32_t bits)
{
    if (bits < 8 || out == nullptr)
        return 0;
    const uint32_t want = bits / 8;
    uint32_t copied = 0;
    while (copied < want) {
        uint32_t piece = std::min({want - copied, Readable(), kBufferBytes - m_read});
        const bool counting = m_status >= kSwitchAfterCount && m_countdown > 0;
        // Ends the piece where the change falls: with 100 bytes wanted and a plain countdown of
        // 30, 30 come from the old ring and 70 from the new.
        if (counting)
            piece = std::min(piece, m_countdown);
        if (piece == 0)
            break;
        std::memcpy(out + copied, m_buffers[m_selection] + m_read, piece);
        m_read = (m_read + piece) & kSwitchRingMask;
        copied += piece;
        if (counting) {
            m_countdown -= piece;
            if (m_countdown == 0)
                CountdownEnded();
        }
    }
    return copied * 8;
}

uint32_t CDsdParallelBufferSwitch::GetBitMatchOffset() const
{
    uint32_t run = 0, best = 0, bestByte = 0;
    for (uint32_t i = 0; i < kLookAheadBytes; ++i) {
        const uint32_t at = (m_read + i) & kSwitchRingMask;
        const uint8_t equal = uint8_t(~(m_buffers[0][at] ^ m_buffers[1][at]));
        if (equal == 0xFF) {  // the run goes on through the whole byte
            run += 8;
            if (run > best)
                best = run, bestByte = i;
            continue;
        }
        // Bits go from the most significant down, in time order. If the equal masks are 0x0F,
        // 0xFF, 0xE0 and the rest 0, the run is 4 + 8 + 3 = 15 and the result 2, so the change
        // comes just before that third byte.
        for (int b = 7; b >= 0; --b) {
            if (equal & (1u << b)) {
                if (++run > best)
                    best = run, bestByte = i;
            } else {
                run = 0;
            }
        }
    }
    return bestByte;
}
