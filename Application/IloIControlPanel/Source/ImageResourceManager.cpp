/*
 * Looks a name up in the map before having CTJEResource decode the PNG, so an image that loaded
 * once is not read again.
 */
#include "ImageResourceManager.h"

#include "tevo_juce/TJEResource.h"

ImageResourceManager::~ImageResourceManager() {
    m_images.clear();
    if (m_instance == this)
        m_instance = nullptr;
}

juce::Image ImageResourceManager::getImage(const juce::String& name) {
    // Tested ahead of the cache, so even a cached name gives a null image while no resource object
    // exists.
    CTJEResource* resource = CTJEResource::GetInstance();
    if (resource == nullptr)
        return {};
    if (auto it = m_images.find(name); it != m_images.end())
        return it->second;
    ++m_loadCount;
    juce::Image image = resource->LoadImageTJE(name, "png");
    if (image.isValid())
        m_images.emplace(name, image);
    return image;
}
