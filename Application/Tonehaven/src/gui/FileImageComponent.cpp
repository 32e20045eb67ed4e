/*
 * Loads a picture in the background and shows the result, coping with paths that change while a
 * load runs. setFilePath numbers each accepted change and starts a timer for a non-empty path; the
 * timer starts the thread, run reads and decodes, and handleAsyncUpdate puts the result on screen
 * from the message thread. The path, the change numbers and the loaded image cross between the
 * threads under m_lock. A result is shown only if its number is still the latest.
 */
#include "FileImageComponent.h"

#include "CTHLookAndFeel.h"
#include "application/MiscUtil.h"
#include "file/ArtworkFile.h"
#include "import/ImportRestriction.h"
#include "tevo_juce/TJEImageDecoder.h"

namespace Tonehaven {

namespace {

bool readArtwork(const juce::String& path, std::vector<uint8_t>& bytes) {
    return HighcrestFileUtil::ReadArtworkBytes(path.toWideCharPointer(), bytes);
}

void setHoverImages(juce::ImageButton& button, const juce::Image& image) {
    button.setImages(false, true, true, image, 1.0f, juce::Colours::transparentBlack, image, 1.0f,
                     juce::Colours::white.withAlpha(0.15f), image, 1.0f, juce::Colours::black.withAlpha(0.15f));
}

}  // namespace

FileImageComponent::FileImageComponent()
    : juce::Thread("image loading thread"),
      m_removeButton({}, juce::Image(), 3, 1, 2, 0, 0, 1.0f),
      m_reader(readArtwork) {
    m_label.setJustificationType(juce::Justification::centred);
    if (CTHLookAndFeel* lookAndFeel = CTHLookAndFeel::GetInstance())
        m_label.setFont(lookAndFeel->getLocalUIFont(16.0f, juce::Font::plain));
    m_label.setEnabled(false);
    m_label.setInterceptsMouseClicks(false, false);
    setMessage("Other_NoPicture");
    addAndMakeVisible(m_label);

    m_pictureButton.setTopLeftPosition(0, 0);
    m_pictureButton.setWantsKeyboardFocus(false);
    m_pictureButton.addListener(this);
    // Brings the button's hover events to mouseEnter and mouseExit here. The false leaves out its
    // children, so the remove button is registered separately.
    m_pictureButton.addMouseListener(this, false);
    addChildComponent(m_pictureButton);

    m_dropButton.setTopLeftPosition(0, 0);
    m_dropButton.setWantsKeyboardFocus(false);
    setHoverImages(m_dropButton, m_emptyImage);
    addAndMakeVisible(m_dropButton);

    // Its artwork is the owner's; the size keeps it reachable without one.
    m_removeButton.setSize(16, 16);
    m_removeButton.addListener(this);
    m_removeButton.addMouseListener(this, false);
    m_pictureButton.addChildComponent(m_removeButton);

    // Colour 0 serves both the drop frame and, through colourChanged, the message text.
    setColour(0, juce::Colours::black.withAlpha(0.5f));
}

FileImageComponent::~FileImageComponent() {
    stopTimer();
    cancelPendingUpdate();
    // The loader looks at the request between its steps, so the wait is one step at most.
    signalThreadShouldExit();
    // Waits without a time limit, because run uses this object's members until it returns.
    waitForThreadToExit(-1);
    m_pictureButton.removeMouseListener(this);
    m_removeButton.removeMouseListener(this);
}

juce::String FileImageComponent::getFilePath() const {
    const std::lock_guard<std::mutex> lock(m_lock);
    return m_filePath;
}

// Compares the key's address, not its text, so pass string literals: a buffer refilled with
// another key would count as unchanged and keep the old message.
void FileImageComponent::setMessage(const char* key) {
    // The lookup reads the texts' resource: done once per change of message.
    if (m_messageKey == key) return;
    m_messageKey = key;
    m_label.setText(MiscUtil::getLocalizedString(key), juce::dontSendNotification);
}

void FileImageComponent::setFilePath(const juce::String& path, bool notify) {
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Setting the same non-empty path again neither reloads nor notifies, even after a failed
        // load. An empty path always goes through.
        if (m_filePath.isNotEmpty() && m_filePath == path) return;
        m_filePath = path;
        // Comparing paths would not be enough: for A, B, A the changes are 1, 2, 3, and a late
        // result of the first A carries 1 and is dropped.
        ++m_request;
    }
    m_pictureButton.setVisible(false);
    m_dropButton.setVisible(true);
    m_shownImage = {};
    if (path.isNotEmpty()) {
        setMessage("Other_LoadingPicture");
        m_state = State::loading;
        // Restarting the timer resets its countdown, so paths set in quick succession end in one
        // load.
        startTimer(kTimerMs);
    } else {
        setMessage("Other_NoPicture");
        m_state = State::empty;
    }
    m_label.setVisible(true);
    // Comes last so that listeners see the new path and state, and because a listener may delete
    // this view.
    if (notify) CallListeners([this](FileImageComponentListener* l) { l->fileImageComponentChanged(this); });
}

// While an earlier load still runs, the timer keeps ticking and tries again; a running thread
// cannot be started a second time, so stopping here would lose the new path.
void FileImageComponent::timerCallback() {
    if (isThreadRunning()) return;
    stopTimer();
    startThread();
}

void FileImageComponent::run() {
    juce::String path;
    uint64_t request = 0;
    {
        // Path and number are copied under one lock, so the number belongs to this path.
        const std::lock_guard<std::mutex> lock(m_lock);
        m_loadedImage = {};
        path = m_filePath;
        request = m_request;
    }
    // A newer path or the view's end makes the rest of this load useless.
    auto stale = [&] {
        if (threadShouldExit()) return true;
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_request != request;
    };
    juce::Image image;
    if (path.isNotEmpty()) {
        std::vector<uint8_t> bytes;
        // The dimensions are checked on the encoded bytes, before decoding. Any failure leaves the
        // image null, which handleAsyncUpdate reports as invalid.
        if (m_reader && m_reader(path, bytes) && !stale() &&
            HighcrestFileUtil::HasAcceptableDimensions(bytes.data(), bytes.size()))
            image = CTJEImageDecoder::Decode(bytes.data(), bytes.size());
    }
    if (threadShouldExit()) return;
    {
        // The test and the store share one lock, so setFilePath cannot change the path between
        // them.
        const std::lock_guard<std::mutex> lock(m_lock);
        // A load for a path that has been replaced meanwhile is dropped.
        if (m_request != request) return;
        m_loadedImage = image;
        m_loadedRequest = request;
    }
    triggerAsyncUpdate();
}

juce::Point<int> FileImageComponent::removeButtonCorner(int W, int H, int w, int h) {
    if (w <= 0 || h <= 0) return {W, 0};
    // The picture is taken as scaled to fit and centred; the 64-bit products compare the
    // proportions without overflow. In 200 × 100, a 100 × 100 picture covers x 50 to 150 and gives
    // (149, 0); a 400 × 100 one is 50 high and gives (200, 25).
    if (juce::int64(w) * H < juce::int64(W) * h) return {int((W + double(w) * H / h) / 2.0 - 0.5), 0};
    return {W, int((H - double(h) * W / w) * 0.5 + 0.5)};
}

void FileImageComponent::handleAsyncUpdate() {
    juce::Image image;
    bool empty = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // A newer path is waiting for its own load: keep showing that it is loading.
        if (m_loadedRequest != m_request) return;
        image = m_loadedImage;
        empty = m_filePath.isEmpty();
    }
    m_shownImage = image;
    if (image.isValid()) {
        setHoverImages(m_pictureButton, image);
        const auto corner = removeButtonCorner(getWidth(), getHeight(), image.getWidth(), image.getHeight());
        m_removeButton.setTopRightPosition(corner.x, corner.y);
        m_state = State::shown;
    } else {
        // The path can be empty here: clearing it does not stop a timer already running, and that
        // load then finds nothing to read.
        setMessage(empty ? "Other_NoPicture" : "Other_InvalidPicture");
        m_removeButton.setVisible(false);
        m_state = empty ? State::empty : State::invalid;
    }
    m_pictureButton.setVisible(image.isValid());
    m_dropButton.setVisible(!image.isValid());
    m_label.setVisible(!image.isValid());
}

void FileImageComponent::resized() {
    m_pictureButton.setBounds(getLocalBounds());
    m_dropButton.setBounds(getLocalBounds());
    m_label.setBounds(0, (getHeight() - 20) / 2, getWidth(), 20);
}

void FileImageComponent::paintOverChildren(juce::Graphics& g) {
    if (!m_dragHover) return;
    g.setColour(findColour(0));
    g.drawRect(getLocalBounds(), 2);
}

void FileImageComponent::mouseEnter(const juce::MouseEvent& e) {
    if (e.eventComponent == &m_pictureButton) m_removeButton.setVisible(true);
}

void FileImageComponent::mouseExit(const juce::MouseEvent& e) {
    const bool leftPicture = e.eventComponent == &m_pictureButton;
    const bool leftRemove = e.eventComponent == &m_removeButton;
    if (!leftPicture && !leftRemove) return;
    const auto at = e.getScreenPosition();
    auto* under = juce::Desktop::getInstance().findComponentAt(at);
    // The remove button lies on the picture, so moving from one to the other exits the first
    // without leaving the picture.
    const bool stillInside = leftPicture ? (under == &m_removeButton) : (under == &m_pictureButton);
    if (stillInside) return;
    m_removeButton.setVisible(false);
    // Ends the picture's hover look.
    static_cast<juce::Component&>(m_pictureButton).mouseExit(e.getEventRelativeTo(&m_pictureButton));
}

void FileImageComponent::colourChanged() {
    m_label.setColour(juce::Label::textColourId, findColour(0));
    repaint();
}

bool FileImageComponent::isInterestedInFileDrag(const juce::StringArray& files) {
    if (files.size() != 1 || !isEnabled()) return false;
    const juce::File file(files[0]);
    // Only existence and extension are checked; the contents are judged by the load.
    return file.existsAsFile() &&
           ImportRestriction::hasExtension(files[0], ImportRestriction::getInstance()->getPictureSourceExtensions());
}

void FileImageComponent::fileDragEnter(const juce::StringArray&, int, int) {
    m_dragHover = true;
    repaint();
}

void FileImageComponent::fileDragExit(const juce::StringArray&) {
    m_dragHover = false;
    repaint();
}

void FileImageComponent::filesDropped(const juce::StringArray& files, int, int) {
    m_dragHover = false;
    repaint();
    if (files.isEmpty()) return;
    // A listener told by setFilePath may delete this view; the pointer is then null.
    juce::Component::SafePointer<FileImageComponent> self(this);
    setFilePath(files[0], true);
    if (self != nullptr)
        if (auto* top = getTopLevelComponent()) top->toFront(true);
}

void FileImageComponent::buttonClicked(juce::Button* button) {
    if (button != &m_removeButton) return;
    // The button keeps its own visibility while its parent is hidden, so otherwise it would
    // reappear with the next picture.
    m_removeButton.setVisible(false);
    setFilePath({}, true);
}

}  // namespace Tonehaven
