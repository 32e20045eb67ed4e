#pragma once
#include <cstdint>
#include <vector>

#include "NormalizeGainDetectPcm.h"

// The DSD strategy: a DSD song measured through PCM without converting all of it. A quick scan
// rates every block of the 1-bit stream by a moving-sum estimate of its level
// (CPeakValueDetectVirtualFileDsd); only the blocks whose estimate reaches a channel's running
// maximum or minimum are converted exactly, with two chain delays of margin on either side (and
// a quarter second more before them when the DC cut is on, for its filter to settle). The fades
// are always converted in full, since the scan does not see them.
class CNormalizeGainDetectDsdToPcm : public CNormalizeGainDetectPcm {
public:
    // The pending sections that make the scan stop and convert them.
    static constexpr size_t kMaxPendingSections = 512;

    // A stretch of the song in DSD samples, first to last.
    struct SampleSection {
        int64_t first = 0;
        int64_t last = 0;
    };
    // Sorts sections by their start and joins those whose converted stretches (the section
    // widened by `before` and `after`) overlap or touch.
    static std::vector<SampleSection> MergeSectionList(std::vector<SampleSection> sections, int64_t before,
                                                       int64_t after);

    float Process() override;

    // How many stretches were converted exactly by the last Process (for the curious caller).
    uint32_t GetConvertedSectionCount() const { return m_sectionsConverted; }
    // Samples of the song converted exactly by the last Process.
    int64_t GetConvertedSamples() const { return m_samplesConverted; }

private:
    struct PeakSectionMinMaxList {
        float maxValue = 0.0f;
        std::vector<SampleSection> maxSections;
        float minValue = 0.0f;
        std::vector<SampleSection> minSections;
    };

    // Converts first..last exactly, with the margins, into the sink.
    void ProcessSection(int64_t first, int64_t last);
    // The scan of first..last.
    void FastProcess(int64_t first, int64_t last);
    // A block's extreme against a channel's running one: beyond it, the block's section replaces
    // the list; equal to it, the block extends the last section when that ends no more than `gap`
    // before it, else opens another.
    static void TrackExtreme(bool beyond, bool equal, float value, float& running,
                             std::vector<SampleSection>& sections, SampleSection block, int64_t gap);
    // Converts every pending section of every channel and restarts the lists.
    void ConvertPendingSections(std::vector<PeakSectionMinMaxList>& lists);
    // The chain's delay and the margin before a section in DSD samples.
    int64_t Delay() const;
    int64_t DcCutMargin() const;

    uint32_t m_sectionsConverted = 0;
    int64_t m_samplesConverted = 0;
};
