#pragma once

// The three commands every transport answers, whatever it moves: a player, a recorder or an
// input monitor.
class ITransport {
public:
    virtual ~ITransport() = default;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    virtual void Stop() = 0;
};
