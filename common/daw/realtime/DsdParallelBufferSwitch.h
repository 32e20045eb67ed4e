#pragma once
#include <cstdint>

// Two byte rings of one channel written side by side, index 0 by the re-modulation path and
// index 1 by the direct path, with one write and one read index common to both. Bytes become
// readable 512 bytes (4096 samples) after they are written: that look-ahead is where a change
// of path looks for the place at which both bit streams agree longest. The output is read
// from the selected ring; a change of selection is made at a byte boundary, at once, after a
// countdown of bytes, or after a countdown and then at the longest match.
class CDsdParallelBufferSwitch {
public:
    static constexpr uint32_t kBufferBytes = 4096;
    static constexpr uint32_t kLookAheadBytes = 512;

    enum Status : int {
        kIdle = 0,
        kReserved = 1,        // a change to the other ring is wanted; the owner starts it later
        kSwitchAfterCount = 2,  // change when the countdown ends, without matching
        kMatchAfterCount = 3,   // after the countdown, count down to the longest match
        kSwitchAtMatch = 4,     // change when the countdown to the match ends
    };

    CDsdParallelBufferSwitch();

    // Both rings 0x96, idle, write index 0, read index 3584; the selection is kept.
    void Reset();
    // Selects s at once when bits / 8 is 0 or s is already selected (cancelling what is
    // pending), else after bits / 8 bytes. s above 1 is ignored.
    void ForceSelection(unsigned s, unsigned bits);
    // Selects s after bits / 8 bytes, at the longest match that follows them.
    void SwitchSelection(unsigned s, unsigned bits);
    void ReserveSelection(unsigned s);
    unsigned GetCurrentSelection() const { return m_selection; }
    int GetCurrentStatus() const { return m_status; }

    uint8_t* GetBufferWritePtr(unsigned index);
    // Contiguous bytes that may be written at the write index.
    uint32_t GetMaxBufferWriteSize() const;
    // Advances the write index by at most GetMaxBufferWriteSize bytes.
    void IncrementBufferWriteIndex(uint32_t bytes);
    // Bytes written and not yet read (the look-ahead included).
    uint32_t GetReadOffsetSize() const;
    // Copies up to bits / 8 readable bytes of the selected ring, carrying out a pending change
    // on the way; returns the bits copied.
    uint32_t ReadFromBuffer(uint8_t* out, uint32_t bits);
    // From the read index over the look-ahead: the byte (0 to 511) holding the last bit of the
    // first longest run of bits on which the two rings agree.
    uint32_t GetBitMatchOffset() const;
    static constexpr int GetSwitchDelaySamples() { return int(kLookAheadBytes * 8); }

    uint32_t GetWriteIndex() const { return m_write; }
    uint32_t GetReadIndex() const { return m_read; }
    uint32_t GetCountdown() const { return m_countdown; }

private:
    uint32_t Readable() const;
    void Toggle();
    void CountdownEnded();

    int m_status = kIdle;
    uint32_t m_countdown = 0;
    uint32_t m_write = 0;
    uint32_t m_read = 0;
    unsigned m_selection = 0;
    uint8_t m_buffers[2][kBufferBytes];
};
