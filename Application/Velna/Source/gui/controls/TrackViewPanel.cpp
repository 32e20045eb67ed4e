/*
 * Lays out the ruler, song bar, lanes, overlay and position line, and keeps them on one horizontal
 * view. Zoom and scroll requests end in a new range on the horizontal scroll bar; its later
 * scrollBarMoved callback writes the start back to the ruler, then redraws songs, lanes, overlay
 * and position line from it. Zooming goes through the ruler, which answers with scaleChanged.
 * Record mode changes the scroll range, hides the position line and limits redrawing. resized()
 * rebuilds the geometry from the visible lane count and has to run after that count changes.
 */
#include "gui/controls/TrackViewPanel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "LookAndFeel/LookAndFeels.h"
#include "LookAndFeel/TrackColour.h"

namespace Velna {

namespace {

// Clamping to half the int range leaves room for adding a margin or width to the result without
// overflow.
int trackViewToInt(int64_t v) {
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

// Division that rounds towards minus infinity, so that a position before the left edge gives
// a negative pixel even within the first pixel's span.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    // C++ division truncates towards zero, so an inexact quotient with differing signs is one too
    // high: -1 / 100 gives 0 and is corrected to -1, while -200 / 100 is exact and stays -2.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// ---- children -----------------------------------------------------------------------------

TrackViewPanel::FrontmostPane::FrontmostPane(TrackViewPanel& p) : panel(p) { setInterceptsMouseClicks(false, false); }

// Draws a one-pixel line at each song start and dims what lies before the first song and after the
// end. It paints nothing while recording or with no songs.
void TrackViewPanel::FrontmostPane::paint(juce::Graphics& g) {
    if (panel.recMode) return;
    const SongListBar& bar = *panel.songListBar;
    if (bar.getNumEntries() == 0) return;
    const int w = getWidth(), h = getHeight();
    const int64_t begin = panel.timeScaleBar->getBeginSample();
    const int64_t spp = std::max(panel.timeScaleBar->getSamplesPerPixel(), 1);
    g.setColour(juce::Colour(0xFF6B6B6B));
    for (int i = 0; i < bar.getNumEntries(); ++i) {
        const int64_t x = floorDiv(bar.getEntry(i)->getPosition() - begin, spp);
        if (x >= 0 && x < w) g.fillRect(int(x), 0, 1, h);
    }
    g.setColour(juce::Colour(0x80000000));
    const int64_t first = bar.getBeginSample();
    if (first > begin) {
        // The limit is applied in 64 bits, before the cast to int, so a first song far to the
        // right dims the whole width. With first = 5000, begin = 1000 and 100 samples per pixel, x
        // is 40 and pixels 0 to 39 are dimmed.
        const int64_t x = std::min<int64_t>(floorDiv(first - begin, spp), w);
        g.fillRect(0, 0, int(x), h);
    }
    const int64_t end = bar.getEndSample();
    if (end < begin + TimeScaleBar::span(int(spp), w)) {
        // An end left of the view gives a negative x, which becomes 0 so that the whole width is
        // dimmed.
        const int64_t x = std::max<int64_t>(floorDiv(end - begin, spp), 0);
        if (x < w) g.fillRect(int(x), 0, w - int(x), h);
    }
}

void TrackViewPanel::FrontmostPane::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) {
    panel.mouseWheelMove(e.getEventRelativeTo(&panel), w);
}

// Labels and lanes let clicks on themselves fall through, so a press there arrives here and moves
// the transport. The x is measured from the ruler's left edge, which makes it negative over the
// labels.
void TrackViewPanel::TrackContents::mouseDown(const juce::MouseEvent& e) {
    const int x = e.getEventRelativeTo(&panel).x - kLeftMargin;
    TimeScaleBar& ruler = *panel.timeScaleBar;
    ruler.locate(ruler.pixel2sample(x));
}

void TrackViewPanel::TrackViewport::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) {
    // The viewport scrolls the lanes vertically; when it used the movement the event still
    // goes on to the panel for its horizontal part (when it did not, the viewport has handed
    // it to its parent, the panel, already).
    const auto before = getViewPosition();
    juce::Viewport::mouseWheelMove(e, w);
    if (getViewPosition() != before) panel.mouseWheelMove(e.getEventRelativeTo(&panel), w);
}

// ---- construction -------------------------------------------------------------------------

TrackViewPanel::TrackViewPanel(int count)
    : numOfVisibleTrack(std::max(count, 0)),
      numOfTrack(std::max(count, 0)),
      numOfAudioOutputChannel(std::max(count, 0)) {
    setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    createComponents(std::max(count, 0));
    // Only the first lane listens to the song list, and the destructor has to take the same pane
    // off again. This must follow createComponents, which builds both the bar and the lanes.
    if (!tracks.empty()) songListBar->addListener(tracks.front().pane);
    timeScaleBar->addListener(this);
    clear();
}

TrackViewPanel::~TrackViewPanel() {
    timeScaleBar->removeListener(this);
    // Has to come before tracks is emptied, since that vector is where the registered pane is
    // found.
    if (!tracks.empty()) songListBar->removeListener(tracks.front().pane);
    horizontalScrollBar->removeListener(this);
    // The lanes and labels go with the contents, which the viewport owns.
    viewport->setViewedComponent(nullptr, true);
    contents = nullptr;
    tracks.clear();
    setLookAndFeel(nullptr);
}

void TrackViewPanel::createComponents(int count) {
    timeScaleBar = std::make_unique<TimeScaleBar>();
    timeScaleBar->setSampleRate(TimeScaleBar::kInitialSampleRate);
    timeScaleBar->setScale_internal(TimeScaleBar::kInitialSamplesPerPixel, 0, TimeScaleBar::relocateIfOutside);
    addAndMakeVisible(timeScaleBar.get());
    // The panel is the bar's owner and answers getTimeScaleBar() by dereferencing timeScaleBar, so
    // the ruler must exist first.
    songListBar = std::make_unique<SongListBar>(this);
    addAndMakeVisible(songListBar.get());

    viewport = std::make_unique<TrackViewport>(*this);
    // Only the vertical bar belongs to the viewport. Horizontal scrolling is done in samples by
    // the panel's own bar, and the contents never scroll sideways.
    viewport->setScrollBarsShown(true, false);
    viewport->setScrollBarThickness(kScrollBarHeight);
    viewport->setWantsKeyboardFocus(false);
    contents = new TrackContents(*this);
    viewport->setViewedComponent(contents, true);
    addAndMakeVisible(viewport.get());

    horizontalScrollBar = std::make_unique<juce::ScrollBar>(false);
    // The range stays empty until a layout or a sound length sets it. The listener is added
    // afterwards, so this first setting calls nobody.
    horizontalScrollBar->setRangeLimits(0.0, 0.0, juce::dontSendNotification);
    horizontalScrollBar->addListener(this);
    addAndMakeVisible(horizontalScrollBar.get());

    auto& lookAndFeel = LookAndFeels::getInstance()->getApplicationLookAndFeel();
    for (int i = 0; i < count; ++i) {
        auto* label = new juce::Label({}, juce::String(i + 1));
        label->setInterceptsMouseClicks(false, false);
        label->setFont(juce::Font(16.0f, juce::Font::plain));
        label->setJustificationType(juce::Justification::centredTop);
        // Lanes beyond the last palette entry share its colour, which keeps the index inside the
        // table.
        label->setColour(juce::Label::backgroundColourId,
                         juce::Colour(TrackColour::smColourValue[std::min(i, TrackColour::kNumTracks - 1)]));
        label->setColour(juce::Label::textColourId, juce::Colours::black);
        label->setLookAndFeel(&lookAndFeel);
        contents->addAndMakeVisible(label);
        auto* pane = new WaveformPane(this);
        // The lane itself ignores clicks, which then reach the contents and locate the transport,
        // but its child components still receive theirs.
        pane->setInterceptsMouseClicks(false, true);
        pane->setFirstTrack(i == 0);
        contents->addAndMakeVisible(pane);
        tracks.push_back({label, pane});
    }
    // The viewed component deletes its children with itself.
    if (!tracks.empty()) timeScaleBar->setFirstPane(tracks.front().pane);

    // Added after the viewport, so that it is stacked above the lanes; the position line comes
    // last and lies above both.
    frontmostPane = std::make_unique<FrontmostPane>(*this);
    addAndMakeVisible(frontmostPane.get());
    positionLine = std::make_unique<PositionLine>();
    addAndMakeVisible(positionLine.get());
}

void TrackViewPanel::removeListener(Listener* l) {
    // Removes every entry for this listener. addListener does not check for duplicates, so one
    // added twice is called twice but needs a single removal.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

// ---- set-up -------------------------------------------------------------------------------

void TrackViewPanel::clear() {
    soundLength = 0;
    songListBar->clear();
    for (auto& t : tracks) t.pane->clear();
    if (positionLine->position != 0.0) {
        positionLine->position = 0.0;
        if (!recMode) placePositionLine();
    }
}

// Also resets the vertical zoom, so that all tracks share the height. Nothing is laid out here:
// trackHeights and the lanes' visibility follow at the next resized().
void TrackViewPanel::setNumOfTrack(int n) {
    numOfTrack = std::clamp(n, 0, int(tracks.size()));
    numOfVisibleTrack = numOfTrack;
}

void TrackViewPanel::setNumOfAudioOutputChannel(int n) {
    numOfAudioOutputChannel = n;
    for (size_t i = 0; i < tracks.size(); ++i) {
        // Lanes with an index below n are audible: with n = 2 these are lanes 0 and 1.
        tracks[i].pane->setAudible(int(i) < n);
        tracks[i].pane->repaintWaveform();
        tracks[i].label->setColour(
            juce::Label::backgroundColourId,
            juce::Colour(TrackColour::smColourValue[std::min<size_t>(i, TrackColour::kNumTracks - 1)]));
        tracks[i].label->repaint();
    }
}

void TrackViewPanel::setSampleRate(int rate) {
    timeScaleBar->setSampleRate(rate);
    songListBar->setSampleRate(rate);
    for (auto& t : tracks) t.pane->setSampleRate(rate);
}

void TrackViewPanel::setRecMode(bool on) {
    // Only the change into recording resets this. Scroll starts are not negative, so -1 matches
    // none of them and the first scroll notification of a take restarts the lanes' drawing.
    if (on && !recMode) lastRecScrollStart = -1.0;
    recMode = on;
    positionLine->setVisible(!on);
    songListBar->setRecMode(on);
    for (auto& t : tracks) t.pane->setRecMode(on);
    // The scroll range depends on the mode, so it is set again here. On leaving record mode this
    // also places the position line, whose position was stored but not shown meanwhile.
    resized();
}

void TrackViewPanel::setTransportRunning(bool running) {
    for (auto& t : tracks) t.pane->setTransportRunning(running);
    if (!running) repaint();
}

void TrackViewPanel::setWaveform(const std::vector<CAbstractFile*>* files) {
    if (files == nullptr) return;
    // Lanes without a matching file keep what they show: three files for eight lanes change lanes
    // 0 to 2.
    const size_t n = std::min(tracks.size(), files->size());
    for (size_t i = 0; i < n; ++i) {
        tracks[i].pane->setWaveform((*files)[i]);
        tracks[i].pane->repaintWaveform();
    }
}

void TrackViewPanel::setWaveform(const std::vector<CAbstractFile*>* files, const juce::StringArray& trackPaths,
                                 bool forgetCached) {
    if (files == nullptr) return;
    // The shortest of the three lists decides, so neither files nor trackPaths is read past its
    // end.
    const size_t n = std::min({tracks.size(), files->size(), size_t(std::max(trackPaths.size(), 0))});
    for (size_t i = 0; i < n; ++i) {
        tracks[i].pane->setWaveform((*files)[i], trackPaths[int(i)], forgetCached);
        tracks[i].pane->repaintWaveform();
    }
}

void TrackViewPanel::setWaveformVerticalOffset(const std::vector<double>& offsets) {
    const size_t n = std::min(tracks.size(), offsets.size());
    for (size_t i = 0; i < n; ++i) tracks[i].pane->setVerticalOffset(offsets[i]);
}

void TrackViewPanel::setEnableFade(bool enable, bool relocate) {
    for (auto& t : tracks) {
        t.pane->setFadeEnabled(enable);
        if (relocate) t.pane->locateFadeInOut();
    }
}

void TrackViewPanel::restoreFadeInPosition(int64_t p) {
    // Only the first lane is told; without lanes the call does nothing.
    if (!tracks.empty()) tracks.front().pane->restoreFadeInPosition(p);
}

void TrackViewPanel::restoreFadeOutPosition(int64_t p) {
    if (!tracks.empty()) tracks.front().pane->restoreFadeOutPosition(p);
}

void TrackViewPanel::clearFadeInOutPosition() {
    // Every lane computes the same reset from the same song list.
    for (auto& t : tracks) t.pane->clearFadeInOutPosition();
    repaint();
}

void TrackViewPanel::setGain(double g) {
    for (auto& t : tracks) {
        t.pane->setGain(g);
        t.pane->repaint();
    }
}

VelnaThumbnail* TrackViewPanel::getAudioThumbnail(int track) const {
    // A lane that was built but lies beyond the current track count is hidden, and counts as
    // absent here too.
    if (track < 0 || track >= numOfTrack || track >= int(tracks.size())) return nullptr;
    return tracks[size_t(track)].pane->getThumbnail();
}

void TrackViewPanel::resetWaveformDrawing() {
    for (auto& t : tracks) t.pane->resetDrawing();
}

void TrackViewPanel::repaintPanel() {
    frontmostPane->repaint();
    for (auto& t : tracks) t.pane->repaint();
}

// ---- position and scrolling ---------------------------------------------------------------

int64_t TrackViewPanel::visibleSpan() const {
    return TimeScaleBar::span(timeScaleBar->getSamplesPerPixel(), timeScaleBar->getWidth());
}

int64_t TrackViewPanel::scrollRangeEnd() const {
    const int64_t span = visibleSpan();
    // With a span of 10000, a take of 15000 samples scrolls up to 25000, while one of 8000 ends at
    // 8000. The extra span lets setSoundLength put the growing end at the left edge.
    return recMode && soundLength > span ? soundLength + span : soundLength;
}

int64_t TrackViewPanel::pixelOffsetToSamples(int64_t x) const {
    // The begin sample is passed as 0, so the result is a distance and not a position on the
    // timeline.
    return TimeScaleBar::pixelToSample(x, timeScaleBar->getSamplesPerPixel(), 0, timeScaleBar->getSampleRate());
}

void TrackViewPanel::setCurrentPos(int64_t sample) {
    if (int64_t(positionLine->position) == sample) return;
    positionLine->position = double(sample);
    // While recording, the new position is only stored; setRecMode(false) places the line through
    // resized().
    if (!recMode) placePositionLine();
}

void TrackViewPanel::placePositionLine() {
    const int64_t spp = std::max(timeScaleBar->getSamplesPerPixel(), 1);
    // Rounding down matters at the left edge: with begin 1000, position 950 and 100 samples per
    // pixel this gives -1, and the line goes off screen. Truncation would give 0 and show it on
    // the first pixel.
    const int64_t x = floorDiv(int64_t(positionLine->position) - timeScaleBar->getBeginSample(), spp);
    const int h = std::max(getHeight() - (kLanesTop + kScrollBarHeight), 0);
    positionLine->setBounds(x < 0 ? kOffScreenX : trackViewToInt(kLeftMargin + x), kLanesTop, 1, h);
}

void TrackViewPanel::setSoundLength(int64_t length, bool notifySongList, bool follow) {
    soundLength = length;
    horizontalScrollBar->setSingleStepSize(16.0);
    // The limits must be set before the current range, because the scroll bar confines the range
    // to them.
    horizontalScrollBar->setRangeLimits(0.0, double(scrollRangeEnd()), juce::sendNotificationAsync);
    const int64_t span = visibleSpan();
    const int64_t cur = int64_t(horizontalScrollBar->getCurrentRangeStart());
    int64_t start = cur;
    // Following goes page by page. With the view at 0 to 10000 and a recorded length of 10500, the
    // start jumps to 10500 and then stays until the length passes 20500.
    if (follow && (length < cur || length > cur + span)) start = length;
    start = std::max<int64_t>(start, 0);
    horizontalScrollBar->setCurrentRange(double(start), double(span), juce::sendNotificationAsync);
    // Needed even when the view stays put, since the take may have grown within it.
    for (auto& t : tracks) t.pane->repaintWaveform();
    songListBar->soundLengthChanged(notifySongList);
}

// Moves the view so that the given sample lands where type asks. A negative sample keeps the
// current start and only refreshes limits and span.
void TrackViewPanel::calcHorizontalScrollBar(int64_t sample, TimeScaleBar::RelocateType type) {
    horizontalScrollBar->setRangeLimits(0.0, double(scrollRangeEnd()), juce::sendNotificationAsync);
    const int64_t span = visibleSpan();
    const int64_t cur = int64_t(horizontalScrollBar->getCurrentRangeStart());
    int64_t start = cur;
    if (sample >= 0) {
        switch (type) {
        case TimeScaleBar::relocateIfOutside:
            start = (cur <= sample && sample <= cur + span) ? cur : sample;
            break;
        case TimeScaleBar::relocateToLeft: start = sample; break;
        // For sample 50000 and a span of 20000 the start becomes 40000. Near the beginning the
        // result can be negative and is raised to 0 below.
        case TimeScaleBar::relocateToCentre: start = sample - span / 2; break;
        case TimeScaleBar::relocateAtMouse: {
            const int pointer = gesturePointerX >= 0 ? gesturePointerX : getMouseXYRelative().x;
            // Keeps the sample under the pointer. At x = 120 the pointer is 100 pixels into the
            // ruler; at 100 samples per pixel that is 10000 samples, so sample 50000 needs a start
            // of 40000.
            start = sample - pixelOffsetToSamples(std::max(pointer - kLeftMargin, 0));
            break;
        }
        default: break;
        }
    }
    start = std::max<int64_t>(start, 0);
    horizontalScrollBar->setCurrentRange(double(start), double(std::max<int64_t>(span, 0)), juce::sendNotificationAsync);
}

// ---- zoom ---------------------------------------------------------------------------------

bool TrackViewPanel::isAnythingDragging() const {
    // The shrink and expand methods for the horizontal scale do nothing while a song or a fade is
    // being dragged.
    if (songListBar->isSongDragging()) return true;
    return std::any_of(tracks.begin(), tracks.end(), [](const TrackWaveform& t) { return t.pane->isFadeDragging(); });
}

bool TrackViewPanel::isEnableToShrinkHorz(bool recording) const {
    return !isAnythingDragging() && timeScaleBar->isEnableToShrink(soundLength, recording);
}

bool TrackViewPanel::isEnableToExpandHorz(bool recording) const {
    return !isAnythingDragging() && timeScaleBar->isEnableToExpand(recording);
}

void TrackViewPanel::shrinkHorzScale(bool recording) {
    if (isAnythingDragging()) return;
    timeScaleBar->shrinkScale(soundLength, int64_t(positionLine->position), TimeScaleBar::relocateToCentre, recording);
}

void TrackViewPanel::expandHorzScale(bool recording) {
    if (isAnythingDragging()) return;
    timeScaleBar->expandScale(int64_t(positionLine->position), TimeScaleBar::relocateToCentre, recording);
}

// Shrinking shows more, lower lanes. The query is not const because it first pulls the visible
// count down to the track count.
bool TrackViewPanel::isEnableToShrinkVert() {
    numOfVisibleTrack = std::min(numOfVisibleTrack, numOfTrack);
    return numOfVisibleTrack < numOfTrack;
}

bool TrackViewPanel::isEnableToExpandVert() {
    numOfVisibleTrack = std::min(numOfVisibleTrack, numOfTrack);
    // Expanding stops at two visible lanes, so eight tracks can go from 8 down to 2 in view.
    return numOfVisibleTrack > 2;
}

void TrackViewPanel::shrinkVertScale() {
    if (isEnableToShrinkVert()) {
        ++numOfVisibleTrack;
        resized();
    }
}

void TrackViewPanel::expandVertScale() {
    if (isEnableToExpandVert()) {
        --numOfVisibleTrack;
        resized();
    }
}

void TrackViewPanel::fitHorzVertScale(bool recording) {
    const bool changed = numOfVisibleTrack != numOfTrack;
    numOfVisibleTrack = numOfTrack;
    // While recording, twice the length is fitted, which leaves the take room to grow. With
    // nothing recorded the horizontal scale stays as it is.
    if (soundLength != 0) timeScaleBar->fitScale(recording, recording ? soundLength * 2 : soundLength);
    if (changed) resized();
}

void TrackViewPanel::initialRecModeScale() {
    const bool changed = numOfVisibleTrack != numOfTrack;
    numOfVisibleTrack = numOfTrack;
    // The scale is set before the layout, because resized() computes the visible span from it.
    timeScaleBar->initialRecModeScale();
    if (changed) resized();
}

void TrackViewPanel::vertScrollUp() {
    // An empty list or a zero height would break the division below.
    if (trackHeights.empty() || trackHeights.back() <= 0) return;
    // Estimates the index of the top lane. At y = 150 with lanes of 50 pixels, t is 3 and the
    // first two heights are added, so the view moves to 100. Below index 2 it goes to the top.
    const int t = int(viewport->getViewPositionY()) / trackHeights.back();
    int start = 0;
    if (t >= 2)
        for (int i = 0; i < t - 1 && i < int(trackHeights.size()); ++i) start += trackHeights[size_t(i)];
    viewport->getVerticalScrollBar().setCurrentRangeStart(start, juce::sendNotificationAsync);
}

void TrackViewPanel::vertScrollDown() {
    if (trackHeights.empty() || trackHeights.back() <= 0) return;
    const int t = int(viewport->getViewPositionY()) / trackHeights.back();
    int start = 0;
    // Adds one height more than the lanes scrolled past: at y = 150 with lanes of 50 pixels, t is
    // 3 and the view moves to 200. The scroll bar limits what lies beyond its range.
    for (int i = 0; i < t + 1 && i < int(trackHeights.size()); ++i) start += trackHeights[size_t(i)];
    viewport->getVerticalScrollBar().setCurrentRangeStart(start, juce::sendNotificationAsync);
}

// ---- callbacks ----------------------------------------------------------------------------

void TrackViewPanel::locateTimeScaleBar(int64_t sample) {
    // Iterating over a copy lets a listener add or remove entries during the call. One removed
    // part-way is still called in this round, so it must stay alive until the round ends.
    const auto told = listeners;
    for (Listener* l : told) l->locateTo(sample);
}

void TrackViewPanel::beginTimeChanged(int64_t sample) {
    int64_t start = std::min(std::max<int64_t>(sample, 0), scrollRangeEnd() - visibleSpan());
    // When the sound is shorter than the view, the limit above is negative: 8000 - 10000 gives
    // -2000, and the view has to start at 0.
    start = std::max<int64_t>(start, 0);
    horizontalScrollBar->setCurrentRangeStart(double(start), juce::sendNotificationAsync);
}

void TrackViewPanel::scaleChanged(TimeScaleBar*, int64_t anchor, TimeScaleBar::RelocateType type) {
    const auto before = horizontalScrollBar->getCurrentRange();
    // A negative anchor means no sample to hold on to: the start is kept and only the span
    // changes.
    if (anchor < 0) {
        horizontalScrollBar->setRangeLimits(0.0, double(scrollRangeEnd()), juce::sendNotificationAsync);
        const double start = horizontalScrollBar->getCurrentRangeStart();
        horizontalScrollBar->setCurrentRange(start, double(visibleSpan()), juce::sendNotificationAsync);
    } else {
        calcHorizontalScrollBar(anchor, type);
    }
    // A moved range is followed by the scroll bar's own notification, which re-lays all out.
    if (horizontalScrollBar->getCurrentRange() != before) return;
    // The range can stay the same although the scale changed, for instance at length 0, where it
    // remains empty. No notification follows then, so the parts are laid out again here.
    songListBar->relocateSongs();
    for (auto& t : tracks) t.pane->resized();
    frontmostPane->repaint();
    if (!recMode) placePositionLine();
}

void TrackViewPanel::scrollBarMoved(juce::ScrollBar* bar, double newStart) {
    if (bar != horizontalScrollBar.get()) return;
    // Comes first because the overlay and the position line, updated below, take their left edge
    // from the ruler.
    timeScaleBar->setBeginSample(int64_t(newStart));
    timeScaleBar->repaint();
    if (recMode) {
        // While recording only a real move restarts the lanes' drawing: each 200 ms refresh
        // then draws just the newly recorded strip.
        if (newStart != lastRecScrollStart) {
            lastRecScrollStart = newStart;
            resetWaveformDrawing();
        }
    } else {
        resetWaveformDrawing();
    }
    songListBar->relocateSongs();
    for (auto& t : tracks) t.pane->scrollBarMoved(newStart);
    frontmostPane->repaint();
    if (!recMode) placePositionLine();
}

void TrackViewPanel::draggingFadeIn(WaveformPane* source, int64_t position) {
    for (auto& t : tracks)
        if (t.pane != source) t.pane->setFadeInPosition(position);
    repaint();
}

void TrackViewPanel::draggingFadeOut(WaveformPane* source, int64_t position) {
    for (auto& t : tracks)
        if (t.pane != source) t.pane->setFadeOutPosition(position);
    repaint();
}

void TrackViewPanel::fadeInOutChanged(int64_t in, int64_t out) {
    const auto told = listeners;
    for (Listener* l : told) l->fadeInOutChanged(in, out);
}

void TrackViewPanel::makeUndo() {
    const auto told = listeners;
    for (Listener* l : told) l->makeUndo();
}

// ---- mouse and gestures -------------------------------------------------------------------

void TrackViewPanel::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) {
    // Ctrl stands for the command key here, as everywhere on this platform.
    if (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isCommandDown() || !horizontalScrollBar->isVisible() ||
        wheel.deltaX == 0.0f) {
        // Modified, purely vertical or otherwise unused movement goes to the base class, which
        // passes it on to the parent.
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    const double visible = horizontalScrollBar->getCurrentRangeSize();
    // The step grows with the view: for 30000 visible samples the factor is 200, so a deltaX of
    // 0.1 moves 280 samples. The minimum of 16 keeps scrolling usable when zoomed far in.
    double step = double(wheel.deltaX) * 14.0 * std::max(visible / 150.0, 16.0);
    if (!std::isfinite(step)) return;
    // A smaller step could vanish when the start is cut to a whole sample: 1000 + 0.4 would stay
    // at 1000.
    if (step > 0.0 && step < 1.0) step = 1.0;
    if (step < 0.0 && step > -1.0) step = -1.0;
    const double cur = horizontalScrollBar->getCurrentRangeStart();
    // A positive deltaX moves the view towards the beginning.
    int64_t start = int64_t(std::max(cur - step, 0.0));
    const int64_t span = visibleSpan();
    const int64_t end = int64_t(horizontalScrollBar->getMaximumRangeLimit());
    if (start + span > end) start = end - span;
    start = std::max<int64_t>(start, 0);
    horizontalScrollBar->setCurrentRangeStart(double(start), juce::sendNotificationAsync);
}

void TrackViewPanel::mouseMagnify(const juce::MouseEvent& e, float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f) return;
    if (touchTracker == nullptr) {
        touchTracker = std::make_unique<TouchTracker>();
        // The scale at the start of the pinch stays the reference for the whole gesture, until
        // dualTouchEnded drops the tracker.
        touchTracker->startSamplesPerPixel = timeScaleBar->getSamplesPerPixel();
    }
    // A pinch announces itself with factors of exactly 1.0; they mean nothing until the
    // fingers really moved.
    if (scale == 1.0f && (touchTracker->flags & TouchTracker::kScaleSeen) == 0) return;
    // Once a real movement was seen, a factor of 1.0 is accepted too, as it then means a return to
    // the starting scale.
    if (scale != 1.0f) touchTracker->flags |= TouchTracker::kScaleSeen;
    touchTracker->lastScale = scale;
    const int pointer = e.getEventRelativeTo(this).x;
    // Taken before the scale changes, so that it is the sample now under the fingers.
    const int64_t anchor = timeScaleBar->getBeginSample() + pixelOffsetToSamples(std::max(pointer - kLeftMargin, 0));
    // The factor counts from the start of the pinch, not from the last event: starting at 400
    // samples per pixel, 2.0 asks for 200 and 0.5 for 800.
    const double target = double(touchTracker->startSamplesPerPixel) / double(scale);
    // A tiny factor can give a value too large for an integer, so it is limited as a double before
    // the cast.
    const int spp = TimeScaleBar::clampScale(int64_t(std::min(target, double(std::numeric_limits<int32_t>::max()))));
    gesturePointerX = pointer;
    timeScaleBar->setScale(spp, soundLength, anchor, TimeScaleBar::relocateAtMouse, recMode);
    gesturePointerX = -1;
}

void TrackViewPanel::dualTouchEnded(const juce::MouseEvent&) { touchTracker.reset(); }

void TrackViewPanel::calcWaveformHeight() {
    numOfVisibleTrack = std::min(numOfVisibleTrack, numOfTrack);
    trackHeights.assign(size_t(numOfTrack), 0);
    // Leaves all heights at 0 and avoids dividing by zero when no track is in use.
    if (numOfVisibleTrack < 1) return;
    const int height = viewport->getHeight();
    const int base = height / numOfVisibleTrack, remainder = height % numOfVisibleTrack;
    // Spare pixels go to the first lanes: 100 pixels for 3 visible of 5 tracks give 34, 33, 33,
    // 33, 33, and the first three fill the view exactly.
    for (int i = 0; i < numOfTrack; ++i) trackHeights[size_t(i)] = base + (i < remainder ? 1 : 0);
}

void TrackViewPanel::resized() {
    if (numOfTrack < 1) return;
    const int w = getWidth(), h = getHeight();
    const int inner = std::max(w - kLeftMargin - kRightMargin, 0);
    const int lanes = std::max(h - kLanesTop - kScrollBarHeight, 0);
    timeScaleBar->setBounds(kLeftMargin, 0, inner, kRulerHeight);
    songListBar->setBounds(kLeftMargin, kRulerHeight, inner, kSongBarHeight);
    frontmostPane->setBounds(kLeftMargin, kLanesTop, inner, lanes);
    // Must precede calcWaveformHeight, which reads the viewport's height, just as the ruler needs
    // its width before visibleSpan is used below.
    viewport->setBounds(0, kLanesTop, std::max(w, 0), lanes);
    horizontalScrollBar->setBounds(kLeftMargin, std::max(h - kScrollBarHeight, 0), inner, kScrollBarHeight);

    calcWaveformHeight();
    int y = 0, visibleHeight = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool shown = int(i) < numOfTrack;
        // trackHeights has an entry only for tracks in use, so the check guards the index as well
        // as hiding the lane.
        const int lh = shown ? trackHeights[i] : 0;
        tracks[i].label->setBounds(0, y, kLeftMargin, lh);
        tracks[i].pane->setBounds(kLeftMargin, y, inner, lh);
        tracks[i].label->setVisible(shown);
        tracks[i].pane->setVisible(shown);
        if (shown) {
            y += lh;
            visibleHeight += lh;
        }
    }
    // Keeping the current x and y preserves the vertical scroll position. The width leaves the
    // right margin free for the viewport's scroll bar.
    contents->setBounds(contents->getX(), contents->getY(), std::max(w - kRightMargin, 0), visibleHeight);

    horizontalScrollBar->setRangeLimits(0.0, double(scrollRangeEnd()), juce::sendNotificationAsync);
    const double start = horizontalScrollBar->getCurrentRangeStart();
    horizontalScrollBar->setCurrentRange(start, double(visibleSpan()), juce::sendNotificationAsync);
    if (!recMode) placePositionLine();
}

}  // namespace Velna
