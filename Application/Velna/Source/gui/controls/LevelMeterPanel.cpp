/*
 * Builds the full set of meter strips once and afterwards only shows, places, colours and feeds
 * them. The track count decides in resized which strips are visible and how wide they are, while
 * the output channel count only enables bars and indicators. Levels come in through the two
 * setValue overloads, one judging clipping from peaks and the other taking ready flags. The dB
 * labels are placed from the first bar's own scale, and paint draws its grid lines from those
 * labels, so layout has to come before painting.
 */
#include "gui/controls/LevelMeterPanel.h"

#include <algorithm>

#include "gui/LookAndFeel/LookAndFeels.h"
#include "gui/LookAndFeel/TrackColour.h"

namespace Velna {

// In rising order; createComponents gives the last entry a plus sign, and resized asks the bar for
// the height of each value.
const int LevelMeterPanel::smScaleLabelValue[kNumScaleLabels] = {-36, -24, -18, -15, -12, -9, -6, -3, 0, 3};

LevelMeterPanel::LevelMeterPanel(int numOfTrack) : m_numOfTrack(numOfTrack)
{
    setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    createComponents();
}

LevelMeterPanel::~LevelMeterPanel()
{
    setLookAndFeel(nullptr);
}

// Runs once from the constructor. Strips beyond the track count are built too, so the setters can
// go through them without null checks.
void LevelMeterPanel::createComponents()
{
    auto& lookAndFeel = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    auto prepare = [&](juce::Component& c) {
        c.setLookAndFeel(&lookAndFeel);
        c.setInterceptsMouseClicks(false, false);  // clicks reach the panel
        // Added hidden: resized decides which children are shown, once the track count and size
        // are known.
        addChildComponent(c);
    };
    auto label = [&](float height, juce::Colour background, juce::Colour text) {
        auto l = std::make_unique<juce::Label>();
        l->setFont(juce::Font(height));
        l->setJustificationType(juce::Justification::centred);
        l->setColour(juce::Label::backgroundColourId, background);
        l->setColour(juce::Label::textColourId, text);
        l->setBorderSize({});
        prepare(*l);
        return l;
    };
    m_strips.resize(kMaxStrips);
    for (int i = 0; i < kMaxStrips; ++i) {
        Strip& s = m_strips[size_t(i)];
        const juce::Colour trackColour(TrackColour::smColourValue[i]);
        s.channelLabel = label(14.0f, trackColour, juce::Colour(0xff595959));
        s.channelLabel->setText(juce::String(i + 1), juce::dontSendNotification);
        s.peakLabel = label(11.0f, juce::Colours::transparentBlack, juce::Colour(0xffc0c070));
        s.colourStrip = label(14.0f, trackColour, juce::Colours::white);
        // The bar gets a plain pointer to the peak label, so the label has to be created before
        // it.
        s.bar = std::make_unique<PeakMeterBar>(s.peakLabel.get());
        prepare(*s.bar);
        s.indicator = std::make_unique<ClipIndicator>();
        prepare(*s.indicator);
        for (int k = 0; k < kNumScaleLabels; ++k) {
            auto l = std::make_unique<ScaleLabel>();
            l->setFont(juce::Font(11.0f));
            l->setJustificationType(juce::Justification::centred);
            l->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
            l->setColour(juce::Label::textColourId, juce::Colour(0xffeeeeee));
            l->setBorderSize({});
            const int v = smScaleLabelValue[k];
            // Only the last value is printed with its sign: 3 becomes "+3", while 0 stays "0".
            l->setText(k == kNumScaleLabels - 1 ? juce::String::formatted("%+d", v) : juce::String(v),
                       juce::dontSendNotification);
            prepare(*l);
            s.scaleLabels[size_t(k)] = std::move(l);
        }
    }
}

// The panel's own colours are used in paint and need a repaint here; the text colours are handed
// to the labels. An unknown id is ignored.
void LevelMeterPanel::_setColour(int colourId, juce::Colour colour)
{
    switch (colourId) {
    case kBackgroundColourId:
        m_backgroundColour = colour;
        repaint();
        break;
    case kMeterAreaColourId:
        m_meterAreaColour = colour;
        repaint();
        break;
    case kScaleTextColourId:
        for (auto& s : m_strips)
            for (auto& l : s.scaleLabels)
                l->setColour(juce::Label::textColourId, colour);
        break;
    case kPeakTextColourId:
        for (auto& s : m_strips)
            s.peakLabel->setColour(juce::Label::textColourId, colour);
        break;
    default:
        break;
    }
}

void LevelMeterPanel::setMeterBarColour(juce::Colour normal, juce::Colour warning, juce::Colour over)
{
    for (auto& s : m_strips)
        s.bar->setBarColour(normal, warning, over);
}

// Strips from n upwards are disabled, not hidden: visibility follows the track count in resized.
void LevelMeterPanel::setNumOfAudioOutputChannel(int n)
{
    m_numOfOutputChannel = n;
    for (int i = 0; i < kMaxStrips; ++i) {
        m_strips[size_t(i)].indicator->setIndicatorEnabled(i < n);
        m_strips[size_t(i)].bar->setBarEnabled(i < n);
    }
}

void LevelMeterPanel::setHoldDurationMS(int peakHold, int clipHold)
{
    for (auto& s : m_strips) {
        s.bar->setHoldMs(peakHold);
        s.indicator->setHoldMs(clipHold);
    }
}

// A peak has to exceed 0 dB to count as clipped; exactly 0.0 does not. Strips from count upwards
// keep their last value, and a count above kMaxStrips is cut off.
void LevelMeterPanel::setValue(const float* levels, const float* peaks, int count)
{
    if (levels == nullptr || peaks == nullptr)
        return;
    for (int i = 0; i < std::min(count, kMaxStrips); ++i) {
        m_strips[size_t(i)].bar->setValue(levels[i]);
        m_strips[size_t(i)].indicator->setValue(peaks[i] > 0.0f ? ClipIndicator::kClip : ClipIndicator::kOff);
    }
}

void LevelMeterPanel::setValue(const float* levels, const bool* clipped, const int* signalTypes, int count)
{
    if (levels == nullptr || clipped == nullptr || signalTypes == nullptr)
        return;
    for (int i = 0; i < std::min(count, kMaxStrips); ++i) {
        Strip& s = m_strips[size_t(i)];
        s.bar->setValue(levels[i]);
        if (m_signalTypeMode) {
            // Anything but 1 or 2 becomes 0, so the indicator gets no other type. Outside signal
            // type mode the types are not used, yet the pointer must still be non-null.
            const int t = signalTypes[i] == 2 ? 2 : signalTypes[i] == 1 ? 1 : 0;
            s.indicator->setValue(clipped[i], t);
        } else {
            s.indicator->setValue(clipped[i] ? ClipIndicator::kClip : ClipIndicator::kOff);
        }
    }
}

// The children let clicks through, so a left click anywhere on the panel clears the held peaks and
// clip marks of all strips together.
void LevelMeterPanel::mouseDown(const juce::MouseEvent& e)
{
    if (!e.mods.isLeftButtonDown())
        return;
    for (auto& s : m_strips) {
        s.bar->resetPeak();
        s.indicator->clearHold();
    }
}

void LevelMeterPanel::resized()
{
    const int n = std::min(m_numOfTrack, int(kMaxStrips));
    // Leaving here also keeps the division by n below from dividing by zero.
    if (n < 1) {
        for (auto& s : m_strips)
            for (juce::Component* c : {static_cast<juce::Component*>(s.channelLabel.get()), static_cast<juce::Component*>(s.peakLabel.get()),
                                       static_cast<juce::Component*>(s.indicator.get()), static_cast<juce::Component*>(s.bar.get()),
                                       static_cast<juce::Component*>(s.colourStrip.get())})
                c->setVisible(false);
        for (auto& s : m_strips)
            for (auto& l : s.scaleLabels)
                l->setVisible(false);
        return;
    }
    const int W = getWidth(), H = getHeight();
    m_meterArea = {35, 48, W - 70, H - 64};
    // Margins of 35 pixels on both sides hold the scales. With W = 390 and 8 tracks each slot is
    // 320 / 8 = 40 wide; a remainder stays unused at the right.
    const int a = (W - 70) / n;
    const int c = m_barWidth > 0 ? m_barWidth : a;
    for (int i = 0; i < kMaxStrips; ++i) {
        Strip& s = m_strips[size_t(i)];
        const int x0 = 35 + i * a;
        // A bar narrower than its slot is centred: with a = 40 and c = 20, the second strip has x0
        // = 75 and bx = 85. Without a set bar width the bar fills the slot.
        const int bx = c < a ? x0 + (a - c) / 2 : x0;
        s.channelLabel->setBounds(x0, 2, a - 1, 16);
        s.peakLabel->setBounds(x0, 18, a, 20);
        s.indicator->setBounds(bx, 41, c, 3);
        // The bar ends at H - 25, one pixel above the colour strip.
        s.bar->setBounds(bx, 48, c, H - 73);
        s.colourStrip->setBounds(x0, H - 24, a - 1, 9);
        const bool shown = i < n;
        for (juce::Component* child : {static_cast<juce::Component*>(s.channelLabel.get()), static_cast<juce::Component*>(s.peakLabel.get()),
                                       static_cast<juce::Component*>(s.indicator.get()), static_cast<juce::Component*>(s.bar.get()),
                                       static_cast<juce::Component*>(s.colourStrip.get())})
            child->setVisible(shown);
    }
    // Read only after the loop above has set the bounds, because the label positions depend on the
    // bar's place and height. The first bar serves for both scales, as the bars share top and
    // height.
    const PeakMeterBar& bar0 = *m_strips[0].bar;
    for (int i = 0; i < kMaxStrips; ++i)
        for (int k = 0; k < kNumScaleLabels; ++k) {
            ScaleLabel& l = *m_strips[size_t(i)].scaleLabels[size_t(k)];
            // The 7 centres the 15-pixel label on its value. With H = 273 the bar's bottom is at
            // 48 + 200 = 248; a value 100 pixels high gives y = 141 and its centre line at 148.
            const int y = bar0.getY() + bar0.getHeight() - int(bar0.value2Height(float(smScaleLabelValue[k]))) - 7;
            // The first strip's labels form the left scale and the last visible strip's the right
            // one. With a single track the first test wins, so only the left scale appears.
            if (i == 0) {
                l.setBounds(0, y, 27, 15);
                l.setVisible(true);
            } else if (i == n - 1) {
                l.setBounds(W - 27, y, 27, 15);
                l.setVisible(true);
            } else {
                l.setBounds(0, 0, 0, 0);
                l.setVisible(false);
            }
        }
}

void LevelMeterPanel::paint(juce::Graphics& g)
{
    g.fillAll(m_backgroundColour);
    g.setColour(m_meterAreaColour);
    g.fillRect(m_meterArea);
    if (m_numOfTrack < 1)
        return;
    g.setColour(m_gridLineColour);
    // Adding 7 to the label's top gives back the height of its value. The lines run between the
    // two 27-pixel label columns, and the bars, being children, are drawn over them.
    for (auto& l : m_strips[0].scaleLabels)
        if (l->isVisible())
            g.fillRect(27, l->getY() + 7, getWidth() - 54, 1);
}

}  // namespace Velna
