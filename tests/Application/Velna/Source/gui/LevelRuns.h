#pragma once
// The track file's level reader read as the background fill reads it (runs of points one after
// the other on one reader, its next bytes read ahead on the reader's own thread) against the
// same spans read one by one on a reader of their own.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "ThumbnailFixtures.h"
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

// A reader over a file held in memory (the stream keeps its own copy); null if it is refused.
inline std::unique_ptr<juce::AudioFormatReader> readerOver(juce::AudioFormatManager& formats, const Bytes& file)
{
    auto* stream = new juce::MemoryInputStream(file.data(), file.size(), true);
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(std::unique_ptr<juce::InputStream>(stream)));
}

// Runs check(sequence, bySpan, formats) with the reader's own search of a run switched on or off
// in the order given (on: with each way of counting bits), on two fresh readers of the file each
// time; the switches are put back after.
inline void withEachSearch(const Bytes& file, std::initializer_list<bool> order,
                           const std::function<void(Velna::juce_DsdiffAudioFormatReader& sequence,
                                                    juce::AudioFormatReader& bySpan,
                                                    juce::AudioFormatManager& formats)>& check)
{
    juce::AudioFormatManager formats;
    formats.registerFormat(new Velna::DsdiffFormatWaveform(), false);
    const bool before = Velna::juce_DsdiffAudioFormatReader::setDirectSearch(true);
    const bool countBefore = Velna::juce_DsdiffAudioFormatReader::setCountInstruction(true);
    for (bool direct : order)
        // The search counts one bits by the processor's instruction where it has one, and by
        // table lookups: both are checked where both run.
        for (bool byInstruction : {true, false}) {
            if (!direct && !byInstruction)
                continue;
            SCOPED_TRACE(direct ? (byInstruction ? "search on, bits counted by instruction" : "search on, bits counted by table")
                                : "search off");
            Velna::juce_DsdiffAudioFormatReader::setDirectSearch(direct);
            Velna::juce_DsdiffAudioFormatReader::setCountInstruction(byInstruction);
            auto inSequence = readerOver(formats, file), bySpan = readerOver(formats, file);
            auto* sequence = dynamic_cast<Velna::juce_DsdiffAudioFormatReader*>(inSequence.get());
            EXPECT_NE(sequence, nullptr);
            EXPECT_NE(bySpan, nullptr);
            if (sequence != nullptr && bySpan != nullptr)
                check(*sequence, *bySpan, formats);
        }
    Velna::juce_DsdiffAudioFormatReader::setDirectSearch(before);
    Velna::juce_DsdiffAudioFormatReader::setCountInstruction(countBefore);
}

}  // namespace thumbfix
