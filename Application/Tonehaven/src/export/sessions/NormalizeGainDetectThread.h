#pragma once
// Measures a list of library songs on its own thread ("Normalize Gain Detect") and produces
// the gain in dB that puts each one's loudest sample 0.25 dB below full scale, or one common
// gain for all: that of the loudest readable song. The caller's ID and gain vectors are shared
// by reference and must stay alive and unchanged until hasFinished answers true.
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TonehavenPlaylist;
class CNormalizeGainDetect;

namespace Tonehaven {

class NormalizeGainDetectThread : public juce::Thread {
public:
    NormalizeGainDetectThread(const std::vector<uint64_t>& songIDs, TonehavenPlaylist* songList, uint32_t sampleRate,
                              int dsdFilterType, bool oneGainForAll, std::vector<float>& gains);
    // Stops the thread (cooperatively, in bounded steps) before the detector goes.
    ~NormalizeGainDetectThread() override;

    bool start();
    void cancel();
    void pause();
    void resume();
    bool hasFinished() const { return m_isFinished.load(); }
    int getCurrentSong() const { return m_currentSong.load(); }
    double getProgressPercent() const;
    uint32_t getSampleRate() const { return m_sampleRate; }

    void run() override;

private:
    const std::vector<uint64_t>& m_songIDs;
    TonehavenPlaylist* m_songList;
    std::vector<float>& m_gains;
    uint32_t m_sampleRate;
    int m_dsdFilterType;
    bool m_oneGainForAll;
    std::atomic<int> m_currentSong{0};
    std::unique_ptr<CNormalizeGainDetect> m_detector;
    std::atomic<bool> m_isFinished{false};
};

}  // namespace Tonehaven
