/*
 * Paints buttons by cutting frames out of larger images. The constructors turn row and column
 * numbers into pixel offsets once, and painting then only chooses among them. The first class
 * picks a column by its state index and a row by the button's flags, the second only a row. The
 * third layers its images and is driven by a timer: play and stop set the state, a tick changes
 * the opacity and strip position, and painting reads both.
 */
#include "gui/ImageButtons.h"

#include <cmath>

#include "gui/TfcComponent.h"

namespace {
// The size of one of n equal parts; 0 for a count that is not positive.
int part(int size, int n) { return n > 0 ? size / n : 0; }
}  // namespace

// ---- matrix -------------------------------------------------------------------------------

MatrixImageButton::MatrixImageButton(const juce::String& name, const juce::Image& image, int columns, int rows,
                                     int pressedRow, int disabledRow)
    : juce::Button(name),
      m_image(image),
      m_frameWidth(part(image.getWidth(), columns)),
      m_frameHeight(part(image.getHeight(), rows)),
      m_pressedRowOffset(pressedRow * m_frameHeight),
      m_disabledRowOffset(disabledRow * m_frameHeight),
      m_columns(columns) {
    // A 300 x 120 image with 3 columns and 4 rows gives frames of 100 x 30, and pressed row 2
    // starts at 60. The offsets use m_frameHeight, so it must stay declared before them.
    setWantsKeyboardFocus(false);
    setSize(m_frameWidth, m_frameHeight);
}

void MatrixImageButton::setStateIndex(int index) {
    // The inner jmax keeps the range from reversing when there are no columns; the index is then
    // 0.
    m_stateIndex = juce::jlimit(0, juce::jmax(0, m_columns - 1), index);
    Tonehaven::repaintLocked(*this);
}

void MatrixImageButton::toggleState() {
    // With 3 columns, index 2 goes to 3 % 3 = 0. The test avoids a division by zero.
    const int next = m_columns > 0 ? (m_stateIndex + 1) % m_columns : 0;
    m_stateIndex = juce::jlimit(0, juce::jmax(0, m_columns - 1), next);
    Tonehaven::repaintLocked(*this);
}

void MatrixImageButton::paintButton(juce::Graphics& g, bool, bool down) {
    if (!m_image.isValid() || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    const int sx = m_stateIndex * m_frameWidth;
    // Pressed wins over disabled, and row 0 is the normal look.
    const int sy = down ? m_pressedRowOffset : isEnabled() ? 0 : m_disabledRowOffset;
    g.drawImage(m_image, 0, 0, getWidth(), getHeight(), sx, sy, m_frameWidth, m_frameHeight);
}

// ---- simple -------------------------------------------------------------------------------

SimpleImageButton::SimpleImageButton(const juce::String& name, const juce::Image& image, int rows, int overRow,
                                     int pressedRow, int disabledRow, int onRow, float disabledOpacity)
    : juce::Button(name),
      m_image(image),
      m_frameHeight(part(image.getHeight(), rows)),
      m_overRowOffset(overRow * m_frameHeight),
      m_pressedRowOffset(pressedRow * m_frameHeight),
      m_disabledRowOffset(disabledRow * m_frameHeight),
      m_onRowOffset(onRow * m_frameHeight),
      m_disabledOpacity(disabledOpacity) {
    setWantsKeyboardFocus(false);
    setSize(image.getWidth(), m_frameHeight);
}

// The order of the tests is the priority: disabled, pressed, on, over, normal. A disabled button
// that is on keeps its on row, so only the opacity set in paintButton tells it apart.
int SimpleImageButton::rowOffsetFor(bool over, bool down) const {
    const bool on = getToggleState();
    if (!isEnabled())
        return on ? m_onRowOffset : m_disabledRowOffset;
    if (down)
        return m_pressedRowOffset;
    if (on)
        return m_onRowOffset;
    if (over)
        return m_overRowOffset;
    return 0;
}

void SimpleImageButton::paintButton(juce::Graphics& g, bool over, bool down) {
    if (!m_image.isValid())
        return;
    if (!isEnabled())
        g.setOpacity(m_disabledOpacity);
    const int row = rowOffsetFor(over, down);
    // Source and target have the same size, so nothing is scaled; the source is exactly one row
    // only at the size set in the constructor.
    g.drawImage(m_image, 0, 0, getWidth(), getHeight(), 0, row, getWidth(), getHeight());
}

// ---- export -------------------------------------------------------------------------------

namespace Tonehaven {

ExportButton::ExportButton(const juce::Image& overlay) : juce::Button("ExportButton"), m_overlay(overlay) {
    setWantsKeyboardFocus(false);
    setSize(overlay.getWidth(), overlay.getHeight());
}

ExportButton::~ExportButton() { stopTimer(); }

void ExportButton::play() {
    m_state = kFadingIn;
    // Restarting a running timer would push back its pending tick.
    if (!isTimerRunning())
        startTimer(kTickMs);
}

// The timer that play started carries the fade out, from whatever opacity was reached.
void ExportButton::stop() { m_state = kFadingOut; }

void ExportButton::timerCallback() {
    stopTimer();
    if (m_state == kFadingOut) {
        // The clamp below gives exactly 0, which the equality test that ends the animation relies
        // on.
        m_alpha = std::abs(m_alpha) - 0.1f;
        if (m_alpha < 0.0f)
            m_alpha = 0.0f;
    } else if (m_state == kFadingIn) {
        m_alpha = juce::jmin(1.0f, m_alpha + 0.1f);
        // The strip moves one pixel per tick and wraps: with a base height of 50, the offset after
        // 0 is 99.
        if (--m_stripOffset < 0)
            m_stripOffset = juce::jmax(0, 2 * m_baseImage.getHeight() - 1);
    }
    repaintLocked(*this);
    if (m_state == kFadingOut && m_alpha == 0.0f) {
        m_state = kIdle;
        m_stripOffset = 0;
        m_alpha = 0.0f;
        return;
    }
    startTimer(kTickMs);
}

void ExportButton::paintButton(juce::Graphics& g, bool, bool down) {
    if (m_state == kIdle) {
        if (down && m_baseImage.isValid())
            g.drawImageAt(m_baseImage, 0, 0);
        g.setOpacity(isEnabled() ? 1.0f : 0.75f);
        if (m_overlay.isValid())
            g.drawImageAt(m_overlay, 0, 0);
        return;
    }
    const int w = m_baseImage.getWidth();
    const int h = m_baseImage.getHeight();
    g.setOpacity(m_state == kFadingOut ? std::abs(m_alpha) : 0.75f);
    if (m_baseImage.isValid())
        g.drawImageAt(m_baseImage, 0, 0);
    g.setOpacity(std::abs(m_alpha));
    // The strip is inset by 2 pixels on each side, so a base of 4 pixels or less leaves no area to
    // fill.
    if (m_stripImage.isValid() && w > 4 && h > 4)
        g.drawImage(m_stripImage, 2, 2, w - 4, h - 4, 2, m_stripOffset + 2, w - 4, h - 4);
    g.setOpacity(1.0f);
    if (m_overlay.isValid())
        g.drawImageAt(m_overlay, 0, 0);
}

}  // namespace Tonehaven
