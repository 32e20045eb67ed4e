#pragma once
// The picture of one file path, as the song information panel shows it: loaded on the view's
// own thread, a localised message while loading, without a picture or with an unreadable one,
// a picture file dropped from the desktop taken as the new path, and a remove button on the
// picture. Listeners hear of the paths the user set by dropping or removing.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ImageButtons.h"
#include "tevo_juce/TJEListenerOwner.h"

namespace Tonehaven {

class FileImageComponent;

class FileImageComponentListener {
public:
    virtual ~FileImageComponentListener() = default;
    virtual void fileImageComponentChanged(FileImageComponent* component) = 0;
};

class FileImageComponent : public juce::Component,
                           public CTJEListenerOwner<FileImageComponentListener, juce::DummyCriticalSection>,
                           public juce::FileDragAndDropTarget,
                           public juce::Button::Listener,
                           public juce::Timer,
                           public juce::Thread,
                           public juce::AsyncUpdater {
public:
    // Reads a picture's encoded bytes; false when the path gives none. The default reads under
    // the artwork rule (regular files, at most 32 MiB of picture bytes).
    using PictureReader = std::function<bool(const juce::String& path, std::vector<uint8_t>& bytes)>;

    enum class State { empty, loading, shown, invalid };
    static constexpr int kTimerMs = 100;

    FileImageComponent();
    ~FileImageComponent() override;

    void setFilePath(const juce::String& path, bool notify);
    juce::String getFilePath() const;
    State getState() const { return m_state; }
    // The image shown, null when none.
    juce::Image getShownImage() const { return m_shownImage; }

    // Replaces the picture reader (tests use a reader that blocks); call before any load.
    void setPictureReader(PictureReader reader) { m_reader = std::move(reader); }

    // Where the remove button's top-right corner goes for a picture of w × h shown in W × H.
    static juce::Point<int> removeButtonCorner(int W, int H, int w, int h);

    juce::Label& messageLabel() { return m_label; }
    juce::Button& pictureButton() { return m_pictureButton; }
    juce::Button& dropButton() { return m_dropButton; }
    juce::Button& removeButton() { return m_removeButton; }

    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void colourChanged() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void buttonClicked(juce::Button* button) override;
    void timerCallback() override;
    void run() override;
    void handleAsyncUpdate() override;

    bool isDragHover() const { return m_dragHover; }

private:
    void setMessage(const char* key);

    juce::Label m_label;
    const char* m_messageKey = nullptr;
    juce::ImageButton m_pictureButton;
    juce::ImageButton m_dropButton;
    SimpleImageButton m_removeButton;

    // Shared with the loading thread: the path, the number of the latest path change and the
    // last load's result with the change number it was loaded for.
    mutable std::mutex m_lock;
    juce::String m_filePath;
    uint64_t m_request = 0;
    juce::Image m_loadedImage;
    uint64_t m_loadedRequest = 0;

    juce::Image m_emptyImage;
    juce::Image m_shownImage;
    bool m_dragHover = false;
    State m_state = State::empty;
    PictureReader m_reader;
};

}  // namespace Tonehaven
