// The track view's waveform thumbnail over a damaged waveform cache (loadFrom, on a fresh
// thumbnail and in record mode after a cache of its own: the incremental load), and the same
// bytes as a track file to the DSDIFF level reader of its background fill (span by span, and as
// the fill's run of spans). The input's first byte picks which. Checked: a cache it takes fits
// the input, its own saveTo output loads back byte for byte, a reader never reports more
// samples than the input holds, and the run of spans reads what the spans one by one read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "gui/controls/VelnaThumbnail.h"
#include "support/FuzzInput.h"
#include "support/FuzzTarget.h"

namespace {

juce::AudioFormatManager& formats() {
    static juce::AudioFormatManager* manager = [] {
        auto* m = new juce::AudioFormatManager();
        m->registerFormat(new Velna::DsdiffFormatWaveform(), false);
        return m;
    }();
    return *manager;
}

// Never asked for a stored thumbnail: nothing passes between inputs.
juce::AudioThumbnailCache& cache() {
    static auto* c = new juce::AudioThumbnailCache(1);
    return *c;
}

juce::MemoryBlock saved(const Velna::VelnaThumbnail& t) {
    juce::MemoryOutputStream out;
    t.saveTo(out);
    return out.getMemoryBlock();
}

// Ten mono points at 2822400 Hz, as the recorder writes them.
juce::MemoryBlock ownCache() {
    juce::MemoryOutputStream out;
    out.write("zwvf", 4);
    out.writeInt(14112);
    out.writeInt64(141120);
    out.writeInt64(141120);
    out.writeInt(10);
    out.writeInt(1);
    out.writeInt(2822400);
    out.writeRepeatedByte(0, 16);
    for (int p = 0; p < 10; ++p) {
        out.writeShort(short(-100 * p - 1));
        out.writeShort(short(100 * p));
    }
    return out.getMemoryBlock();
}

void exerciseCache(const uint8_t* data, size_t size, bool recordMode) {
    Velna::VelnaThumbnail thumb(14112, formats(), cache());
    if (recordMode) {
        thumb.setRecMode(true);
        const juce::MemoryBlock own = ownCache();
        juce::MemoryInputStream in(own, false);
        TH_FUZZ_CHECK(thumb.loadFrom(in));
    }
    juce::MemoryInputStream in(data, size, false);
    if (!thumb.loadFrom(in))
        return;
    const int channels = thumb.getNumChannels();
    TH_FUZZ_CHECK(channels >= 1 && channels <= Velna::VelnaThumbnail::kMaxChannels);
    TH_FUZZ_CHECK(52 + int64_t(thumb.getNumPoints(0)) * channels * 4 <= int64_t(size));
    const juce::MemoryBlock first = saved(thumb);
    Velna::VelnaThumbnail again(14112, formats(), cache());
    juce::MemoryInputStream back(first, false);
    TH_FUZZ_CHECK(again.loadFrom(back));
    TH_FUZZ_CHECK(saved(again) == first);
    float lo = 0, hi = 0;
    thumb.getApproximateMinMax(0.0, thumb.getTotalLength(), 0, lo, hi);
    thumb.getApproximateMinMax(-1.0, 1e12, channels - 1, lo, hi);
    thumb.getApproximatePeak();
    juce::Image image(juce::Image::ARGB, 48, 16, true);
    juce::Graphics g(image);
    thumb.drawChannels(g, image.getBounds(), 0.0, std::max(thumb.getTotalLength(), 0.001), 1.0f);
}

void exerciseTrackFile(const uint8_t* data, size_t size) {
    auto* stream = new juce::MemoryInputStream(data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(std::unique_ptr<juce::InputStream>(stream)));
    if (reader == nullptr)
        return;
    TH_FUZZ_CHECK(reader->lengthInSamples >= 0 && reader->lengthInSamples <= int64_t(size) * 8);
    TH_FUZZ_CHECK(reader->numChannels >= 1 && reader->numChannels <= 8);
    juce::Range<float> r[8];
    const int64_t length = reader->lengthInSamples;
    // Sequential spans (the background fill), a short span at each end, and spans past the end;
    // the fill's run of spans on a second reader gives the same levels, bit for bit.
    auto* again = new juce::MemoryInputStream(data, size, false);
    std::unique_ptr<juce::AudioFormatReader> second(formats().createReaderFor(std::unique_ptr<juce::InputStream>(again)));
    auto* run = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(second.get());
    TH_FUZZ_CHECK(run != nullptr);
    const int spans = int(std::min<int64_t>(length, 1 << 20) / 14112) + 2;
    std::vector<juce::Range<float>> inRun(static_cast<size_t>(spans));
    run->readLevelsInSequence(0, 14112, spans, inRun.data());
    for (int i = 0; i < spans; ++i) {
        reader->readMaxLevels(int64_t(i) * 14112, 14112, r, int(reader->numChannels));
        TH_FUZZ_CHECK(std::memcmp(&r[0], &inRun[size_t(i)], sizeof r[0]) == 0);
    }
    reader->readMaxLevels(0, 100, r, 1);
    reader->readMaxLevels(std::max<int64_t>(0, length - 100), 100, r, 1);
    reader->readMaxLevels(length + 8, 4000, r, 1);
    reader->readMaxLevels(-400, 4000, r, 1);
}

}  // namespace

TH_FUZZ_TARGET(WaveformThumbnailFuzz) {
    switch (thfuzz::TakeChoice(data, size, 3)) {
    case 0:
        exerciseCache(data, size, false);
        break;
    case 1:
        exerciseCache(data, size, true);
        break;
    default:
        exerciseTrackFile(data, size);
        break;
    }
}
