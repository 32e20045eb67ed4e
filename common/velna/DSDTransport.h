#pragma once
#include <cstdint>
#include <utility>

// The channel count of a transport, which the audio callback asks for to route the device's
// channels. The transport manager makes its recorder, player and input meter only through
// DSDTransportOf, which adds this interface to the transport class and nothing else.
class IDSDTransport {
public:
    virtual uint16_t getNumChannels() = 0;

protected:
    ~IDSDTransport() = default;
};

// A transport of class Transport that answers getNumChannels with the count it was made for;
// the remaining constructor arguments go to Transport.
template <class Transport>
class DSDTransportOf : public Transport, public IDSDTransport {
public:
    template <class... Args>
    explicit DSDTransportOf(uint16_t numChannels, Args&&... args)
        : Transport(std::forward<Args>(args)...), m_numChannels(numChannels)
    {
    }
    uint16_t getNumChannels() override { return m_numChannels; }

private:
    const uint16_t m_numChannels;
};
