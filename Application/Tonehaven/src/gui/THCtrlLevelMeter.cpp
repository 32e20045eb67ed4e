/*
 * Paints a vertical meter by copying rows from two images of the same size, the lit one for the
 * level and the peak, the unlit one for the rest. The level and peak heights are plain fields
 * counted in pixels from the bottom; this code only reads them, so whoever changes them must also
 * ask for the repaint. Mouse events are handed on through hook and change nothing here.
 */
#include "gui/THCtrlLevelMeter.h"

namespace Tonehaven {
// Runs from the top down and pairs by index with the gains below: 209 pixels is 0 dB and 113 is
// -12 dB. The gains fall by 1.5 dB down to there and by 3 dB after it.
const int s_aiMeterPos[21] = {220, 209, 198, 187, 175, 163, 151, 138, 126, 113, 100,
                              88,  76,  65,  55,  45,  36,  28,  20,  13,  7};
const float s_afMeterGain[21] = {1.5f,   0.0f,   -1.5f,  -3.0f,  -4.5f,  -6.0f,  -7.5f,
                                 -9.0f,  -10.5f, -12.0f, -15.0f, -18.0f, -21.0f, -24.0f,
                                 -27.0f, -30.0f, -33.0f, -36.0f, -39.0f, -42.0f, -45.0f};
}  // namespace Tonehaven

CTHCtrlLevelMeter::CTHCtrlLevelMeter(const juce::String& name)
    : juce::Component(name), m_peakTime(juce::Time::currentTimeMillis()) {
    setOpaque(true);
}

void CTHCtrlLevelMeter::SetSegments(const int* positions, const float* gains, int count) {
    m_segmentPositions = positions;
    m_segmentGains = gains;
    m_segmentCount = count;
    // One past the last index stands for no peak segment.
    m_peakSegment = count;
}

void CTHCtrlLevelMeter::ResetPeak() {
    m_peakSegment = m_segmentCount;
    repaint();
}

void CTHCtrlLevelMeter::paint(juce::Graphics& g) {
    if (!m_unlitImage.isValid() || !m_litImage.isValid() || m_imageWidth <= 0 || m_imageHeight <= 0)
        return;
    g.setOpacity(isEnabled() ? 1.0f : 0.5f);
    const int h = m_imageHeight;
    const int w = getWidth();
    // Rows of an image drawn at the same rows of the control, stretched to its width; bands
    // outside the image draw nothing.
    auto band = [&](const juce::Image& image, int top, int rows) {
        top = juce::jlimit(0, h, top);
        rows = juce::jlimit(0, h - top, rows);
        if (rows > 0)
            g.drawImage(image, 0, top, w, rows, 0, top, m_imageWidth, rows);
    };
    // Heights become rows by subtracting from h: with h 220 and a level of 100, rows 120 to 219
    // are lit and 0 to 119 unlit. The peak band comes last so that it shows on top of the unlit
    // part.
    band(m_litImage, h - m_levelHeight, m_levelHeight);
    band(m_unlitImage, 0, h - m_levelHeight);
    band(m_litImage, h - m_peakTop, m_peakTop - m_peakBottom);
}

void CTHCtrlLevelMeter::enablementChanged() {
    const juce::MessageManagerLock lock;
    if (!lock.lockWasGained())
        return;
    // A disabled meter is painted half transparent, so it must stop claiming to be opaque or its
    // parent would not paint behind it.
    setOpaque(isEnabled());
    repaint();
}

void CTHCtrlLevelMeter::mouseDown(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseDown, e); }
void CTHCtrlLevelMeter::mouseDrag(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseDrag, e); }
void CTHCtrlLevelMeter::mouseUp(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseUp, e); }
void CTHCtrlLevelMeter::mouseMove(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseMove, e); }
void CTHCtrlLevelMeter::mouseEnter(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseEnter, e); }
void CTHCtrlLevelMeter::mouseExit(const juce::MouseEvent& e) { hook(&CTfcComponentListener::OnTfcComponentMouseExit, e); }
void CTHCtrlLevelMeter::mouseWheelMove(const juce::MouseEvent& e, float amount) {
    hook(&CTfcComponentListener::OnTfcComponentMouseWheelMove, e, amount);
}
