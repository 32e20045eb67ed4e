#pragma once
// The central view of the recording studio: one lane per track stacked vertically under the
// time ruler and the song list bar, a horizontal scroll bar in samples below them and a white
// line at the transport position. With its ruler it owns the view geometry (samples per
// pixel, how many lanes share the height, the horizontal and vertical scroll positions),
// follows a take as it grows, turns the pinch gesture and horizontal wheel movement into
// zooming and scrolling, and passes fade, locate and undo requests on to its listeners (the
// main component).
//
// Message thread only. Scroll bar changes are notified asynchronously, so scrollBarMoved runs
// on a later turn of the message loop than the request that caused it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gui/controls/SongListBar.h"
#include "gui/controls/TimeScaleBar.h"
#include "gui/controls/WaveformPane.h"
#include "tevo_juce/DualTouch.h"

class CAbstractFile;

namespace Velna {

// The transport position line.
class PositionLine : public juce::Component {
public:
    PositionLine() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics& g) override { g.fillAll(colour); }

    double position = 0.0;
    juce::Colour colour{0xC0FFFFFF};
};

class TrackViewPanel : public juce::Component,
                       public juce::ScrollBar::Listener,
                       public TimeScaleBar::Listener,
                       public SongListBar::Owner,
                       public Tonehaven::DualTouchTarget {
public:
    // Geometry (pixels).
    static constexpr int kLeftMargin = 20;
    static constexpr int kRulerHeight = 30;
    static constexpr int kSongBarHeight = 20;
    static constexpr int kLanesTop = kRulerHeight + kSongBarHeight;
    static constexpr int kScrollBarHeight = 10;
    static constexpr int kRightMargin = 10;
    static constexpr int kOffScreenX = -9980;

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void fadeInOutChanged(int64_t fadeInPosition, int64_t fadeOutPosition) = 0;
        virtual void locateTo(int64_t sample) = 0;
        virtual void makeUndo() = 0;
    };

    class FrontmostPane : public juce::Component {
    public:
        explicit FrontmostPane(TrackViewPanel& p);
        void paint(juce::Graphics& g) override;
        void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override;

    private:
        TrackViewPanel& panel;
    };

    class TrackContents : public juce::Component {
    public:
        explicit TrackContents(TrackViewPanel& p) : panel(p) {}
        void mouseDown(const juce::MouseEvent& e) override;

    private:
        TrackViewPanel& panel;
    };

    class TrackViewport : public juce::Viewport {
    public:
        explicit TrackViewport(TrackViewPanel& p) : panel(p) {}
        void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& w) override;

    private:
        TrackViewPanel& panel;
    };

    struct TrackWaveform {
        juce::Label* label = nullptr;
        WaveformPane* pane = nullptr;
    };

    // The state of one pinch gesture.
    class TouchTracker {
    public:
        virtual ~TouchTracker() = default;
        static constexpr uint32_t kScaleSeen = 1;
        uint32_t flags = 0;
        int startSamplesPerPixel = 0;
        float lastScale = 1.0f;
    };

    explicit TrackViewPanel(int numOfTrack);
    ~TrackViewPanel() override;

    void addListener(Listener* l) { listeners.push_back(l); }
    void removeListener(Listener* l);

    // Set-up.
    void clear();
    // Kept within 0 … the number of lanes built: there is no lane for a further track.
    void setNumOfTrack(int n);
    int getNumOfTrack() const { return numOfTrack; }
    int getNumOfVisibleTrack() const { return numOfVisibleTrack; }
    void setNumOfAudioOutputChannel(int n);
    void setSampleRate(int rate);
    void setRecMode(bool on);
    bool isRecMode() const { return recMode; }
    void setTransportRunning(bool running);
    void setWaveform(const std::vector<CAbstractFile*>* files);
    void setWaveform(const std::vector<CAbstractFile*>* files, const juce::StringArray& trackPaths, bool forgetCached);
    void setWaveformVerticalOffset(const std::vector<double>& offsets);
    void setEnableFade(bool enable, bool relocate);
    void restoreFadeInPosition(int64_t p);
    void restoreFadeOutPosition(int64_t p);
    void clearFadeInOutPosition();
    void setGain(double g);
    VelnaThumbnail* getAudioThumbnail(int track) const;
    int64_t getBeginSample() const { return songListBar->getBeginSample(); }
    int64_t getEndSample() const { return songListBar->getEndSample(); }
    int64_t prevSongPos(int64_t p, bool backFromNearStart) const { return songListBar->prevSongPos(p, backFromNearStart); }
    int64_t nextSongPos(int64_t p) const { return songListBar->nextSongPos(p); }
    void resetWaveformDrawing();

    // Position and scrolling.
    void setCurrentPos(int64_t sample);
    void setSoundLength(int64_t length, bool notifySongList, bool follow);
    int64_t getSoundLength() const override { return soundLength; }
    void scrollTo(int64_t sample, TimeScaleBar::RelocateType type) { calcHorizontalScrollBar(sample, type); }
    void calcHorizontalScrollBar(int64_t sample, TimeScaleBar::RelocateType type);

    // Zoom.
    bool isEnableToShrinkHorz(bool recording) const;
    bool isEnableToExpandHorz(bool recording) const;
    void shrinkHorzScale(bool recording);
    void expandHorzScale(bool recording);
    bool isEnableToShrinkVert();
    bool isEnableToExpandVert();
    void shrinkVertScale();
    void expandVertScale();
    void fitHorzVertScale(bool recording);
    void initialRecModeScale();
    void vertScrollUp();
    void vertScrollDown();

    // TimeScaleBar::Listener
    void locateTimeScaleBar(int64_t sample) override;
    void beginTimeChanged(int64_t sample) override;
    void scaleChanged(TimeScaleBar* bar, int64_t anchor, TimeScaleBar::RelocateType type) override;
    // juce::ScrollBar::Listener
    void scrollBarMoved(juce::ScrollBar* bar, double newStart) override;

    // From the lanes.
    void draggingFadeIn(WaveformPane* source, int64_t position);
    void draggingFadeOut(WaveformPane* source, int64_t position);
    void fadeInOutChanged(int64_t in, int64_t out);
    void makeUndo();

    // SongListBar::Owner
    const TimeScaleBar& getTimeScaleBar() const override { return *timeScaleBar; }
    void makeUndoPoint() override { makeUndo(); }
    void repaintPanel() override;

    // Mouse and gestures.
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& e, float scaleFactor) override;
    void dualTouchEnded(const juce::MouseEvent& e) override;
    void paint(juce::Graphics&) override {}
    void resized() override;

    // Parts, for the main component and the tests.
    TimeScaleBar* getTimeScaleBarComponent() const { return timeScaleBar.get(); }
    SongListBar* getSongListBar() const { return songListBar.get(); }
    juce::ScrollBar* getHorizontalScrollBar() const { return horizontalScrollBar.get(); }
    TrackViewport* getViewport() const { return viewport.get(); }
    TrackContents* getContents() const { return contents; }
    FrontmostPane* getFrontmostPane() const { return frontmostPane.get(); }
    PositionLine* getPositionLine() const { return positionLine.get(); }
    const std::vector<TrackWaveform>& getTracks() const { return tracks; }
    const std::vector<int>& getTrackHeights() const { return trackHeights; }
    const TouchTracker* getTouchTracker() const { return touchTracker.get(); }
    double getLastRecScrollStart() const { return lastRecScrollStart; }
    // The visible span in samples: samples per pixel × the ruler's width.
    int64_t visibleSpan() const;
    // The end of the horizontal scroll range: the length, and one more visible span while a
    // take longer than the span grows.
    int64_t scrollRangeEnd() const;

private:
    void createComponents(int count);
    void calcWaveformHeight();
    void placePositionLine();
    bool isAnythingDragging() const;
    // The sample offset of a pixel offset at the ruler's scale.
    int64_t pixelOffsetToSamples(int64_t x) const;

    std::unique_ptr<FrontmostPane> frontmostPane;
    std::unique_ptr<TrackViewport> viewport;
    TrackContents* contents = nullptr;  // owned by the viewport
    std::unique_ptr<juce::ScrollBar> horizontalScrollBar;
    int64_t soundLength = 0;
    int numOfVisibleTrack;
    bool recMode = false;
    double lastRecScrollStart = -1.0;
    int numOfTrack;
    int numOfAudioOutputChannel;
    std::unique_ptr<TimeScaleBar> timeScaleBar;
    std::unique_ptr<SongListBar> songListBar;
    std::unique_ptr<PositionLine> positionLine;
    std::vector<int> trackHeights;
    std::vector<TrackWaveform> tracks;
    std::vector<Listener*> listeners;
    std::unique_ptr<TouchTracker> touchTracker;
    // The pointer's x in the panel for a zoom at the mouse that a gesture asked for (the
    // gesture's own position: no pointer moves with a trackpad pinch); -1 when none.
    int gesturePointerX = -1;

    JUCE_DECLARE_NON_COPYABLE(TrackViewPanel)
};

}  // namespace Velna
