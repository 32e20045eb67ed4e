#pragma once
#include <juce_core/juce_core.h>

namespace Tonehaven {

// The table of what the library imports. It never changes after construction; the one
// instance is made on first use and lives until the process ends.
class ImportRestriction {
public:
    static ImportRestriction* getInstance();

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

    juce::StringArray m_imageExtensions;
    juce::StringArray m_pictureSourceExtensions;
};

}  // namespace Tonehaven
