#pragma once
// A song-list file (".thsl"): an XML document whose root "TonehavenProject" (any letter case)
// holds one "Track" element per song. Versions up to 2.0.0.0 are read; a newer version, another
// root, or a text that is not acceptable XML (a document type declaration, too deep, not UTF-8,
// larger than 64 MiB) gives no song and keeps its reason. Track elements that do not read, or
// whose song the import restriction refuses, are skipped with their reason.
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

#include "import/TrackReader/TrackReader.h"

namespace Tonehaven {

class THSLReader : public TrackReader {
public:
    static constexpr int64_t kMaxFileSize = int64_t(64) << 20;
    // The newest version read, packed as a.b.c.d in one byte each.
    static constexpr uint32_t kNewestVersion = 0x02000000u;

    explicit THSLReader(const juce::String& path);
    ~THSLReader() override;

    bool isReady() const override { return m_index < int(m_tracks.size()); }
    TrackInfo* next() override;
    double getCurrentProgress() const override;
    int getNumTracks() const override { return int(m_tracks.size()); }

    // Why the whole file was refused (localised); empty when it was read.
    const juce::String& getErrorText() const { return m_error; }
    // One line per Track element skipped: its number (from 1) and the reason.
    const juce::StringArray& getSkippedTracks() const { return m_skipped; }
    // The version text packed: the first four dot-separated numbers of its digits and dots.
    static uint32_t packVersion(const juce::String& text);

private:
    // Why the song's files cannot be imported; empty when they can.
    static juce::String checkFiles(const TrackInfo& song);

    std::unique_ptr<juce::XmlElement> m_root;
    juce::File m_baseFolder;
    std::vector<juce::XmlElement*> m_tracks;
    int m_index = 0;
    juce::String m_error;
    juce::StringArray m_skipped;
};

}  // namespace Tonehaven
