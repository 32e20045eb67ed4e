/*
 * Turns mouse events into a press, a hover flag and calls to the listener, and paints the frame
 * that fits them. Each mouse handler asks the listener first; a consumed event changes nothing
 * here, so m_hover keeps its old value. A press sends BeginEdit and a release EndEdit, with the
 * action sent after one or the other depending on m_actionMode.
 */
#include "gui/TfcCtrlButton.h"

CTfcCtrlButton::CTfcCtrlButton(const juce::String& name) : juce::Component(name) {}

void CTfcCtrlButton::SetState(int state, bool, bool) {
    // The inner jmax keeps the upper limit at 0 when the state count is 0 or less, so the range
    // given to jlimit is never reversed.
    state = juce::jlimit(0, juce::jmax(0, m_stateCount - 1), state);
    if (state == m_state)
        return;
    m_state = state;
    m_painted = false;
    repaint();
}

void CTfcCtrlButton::SetMouseArea(int x, int y, int width, int height) {
    m_mouseLeft = x;
    m_mouseTop = y;
    m_mouseRight = x + width;
    m_mouseBottom = y + height;
    m_mouseAreaSet = true;
}

void CTfcCtrlButton::resized() {
    if (!m_mouseAreaSet) {
        m_mouseLeft = m_mouseTop = 0;
        m_mouseRight = getWidth();
        m_mouseBottom = getHeight();
    }
}

bool CTfcCtrlButton::inside(juce::Point<int> p) const {
    // Right and bottom edges are exclusive: an area set with x = 10 and width = 20 takes x from 10
    // to 29.
    return m_mouseLeft <= p.x && p.x < m_mouseRight && m_mouseTop <= p.y && p.y < m_mouseBottom;
}

void CTfcCtrlButton::paint(juce::Graphics& g) {
    if (m_image.isValid() && m_frameCount > 0 && m_frameWidth > 0 && m_frameHeight > 0) {
        // With two frames per state, state 1 shows frame 2 at rest and frame 3 while pressed with
        // the pointer inside; dragging out returns it to frame 2.
        int frame = m_twoFramesPerState ? m_state * 2 + (m_pressed && m_hover ? 1 : 0) : m_state;
        frame = juce::jlimit(0, m_frameCount - 1, frame);
        g.setOpacity(isEnabled() ? 1.0f : 0.5f);
        Tonehaven::FrameStrip::draw(g, m_image, frame, m_frameWidth, m_frameHeight, m_frameCount, getLocalBounds());
    }
    m_painted = true;
}

void CTfcCtrlButton::enablementChanged() { Tonehaven::repaintLocked(*this); }

void CTfcCtrlButton::mouseMove(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseMove, e))
        return;
    m_hover = inside(e.getPosition());
}

void CTfcCtrlButton::mouseEnter(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseEnter, e))
        return;
    m_hover = inside(e.getPosition());
}

void CTfcCtrlButton::mouseExit(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseExit, e))
        return;
    m_hover = inside(e.getPosition());
}

void CTfcCtrlButton::mouseDown(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDown, e) || Tonehaven::isRightButton(e))
        return;
    if (!inside(e.getPosition())) {
        m_hover = false;
        return;
    }
    if (!isEnabled())
        return;
    m_pressed = true;
    if (m_twoFramesPerState)
        repaint();
    if (m_listener != nullptr) {
        m_listener->OnTfcComponentBeginEdit(this);
        if (m_actionMode == 1)
            m_listener->OnTfcComponentButtonAction(this);
    }
}

void CTfcCtrlButton::mouseDrag(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDrag, e) || Tonehaven::isRightButton(e) || !m_pressed)
        return;
    const bool hover = inside(e.getPosition());
    // Repainting on a crossing of the edge is enough, since the picture depends on the pointer
    // only through m_hover.
    if (hover != m_hover) {
        m_hover = hover;
        repaint();
    }
}

void CTfcCtrlButton::mouseUp(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseUp, e) || Tonehaven::isRightButton(e) || !isEnabled())
        return;
    m_pressed = false;
    if (m_twoFramesPerState)
        repaint();
    if (m_listener != nullptr) {
        m_listener->OnTfcComponentEndEdit(this);
        // m_hover holds the result of the last move or drag, so a release after dragging out ends
        // the edit without an action.
        if (m_actionMode == 0 && m_hover)
            m_listener->OnTfcComponentButtonAction(this);
    }
}
