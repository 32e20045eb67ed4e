#pragma once
// Driving the recording studio's main component from a test: waiting until its reports are
// acted on, and recording on the simulated interface until a take holds enough samples.
#include "TransportManager.h"
#include "gui/VelnaComponent.h"
#include "support/GuiTestSupport.h"

namespace velnatest {

// Runs the message loop until every report posted so far has been acted on.
inline bool settle(Velna::VelnaComponent& c) {
    return testsupport::gui::runTurnsUntil([&] { return c.pendingAsyncFlags() == 0 && !c.isUpdatePending(); },
                                           20000);
}

// Records on the simulated interface until the take holds at least the samples.
inline bool recordUntil(Velna::VelnaComponent& c, int64_t samples) {
    TransportManager& m = *c.getTransportManager();
    if (!m.isRecording() && !m.record()) return false;
    return testsupport::gui::runTurnsUntil(
        [&] {
            const juce::ScopedLock a(m.transportLock);
            return m.getTransport() != nullptr && m.getTransport()->GetCurTime().m_position >= samples;
        },
        200000);
}

}  // namespace velnatest
