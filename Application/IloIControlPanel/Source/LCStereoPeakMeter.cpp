/*
 * Shows two channel levels in dB as segmented bars, each with a held peak mark. A level is turned
 * into a segment index through one shared threshold table, which also gives the colours and the
 * positions of the scale labels. New levels only update the state of the bars; repaintBar() has to
 * be called for them to appear. The bars ask the meter for the time and the hold duration on each
 * update, so a choice in the popup menu takes effect at the next level. The duration is read from
 * the preferences at construction and written back at destruction.
 */
#include "LCStereoPeakMeter.h"

#include <cfloat>
#include <cmath>

#include "LCPreference.h"
#include "LookAndFeels.h"

// ---- the segment table -----------------------------------------------------------------
namespace {

constexpr juce::uint32 kCyan = 0xff00ffff;    // below 0 dB
constexpr juce::uint32 kYellow = 0xffffff00;  // 0 to 1.25 dB
constexpr juce::uint32 kRed = 0xffff0000;     // 1.5 dB and above

// Thresholds rise from -32.25 dB in steps of 0.375 dB to -24 dB (segment 22), 0.25 dB to
// -18 dB (46), 0.125 dB to 0 dB (190) and 0.25 dB to 2.75 dB (201). Every step and threshold is
// exact in binary, so the table holds the exact values.
std::array<LCPeakMeterBar::Segment, LCPeakMeterBar::kSegmentCount + 1> makeSegments() {
    std::array<LCPeakMeterBar::Segment, LCPeakMeterBar::kSegmentCount + 1> table{};
    for (int i = 0; i < LCPeakMeterBar::kSegmentCount; ++i) {
        double threshold;
        if (i <= 22)
            threshold = -32.25 + 0.375 * i;
        else if (i <= 46)
            threshold = -24.0 + 0.25 * (i - 22);
        else if (i <= 190)
            threshold = -18.0 + 0.125 * (i - 46);
        else
            threshold = 0.25 * (i - 190);
        // The colour goes by index, not by threshold: 190 is 0 dB and 196 is 0.25 × 6 = 1.5 dB.
        // Changing the steps above means changing these limits too.
        const juce::uint32 colour = i < 190 ? kCyan : (i < 196 ? kYellow : kRed);
        table[size_t(i)] = {float(threshold), colour};
    }
    table[LCPeakMeterBar::kSegmentCount] = {FLT_MAX, kRed};
    return table;
}

}  // namespace

const std::array<LCPeakMeterBar::Segment, LCPeakMeterBar::kSegmentCount + 1> LCPeakMeterBar::smMeterSegment =
    makeSegments();

int LCPeakMeterBar::segmentIndex(double level) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also
    // counts as below the table.
    if (!(level >= double(smMeterSegment[0].threshold)))
        return -1;
    // The first threshold above the level (the sentinel stops the search), one back.
    int i = 1;
    // For -24.1 the search stops at segment 22 (-24), giving 21; for exactly -24 it stops at 23,
    // giving 22. A level above the last threshold gives the last segment.
    while (i < kSegmentCount && double(smMeterSegment[size_t(i)].threshold) <= level)
        ++i;
    return i - 1;
}

// ---- a bar -----------------------------------------------------------------------------
LCPeakMeterBar::LCPeakMeterBar(LCStereoPeakMeter& owner) : m_owner(owner), m_peakTime(owner.now()) {
    // Clicks pass through to the meter, whose mouseDown() handles both bars together.
    setInterceptsMouseClicks(false, false);
}

void LCPeakMeterBar::setValue(double level) {
    // The fall speeds up as the bar gets lower, judged by the level shown now. From 0 dB towards
    // -60 it goes -1.5, -3, -4.5, -6, -7.5, -10.5, -13.5, -19.5, -25.5, -37.5, -49.5 and then
    // silence.
    if (level != m_level) {
        double step;
        if (m_level < -24.0)
            step = 12.0;
        else if (m_level < -12.0)
            step = 6.0;
        else if (m_level < -6.0)
            step = 3.0;
        else
            step = 1.5;
        // A louder level shows at once, a quieter one is reached one step per update. A level
        // that is no number shows as silence rather than sticking.
        double next = std::max(m_level - step, level);
        if (std::isnan(next) || next < -50.0)
            next = kSilence;
        m_level = next;
    }

    // The peak follows the incoming level, not the slowly falling one. An equal segment also
    // restarts the hold time, so a steady tone keeps its mark.
    const juce::int64 now = m_owner.now();
    const int hold = m_owner.holdTime();
    const int xi = segmentIndex(level);
    if (xi >= m_peakIndex) {
        m_peakTime = now;
        m_peakValue = float(level);
    }
    // Tested after the restart above, so a hold of 0 expires at once and leaves no mark, while a
    // negative hold never expires. With 1000 and a peak at time 5000, an update at 5999 keeps the
    // mark and one at 6000 clears it. The next update then takes whatever level it brings as the
    // new peak.
    const bool expired = hold >= 0 && now - m_peakTime >= hold;
    if (xi > m_peakIndex)
        m_peakIndex = xi;
    if (expired) {
        m_peakValue = float(kSilence);
        m_peakIndex = -1;
    }
}

// Unlike setValue(), this repaints at once, so a click shows without waiting for new levels.
void LCPeakMeterBar::resetPeak() {
    m_peakValue = float(kSilence);
    m_peakIndex = -1;
    m_peakTime = m_owner.now();
    repaint();
}

// Gives the left edge of the level's segment as paint() draws it: with 2-pixel segments -24 dB is
// segment 22 and begins at 46. The scale labels rely on this match.
int LCPeakMeterBar::value2Width(float level) const {
    const int index = segmentIndex(level);
    return index < 0 ? 0 : (index + 1) * m_segmentWidth;
}

void LCPeakMeterBar::paint(juce::Graphics& g) {
    // No background: the first segment width stays empty, segment i fills the next ones.
    const int n = segmentIndex(m_level);
    for (int i = 0; i <= n; ++i) {
        g.setColour(juce::Colour(smMeterSegment[size_t(i)].colour));
        g.fillRect((i + 1) * m_segmentWidth, 0, m_segmentWidth, getHeight());
    }
    // Drawn after the bar, in the colour of its own segment; a cleared peak gives -1 and draws
    // nothing.
    const int p = segmentIndex(m_peakValue);
    if (p >= 0) {
        g.setColour(juce::Colour(smMeterSegment[size_t(p)].colour));
        g.fillRect((p + 1) * m_segmentWidth, 0, m_segmentWidth, getHeight());
    }
}

// Whole pixels only: a bar narrower than the segment count gets width 0 and shows nothing.
void LCPeakMeterBar::resized() { m_segmentWidth = getWidth() / kSegmentCount; }

// ---- the meter ---------------------------------------------------------------------------
const char* const LCStereoPeakMeter::smChannelName[2] = {"L", "R"};
const int LCStereoPeakMeter::smScaleLabelValue[8] = {-24, -18, -15, -12, -9, -6, -3, 0};
// The index links this table with the texts below and with the menu item ids, so all must keep the
// same order. -1 is the hold that never expires.
const int LCStereoPeakMeter::sHoldTimeMS[kHoldTimeCount] = {0, 500, 1000, 2000, 3000, 4000, 10000, -1};
const char* const LCStereoPeakMeter::sHoldTimeString[kHoldTimeCount] = {
    "0.0 sec", "0.5 sec", "1.0 sec", "2.0 sec", "3.0 sec", "4.0 sec", "10.0 sec", "oo"};

namespace {

std::unique_ptr<juce::Label> makeLabel(const juce::String& text, juce::LookAndFeel& lookAndFeel) {
    auto label = std::make_unique<juce::Label>(juce::String(), text);
    label->setFont(juce::Font(13.0f, juce::Font::plain));
    label->setJustificationType(juce::Justification::centred);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setLookAndFeel(&lookAndFeel);
    // Lets clicks on a label reach the meter as well.
    label->setInterceptsMouseClicks(false, false);
    return label;
}

}  // namespace

// An empty clock is replaced by the system time in milliseconds, the unit of the hold times. It
// must be in place before the bars are made, since each asks for the time in its constructor.
LCStereoPeakMeter::LCStereoPeakMeter(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return juce::Time::currentTimeMillis(); })) {
    juce::LookAndFeel& lookAndFeel = LookAndFeels::getInstance()->getDefaultLookAndFeel();
    setLookAndFeel(&lookAndFeel);

    // The stored number is taken as it is. One that is not in sHoldTimeMS still works as a
    // duration, but then no menu item is ticked.
    if (LCPreference* preferences = LCPreference::GetInstance())
        m_holdTimeMS = preferences->readInteger(LCPreference::kPeakHoldDuration, kDefaultHoldTime);

    for (size_t c = 0; c < 2; ++c) {
        m_channelLabels[c] = makeLabel(smChannelName[c], lookAndFeel);
        addAndMakeVisible(*m_channelLabels[c]);
        m_bars[c] = std::make_unique<LCPeakMeterBar>(*this);
        addAndMakeVisible(*m_bars[c]);
    }
    for (size_t k = 0; k < m_scaleLabels.size(); ++k) {
        m_scaleLabels[k] = makeLabel(juce::String(smScaleLabelValue[k]), lookAndFeel);
        addAndMakeVisible(*m_scaleLabels[k]);
    }
}

LCStereoPeakMeter::~LCStereoPeakMeter() {
    // This closes every open popup menu of the program, not just the meter's own.
    if (m_popupShowing)
        juce::PopupMenu::dismissAllActiveMenus();
    // A hold time chosen in the menu is stored here, not at the moment of choice.
    if (LCPreference* preferences = LCPreference::GetInstance()) {
        preferences->writeInteger(LCPreference::kPeakHoldDuration, m_holdTimeMS);
        preferences->sync();
    }
    removeAllChildren();  // the members own and delete them
    for (auto& label : m_scaleLabels)
        label->setLookAndFeel(nullptr);
    for (auto& label : m_channelLabels)
        label->setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

// Expects at least two values, left then right.
void LCStereoPeakMeter::setValue(const float* levels) {
    m_bars[0]->setValue(levels[0]);
    m_bars[1]->setValue(levels[1]);
}

void LCStereoPeakMeter::repaintBar() {
    m_bars[0]->repaint();
    m_bars[1]->repaint();
}

void LCStereoPeakMeter::mouseDown(const juce::MouseEvent& e) {
    // Tested first because a Ctrl-click with the left button also reports the left button as down
    // and would otherwise reset the peaks.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown()) {  // a popup-menu click
        showPopup(e.x, e.y);
    } else if (e.mods.isLeftButtonDown()) {
        m_bars[0]->resetPeak();
        m_bars[1]->resetPeak();
    }
}

void LCStereoPeakMeter::resized() {
    const int width = getWidth();
    const int half = getHeight() / 2;
    const float fh = m_channelLabels[0]->getFont().getHeight();
    const float fs = m_scaleLabels[0]->getFont().getHeight();

    // For a height of 40 and 13-pixel text, the labels start at 5 and 25, the bars at 8 and 28,
    // and the scale at 13, between the bars.
    const int y0 = int((float(half) - fh) * 0.5f + 2.0f);
    m_channelLabels[0]->setBounds(8, y0, 27, int(fh));
    m_channelLabels[1]->setBounds(8, y0 + half, 27, int(fh));

    const int yb = (half - 4) / 2;
    // The bars come before the scale labels: setBounds updates the segment width that
    // value2Width() needs. The offset of 12 below is the bar's left edge, 27, less half a label,
    // 15.
    m_bars[0]->setBounds(27, yb, width - 27, 4);
    m_bars[1]->setBounds(27, yb + half, width - 27, 4);

    // Each 30-pixel label centred on the pixel where its level begins in the bar.
    for (size_t k = 0; k < m_scaleLabels.size(); ++k)
        m_scaleLabels[k]->setBounds(m_bars[0]->value2Width(float(smScaleLabelValue[k])) + 12,
                                    int(float(half) - fs * 0.5f), 30, int(fs));
}

void LCStereoPeakMeter::createPopupMenu(juce::PopupMenu& menu) {
    juce::PopupMenu durations;
    durations.setLookAndFeel(&getLookAndFeel());
    // The ids are turned back into table indices by the callback. They must stay above 0, which
    // JUCE reports for a menu dismissed without a choice.
    for (int i = 0; i < kHoldTimeCount; ++i)
        durations.addItem(kFirstHoldTimeItem + i, sHoldTimeString[i], true, sHoldTimeMS[i] == m_holdTimeMS);
    menu.addSubMenu(kHoldTimeMenuTitle, durations, true);
}

void LCStereoPeakMeter::showPopup(int x, int y) {
    if (m_popupShowing)
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    createPopupMenu(menu);
    // Set before the launch, so that a callback arriving during it would still leave the flag
    // cleared.
    m_popupShowing = true;
    launchMenu(menu, localPointToGlobal(juce::Point<int>(x, y)), Callback{this});
}

void LCStereoPeakMeter::launchMenu(juce::PopupMenu& menu, juce::Point<int> screenPosition, Callback callback) {
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(
                           juce::Rectangle<int>(screenPosition.x, screenPosition.y, 0, 0)),
                       std::move(callback));
}

void LCStereoPeakMeter::Callback::operator()(int result) const {
    // The menu is asynchronous and the meter may be deleted while it is open; the pointer is then
    // null.
    LCStereoPeakMeter* target = meter.getComponent();
    if (target == nullptr)
        return;
    // Cleared for a dismissed menu too, otherwise showPopup() would refuse to open another one.
    target->m_popupShowing = false;
    if (result >= kFirstHoldTimeItem && result < kFirstHoldTimeItem + kHoldTimeCount)
        target->m_holdTimeMS = sHoldTimeMS[result - kFirstHoldTimeItem];
}
