#pragma once
// The image cache: PNG resources of the program's Resources folder, loaded by name through
// CTJEResource and kept until shutdown. A name that did not load is tried again next time.
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

#include "Singleton.h"

class ImageResourceManager : public IloI::Singleton<ImageResourceManager>, public juce::DeletedAtShutdown {
public:
    ImageResourceManager() = default;
    ~ImageResourceManager() override;

    // The image of that name; a null image when CTJEResource does not exist or the resource
    // is missing or undecodable.
    juce::Image getImage(const juce::String& name);

    // How many times a resource was read from disk (for tests).
    int loadCount() const noexcept { return m_loadCount; }

private:
    std::map<juce::String, juce::Image> m_images;
    int m_loadCount = 0;
};
