// The recording window's meter panel: painting the 8-strip panel at 1280 x 800 with JUCE's
// software renderer while every segment changes (the levels swing between -60 and +3 dB from
// one frame to the next, the peak labels and lights change too), beside filling the same
// rectangles (background, meter area, grid lines, every bar's colour runs and hold segment, the
// lights, the track labels and colour strips) with one colour into the same image. 200 frames
// per run, median, min and max of 5 alternating runs (--runs=N); ours / reference, and our time
// per frame against the panel's 50 ms tick.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/controls/LevelMeterPanel.h"

#include "PeerBench.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr int kFrames = 200;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double Ours(Velna::LevelMeterPanel& panel, juce::Image& image)
{
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        float levels[8], peaks[8];
        for (int i = 0; i < 8; ++i) {
            levels[i] = (f + i) % 2 == 0 ? 3.0f : -60.0f;
            peaks[i] = levels[i] > 0 ? 1.0f : -1.0f;
        }
        panel.setValue(levels, peaks, 8);
        juce::Graphics g(image);
        panel.paintEntireComponent(g, false);
    }
    return Since(t0);
}

// The rectangles the panel fills in one frame.
std::vector<juce::Rectangle<float>> RectanglesOf(const Velna::LevelMeterPanel& panel)
{
    std::vector<juce::Rectangle<float>> r;
    r.push_back(panel.getLocalBounds().toFloat());
    r.push_back(panel.getMeterArea().toFloat());
    for (const auto& l : panel.strip(0).scaleLabels)
        r.push_back({27.0f, float(l->getY() + 7), float(panel.getWidth() - 54), 1.0f});
    for (int i = 0; i < 8; ++i) {
        const auto& s = panel.strip(i);
        const auto bar = s.bar->getBounds().toFloat();
        const float h = bar.getHeight(), seg = h / 248.0f;
        r.push_back(bar);
        for (int run : {140, 236, 248})  // the three colour runs of a full bar
            r.push_back({bar.getX(), bar.getBottom() - float(run) * seg, bar.getWidth(), float(run) * seg / 3});
        r.push_back({bar.getX(), bar.getY(), bar.getWidth(), seg - 1});
        for (const juce::Component* c : {static_cast<const juce::Component*>(s.indicator.get()),
                                         static_cast<const juce::Component*>(s.channelLabel.get()),
                                         static_cast<const juce::Component*>(s.colourStrip.get()),
                                         static_cast<const juce::Component*>(s.peakLabel.get())})
            r.push_back(c->getBounds().toFloat());
    }
    return r;
}

double Reference(const std::vector<juce::Rectangle<float>>& rects, juce::Image& image)
{
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
        juce::Graphics g(image);
        g.setColour(juce::Colour(f % 2 ? 0xff80ff96 : 0xff232323));
        for (const auto& r : rects)
            g.fillRect(r);
    }
    return Since(t0);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    juce::ScopedJuceInitialiser_GUI gui;
    Velna::LevelMeterPanel panel;
    panel._setColour(Velna::LevelMeterPanel::kBackgroundColourId, juce::Colour(0xff3c3c3c));
    panel._setColour(Velna::LevelMeterPanel::kMeterAreaColourId, juce::Colour(0xff232323));
    panel.setMeterBarColour(juce::Colour(0xff80ff96), juce::Colour(0xffffff9f), juce::Colour(0xffff0000));
    panel.setBarWidth(18);
    panel.setHoldDurationMS(0, 0);
    panel.setSize(1280, 800);
    juce::Image image(juce::Image::ARGB, 1280, 800, true, juce::SoftwareImageType());
    const auto rects = RectanglesOf(panel);
    Ours(panel, image);
    Reference(rects, image);
    std::vector<double> ours, reference, ratios;
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            ours.push_back(Ours(panel, image));
            reference.push_back(Reference(rects, image));
        } else {
            reference.push_back(Reference(rects, image));
            ours.push_back(Ours(panel, image));
        }
        ratios.push_back(ours.back() / reference.back());
    }
    const Spread o = SpreadOf(ours), f = SpreadOf(reference), q = SpreadOf(ratios);
    std::printf("Meter panel, 8 strips at 1280 x 800, every segment changing, %d frames x %d runs\n", kFrames, runs);
    std::printf("  panel paint         median %.3f ms/frame  [%.3f - %.3f]\n", o.median / kFrames * 1e3,
                o.min / kFrames * 1e3, o.max / kFrames * 1e3);
    std::printf("  same rects, 1 fill  median %.3f ms/frame  [%.3f - %.3f]  (%zu rectangles)\n",
                f.median / kFrames * 1e3, f.min / kFrames * 1e3, f.max / kFrames * 1e3, rects.size());
    std::printf("  ours / reference    %.2f  (rounds %.2f - %.2f)\n", o.median / f.median, q.min, q.max);
    std::printf("  ours / 50 ms tick   %.4f\n", o.median / kFrames / 0.050);
    return 0;
}
