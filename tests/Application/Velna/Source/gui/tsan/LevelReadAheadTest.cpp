// The track file's level reader reading ahead on a thread of its own, under ThreadSanitizer:
// runs of points as the background fill reads them, the reader used between runs elsewhere (a
// drawn column, a sampled end), each point equal to the span-by-span read; readers destroyed
// while a read ahead is in flight. Runs of long spans read ahead only where they are measured
// through the shared detector block by block, so the runs are read both ways.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "LevelRuns.h"
#include "ThumbnailFixtures.h"

namespace {

using thumbfix::Bytes;

TEST(LevelReadAhead, RunsAndOtherReadsOnOneReaderWhileItReadsAhead)
{
    // 1.2 MB of DSD whose density changes every 20000 bytes: readings differ from point to
    // point, and the runs cross the ends of the chunks read ahead.
    std::mt19937 random(3);
    Bytes sound(1200000);
    for (size_t i = 0; i < sound.size(); ++i) {
        const unsigned density = 2 + unsigned(i / 20000 % 5);
        uint8_t b = 0;
        for (int bit = 0; bit < 8; ++bit)
            b = uint8_t(b << 1 | (random() % 8 < density ? 1 : 0));
        sound[i] = b;
    }
    const Bytes file = thumbfix::makeDsdiff(sound);
    thumbfix::withEachSearch(file, {false, true}, [&](Velna::juce_DsdiffAudioFormatReader& sequence,
                                                      juce::AudioFormatReader& bySpan,
                                                      juce::AudioFormatManager& formats) {
        std::vector<thumbfix::LevelRun> runs;
        for (int k = 0; k < 3; ++k)
            runs.push_back({juce::int64(k) * 256 * 14112, 14112, 256});
        runs.push_back({300 * 14112 + 3, 14111, 300});
        juce::Range<float> other;
        thumbfix::expectRunsEqualSpanBySpan(sequence, bySpan, runs, [&](size_t k) {
            if (k == 2)
                sequence.readMaxLevels(20 * 14112, 30000, &other, 1);
            if (k == 3)
                sequence.readMaxLevels(500 * 14112, 600, &other, 1);
        });

        // Readers that go while their next bytes are being read.
        std::vector<juce::Range<float>> levels(64);
        for (int r = 0; r < 20; ++r) {
            auto reader = thumbfix::readerOver(formats, file);
            auto* dsdiff = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(reader.get());
            ASSERT_NE(dsdiff, nullptr);
            dsdiff->readLevelsInSequence(juce::int64(r) * 14112, 14112, 64, levels.data());
        }
    });
}

}  // namespace
