/*
 * Plays an image strip on a timer and otherwise shows one idle frame, with m_animating deciding
 * which of the two frame counters paint uses. Starting again continues from the frame where the
 * last run stopped.
 */
#include "gui/THCtrlIcon.h"

CTHCtrlIcon::CTHCtrlIcon(const juce::String& name) : juce::Component(name) {}

CTHCtrlIcon::~CTHCtrlIcon() { stopTimer(); }

void CTHCtrlIcon::StartAnimation() {
    m_animating = 1;
    startTimer(kAnimationIntervalMs);
}

void CTHCtrlIcon::StopAnimation() {
    stopTimer();
    const juce::MessageManagerLock lock;
    if (!lock.lockWasGained())
        return;
    m_idleFrame = 1;
    if (m_animating != 0) {
        m_animating = 0;
        repaint();
    }
}

void CTHCtrlIcon::timerCallback() {
    // The animation steps through the strip and starts over.
    if (m_animating == 0 || m_frameCount <= 0)
        return;
    m_animationFrame = (m_animationFrame + 1) % m_frameCount;
    repaint();
}

void CTHCtrlIcon::paint(juce::Graphics& g) {
    if (!m_image.isValid() || m_frameCount <= 0 || m_frameWidth <= 0 || m_frameHeight <= 0)
        return;
    // The clamp keeps either counter inside the strip: with a single frame, the idle frame 1 set
    // by StopAnimation is drawn as frame 0.
    const int frame = juce::jlimit(0, m_frameCount - 1, m_animating != 0 ? m_animationFrame : int{m_idleFrame});
    Tonehaven::FrameStrip::draw(g, m_image, frame, m_frameWidth, m_frameHeight, m_frameCount, getLocalBounds());
}

void CTHCtrlIcon::enablementChanged() { Tonehaven::repaintLocked(*this); }
