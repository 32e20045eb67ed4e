#pragma once
// The main window's meter update, every 50 ms on the message thread: it reads the peak levels
// of the transport (during playback also the player's clip flags and DSD signal types), keeps
// its own falling display values and feeds the meter panel.
#include <array>

#include "gui/controls/LevelMeterPanel.h"

namespace Velna {

class LevelMeterFeed {
public:
    static constexpr int kStrips = 8;
    static constexpr int kMaxLevels = 64;

    // What the update reads of the device, the transport and the project.
    class Source {
    public:
        virtual ~Source() = default;
        virtual bool hasOpenDevice() = 0;
        virtual int activeOutputChannels() = 0;
        virtual int activeInputChannels() = 0;
        virtual bool isPlaying() = 0;
        // One dB value per channel into levels (room for capacity); false without a transport.
        virtual bool getPeakLeveldB(float* levels, int capacity) = 0;
        // The project's track count; 0 without a project.
        virtual int numberOfTracks() = 0;
        // The player's flags; false and 0 when the transport is no player.
        virtual bool isClipped(int channel) = 0;
        virtual int signalType(int channel) = 0;
    };

    LevelMeterFeed();
    // One tick. Levels that are NaN count as silence; all are kept within -200 ... +100 dB.
    void update(Source& source, IPeakMeterContainer& panel);
    float displayLevel(int strip) const { return m_displayLevels[size_t(strip)]; }

private:
    std::array<float, kStrips> m_displayLevels;
    std::array<float, kMaxLevels> m_peakLevels;
};

}  // namespace Velna
