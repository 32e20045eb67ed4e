#pragma once
// One lane of the track view: the waveform of one track drawn from its waveform cache over a
// dark background with a centre line, and, on the first lane only, the two fade handles with
// which the user sets where the fade-in at the start of the first song ends and where the
// fade-out at the end of the last song starts. Handle positions are absolute sample positions;
// every lane keeps the same positions (the track view copies them) and shades the faded parts.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "gui/controls/SongListBar.h"
#include "gui/controls/TimeScaleBar.h"
#include "gui/controls/VelnaThumbnail.h"

class CAbstractFile;

namespace Velna {

class TrackViewPanel;

class WaveformPane : public juce::Component,
                     public juce::ChangeListener,
                     public SongListBar::Listener,
                     public TimeScaleBar::Lane {
public:
    static constexpr int kSamplesPerThumbSample = 14112;  // 5 ms at 2822400 Hz
    static constexpr int kHandleSize = 14;
    static constexpr int kDefaultSampleRate = 2822400;

    // A fade handle: a 14 × 14 image on the first lane, dragged along the time axis.
    class FadeComponent : public juce::Component {
    public:
        FadeComponent(WaveformPane& owner, const juce::Image& image);
        ~FadeComponent() override = default;

        virtual void locate() = 0;
        virtual int64_t getDragBeginPosition() const = 0;
        virtual std::pair<int64_t, int64_t> getDragRange() const = 0;
        virtual int64_t lengthToPosition(int64_t length) const = 0;
        virtual int64_t positionToLength(int64_t position) const = 0;
        virtual void applyDragging() = 0;

        void setPartner(FadeComponent* p) { partner = p; }
        int64_t getPosition() const { return position; }
        void setPosition(int64_t p) { position = p; }
        bool isDragging() const { return dragging; }
        // The position clamped into the drag range.
        int64_t clampToRange(int64_t p) const;

        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;

    protected:
        WaveformPane& owner;
        FadeComponent* partner = nullptr;
        juce::Image image;
        int64_t position = 0;
        bool dragging = false;
        int64_t dragMin = 0, dragMax = 0;
        int64_t dragBegin = 0;
    };

    class FadeInComponent : public FadeComponent {
    public:
        explicit FadeInComponent(WaveformPane& owner);
        void locate() override;
        int64_t getDragBeginPosition() const override;
        std::pair<int64_t, int64_t> getDragRange() const override;
        int64_t lengthToPosition(int64_t length) const override;
        int64_t positionToLength(int64_t position) const override;
        void applyDragging() override;
    };

    class FadeOutComponent : public FadeComponent {
    public:
        explicit FadeOutComponent(WaveformPane& owner);
        void locate() override;
        int64_t getDragBeginPosition() const override;
        std::pair<int64_t, int64_t> getDragRange() const override;
        int64_t lengthToPosition(int64_t length) const override;
        int64_t positionToLength(int64_t position) const override;
        void applyDragging() override;
    };

    explicit WaveformPane(TrackViewPanel* ownerPanel);
    ~WaveformPane() override;

    // SongListBar::Listener (only the first lane is registered).
    void songListChanged(const SongListBar::SongList* list) override;
    void playBackRangeChanged(int64_t, int64_t) override {}
    // The thumbnail's change messages: the track view says when to repaint.
    void changeListenerCallback(juce::ChangeBroadcaster*) override {}
    // TimeScaleBar::Lane
    int getThumbnailSamplesPerPoint() const override;

    // Loads the cache: an in-memory cache (a take in progress) through a stream over its
    // memory, once it holds anything; any other file from its path. A null file, or one that
    // cannot be opened, changes nothing; a damaged cache is refused by the thumbnail.
    void setWaveform(CAbstractFile* cache);
    // The same after making the track file the thumbnail's source (forgetting the cached
    // thumbnail of that file first when asked).
    void setWaveform(CAbstractFile* cache, const juce::String& trackPath, bool forgetCached);
    void repaintWaveform();
    void resetDrawing();
    void setRecMode(bool on);
    void setTransportRunning(bool running);
    void setVerticalOffset(double offset);
    void clear();
    void clearFadeInOutPosition();
    void locateFadeInOut();
    void scrollBarMoved(double newStart);
    bool isFadeDragging() const;

    void setFadeInPosition(int64_t p);
    void setFadeOutPosition(int64_t p);
    void restoreFadeInPosition(int64_t p);
    void restoreFadeOutPosition(int64_t p);
    void setEndOfFadeIn(int64_t sample);
    void setStartOfFadeOut(int64_t sample);

    void setSampleRate(int rate) { sampleRate = rate > 0 ? rate : kDefaultSampleRate; }
    int getSampleRate() const { return sampleRate; }
    void setAudible(bool on) { audible = on; }
    bool isAudible() const { return audible; }
    void setFadeEnabled(bool on) { fadeEnabled = on; }
    bool isFadeEnabled() const { return fadeEnabled; }
    void setFirstTrack(bool on) { firstTrack = on; }
    bool isFirstTrack() const { return firstTrack; }
    void setGain(double g) { gain = g; }
    double getGain() const { return gain; }

    VelnaThumbnail* getThumbnail() const { return thumbnail.get(); }
    int64_t getFadeInPosition() const { return fadeIn->getPosition(); }
    int64_t getFadeOutPosition() const { return fadeOut->getPosition(); }
    FadeComponent* getFadeInHandle() const { return fadeIn.get(); }
    FadeComponent* getFadeOutHandle() const { return fadeOut.get(); }

    // One second and 180 seconds in samples, on whole bytes of 1-bit samples at DSD rates.
    int64_t oneSecond() const;
    int64_t maxFadeLength() const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void moved() override;

private:
    friend class FadeComponent;
    friend class FadeInComponent;
    friend class FadeOutComponent;

    // What the lane reads of its track view (null-safe: a lane may stand alone).
    const TimeScaleBar* ruler() const;
    const SongListBar* songBar() const;
    SongListBar::ISong* firstSong() const;
    SongListBar::ISong* lastSong() const;
    int samplesPerPixel() const;
    int64_t beginSample() const;
    void reportFades();
    void requestUndo();
    void copyFadeIn();
    void copyFadeOut();

    std::unique_ptr<VelnaThumbnail> thumbnail;
    int sampleRate = kDefaultSampleRate;
    TrackViewPanel* ownerPanel;
    bool audible = true;
    bool fadeEnabled = false;
    bool firstTrack = false;
    std::unique_ptr<FadeInComponent> fadeIn;
    std::unique_ptr<FadeOutComponent> fadeOut;
    double gain = 1.0;
    double displayScale = 2.0;

    JUCE_DECLARE_NON_COPYABLE(WaveformPane)
};

}  // namespace Velna
