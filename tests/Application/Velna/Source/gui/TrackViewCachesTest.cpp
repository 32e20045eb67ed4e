// The track view's lanes drawn from the caches of a real take: the transport manager records
// on the simulated interface; during the take the lanes read the growing in-memory caches,
// afterwards the ".wvform" files on the disk, and every drawn column is checked against the
// cache's points. A damaged and a missing cache leave their lanes empty.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Application/Velna/Source/InterfaceTake.h"
#include "SimUsb.h"
#include "file/MemoryFile.h"
#include "gui/controls/TrackViewPanel.h"
#include "platform/system/FileSystem.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"
#include "velna/TransportFiles.h"

namespace {

using namespace testsupport::gui;
using Velna::MinMaxValue;
using Velna::TrackViewPanel;
using velnatest::Component;
using velnatest::InterfaceTake;

constexpr uint64_t kGiB = 1073741824;
constexpr int kHeader = 52;
const juce::Colour kWave(0xFFC6CFA8), kBack(0xFF3C3C3C), kCentre(0xFFD6DFB8), kBottom(0xFF6B6B6B);

// The points of a one-channel cache: as many as its header counts and its bytes hold.
struct Cache {
    int samplesPerPoint = 0;
    std::vector<MinMaxValue> points;
};

Cache parse(const std::vector<uint8_t>& b) {
    Cache c;
    if (b.size() < size_t(kHeader)) return c;
    const auto le = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n; --i >= 0;) v = (v << 8) | b[at + size_t(i)];
        return v;
    };
    c.samplesPerPoint = int(le(4, 4));
    const size_t counted = size_t(le(24, 4));
    const size_t held = (b.size() - kHeader) / 4;
    for (size_t p = 0; p < std::min(counted, held); ++p)
        c.points.push_back({int16_t(le(kHeader + p * 4, 2)), int16_t(le(kHeader + p * 4 + 2, 2))});
    return c;
}

// Checks the lane's drawn columns (one point a column, drawn at zoom 1) against the points:
// each column covers its own point's bar and stays within the bars of its neighbours (the
// thumbnail spans a column through the next one's first point). Answers the columns that
// differ.
int mismatchedColumns(const juce::Image& image, const std::vector<MinMaxValue>& points, int columns) {
    const int h = image.getHeight();
    const float mid = 0.5f * float(h), vscale = 1.0f / 65536.0f * float(h);
    int bad = 0;
    for (int x = 0; x + 1 < std::min<int>(columns, int(points.size())); ++x) {
        const MinMaxValue own = points[size_t(x)];
        int lo = own.minValue, hi = own.maxValue;
        for (int n : {x - 1, x + 1})
            if (n >= 0 && n < int(points.size()) && points[size_t(n)].minValue < points[size_t(n)].maxValue) {
                lo = std::min<int>(lo, points[size_t(n)].minValue);
                hi = std::max<int>(hi, points[size_t(n)].maxValue);
            }
        const float mayTop = mid - 0.3f - float(hi) * vscale - 1.0f;
        const float mayBottom = mid + 0.3f - float(lo) * vscale + 1.0f;
        const bool drawn = own.minValue < own.maxValue;
        const float mustTop = mid - 0.3f - float(own.maxValue) * vscale + 1.0f;
        const float mustBottom = mid + 0.3f - float(own.minValue) * vscale - 1.0f;
        bool ok = true;
        for (int y = 0; y < h - 1 && ok; ++y) {
            if (y == h / 2 - 1) continue;  // the centre line is drawn over the waveform
            const juce::Colour c = probe(image, x, y);
            const float top = float(y), bottom = float(y + 1);
            if (bottom < mayTop || top > mayBottom)
                ok = c == kBack;
            else if (drawn && top >= mustTop && bottom <= mustBottom)
                ok = c == kWave;
        }
        // The centre line is drawn over the waveform; the bottom line under it, so a bar that
        // reaches the bottom (a full-scale point) covers it.
        ok = ok && probe(image, x, h / 2 - 1) == kCentre && (mayBottom >= float(h - 1) || probe(image, x, h - 1) == kBottom);
        bad += ok ? 0 : 1;
    }
    return bad;
}

int wavePixels(const juce::Image& image) {
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) n += probe(image, x, y) == kWave;
    return n;
}

class TrackViewCachesTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        hal = &platform::sim::SimHal::Install();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
    }
    void TearDown() override {
        platform::clearSimulatedVolumes();
        hal->reset();
        platform::sim::SimUsb::instance().reset();
        GuiFixture::TearDown();
    }
    // A panel of two lanes at the take's rate, one cache point a column, drawn at zoom 1.
    static std::unique_ptr<TrackViewPanel> makePanel(int rate, int samplesPerPoint) {
        auto panel = std::make_unique<TrackViewPanel>(8);
        panel->setNumOfTrack(2);
        panel->setSampleRate(rate);
        panel->setGain(0.5);
        panel->setSize(430, 60 + 2 * 90);
        panel->getTimeScaleBarComponent()->setScale_internal(samplesPerPoint, 0, Velna::TimeScaleBar::relocateToLeft);
        return panel;
    }
    platform::sim::SimHal* hal = nullptr;
    testsupport::TempDir dir;
};

TEST_F(TrackViewCachesTest, LanesDrawTheTakesCachesWhileItGrowsAndFromItsFiles) {
    const double rate = 2822400;
    VelnaDocument doc(juce::String::fromUTF8(dir.path().c_str()), "Lanes \xc3\xa9", "DSD", 2, "Fake", 512, int(rate));
    ASSERT_TRUE(juce::File(doc.getWorkingDirectory()).createDirectory());
    platform::simulateVolume(doc.getWorkingDirectory().toStdString(), platform::kExtMagic, 64 * kGiB);
    Component component;
    component.doc = &doc;
    TransportManager manager(&component);
    InterfaceTake take(*hal, rate, size_t(rate / 8 * 1.5));
    ASSERT_NO_FATAL_FAILURE(take.Open(manager, component));
    ASSERT_TRUE(manager.record());
    std::vector<CAbstractFile*>* files = manager.getWaveformFiles();
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->size(), 2u);
    // Until both caches hold 60 points (0.3 s), however late the writer flushes them.
    ASSERT_TRUE(internaltest::WaitFor([&] {
        return std::all_of(files->begin(), files->end(), [](CAbstractFile* f) { return f->GetFileSize() >= kHeader + 60 * 4; });
    }));

    // During the take: the lanes read the in-memory caches the recorder is writing.
    auto live = makePanel(int(rate), Velna::WaveformPane::kSamplesPerThumbSample);
    live->setRecMode(true);
    live->setWaveform(files);
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const auto& pane = *live->getTracks()[size_t(t)].pane;
        const int loaded = pane.getThumbnail()->getNumPoints(0);
        EXPECT_GT(loaded, 40);
        const juce::Image image = snapshot(*live->getTracks()[size_t(t)].pane, "live-" + juce::String(t));
        auto* memory = dynamic_cast<CMemoryFile*>((*files)[size_t(t)]);
        ASSERT_NE(memory, nullptr);
        std::vector<uint8_t> bytes(size_t(memory->GetFileSize()));
        bytes.resize(size_t(memory->copyTo(bytes.data(), 0, int64_t(bytes.size()))));
        const Cache cache = parse(bytes);
        EXPECT_EQ(cache.samplesPerPoint, Velna::WaveformPane::kSamplesPerThumbSample);
        ASSERT_GE(int(cache.points.size()), loaded);
        EXPECT_EQ(mismatchedColumns(image, cache.points, loaded), 0);
        EXPECT_GT(wavePixels(image), loaded) << "the take is drawn";
    }

    ASSERT_TRUE(manager.stop(false));
    ASSERT_EQ(component.finished, 1);
    ASSERT_TRUE(component.saved);

    // Afterwards: the ".wvform" files on the disk, a damaged copy and a missing one.
    std::vector<std::vector<uint8_t>> onDisk;
    for (int t = 0; t < 2; ++t) onDisk.push_back(testsupport::readFile(doc.getTrackWaveFullpath(t).toStdString()));
    ASSERT_GE(onDisk[0].size(), size_t(kHeader + 4 * 60));
    const std::string damaged = dir.path() + "/damaged.wvform";
    testsupport::writeFile(damaged, std::vector<uint8_t>(onDisk[1].begin(), onDisk[1].begin() + onDisk[1].size() / 2));
    struct Case {
        const char* what;
        std::string path;
        bool drawn;
    } cases[] = {
        {"recorded track 1", doc.getTrackWaveFullpath(0).toStdString(), true},
        {"recorded track 2", doc.getTrackWaveFullpath(1).toStdString(), true},
        {"damaged", damaged, false},
        {"missing", dir.path() + "/missing \xc3\xa9.wvform", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto panel = makePanel(int(rate), Velna::WaveformPane::kSamplesPerThumbSample);
        WaveformFile file(false);
        file.SetFilePathW(testsupport::widen(c.path));
        std::vector<CAbstractFile*> list{&file};
        panel->setWaveform(&list);
        const juce::Image image = snapshot(*panel->getTracks()[0].pane, juce::String("disk-") + juce::String(int(&c - cases)));
        if (c.drawn) {
            const Cache cache = parse(testsupport::readFile(c.path));
            ASSERT_GE(cache.points.size(), 60u) << "at least what the take was waited for";
            EXPECT_EQ(panel->getAudioThumbnail(0)->getNumPoints(0), int(cache.points.size()));
            EXPECT_EQ(mismatchedColumns(image, cache.points, image.getWidth()), 0);
            EXPECT_GT(wavePixels(image), 100);
        } else {
            EXPECT_EQ(panel->getAudioThumbnail(0)->getTotalLength(), 0.0);
            EXPECT_EQ(wavePixels(image), 0);
        }
    }
}

}  // namespace
