#pragma once
// A picture view: given a file path it loads the picture on its own thread and paints it
// fitted into its bounds with its aspect ratio kept, or "NO IMAGE" when there is none.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

#include "util/CriticalSection.h"

class ArtworkComponent : public juce::Component, public juce::Thread, public juce::AsyncUpdater {
public:
    explicit ArtworkComponent(float placeholderFontHeight);
    // Asks the loader to stop and waits for it to leave: it is never killed.
    ~ArtworkComponent() override;

    // Shows the picture at path ("" for none). Message thread. The loader thread runs while
    // requests are pending; a newer path always gets one more loading pass.
    void setFilePath(const juce::String& path);
    juce::String getFilePath() const;
    // The picture shown now (a null image when there is none).
    juce::Image getImage() const;

    // The decoded picture at path under the artwork rule; a null image when the path is no
    // regular file, is too large, is not a picture or does not decode.
    static juce::Image loadPicture(const juce::String& path);

    void run() override;
    void handleAsyncUpdate() override;
    void paint(juce::Graphics& g) override;

protected:
    virtual void paintEmptyImage(juce::Graphics& g);

private:
    juce::String m_filePath;  // guarded by m_lock
    float m_placeholderFontHeight;
    juce::Image m_image;      // guarded by m_lock
    int32_t m_pendingLoads = 0;  // guarded by m_lock
    mutable CCriticalSection m_lock;
};

// The drag-and-drop test of the picture views: exactly one existing regular file whose
// extension is jpg, jpeg or png (in any letter case).
class PictureDropTarget {
public:
    static bool isInterestedInFile(const juce::StringArray& files);
};
