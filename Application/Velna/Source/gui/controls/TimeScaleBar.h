#pragma once
// The time ruler at the top of the track view. It owns the two numbers that map samples to
// pixels for the whole track view (the sample at the left edge and the samples per pixel),
// the zoom steps and their limits, the time ticks, and turns a click into a locate request and
// a drag into scrolling. The arithmetic is kept in static functions so that it can be checked
// without a window.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Velna {

class TimeScaleBar : public juce::Component {
public:
    enum RelocateType { relocateIfOutside = 0, relocateToLeft = 1, relocateToCentre = 2, relocateAtMouse = 3 };

    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void locateTimeScaleBar(int64_t sample) = 0;
        virtual void beginTimeChanged(int64_t sample) = 0;
        virtual void scaleChanged(TimeScaleBar* ruler, int64_t anchor, RelocateType type) = 0;
    };

    // The first lane: its waveform's resolution limits zooming in while recording.
    class Lane {
    public:
        virtual ~Lane() = default;
        virtual int getThumbnailSamplesPerPoint() const = 0;
    };

    // Waveform points' resolution assumed while no lane is connected.
    static constexpr int kDefaultThumbnailSamplesPerPoint = 14112;
    static constexpr int kMinSamplesPerPixel = 8;
    static constexpr int kInitialSampleRate = 5644800;
    static constexpr int kInitialSamplesPerPixel = 564480;
    // The tick units in seconds, ended by 0.
    static const double unitsec[29];

    TimeScaleBar();
    ~TimeScaleBar() override;

    void addListener(Listener* l);
    void removeListener(Listener* l);
    void setFirstPane(Lane* lane) { firstPane = lane; }
    void setSampleRate(int rate) { sampleRate = rate; }
    int getSampleRate() const { return sampleRate; }
    void setBeginSample(int64_t sample) { beginSample = sample; }
    int64_t getBeginSample() const { return beginSample; }
    int getSamplesPerPixel() const { return samplesPerPixel; }

    // The finest scale allowed now.
    int minimumScale(bool recording) const;

    void setScale_internal(int scale, int64_t anchor, RelocateType type);
    void setScale(int scale, int64_t soundLength, int64_t anchor, RelocateType type, bool recording);
    void fitScale(bool recording, int64_t length);
    void initialRecModeScale();
    bool isEnableToShrink(int64_t soundLength, bool recording) const;
    bool isEnableToExpand(bool recording) const;
    void shrinkScale(int64_t soundLength, int64_t anchor, RelocateType type, bool recording);
    void expandScale(int64_t anchor, RelocateType type, bool recording);
    int64_t pixel2sample(int64_t x) const;
    void locate(int64_t sample);

    // The arithmetic, without a window.
    // The tick unit in seconds for a rate and scale (36000 when no table entry is wide enough).
    static double tickUnit(int rate, int samplesPerPixel);
    // Samples per pixel that show `length` samples across `width` pixels (at least `minimum`),
    // computed in 64 bits and kept within 32 bits.
    static int fitSamplesPerPixel(int64_t length, int width, int minimum);
    // A 64-bit scale brought into [1, INT32_MAX].
    static int clampScale(int64_t scale);
    // The visible span: samples per pixel × width, in 64 bits.
    static int64_t span(int samplesPerPixel, int width);
    // x × samples per pixel + begin, rounded down to a multiple of 8 at DSD rates.
    static int64_t pixelToSample(int64_t x, int samplesPerPixel, int64_t begin, int rate);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

private:
    void notifyScale(int64_t anchor, RelocateType type);
    void fitTo(int64_t soundLength, int minimum);

    juce::Array<Listener*> listeners;
    Lane* firstPane = nullptr;
    int sampleRate = kInitialSampleRate;
    int64_t beginSample = 0;
    int samplesPerPixel = kInitialSamplesPerPixel;
    int64_t dragStartBegin = 0;
    bool dragging = false;
};

}  // namespace Velna
