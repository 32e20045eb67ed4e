#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "PhonoEqualizer.h"

// The phono playback curve of a level chain: a PhonoEQType (0 off, 1 RIAA, 2 RIAA with the
// IEC 7950 microsecond high-pass, 3 NAB, 4 COLUMBIA, 5 FFRR, 6 AES, 7 EU78, 8 AM78,
// 9 POSTWAR78) and one CPhonoEqualizer per channel.
//
// A type or rate change builds a complete new set of equalisers on the calling thread and
// publishes it with one atomic store; Process (the audio thread) takes whichever set is
// published when it starts, neither waiting for a lock nor allocating. The setter frees the
// previous set once no Process still uses it (it waits at most for one running Process).
// Setters are serialised among themselves.
class CPhonoEQControl {
public:
    explicit CPhonoEQControl(uint16_t channels);
    virtual ~CPhonoEQControl();
    CPhonoEQControl(const CPhonoEQControl&) = delete;
    CPhonoEQControl& operator=(const CPhonoEQControl&) = delete;

    // A rate of 0 is refused (false) and the running curve stays.
    bool SetSampleRate(unsigned sampleRate);
    void SetPhonoEQType(int phonoEQType);
    int GetPhonoEQType() const;
    unsigned GetSampleRate() const;
    // Filters every channel in place; returns count.
    unsigned Process(float* const* channels, unsigned count);

    // The band types a PhonoEQType selects: the curve (4 .. 11, or -1) and whether the DC cut
    // follows it.
    static int CurveBandType(int phonoEQType);
    static bool UsesDcCut(int phonoEQType) { return phonoEQType == 2; }

    // How many sets were built (construction included); for tests of "no rebuild".
    unsigned GetBuildCount() const { return m_builds; }
    // The equaliser of a channel in the published set (null for none); for inspection.
    const CPhonoEqualizer* GetEqualizer(uint16_t channel) const;

private:
    struct EqualizerSet {
        int type = 0;
        std::vector<std::unique_ptr<CPhonoEqualizer>> channels;
    };
    void Recalculate();

    const uint16_t m_channels;
    unsigned m_sampleRate = 44100;
    int m_type = 0;
    unsigned m_builds = 0;
    mutable std::mutex m_setterLock;
    std::atomic<EqualizerSet*> m_current{nullptr};
    std::atomic<EqualizerSet*> m_inUse{nullptr};  // the set a running Process holds
};
