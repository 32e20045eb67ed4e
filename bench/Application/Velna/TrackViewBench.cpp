// The track view while recording: one 200 ms update of the real panel with 8 lanes at
// 1280 x 800 (each in-memory cache grown by 40 points, the recorded length passed on with
// following, the caches reloaded into the lanes, and the strips the lanes ask to repaint drawn
// by JUCE's software renderer, as the window's peer would), after 1 and after 60 minutes of
// take, alternating, in the same run. The reference is the same update after 1 minute: the
// 60-minute update should cost the same (target <= 1.5). Each median is also printed against
// the 200 ms tick it has to fit in. Median, min and max of at least 20 runs (--runs=N).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Application/Velna/GrowingCaches.h"
#include "PeerBench.h"
#include "gui/controls/TrackViewPanel.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::Spread;
using benchsupport::SpreadOf;

constexpr int kWidth = 1280, kHeight = 800;
constexpr int kPointsPerTick = 40;  // 200 ms of 5 ms points

struct RecordingView {
    benchsupport::GrowingCaches caches;
    std::unique_ptr<Velna::TrackViewPanel> panel;
    std::vector<CAbstractFile*> files;
    juce::Image image{juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType()};

    explicit RecordingView(int64_t initialPoints)
    {
        caches.Grow(initialPoints);
        files = caches.list();
        panel = std::make_unique<Velna::TrackViewPanel>(8);
        panel->setNumOfTrack(8);
        panel->setSampleRate(int(benchsupport::GrowingCaches::kRate));
        panel->setSize(kWidth, kHeight);
        panel->setRecMode(true);
        panel->initialRecModeScale();
        panel->getSongListBar()->setInitialSong();
        panel->setSoundLength(Length(), false, true);
        panel->getHorizontalScrollBar()->handleUpdateNowIfNeeded();
        panel->setWaveform(&files);
        Paint(panel->getLocalBounds());
    }
    int64_t Length() const { return caches.points * Velna::WaveformPane::kSamplesPerThumbSample; }
    void Paint(juce::Rectangle<int> area)
    {
        juce::Graphics g(image);
        g.reduceClipRegion(area);
        panel->paintEntireComponent(g, false);
    }
    // One tick of the main component's 200 ms sub-step.
    double Update()
    {
        caches.Grow(kPointsPerTick);
        const auto t0 = Clock::now();
        panel->setSoundLength(Length(), false, true);
        // The scroll bar's notification, which the message loop delivers before the repaint.
        panel->getHorizontalScrollBar()->handleUpdateNowIfNeeded();
        panel->setWaveform(&files);
        // The strips the lanes repaint: from where each thumbnail's data ended to the right edge.
        juce::RectangleList<int> dirty;
        for (const auto& t : panel->getTracks()) {
            if (!t.pane->isVisible())
                continue;
            const int left = t.pane->getThumbnail()->getUpdateLeftPos();
            const auto lane = panel->getLocalArea(t.pane, t.pane->getLocalBounds());
            dirty.add(lane.withTrimmedLeft(std::min(left, lane.getWidth())));
        }
        for (const auto& r : dirty)
            Paint(r);
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    int runs = 20;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--runs=", 0) == 0)
            runs = std::max(5, std::atoi(argv[i] + 7));
    juce::ScopedJuceInitialiser_GUI gui;
    // 1 minute and 60 minutes of 5 ms points.
    RecordingView shortTake(12000), longTake(720000);
    shortTake.Update();
    longTake.Update();
    std::vector<double> s1, s60, ratios;
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            s1.push_back(shortTake.Update());
            s60.push_back(longTake.Update());
        } else {
            s60.push_back(longTake.Update());
            s1.push_back(shortTake.Update());
        }
        ratios.push_back(s60.back() / s1.back());
    }
    const Spread a = SpreadOf(s1), b = SpreadOf(s60), q = SpreadOf(ratios);
    std::printf("One 200 ms update of the track view, 8 growing lanes at %d x %d (software renderer), %d runs\n", kWidth,
                kHeight, runs);
    std::printf("  after  1 minute   median %.1f us  [%.1f - %.1f]  = %.2f %% of the 200 ms tick\n", a.median * 1e6,
                a.min * 1e6, a.max * 1e6, a.median / 0.2 * 100.0);
    std::printf("  after 60 minutes  median %.1f us  [%.1f - %.1f]  = %.2f %% of the 200 ms tick\n", b.median * 1e6,
                b.min * 1e6, b.max * 1e6, b.median / 0.2 * 100.0);
    std::printf("  60 min / 1 min (ours / reference)  %.3f  (rounds %.3f - %.3f; target <= 1.5)\n",
                b.median / a.median, q.min, q.max);
    return 0;
}
