#pragma once
// The track file's level reader read as the background fill reads it (runs of points one after
// the other on one reader, its next bytes read ahead on the reader's own thread) against the
// same spans read one by one on a reader of their own.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

#include "gui/controls/DsdiffFormatWaveform.h"

namespace thumbfix {

struct LevelRun {
    juce::int64 start;
    juce::int64 samplesPerPoint;
    int points;
};

// Reads every run through readLevelsInSequence on `sequence`, calling between(k) before run k
// (it may use the same reader elsewhere, as drawing does), and expects each point to equal
// readMaxLevels of its span on `bySpan`, float for float.
inline void expectRunsEqualSpanBySpan(Velna::juce_DsdiffAudioFormatReader& sequence, juce::AudioFormatReader& bySpan,
                                      const std::vector<LevelRun>& runs,
                                      const std::function<void(size_t)>& between = {})
{
    for (size_t k = 0; k < runs.size(); ++k) {
        const LevelRun& run = runs[k];
        if (between)
            between(k);
        std::vector<juce::Range<float>> expected(size_t(run.points)), got(size_t(run.points));
        for (int i = 0; i < run.points; ++i)
            bySpan.readMaxLevels(run.start + i * run.samplesPerPoint, run.samplesPerPoint, &expected[size_t(i)], 1);
        sequence.readLevelsInSequence(run.start, run.samplesPerPoint, run.points, got.data());
        for (int i = 0; i < run.points; ++i) {
            ASSERT_EQ(got[size_t(i)].getStart(), expected[size_t(i)].getStart()) << "run " << k << " point " << i;
            ASSERT_EQ(got[size_t(i)].getEnd(), expected[size_t(i)].getEnd()) << "run " << k << " point " << i;
        }
    }
}

}  // namespace thumbfix
