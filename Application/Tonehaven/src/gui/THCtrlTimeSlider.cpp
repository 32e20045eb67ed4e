/*
 * Converts between mouse x, a position from 0 to 1 and the knob's pixel. A press starts an edit
 * and reports a position, drags report more, and the release reports the last one before ending
 * the edit. None of these moves the knob: it stays put until SetCurPosition is called.
 */
#include "gui/THCtrlTimeSlider.h"

#include <cmath>

namespace {
constexpr int kLeftMargin = 14;  // the bar's usable width starts here…
constexpr int kMargins = 23;     // …and is the control's width less this
}  // namespace

CTHCtrlTimeSlider::CTHCtrlTimeSlider(const juce::String& name) : juce::Component(name) {}

void CTHCtrlTimeSlider::resized() {
    m_mouseLeft = m_mouseTop = 0;
    m_mouseRight = getWidth();
    m_mouseBottom = getHeight();
}

// With a width of 223 the span is 200, so x 14 gives 0, x 114 gives 0.5 and x 214 gives 1; points
// beyond either end are clamped.
float CTHCtrlTimeSlider::PositionFromX(int x) const {
    const int span = getWidth() - kMargins;
    if (span <= 0)  // a slider too narrow to slide reads as the start
        return 0.0f;
    return juce::jlimit(0.0f, 1.0f, static_cast<float>(x - kLeftMargin) / static_cast<float>(span));
}

void CTHCtrlTimeSlider::SetCurPosition(float position) {
    if (position == m_position)
        return;
    m_position = position;
    const double x = static_cast<double>(getWidth() - kMargins) * position;
    // A NaN or infinite position puts the knob at 0, and the cap keeps a huge product within the
    // range of int.
    const int knobX = std::isfinite(x) ? juce::jmax(0, static_cast<int>(juce::jmin(x, 1.0e9))) : 0;
    if (knobX == m_knobX)
        return;
    m_knobX = knobX;
    Tonehaven::repaintLocked(*this);
}

void CTHCtrlTimeSlider::paint(juce::Graphics& g) {
    if (!m_barImage.isValid() || !m_knobImage.isValid() || m_barWidth <= 0 || m_barHeight <= 0)
        return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    // The bar is drawn up to the middle of the knob: a 20 pixel knob at 100 shows 110 pixels of
    // it, copied without scaling.
    const int barPart = m_knobWidth / 2 + m_knobX;
    if (barPart > 0)
        g.drawImage(m_barImage, 0, 1, barPart, getHeight(), 0, 0, barPart, getHeight());
    // The knob comes from the lower half of its image.
    const int half = m_knobImageHeight / 2;
    if (m_knobWidth > 0 && half > 0)
        g.drawImage(m_knobImage, m_knobX + 1, 0, m_knobWidth, half, 0, half, m_knobWidth, half);
}

void CTHCtrlTimeSlider::enablementChanged() { Tonehaven::repaintLocked(*this); }

void CTHCtrlTimeSlider::mouseDown(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDown, e) || !isEnabled() || Tonehaven::isRightButton(e))
        return;
    const auto p = e.getPosition();
    if (m_mouseLeft <= p.x && p.x < m_mouseRight && m_mouseTop <= p.y && p.y < m_mouseBottom) {
        m_dragging = true;
        if (m_listener != nullptr) {
            m_listener->OnTfcComponentBeginEdit(this);
            m_listener->OnTfcComponentValueChanged(this, PositionFromX(p.x));
        }
    } else {
        m_dragging = false;
    }
}

void CTHCtrlTimeSlider::mouseDrag(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseDrag, e) || !m_dragging)
        return;
    if (m_listener != nullptr)
        m_listener->OnTfcComponentValueChanged(this, PositionFromX(e.getPosition().x));
}

// Like mouseDrag, this tests m_dragging and not isEnabled, so disabling the slider in the middle
// of a drag does not skip the end of the edit.
void CTHCtrlTimeSlider::mouseUp(const juce::MouseEvent& e) {
    if (hook(&CTfcComponentListener::OnTfcComponentMouseUp, e) || !m_dragging)
        return;
    m_dragging = false;
    if (m_listener != nullptr) {
        m_listener->OnTfcComponentValueChanged(this, PositionFromX(e.getPosition().x));
        m_listener->OnTfcComponentEndEdit(this);
    }
}
