/*
 * Keeps the ruler's scale within limits, converts pixels to samples, draws the ticks and turns
 * mouse input into requests. Zoom calls settle on a new samples-per-pixel value, store it, and
 * only then tell the listeners, passing on an anchor and a relocate type. The left-edge sample is
 * never changed here: clicks and drags only report a wanted position, and the view moves once
 * someone calls setBeginSample. Outside recording, zooming out stops where the take fills the
 * width; while recording, the view may reach well past the take's end.
 */
#include "gui/controls/TimeScaleBar.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "JuceUtils.h"

namespace Velna {

const double TimeScaleBar::unitsec[29] = {0.00001, 0.00002, 0.00005, 0.0001, 0.0002, 0.0005, 0.001, 0.002,
                                          0.005,   0.01,    0.02,    0.05,   0.1,    0.2,    0.5,   1,
                                          2,       5,       10,      30,     60,     120,    300,   600,
                                          1800,    3600,    7200,    18000,  36000};

namespace {
constexpr int kTimeScaleDsdRate = 2822400;
constexpr double kTickMinPixels = 130.0;
constexpr int kDragThreshold = 4;

// The double modulo makes this round down for negative values too: -3 gives remainder 5 and so -8,
// where plain truncation would give 0.
int64_t timeScaleFloorToEight(int64_t v) { return v - (((v % 8) + 8) % 8); }
// Rounds up, so a fitted scale never cuts off the take's end: 1000 samples over 300 pixels give 4
// per pixel, which covers 1200. An empty length gives 0, which the caller raises to its minimum.
int64_t ceilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }
}  // namespace

TimeScaleBar::TimeScaleBar() { setOpaque(true); }

TimeScaleBar::~TimeScaleBar() { listeners.clear(); }

void TimeScaleBar::addListener(Listener* l) { listeners.addIfNotAlreadyThere(l); }
void TimeScaleBar::removeListener(Listener* l) { listeners.removeFirstMatchingValue(l); }

// ---- arithmetic ---------------------------------------------------------------------------

double TimeScaleBar::tickUnit(int rate, int spp) {
    // Takes the first, and so finest, unit whose ticks lie more than 130 pixels apart. At 5644800
    // Hz and 564480 samples per pixel a second is 10 pixels wide, so 10 s (100 pixels) fails and
    // 30 s (300 pixels) is chosen.
    for (double u : unitsec) {
        if (u == 0.0) break;
        if (double(rate) * u / double(std::max(spp, 1)) > kTickMinPixels) return u;
    }
    return 36000.0;
}

int TimeScaleBar::clampScale(int64_t scale) {
    return int(std::clamp<int64_t>(scale, 1, std::numeric_limits<int32_t>::max()));
}

int TimeScaleBar::fitSamplesPerPixel(int64_t length, int width, int minimum) {
    // A ruler of no width still shows the take across one pixel rather than dividing by zero.
    const int64_t fit = ceilDiv(length, std::max(width, 1));
    return clampScale(std::max<int64_t>(fit, minimum));
}

int64_t TimeScaleBar::span(int spp, int width) { return int64_t(spp) * int64_t(std::max(width, 0)); }

int64_t TimeScaleBar::pixelToSample(int64_t x, int spp, int64_t begin, int rate) {
    const int64_t s = x * int64_t(spp) + begin;
    return rate >= kTimeScaleDsdRate ? timeScaleFloorToEight(s) : s;
}

int TimeScaleBar::minimumScale(bool recording) const {
    if (!recording) return kMinSamplesPerPixel;
    // The lane is borrowed and is asked on each call made for recording, so it must stay alive
    // while set. Without one the limit is 4 × 14112 = 56448 samples per pixel.
    const int perPoint = firstPane != nullptr ? firstPane->getThumbnailSamplesPerPoint()
                                              : kDefaultThumbnailSamplesPerPoint;
    return clampScale(std::max<int64_t>(4 * int64_t(perPoint), kMinSamplesPerPixel));
}

// ---- scale --------------------------------------------------------------------------------

void TimeScaleBar::notifyScale(int64_t anchor, RelocateType type) {
    // Runs backwards and checks the index again on each pass, so a listener may remove itself
    // during the callback.
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size()) listeners.getUnchecked(i)->scaleChanged(this, anchor, type);
}

void TimeScaleBar::setScale_internal(int scale, int64_t anchor, RelocateType type) {
    if (scale <= 0) return;
    samplesPerPixel = scale;
    notifyScale(anchor, type);
}

void TimeScaleBar::fitTo(int64_t soundLength, int minimum) {
    if (soundLength <= 0) return;
    samplesPerPixel = fitSamplesPerPixel(soundLength, getWidth(), minimum);
    notifyScale(0, relocateIfOutside);
}

void TimeScaleBar::setScale(int scale, int64_t soundLength, int64_t anchor, RelocateType type, bool recording) {
    scale = std::max(scale, minimumScale(recording));
    if (recording) {
        // While recording, a scale is accepted only if a quarter of the visible span is shorter
        // than the take. With 1000 pixels at 56448 samples each, the take must exceed 14112000
        // samples.
        if (scale > 0 && span(scale, getWidth()) / 4 < soundLength) {
            samplesPerPixel = scale;
            notifyScale(anchor, type);
        }
        return;
    }
    if (span(scale, getWidth()) > soundLength) {
        // The fit replaces the requested scale, and the caller's anchor and type are dropped in
        // favour of sample 0.
        fitTo(soundLength, kMinSamplesPerPixel);
    } else if (scale > 0 && scale != samplesPerPixel) {
        samplesPerPixel = scale;
        notifyScale(anchor, type);
    }
}

void TimeScaleBar::fitScale(bool recording, int64_t length) {
    if (length == 0) return;
    fitTo(length, minimumScale(recording));
}

void TimeScaleBar::initialRecModeScale() {
    if (sampleRate == 0) return;
    samplesPerPixel = fitSamplesPerPixel(int64_t(sampleRate) * 180, getWidth(), kMinSamplesPerPixel);
    notifyScale(0, relocateIfOutside);
}

bool TimeScaleBar::isEnableToShrink(int64_t soundLength, bool recording) const {
    const int64_t visible = span(samplesPerPixel, getWidth());
    // Rearranges the test in shrinkScale, where the span grows by 1.5 before its quarter is
    // compared with the take.
    if (recording) return soundLength * 2 / 3 > visible / 4;
    return visible < soundLength;
}

bool TimeScaleBar::isEnableToExpand(bool recording) const { return minimumScale(recording) < samplesPerPixel; }

void TimeScaleBar::shrinkScale(int64_t soundLength, int64_t anchor, RelocateType type, bool recording) {
    int next = clampScale(int64_t(double(samplesPerPixel) * 1.5));
    if (recording) {
        if (span(next, getWidth()) / 4 < soundLength) {
            samplesPerPixel = std::max(next, minimumScale(true));
            notifyScale(anchor, type);
        }
        return;
    }
    // Truncation can swallow the step: 1 × 1.5 is 1 again, so one is added to keep zooming out
    // from stalling.
    if (next == samplesPerPixel) next = clampScale(int64_t(next) + 1);
    if (span(next, getWidth()) > soundLength) {
        fitTo(soundLength, kMinSamplesPerPixel);
        return;
    }
    samplesPerPixel = next;
    notifyScale(anchor, type);
}

void TimeScaleBar::expandScale(int64_t anchor, RelocateType type, bool recording) {
    // Multiplies in 64 bits because doubling a large scale would overflow an int. A scale of 12
    // becomes 8, and a further call changes nothing outside recording.
    const int next = std::max(int(int64_t(samplesPerPixel) * 2 / 3), minimumScale(recording));
    if (next != samplesPerPixel && next > 0) {
        samplesPerPixel = next;
        notifyScale(anchor, type);
    }
}

int64_t TimeScaleBar::pixel2sample(int64_t x) const {
    return pixelToSample(x, samplesPerPixel, beginSample, sampleRate);
}

void TimeScaleBar::locate(int64_t sample) {
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size()) listeners.getUnchecked(i)->locateTimeScaleBar(sample);
}

// ---- mouse and painting --------------------------------------------------------------------

void TimeScaleBar::mouseDown(const juce::MouseEvent&) { dragging = false; }

void TimeScaleBar::mouseDrag(const juce::MouseEvent& e) {
    const int dx = e.getDistanceFromDragStartX();
    if (!dragging) {
        if (std::abs(dx) <= kDragThreshold) return;
        dragging = true;
        dragStartBegin = beginSample;
    }
    // Measured from the position saved when the drag began, not from the last event, so listeners
    // moving the left edge meanwhile do not make the movement add up twice. Dragging right shows
    // earlier samples, stopping at 0.
    const int64_t begin = std::max<int64_t>(dragStartBegin - int64_t(dx) * samplesPerPixel, 0);
    for (int i = listeners.size(); --i >= 0;)
        if (i < listeners.size()) listeners.getUnchecked(i)->beginTimeChanged(begin);
}

void TimeScaleBar::mouseUp(const juce::MouseEvent& e) {
    // Only a press that never passed the drag threshold counts as a click.
    if (!dragging) locate(pixel2sample(e.getPosition().x));
    dragging = false;
}

void TimeScaleBar::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xFF232323));
    if (sampleRate <= 0) return;
    g.setColour(juce::Colour(0xFF999999));
    g.setFont(12.0f);
    const double u = tickUnit(sampleRate, samplesPerPixel);
    const int64_t step = std::max<int64_t>(int64_t(u * sampleRate), 1);
    const int64_t begin = beginSample;
    // Starts at the multiple of the step at or before the left edge, so ticks stay on fixed times
    // while scrolling. That first tick may lie off the left side, yet its label can still reach
    // into view.
    int64_t t = begin - (((begin % step) + step) % step);
    const int64_t end = begin + span(samplesPerPixel, getWidth());
    for (; t < end; t += step) {
        const int x = int((t - begin) / samplesPerPixel);
        g.fillRect(x, 0, 1, getHeight());
        g.drawSingleLineText(JuceUtils::timeStringPrec(double(t) / sampleRate, u), x + 4, 20);
    }
}

}  // namespace Velna
