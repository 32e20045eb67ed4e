/*
 * Turns what the panel's controls report into calls on the host and the command manager. A press
 * on the transport button starts a timer; if it fires while rewind or fast forward is still held,
 * the player scans until the release, and otherwise the release counts as a short press. The jog
 * wheel gathers a running total that reaches the host as one skip when the edit ends, while a
 * mouse wheel turn over it skips at once. Mode changes from the host end in applyMode(), which
 * enables these two controls in mode 0 and cancels a hold or jog in any other mode.
 */
#include "gui/CTHLayerTransport.h"

#include "commands/CommandManager.h"

namespace {
void transportInvokeCommand(int command) {
    if (auto* commands = Tonehaven::CommandManager::GetInstance())
        commands->invokeDirectly(command, false);
}
}  // namespace

CTHLayerTransport::CTHLayerTransport() : m_host(CTHHost::GetInstance()) {
    setOpaque(true);
    setWantsKeyboardFocus(true);
    // Each control is listed twice because its two bases are used separately: CTfcComponent
    // carries the id, type and listener, juce::Component the position and enablement.
    struct Child {
        juce::Component& component;
        CTfcComponent& control;
        int id, x, y;
    };
    const Child children[] = {{m_button, m_button, kButtonId, 80, 249},
                              {m_jogWheel, m_jogWheel, kJogWheelId, 250, 47},
                              {m_transportButton, m_transportButton, kTransportId, 53, 82},
                              {m_fromToPlayButton, m_fromToPlayButton, kFromToPlayId, 53, 187}};
    for (const auto& child : children) {
        child.control.m_id = child.id;
        child.control.m_type = 0;
        child.control.m_listener = this;
        child.component.setTopLeftPosition(child.x, child.y);
        child.component.setEnabled(false);
        addAndMakeVisible(child.component);
    }
    m_button.SetMouseArea(9, 11, 134, 23);
    m_button.m_actionMode = 0;
    // Registered last, so a mode change reported from here on finds the children already set up.
    // They stay disabled until applyMode() runs with mode 0.
    if (m_host != nullptr)
        m_host->AddListener(this);
}

// The timer and the host registration go first, so neither can call into the panel while its
// members are being destroyed.
CTHLayerTransport::~CTHLayerTransport() {
    stopTimer();
    if (m_host != nullptr)
        m_host->RemoveListener(this);
    removeAllChildren();
}

void CTHLayerTransport::setBackgroundImage(const juce::Image& image) {
    m_background = image;
    setSize(image.getWidth(), image.getHeight());
    repaint();
}

void CTHLayerTransport::paint(juce::Graphics& g) {
    if (m_background.isValid())
        g.drawImage(m_background, getLocalBounds().toFloat());
}

void CTHLayerTransport::OnTfcComponentButtonAction(CTfcComponent* control) {
    if (control == &m_button && control->m_type == 0 && m_button.isEnabled())
        transportInvokeCommand(kCommandDivide);
}

void CTHLayerTransport::OnTfcComponentValueChanged(CTfcComponent* control, double value) {
    // This check also covers rewind(), fastForward() and endLongPress(), which use m_host without
    // testing it.
    if (m_host == nullptr)
        return;
    if (control == &m_transportButton) {
        if (!m_transportButton.isEnabled())
            return;
        switch (static_cast<int>(value)) {
            case 1: rewind(); break;
            case 2:
                m_host->SetPlayerStatus(CTHHost::kStopped);
                m_host->SetRecorderStatus(0);
                break;
            case 3: transportInvokeCommand(kCommandPlayPause); break;
            case 4: fastForward(); break;
            default: break;
        }
    } else if (control == &m_fromToPlayButton) {
        if (m_host->GetPlayerStatus() != CTHHost::kPaused)
            return;
        if (value == 2.0)
            m_host->SetFromToPlayStatus(2);
        else if (value == 1.0)
            m_host->SetFromToPlayStatus(1);
    }
}

// Returns the player to speed status 0 after a scan. The flag must drop here too, or the next
// short press on rewind or fast forward would end a scan instead of jumping.
void CTHLayerTransport::endLongPress() {
    m_host->SetSkipByIdleLoop(false);
    m_longPress = false;
    m_host->SetPlayerSpeedStatus(0);
}

// Handles the release on segment 1; the first matching case wins. Speed status 2 without a long
// press can come from a small drag inside the segment before the timer fired: it is reset to 0 and
// no jump follows.
void CTHLayerTransport::rewind() {
    stopTimer();
    if (m_longPress)
        endLongPress();
    else if (m_host->GetPlayerStatus() == CTHHost::kStopped)
        m_host->SkipBack(false);
    else if (m_host->GetPlayerSpeedStatus() == 0)
        m_host->jumpToPreviousPoint();
    else if (m_host->GetPlayerSpeedStatus() == 2)
        m_host->SetPlayerSpeedStatus(0);
}

void CTHLayerTransport::fastForward() {
    stopTimer();
    if (m_longPress)
        endLongPress();
    else
        m_host->jumpToNextPoint();
}

bool CTHLayerTransport::OnTfcComponentMouseDown(CTfcComponent* control, const juce::MouseEvent&) {
    if (control == &m_transportButton && m_transportButton.isEnabled())
        startTimer(kLongPressMs);
    return false;
}

// While segment 1 or 4 is pressed, the speed follows the pointer: dragging out pauses the scan
// with status 0, and dragging back in resumes it with 2 for rewind or 1 for fast forward.
bool CTHLayerTransport::OnTfcComponentMouseDrag(CTfcComponent* control, const juce::MouseEvent&) {
    if (control != &m_transportButton || m_host == nullptr || !m_transportButton.isEnabled())
        return false;
    const int pressed = m_transportButton.GetPressedRegion();
    if (pressed == 1 || pressed == 4)
        m_host->SetPlayerSpeedStatus(m_transportButton.IsDraggedOut() ? 0 : pressed == 1 ? 2 : 1);
    return false;
}

void CTHLayerTransport::timerCallback() {
    // The framework's timer repeats until stopped; one firing per press is enough to tell a hold.
    stopTimer();
    // A press already released (outside every segment, so no value reached the panel) is no
    // hold: flagging it would make the next short press end a scan that never began.
    if (!m_transportButton.IsPressed())
        return;
    m_longPress = true;
    const int pressed = m_transportButton.GetPressedRegion();
    if (m_host != nullptr && (pressed == 1 || pressed == 4))
        m_host->SetPlayerSpeedStatus(pressed == 1 ? 2 : 1);
}

// Claims the host's dragging value for this panel. The change and end handlers act only while
// m_draggingSource is still 1, so a jog that never began here, or was cancelled, is ignored.
void CTHLayerTransport::OnTfcComponentBeginEdit(CTfcComponent* control) {
    if (control != &m_jogWheel || m_host == nullptr || !m_jogWheel.isEnabled())
        return;
    m_jogTotal = 0.0;
    m_host->SetDraggingValue(0.0, 1);
    m_host->m_draggingSource = 1;
}

void CTHLayerTransport::OnTfcComponentValueChangedRelatively(CTfcComponent* control, double delta) {
    if (control != &m_jogWheel || m_host == nullptr || m_host->m_draggingSource != 1)
        return;
    // The total is kept in host units, half the wheel's delta with the sign turned: deltas of 4
    // and then 6 give -2 and then -5.
    m_jogTotal += delta * -0.5;
    m_host->SetDraggingValue(m_jogTotal, 1);
}

void CTHLayerTransport::OnTfcComponentEndEdit(CTfcComponent* control) {
    if (control != &m_jogWheel || m_host == nullptr || m_host->m_draggingSource != 1)
        return;
    // The skip needs the total, so it comes before the reset. A stopped player is then set to
    // paused.
    m_host->SkipByWheel(m_jogTotal, true);
    m_jogTotal = 0.0;
    m_host->SetDraggingValue(0.0, 1);
    m_host->m_draggingSource = 0;
    if (m_host->GetPlayerStatus() == CTHHost::kStopped)
        m_host->SetPlayerStatus(CTHHost::kPaused);
}

bool CTHLayerTransport::OnTfcComponentMouseWheelMove(CTfcComponent* control, const juce::MouseEvent&, float amount) {
    if (control != &m_jogWheel || m_host == nullptr)
        return false;
    if (!m_jogWheel.isEnabled()) {
        // Forget a half-finished pair, so that the first report after re-enabling is again taken
        // as the raw event.
        m_wheelUnitsNext = false;
        return false;
    }
    // The first report finds false, leaves true behind and returns; the second finds true and goes
    // on to skip. Without the flag, one turn would skip twice.
    if (!std::exchange(m_wheelUnitsNext, true))
        return false;
    m_wheelUnitsNext = false;
    m_host->SkipByWheel(amount, true);
    if (m_host->GetPlayerStatus() == CTHHost::kStopped)
        m_host->SetPlayerStatus(CTHHost::kPaused);
    return false;
}

void CTHLayerTransport::applyMode(int mode) {
    m_button.setEnabled(false);
    m_fromToPlayButton.setEnabled(false);
    m_jogWheel.setEnabled(mode == 0);
    m_transportButton.setEnabled(mode == 0);
    if (mode != 0) {
        // A hold that the mode change interrupted ends here: no release will reach the panel.
        stopTimer();
        if (m_longPress && m_host != nullptr)
            endLongPress();
        m_longPress = false;
        // The jog is dropped without SkipByWheel(), so the position does not move. With the source
        // back at 0, a late change or end report from the wheel returns early.
        if (m_host != nullptr && m_host->m_draggingSource == 1) {
            m_host->SetDraggingValue(0.0, 1);
            m_host->m_draggingSource = 0;
        }
        m_jogTotal = 0.0;
    }
}

void CTHLayerTransport::OnTHHostModeChanged(CTHHost*, int mode) {
    Tonehaven::runOnMessageThread(*this, [this, mode] { applyMode(mode); });
}
