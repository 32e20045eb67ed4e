/*
 * Turns vertical drags and wheel movement into steps through a circular image strip. A press
 * inside the mouse area opens an edit, each drag reports the pixels moved since the previous
 * event, and the release closes the edit; wheel movement is reported without an edit around it.
 * Both kinds of movement go to the listener first and then through turn, which keeps the current
 * frame within the strip.
 */
#include "gui/THCtrlJogWheel.h"

#include <cmath>

#include "tevo_juce/MacUtil.h"

CTHCtrlJogWheel::CTHCtrlJogWheel(const juce::String& name) : juce::Component(name) {
    setOpaque(true);
    if (CMacUtil::IsScrollDirectionInverted())
        m_direction = -1.0;
}

void CTHCtrlJogWheel::resized() {
    m_mouseLeft = m_mouseTop = 0;
    m_mouseRight = getWidth();
    m_mouseBottom = getHeight();
}

void CTHCtrlJogWheel::paint(juce::Graphics& g) {
    if (!m_image.isValid() || m_frameCount <= 0 || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    if (isEnabled())
        Tonehaven::FrameStrip::draw(g, m_image, m_currentFrame, m_frameWidth, m_frameHeight, m_frameCount,
                                    getLocalBounds());
    else
        Tonehaven::FrameStrip::draw(g, m_disabledImage, 0, m_frameWidth, m_frameHeight, 1, getLocalBounds());
}

void CTHCtrlJogWheel::enablementChanged() { Tonehaven::repaintLocked(*this); }

// Adds a signed number of frames and wraps at both ends. With 10 frames, 8 plus 5 gives 13 and
// lands on 3, while 2 minus 5 gives -3 and lands on 7.
void CTHCtrlJogWheel::turn(double frames) {
    if (m_frameCount <= 0 || !std::isfinite(frames))
        return;
    // Whole turns drop out before the sum is truncated, so no wheel delta overflows it.
    const double sum = std::fmod(m_currentFrame + std::fmod(frames, static_cast<double>(m_frameCount)),
                                 static_cast<double>(m_frameCount));
    int frame = static_cast<int>(sum) % m_frameCount;
    // The remainder keeps the sign of the sum, so a backward turn past frame 0 needs one strip
    // length added.
    if (frame < 0)
        frame += m_frameCount;
    m_currentFrame = frame;
    repaint();
}

void CTHCtrlJogWheel::mouseDown(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDown, e) || !isEnabled() || Tonehaven::isRightButton(e))
        return;
    const auto p = e.getPosition();
    if (m_mouseLeft <= p.x && p.x < m_mouseRight && m_mouseTop <= p.y && p.y < m_mouseBottom) {
        m_dragging = true;
        if (m_listener != nullptr) {
            m_lastX = p.x;
            m_lastY = p.y;
            m_listener->OnTfcComponentBeginEdit(this);
        }
    } else {
        m_dragging = false;
    }
}

void CTHCtrlJogWheel::mouseDrag(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDrag, e) || !m_dragging)
        return;
    const auto p = e.getPosition();
    // Positive when the mouse moves down; one pixel turns the wheel by one frame.
    const int delta = p.y - m_lastY;
    if (m_listener != nullptr)
        m_listener->OnTfcComponentValueChangedRelatively(this, delta);
    turn(delta);
    m_lastX = p.x;
    m_lastY = p.y;
}

void CTHCtrlJogWheel::mouseUp(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseUp, e) || !m_dragging)
        return;
    m_dragging = false;
    if (m_listener != nullptr)
        m_listener->OnTfcComponentEndEdit(this);
}

void CTHCtrlJogWheel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseWheelMove, e, wheel.deltaY) || !isEnabled())
        return;
    // A deltaY of 0.039062 gives -1 step in the normal scroll direction and +1 in the inverted
    // one. The listener gets the opposite sign of what the wheel turns by.
    const double steps = wheel.deltaY * kWheelFactor * m_direction;
    if (m_listener != nullptr)
        m_listener->OnTfcComponentMouseWheelMove(this, e, static_cast<float>(-steps));
    turn(steps);
}
