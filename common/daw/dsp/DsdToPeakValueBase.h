#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// Measures packed DSD (eight 1-bit samples per byte, the earliest in the most significant bit)
// without turning the whole stream into PCM: a subclass runs a cheap sum over the bits to find
// where the signal is largest and evaluates the low-pass FIR only there, once per reading.
//
// The history is a ring of the most recent bytes, its length a power of two. The FIR is a
// 384-tap symmetric Kaiser-windowed sinc (30 kHz at 2.8224 MHz, applied unchanged at the higher
// DSD rates) with a gain of about 2, so that a steady 50 % modulation reads 0 dB; only its first
// half is stored. The running sum over six bytes lags the newest byte by kSumDelay bytes, so
// that a window of 48 bytes ending at the newest byte is centred on the six summed bytes.
//
// The history bytes are atomics (relaxed): the audio thread writes them while the thread that
// reads the meter may evaluate the FIR on bytes it wrote earlier.
class CDsdToPeakValueBase {
public:
    static constexpr unsigned kFilterHalfLength = 192;
    static constexpr unsigned kFilterBytes = 2 * kFilterHalfLength / 8;  // 48
    static constexpr unsigned kSumDelay = 21;
    static constexpr unsigned kSumBytes = 6;
    static constexpr uint8_t kSilence = 0x96;

    // tap k of 384 = 2 (2 fc / fs) sinc((2 fc / fs)(k - 191.5)) Kaiser(k; beta 4.3) with
    // fc = 30000 Hz and fs = 2822400 Hz, taps 0 to 191 (tap 191 is the centre).
    static const std::array<float, kFilterHalfLength> sm_afDsdFilterCoeffs;

    // historyBytes is raised to a power of two of at least 64.
    explicit CDsdToPeakValueBase(unsigned historyBytes);
    // The same with another 384-tap filter of this shape: its first half, outer end first.
    CDsdToPeakValueBase(unsigned historyBytes, const std::array<float, kFilterHalfLength>& filterHalf);
    virtual ~CDsdToPeakValueBase() = default;
    CDsdToPeakValueBase(const CDsdToPeakValueBase&) = delete;
    CDsdToPeakValueBase& operator=(const CDsdToPeakValueBase&) = delete;

    virtual void Reset() = 0;
    virtual void SetData(const unsigned char* bytes, unsigned samples) = 0;

    // The FIR output for the 48 history bytes ending at position (taken modulo the length).
    float Convolute(unsigned position) const;

    unsigned GetHistoryLength() const { return m_historyMask + 1; }

protected:
    uint8_t HistoryAt(unsigned position) const
    {
        return m_history[position & m_historyMask].load(std::memory_order_relaxed);
    }
    void StoreHistory(unsigned position, uint8_t byte)
    {
        m_history[position & m_historyMask].store(byte, std::memory_order_relaxed);
    }
    // Silence in the bytes [first, first + count) of the ring.
    void FillHistory(unsigned first, unsigned count);

private:
    std::unique_ptr<std::atomic<uint8_t>[]> m_history;
    unsigned m_historyMask;
    const std::array<float, kFilterHalfLength>* m_filterHalf;
};
