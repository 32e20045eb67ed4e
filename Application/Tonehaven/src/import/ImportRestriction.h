#pragma once
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

class CAudioFileReadBase;

namespace Tonehaven {

class TrackInfo;

// The table of what the library imports. It never changes after construction; the one
// instance is made on first use and lives until the process ends.
class ImportRestriction {
public:
    static ImportRestriction* getInstance();

    // Whether the library accepts the open reader: one of the accepted rates, 1 or 2 channels
    // and an accepted format name (compared exactly). False for no reader.
    bool isValid(const CAudioFileReadBase* reader) const;
    // The same test on a song: its rate rounded to the nearest integer, channels and format.
    bool isValid(const TrackInfo& song) const;
    bool isValid(double sampleRate, uint32_t numChannels, const juce::String& formatName) const;

    // The 11 accepted rates, the accepted channel counts and the 11 accepted format names, in
    // their order.
    const std::vector<uint32_t>& getAvailableSampleRates() const { return m_sampleRates; }
    const std::vector<uint32_t>& getAvailableChannels() const { return m_channels; }
    const juce::StringArray& getAvailableFormatNames() const { return m_formatNames; }
    // The extensions of the accepted formats, each once.
    const juce::StringArray& getAudioFileExtensions() const { return m_audioExtensions; }
    // "*.wav;…;*.flac;*.prj;*.thsl": the filter of importable files.
    const juce::String& getAudioFilter() const { return m_audioFilter; }
    // "*.jpg;…;*.flac;": the filter of files that can give a picture.
    const juce::String& getPictureSourceFilter() const { return m_pictureSourceFilter; }

    // The extensions (lower case, without dot) of picture files: jpg, jpeg, png.
    const juce::StringArray& getImageFileExtensions() const { return m_imageExtensions; }
    // The extensions of files that can supply a picture: the picture files' extensions, then
    // those of the audio formats whose files can hold an attached picture, each once.
    const juce::StringArray& getPictureSourceExtensions() const { return m_pictureSourceExtensions; }

    // Whether the path ends, ignoring case, in a dot and one of the list's extensions.
    static bool hasExtension(const juce::String& path, const juce::StringArray& extensions);

    ImportRestriction(const ImportRestriction&) = delete;
    ImportRestriction& operator=(const ImportRestriction&) = delete;

private:
    ImportRestriction();

    std::vector<uint32_t> m_sampleRates;
    std::vector<uint32_t> m_channels;
    juce::StringArray m_formatNames;
    juce::StringArray m_audioExtensions;
    juce::String m_audioFilter;
    juce::String m_pictureSourceFilter;
    juce::StringArray m_imageExtensions;
    juce::StringArray m_pictureSourceExtensions;
};

}  // namespace Tonehaven
