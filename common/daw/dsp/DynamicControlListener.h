#pragma once

// Told by a player's level chain whenever the total gain it applies (ReplayGain + gain + master
// volume, in dB) is about to change, before louder or softer blocks arrive.
class CDynamicControlListener {
public:
    virtual ~CDynamicControlListener() = default;
    virtual void OnGainChanged(float totalGaindB) = 0;
};
