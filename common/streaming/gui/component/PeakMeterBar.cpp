/*
 * Turns a level in dB into a count of lit segments and paints them with the held peak on top. One
 * threshold table serves both the lookup from level to segment and the choice of colour. setValue
 * works out the falling level, the held peak and the label text and, where needed, asks for a
 * repaint. paint then combines these with the sizes stored by resized, so the bar has no height
 * until the component has bounds.
 */
#include "component/PeakMeterBar.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "component/MeterClock.h"

namespace {

using Table = std::array<PeakMeterBar::Segment, PeakMeterBar::kSegmentCount + 1>;

// From -60 dB up in steps that get finer towards 0 dB, then a little over it.
Table makeTable()
{
    struct Run {
        int last;  // entry that ends the run
        double step;
    };
    // The runs add 18, 6, 12, 6, 18 and 2.75 dB: entry 24 is -42 dB, 36 is -36, 68 is -24, 92 is
    // -18, 236 is exactly 0 and 247 is +2.75. Changing a step or an end moves the 0 dB entry.
    static const Run kRuns[] = {{24, 0.75}, {36, 0.5}, {68, 0.375}, {92, 0.25}, {236, 0.125}, {247, 0.25}};
    Table table{};
    double threshold = -60.0;
    table[0].threshold = float(threshold);
    int entry = 1;
    for (const Run& run : kRuns)
        for (; entry <= run.last; ++entry) {
            threshold += run.step;  // every step is exact in binary
            table[size_t(entry)].threshold = float(threshold);
        }
    // The extra last entry is above any level the bar can hold, so the search ends before it.
    table[PeakMeterBar::kSegmentCount].threshold = FLT_MAX;
    for (auto& s : table)
        s.colourIndex = s.threshold < -12.0f ? 1 : s.threshold < 0.0f ? 2 : 3;
    return table;
}

}  // namespace

const Table PeakMeterBar::smDSDMeterSegment = makeTable();

PeakMeterBar::PeakMeterBar(juce::Label* peakLabel)
    : m_colours{juce::Colours::transparentBlack, juce::Colour(0xff92d050), juce::Colour(0xffffff00),
                juce::Colour(0xffff0000)},
      m_peakLabel(peakLabel),
      m_lastPeakTime(MeterClock::now())
{
    setInterceptsMouseClicks(false, false);
}

void PeakMeterBar::setBarColour(juce::Colour normal, juce::Colour warning, juce::Colour over)
{
    m_colours[1] = normal;
    m_colours[2] = warning;
    m_colours[3] = over;
    repaint();
}

void PeakMeterBar::setBarEnabled(bool on)
{
    if (on != m_enabled) {
        m_enabled = on;
        repaint();
    }
}

int PeakMeterBar::segmentIndex(float dB)
{
    // The thresholds rise: count those below the level (none below NaN).
    const auto below = std::lower_bound(smDSDMeterSegment.begin(), smDSDMeterSegment.end(), dB,
                                        [](const Segment& s, float v) { return s.threshold < v; });
    // Only thresholds strictly below the level count. At -60 dB there are none, which gives -1; at
    // exactly 0 dB entries 0 to 235 count, which gives 235, still a warning segment. The first
    // over segment, 236, needs a level above 0.
    const int count = int(below - smDSDMeterSegment.begin());
    return std::min(count - 1, kSegmentCount - 1);
}

juce::Colour PeakMeterBar::segmentColour(int k) const
{
    juce::Colour c = k >= 0 && k <= kSegmentCount ? m_colours[size_t(smDSDMeterSegment[size_t(k)].colourIndex)] : m_colours[0];
    if (!m_enabled)
        c = c.withSaturation(0.2f).withBrightness(0.65f);
    return c;
}

float PeakMeterBar::value2Height(float dB) const
{
    const int index = segmentIndex(dB);
    return index < 0 ? 0.0f : float(index + 1) * m_segmentHeight;
}

void PeakMeterBar::setValue(double x)
{
    // A meter fed NaN, infinities or absurd levels still shows a defined bar.
    if (std::isnan(x))
        x = -100.0;
    // NaN has to be replaced before this, because a clamp's comparisons all fail on it and would
    // let it through.
    x = std::clamp(x, -100.0, 100.0);
    const int64_t now = MeterClock::now();
    bool changed = false;
    if (x != m_displayLevel) {
        const double release = m_displayLevel < -6.0 ? 3.0 : 1.5;
        // A rise takes x at once, a fall is limited to the release: from -5 with x at -40 the bar
        // goes to -6.5, then -9.5. Below -60 no segment is lit, so the level drops straight to
        // -100.
        double level = std::max(m_displayLevel - release, x);
        if (level < -60.0)
            level = -100.0;
        changed = level != m_displayLevel;
        m_displayLevel = level;
    }
    if (x > -100.0 && x >= m_heldPeak) {
        m_heldPeak = float(x);
        m_lastPeakTime = now;
    }
    // A hold of 0 expires in the same call: the held segment disappears and the label follows the
    // incoming level. After an expiry the next level above -100 becomes the held peak.
    const bool expired = m_holdMs >= 0 && now - m_lastPeakTime >= m_holdMs;
    if (expired) {
        m_heldPeak = -100.0f;
        m_labelPeak = float(x);
        resetPeakLabel();
    } else if (m_heldPeak > m_labelPeak) {
        m_labelPeak = m_heldPeak;
        resetPeakLabel();
    } else if (!changed) {
        return;
    }
    repaint();
}

void PeakMeterBar::resetPeak()
{
    m_heldPeak = -100.0f;
    m_labelPeak = -100.0f;
    m_lastPeakTime = MeterClock::now();
    resetPeakLabel();
    repaint();
}

void PeakMeterBar::resetPeakLabel()
{
    if (m_peakLabel == nullptr)
        return;
    // The value 0 has its own format because the signed one would print +0.0.
    char text[32];
    if (m_labelPeak <= -100.0f)
        std::snprintf(text, sizeof text, "-oo");
    else if (m_labelPeak == 0.0f)
        std::snprintf(text, sizeof text, "%4.1f", double(m_labelPeak));
    else
        std::snprintf(text, sizeof text, "%+4.1f", double(m_labelPeak));
    m_peakLabel->setText(text, juce::dontSendNotification);
}

void PeakMeterBar::resized()
{
    m_width = float(getWidth());
    m_barWidth = m_width * m_widthRatio;
    m_segmentHeight = float(getHeight()) / float(kSegmentCount);
}

void PeakMeterBar::paint(juce::Graphics& g)
{
    g.setColour(m_colours[0]);
    g.fillRect(getLocalBounds());
    const float height = float(getHeight());
    const float x = (m_width - m_barWidth) / 2.0f;
    const int b = segmentIndex(float(m_displayLevel));
    const int p = segmentIndex(m_heldPeak);
    // Runs of segments of one colour, bottom up, each filled as one rectangle.
    for (int start = 0; start <= b;) {
        // At 496 pixels a segment is 2 high. A level of +1 dB then fills segments 0 to 139 in the
        // normal colour from y 216 to 496, with the warning and over runs above.
        const int colourIndex = smDSDMeterSegment[size_t(start)].colourIndex;
        int end = start;
        while (end + 1 <= b && smDSDMeterSegment[size_t(end + 1)].colourIndex == colourIndex)
            ++end;
        const float top = height - float(end + 1) * m_segmentHeight;
        const float bottom = height - float(start) * m_segmentHeight;
        g.setColour(segmentColour(start));
        g.fillRect(juce::Rectangle<float>(x, top, m_barWidth, bottom - top));
        start = end + 1;
    }
    if (p >= 0) {
        g.setColour(segmentColour(p));
        // The hold segment is one pixel shorter than its slot; the limit at 0 keeps the height
        // from going negative when segments are thinner than a pixel.
        g.fillRect(juce::Rectangle<float>(x, height - float(p + 1) * m_segmentHeight, m_barWidth,
                                          std::max(0.0f, m_segmentHeight - 1.0f)));
    }
}
