#pragma once
// A fake sound card for the back end's mixer tests: makes the state file of the test-only
// control plug-in (FakeCardCtl.cpp), the configuration text that opens it, and gives the test
// the "hardware" values to read and change.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "FakeCardState.h"

namespace fakecard {

class FakeCard {
public:
    // A card with the stereo PCM playback element (volume 200 and switch on) or none.
    FakeCard(const std::string& statePath, bool playback) : m_path(statePath), m_playback(playback) {
        m_fd = ::open(statePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_fd < 0 || ::ftruncate(m_fd, sizeof(State)) != 0)
            throw std::runtime_error("cannot make " + statePath);
        void* map = ::mmap(nullptr, sizeof(State), PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (map == MAP_FAILED)
            throw std::runtime_error("cannot map " + statePath);
        m_state = static_cast<State*>(map);
        for (int ch = 0; ch < 2; ++ch) {
            m_state->volume[ch] = 200;
            m_state->playbackSwitch[ch] = 1;
        }
        m_state->magic = kMagic;
    }
    ~FakeCard() {
        ::munmap(m_state, sizeof(State));
        ::close(m_fd);
    }
    FakeCard(const FakeCard&) = delete;
    FakeCard& operator=(const FakeCard&) = delete;

    // The control device's name and the configuration text that defines it.
    static constexpr const char* kControlName = "tonehaven_fake_card";
    std::string configuration() const {
        return std::string("ctl_type.thfake { lib \"") + TH_FAKE_CTL_PLUGIN + "\" } ctl." + kControlName +
               " { type thfake state \"" + m_path + "\" playback " + (m_playback ? "true" : "false") + " }";
    }

    State& state() { return *m_state; }
    // Another program changes the hardware: the plug-in reports it as an event.
    void changeOutside(int32_t left, int32_t right, int32_t switchLeft, int32_t switchRight) {
        m_state->volume[0] = left;
        m_state->volume[1] = right;
        m_state->playbackSwitch[0] = switchLeft;
        m_state->playbackSwitch[1] = switchRight;
        m_state->generation.fetch_add(1);
    }

private:
    std::string m_path;
    bool m_playback;
    int m_fd = -1;
    State* m_state = nullptr;
};

}  // namespace fakecard
