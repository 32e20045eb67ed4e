/*
 * Draws one track's waveform lane and manages the fade-in and fade-out handles above it. A handle
 * keeps an absolute sample position; its limits come from the first or last song, the other handle
 * and the lane's sample rate, and its pixel place is worked out anew from the ruler whenever it is
 * located. Dragging copies the position through the owning panel, and the release reports both
 * positions and then asks for an undo point. Song list changes push positions back inside the
 * limits. Waveform points come from a cache file or a take in memory and are handed to the
 * thumbnail, which paint asks for the visible time span.
 */
#include "gui/controls/WaveformPane.h"

#include <algorithm>
#include <limits>

#include "LookAndFeel/LookAndFeels.h"
#include "file/AbstractFile.h"
#include "file/MemoryFile.h"
#include "file/MemoryFileInputStream.h"
#include "gui/controls/TrackViewPanel.h"

namespace Velna {

namespace {

constexpr int kWaveformDsdRate = 2822400;
constexpr int kFadeInImage = 18;
constexpr int kFadeOutImage = 19;

// Rounds down to a multiple of eight, also below zero: for -3 the inner remainder is -3, shifted
// to 5, and -3 - 5 gives -8. A plain v - v % 8 would round -3 up to 0.
int64_t waveformFloorToEight(int64_t v) { return v - (((v % 8) + 8) % 8); }

// Limits to half the int range, so that adding a handle's offset or size to the result cannot
// overflow when a position lies far outside the view.
int waveformToInt(int64_t v) {
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

int64_t songStart(const SongListBar::ISong* s) { return s->getPosition(); }
int64_t songEnd(const SongListBar::ISong* s) { return s->getPosition() + s->getDuration(); }

}  // namespace

// ---- handles ------------------------------------------------------------------------------

WaveformPane::FadeComponent::FadeComponent(WaveformPane& o, const juce::Image& img) : owner(o), image(img) {
    setSize(kHandleSize, kHandleSize);
}

// std::clamp needs its lower limit not to exceed the upper one, hence the std::max around the
// range's end.
int64_t WaveformPane::FadeComponent::clampToRange(int64_t p) const {
    const auto range = getDragRange();
    return std::clamp(p, range.first, std::max(range.first, range.second));
}

// The limits are taken once at the press and hold for the whole drag; mouseDrag does not ask for
// the range again.
void WaveformPane::FadeComponent::mouseDown(const juce::MouseEvent&) {
    dragBegin = getDragBeginPosition();
    const auto range = getDragRange();
    dragMin = range.first;
    dragMax = std::max(range.first, range.second);
    dragging = true;
}

void WaveformPane::FadeComponent::mouseDrag(const juce::MouseEvent& e) {
    if (!dragging) return;
    // The distance counts from the press, not from the previous event, so rounding does not add up
    // and a pointer that ran past a limit has to come back before the handle moves again.
    const int64_t offset =
        TimeScaleBar::pixelToSample(e.getDistanceFromDragStartX(), owner.samplesPerPixel(), 0, owner.sampleRate);
    const int64_t next = std::clamp(dragBegin + offset, dragMin, dragMax);
    // While the pointer moves beyond a limit the clamped position stays equal, and nothing is
    // copied or repainted.
    if (next == position) return;
    position = next;
    locate();
    applyDragging();
}

void WaveformPane::FadeComponent::mouseUp(const juce::MouseEvent&) {
    // Every release reports, also a click without movement: the main component stores the
    // positions and takes its undo point from here.
    owner.reportFades();
    owner.requestUndo();
    // Cleared last, so isFadeDragging() still answers true while the report and the undo request
    // run.
    dragging = false;
}

void WaveformPane::FadeComponent::paint(juce::Graphics& g) {
    if (image.isValid())
        g.drawImage(image, 0, 0, kHandleSize, kHandleSize, 0, 0, image.getWidth(), image.getHeight());
}

WaveformPane::FadeInComponent::FadeInComponent(WaveformPane& o)
    : FadeComponent(o, VelnaImages::getImage(kFadeInImage)) {}

// A position before the song's start is drawn at that start, so the drag begins there too;
// otherwise the first pixels of movement would be swallowed.
int64_t WaveformPane::FadeInComponent::getDragBeginPosition() const {
    const auto* first = owner.firstSong();
    return first ? std::max(position, songStart(first)) : position;
}

// From the song's start to the nearest of three limits: a second before the fade-out position, a
// second before the song's end, and 180 seconds of fade. With a song from 0 to 10 s and the
// fade-out at 8 s the range is 0 to 7 s. A song shorter than a second leaves only its start.
std::pair<int64_t, int64_t> WaveformPane::FadeInComponent::getDragRange() const {
    const auto* first = owner.firstSong();
    if (first == nullptr) return {0, 0};
    const int64_t minimum = songStart(first);
    const int64_t out = owner.fadeOut ? owner.fadeOut->getPosition() : std::numeric_limits<int64_t>::max();
    // The minimum is taken before subtracting, which brings a fade-out position still at the int64
    // maximum down to the song's end.
    const int64_t byNeighbours = std::min(out, songEnd(first)) - owner.oneSecond();
    const int64_t byLength = minimum + owner.maxFadeLength();
    return {minimum, std::max(minimum, std::min(byNeighbours, byLength))};
}

int64_t WaveformPane::FadeInComponent::lengthToPosition(int64_t length) const {
    const auto* first = owner.firstSong();
    return (first ? songStart(first) : 0) + length;
}

int64_t WaveformPane::FadeInComponent::positionToLength(int64_t p) const {
    const auto* first = owner.firstSong();
    return p - (first ? songStart(first) : 0);
}

void WaveformPane::FadeInComponent::applyDragging() {
    owner.copyFadeIn();
    owner.repaint();
}

WaveformPane::FadeOutComponent::FadeOutComponent(WaveformPane& o)
    : FadeComponent(o, VelnaImages::getImage(kFadeOutImage)) {}

int64_t WaveformPane::FadeOutComponent::getDragBeginPosition() const {
    const auto* last = owner.lastSong();
    return last ? std::min(position, songEnd(last)) : position;
}

// Mirror of the fade-in range: the lower limit is the later of 180 seconds before the song's end
// and one second after both the song's start and the fade-in position. For a last song from 200 to
// 500 s and a fade-in at 3 s these are 320 s and 201 s, so the range is 320 to 500 s.
std::pair<int64_t, int64_t> WaveformPane::FadeOutComponent::getDragRange() const {
    const auto* last = owner.lastSong();
    if (last == nullptr) return {0, 0};
    const int64_t in = owner.fadeIn ? owner.fadeIn->getPosition() : 0;
    const int64_t minimum =
        std::max(songEnd(last) - owner.maxFadeLength(), std::max(songStart(last), in) + owner.oneSecond());
    return {minimum, std::max(minimum, songEnd(last))};
}

// Fade-out lengths count backwards from the end of the last song: with an end at 100, length 30 is
// position 70, and positionToLength turns 70 into 30 again.
int64_t WaveformPane::FadeOutComponent::lengthToPosition(int64_t length) const {
    const auto* last = owner.lastSong();
    return (last ? songEnd(last) : 0) - length;
}

int64_t WaveformPane::FadeOutComponent::positionToLength(int64_t p) const {
    const auto* last = owner.lastSong();
    return (last ? songEnd(last) : 0) - p;
}

void WaveformPane::FadeOutComponent::applyDragging() {
    owner.copyFadeOut();
    owner.repaint();
}

// Both handles are placed from both positions: when they would overlap, the one being placed
// keeps half a second (in pixels) plus a pixel away from the other.
namespace {
// Pixel columns relative to the left edge of the view; r is half a second in pixels. Not valid
// without songs, and then the handles keep their old bounds.
struct HandleXs {
    bool valid = false;
    int64_t xIn = 0, xOut = 0, r = 0;
};
}  // namespace

// Works from the stored positions, not from the handles' current bounds, so the order in which the
// two are located does not matter. At 2822400 Hz and 14112 samples per pixel, r is 1411200 / 14112
// = 100.
static HandleXs handleXs(const WaveformPane& pane, int64_t fadeInPos, int64_t fadeOutPos, const SongListBar::ISong* first,
                         const SongListBar::ISong* last, int64_t begin, int spp) {
    HandleXs h;
    if (first == nullptr || last == nullptr) return h;
    h.valid = true;
    h.xIn = (std::max(fadeInPos, songStart(first)) - begin) / spp;
    h.xOut = (std::min(fadeOutPos, songEnd(last)) - begin) / spp;
    h.r = pane.oneSecond() / 2 / spp;
    return h;
}

void WaveformPane::FadeInComponent::locate() {
    const HandleXs h = handleXs(owner, position, owner.getFadeOutPosition(), owner.firstSong(), owner.lastSong(),
                                owner.beginSample(), owner.samplesPerPixel());
    if (!h.valid) return;
    int64_t xIn = h.xIn;
    // Moves only the picture; the stored position stays. With xOut 120 and r 3, xIn 105 overlaps
    // (119 > 106) and its right edge exceeds 116, so it becomes 102; xIn 100 ends at 114 and
    // stays.
    if (xIn + kHandleSize > h.xOut - kHandleSize && !(xIn + kHandleSize <= h.xOut - h.r - 1))
        xIn = h.xOut - h.r - 15;
    setBounds(waveformToInt(xIn + 1), 1, kHandleSize, kHandleSize);
}

void WaveformPane::FadeOutComponent::locate() {
    const HandleXs h = handleXs(owner, owner.getFadeInPosition(), position, owner.firstSong(), owner.lastSong(),
                                owner.beginSample(), owner.samplesPerPixel());
    if (!h.valid) return;
    int64_t xOut = h.xOut;
    // The same test seen from the other side: with xIn 100 and r 3, xOut 115 has its left edge at
    // 101, below 104, and becomes 118.
    if (h.xIn + kHandleSize > xOut - kHandleSize && !(xOut - kHandleSize >= h.xIn + h.r + 1))
        xOut = h.xIn + h.r + 15;
    setBounds(waveformToInt(xOut - 15), 1, kHandleSize, kHandleSize);
}

// ---- the lane -----------------------------------------------------------------------------

WaveformPane::WaveformPane(TrackViewPanel* owner) : ownerPanel(owner) {
    DsdWaveformManager* manager = DsdWaveformManager::getInstance();
    thumbnail = std::make_unique<VelnaThumbnail>(kSamplesPerThumbSample, manager->getFormatManager(),
                                                 manager->getCache());
    thumbnail->addChangeListener(this);
    fadeIn = std::make_unique<FadeInComponent>(*this);
    fadeOut = std::make_unique<FadeOutComponent>(*this);
    fadeIn->setPartner(fadeOut.get());
    fadeOut->setPartner(fadeIn.get());
    addChildComponent(fadeIn.get());
    addChildComponent(fadeOut.get());
    // Both flags start out false, so the handles stay hidden until locateFadeInOut() runs with
    // them set.
    fadeIn->setVisible(fadeEnabled && firstTrack);
    fadeOut->setVisible(fadeEnabled && firstTrack);
}

WaveformPane::~WaveformPane() {
    // Unregistered before the thumbnail is destroyed, while the lane is still a complete listener.
    thumbnail->removeChangeListener(this);
    thumbnail.reset();
    removeChildComponent(fadeIn.get());
    removeChildComponent(fadeOut.get());
}

const TimeScaleBar* WaveformPane::ruler() const { return ownerPanel ? &ownerPanel->getTimeScaleBar() : nullptr; }
const SongListBar* WaveformPane::songBar() const { return ownerPanel ? ownerPanel->getSongListBar() : nullptr; }
SongListBar::ISong* WaveformPane::firstSong() const { return songBar() ? songBar()->getFirstSong() : nullptr; }
SongListBar::ISong* WaveformPane::lastSong() const { return songBar() ? songBar()->getLastSong() : nullptr; }
// At least 1, because handleXs and paint divide by it.
int WaveformPane::samplesPerPixel() const { return ruler() ? std::max(ruler()->getSamplesPerPixel(), 1) : 1; }
int64_t WaveformPane::beginSample() const { return ruler() ? ruler()->getBeginSample() : 0; }

int WaveformPane::getThumbnailSamplesPerPoint() const { return thumbnail->getSamplesPerThumbSample(); }

int64_t WaveformPane::oneSecond() const { return sampleRate >= kWaveformDsdRate ? waveformFloorToEight(sampleRate) : sampleRate; }

// Multiplied in 64 bits: 180 seconds at 2822400 Hz are 508032000 samples, but at eight times that
// rate the product no longer fits a 32-bit int.
int64_t WaveformPane::maxFadeLength() const {
    const int64_t s = int64_t(sampleRate) * 180;
    return sampleRate >= kWaveformDsdRate ? waveformFloorToEight(s) : s;
}

void WaveformPane::reportFades() {
    if (ownerPanel) ownerPanel->fadeInOutChanged(getFadeInPosition(), getFadeOutPosition());
}

void WaveformPane::requestUndo() {
    if (ownerPanel) ownerPanel->makeUndo();
}

void WaveformPane::copyFadeIn() {
    if (ownerPanel) ownerPanel->draggingFadeIn(this, getFadeInPosition());
}

void WaveformPane::copyFadeOut() {
    if (ownerPanel) ownerPanel->draggingFadeOut(this, getFadeOutPosition());
}

void WaveformPane::setWaveform(CAbstractFile* cache) {
    if (cache == nullptr) return;
    if (auto* memory = dynamic_cast<CMemoryFile*>(cache)) {
        // A take that has not written its header yet has nothing to show.
        if (memory->GetFileSize() <= 0) return;
        juce::MemoryFileInputStream in(memory);
        thumbnail->loadFrom(in);
        return;
    }
    const juce::File file(juce::String(cache->GetFilePathW().c_str()));
    std::unique_ptr<juce::FileInputStream> in(file.createInputStream());
    if (in == nullptr || in->failedToOpen()) return;
    thumbnail->loadFrom(*in);
}

void WaveformPane::setWaveform(CAbstractFile* cache, const juce::String& trackPath, bool forgetCached) {
    const juce::File track(trackPath);
    // Forgotten before the source is set, so that a thumbnail kept from the file's earlier content
    // cannot be found under the same hash.
    if (forgetCached) DsdWaveformManager::getInstance()->getCache().removeThumb(juce::FileInputSource(track).hashCode());
    thumbnail->setSource(new juce::FileInputSource(track));
    // A null cache returns at once here, yet the track file is already the source by then.
    setWaveform(cache);
}

// Repaints from the first changed column to the right edge: in a lane 200 wide with an update
// position of 150, the last 50 columns. A position past the edge repaints nothing.
void WaveformPane::repaintWaveform() {
    const int left = std::clamp(thumbnail->getUpdateLeftPos(), 0, std::max(getWidth(), 0));
    repaint(left, 0, getWidth() - left, getHeight());
}

void WaveformPane::resetDrawing() {
    thumbnail->resetDrawing(double(beginSample()) / double(sampleRate));
    repaint();
}

void WaveformPane::setRecMode(bool on) { thumbnail->setRecMode(on); }
void WaveformPane::setTransportRunning(bool running) { thumbnail->setTransportRunning(running); }

void WaveformPane::setVerticalOffset(double offset) {
    thumbnail->setVerticalOffset(offset);
    repaint();
}

void WaveformPane::clear() {
    thumbnail->reset(thumbnail->getNumChannels(), sampleRate, 0);
    clearFadeInOutPosition();
}

// Sets both fades to zero length without clamping, copying or reporting. With no songs the
// positions become 0 and the int64 maximum, which the range and pixel calculations cut back once a
// song exists.
void WaveformPane::clearFadeInOutPosition() {
    const auto* first = firstSong();
    const auto* last = lastSong();
    fadeIn->setPosition(first ? songStart(first) : 0);
    fadeOut->setPosition(last ? songEnd(last) : std::numeric_limits<int64_t>::max());
    fadeIn->locate();
    fadeOut->locate();
}

void WaveformPane::locateFadeInOut() {
    if (fadeEnabled && ownerPanel != nullptr && songBar() != nullptr && firstSong() != nullptr) {
        fadeIn->setVisible(firstTrack);
        fadeOut->setVisible(firstTrack);
        fadeIn->locate();
        fadeOut->locate();
    } else {
        fadeIn->setVisible(false);
        fadeOut->setVisible(false);
    }
}

// The argument is ignored: places come from the ruler's begin sample, so the ruler must have moved
// before this call.
void WaveformPane::scrollBarMoved(double) { locateFadeInOut(); }

bool WaveformPane::isFadeDragging() const { return fadeIn->isDragging() || fadeOut->isDragging(); }

// The range depends on the other handle, so order matters when both are set: in a song from 0 to
// 200 s with the fade-out still at 50 s, a fade-in of 60 s ends up at 49 s.
void WaveformPane::setFadeInPosition(int64_t p) {
    fadeIn->setPosition(fadeIn->clampToRange(p));
    fadeIn->locate();
    repaint();
}

void WaveformPane::setFadeOutPosition(int64_t p) {
    fadeOut->setPosition(fadeOut->clampToRange(p));
    fadeOut->locate();
    repaint();
}

// Also hands the position to the panel for the other lanes, but neither reports it nor asks for an
// undo point, unlike setEndOfFadeIn().
void WaveformPane::restoreFadeInPosition(int64_t p) {
    setFadeInPosition(p);
    copyFadeIn();
}

void WaveformPane::restoreFadeOutPosition(int64_t p) {
    setFadeOutPosition(p);
    copyFadeOut();
}

// A sample outside the first song is ignored. Reporting comes before the undo request, in the same
// order as on a handle's release.
void WaveformPane::setEndOfFadeIn(int64_t sample) {
    if (songBar() == nullptr || !songBar()->isIncludedFirstSong(sample)) return;
    setFadeInPosition(sample);
    copyFadeIn();
    reportFades();
    requestUndo();
}

void WaveformPane::setStartOfFadeOut(int64_t sample) {
    if (songBar() == nullptr || !songBar()->isIncludedLastSong(sample)) return;
    setFadeOutPosition(sample);
    copyFadeOut();
    reportFades();
    requestUndo();
}

void WaveformPane::songListChanged(const SongListBar::SongList*) {
    const auto* first = firstSong();
    const int64_t limitIn = first ? std::max<int64_t>(0, songEnd(first) - oneSecond()) : 0;
    // The fade-in is settled before the fade-out, whose range reads it. If the first song now ends
    // at 10 s, a fade-in at 12 s goes back to 9 s, or further if the fade-out is close.
    if (getFadeInPosition() > limitIn) {
        fadeIn->setPosition(fadeIn->clampToRange(limitIn));
        fadeIn->locate();
        copyFadeIn();
    } else {
        fadeIn->locate();
    }
    // Without a song besides the end marker there is no fade-out to limit: the handle keeps
    // its position (it is hidden then) until a song comes back.
    if (const auto* last = lastSong()) {
        // Only a fade-out before this limit is moved, and clampToRange may lift it further: for a
        // last song from 100 to 400 s the limit is 101 s, but the 180-second maximum makes it 220
        // s.
        const int64_t limitOut = std::min(songStart(last) + oneSecond(), songEnd(last));
        if (getFadeOutPosition() < limitOut) {
            fadeOut->setPosition(fadeOut->clampToRange(limitOut));
            fadeOut->locate();
            copyFadeOut();
        } else {
            fadeOut->locate();
        }
    }
    reportFades();
    repaint();
}

void WaveformPane::paint(juce::Graphics& g) {
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(0xFF3C3C3C));
    g.setColour(juce::Colour(0xFF6B6B6B));
    g.fillRect(0, h - 1, w, 1);

    g.setColour(juce::Colour(audible ? 0xFFC6CFA8 : 0xFFA0A0A0));
    if (thumbnail->getTotalLength() > 0.0) {
        const int64_t begin = beginSample();
        // The time span follows the ruler's width, so the waveform's scale matches the ruler: 1000
        // pixels of 14112 samples at 2822400 Hz span 5 seconds.
        const int64_t width = ruler() ? ruler()->getWidth() : w;
        const double start = double(begin) / double(sampleRate);
        const double end = double(begin + int64_t(samplesPerPixel()) * width) / double(sampleRate);
        thumbnail->drawChannels(g, getLocalBounds(), start, end, float(displayScale * gain));
    }

    g.setColour(juce::Colour(audible ? 0xFFD6DFB8 : 0xFFB0B0B0));
    g.fillRect(0, h / 2 - 1, w, 1);

    // Shading does not depend on firstTrack, so lanes without visible handles show the fades as
    // well.
    if (!fadeEnabled) return;
    const auto* first = firstSong();
    const auto* last = lastSong();
    const int spp = samplesPerPixel();
    g.setColour(juce::Colour(0x80000000));
    const float mid = float(h / 2 - 1), top = 0.0f, bottom = float(h);
    if (first != nullptr) {
        const float x0 = float(first->getSongBounds().getX());
        const float wIn = float(std::max<int64_t>(fadeIn->positionToLength(getFadeInPosition()), 0) / spp);
        if (wIn > 0.0f) {
            juce::Path p;
            // Two triangles darken what lies outside the opening ramp: nothing is left clear at
            // the song's start, the full height at the fade's end. They are half-transparent and
            // drawn after the waveform, which stays visible beneath.
            p.addTriangle(x0, mid, x0, top, x0 + wIn, top);
            p.addTriangle(x0, mid, x0, bottom, x0 + wIn, bottom);
            g.fillPath(p);
        }
    }
    if (last != nullptr) {
        const float x1 = float(last->getSongBounds().getRight());
        const float wOut = float(std::max<int64_t>(fadeOut->positionToLength(getFadeOutPosition()), 0) / spp);
        if (wOut > 0.0f) {
            juce::Path p;
            p.addTriangle(x1, mid, x1, top, x1 - wOut, top);
            p.addTriangle(x1, mid, x1, bottom, x1 - wOut, bottom);
            g.fillPath(p);
        }
    }
}

void WaveformPane::resized() {
    // The thumbnail keeps one value pair per pixel column, so a new width makes the kept columns
    // start over.
    resetDrawing();
    repaint();
    locateFadeInOut();
}

void WaveformPane::moved() { locateFadeInOut(); }

}  // namespace Velna
