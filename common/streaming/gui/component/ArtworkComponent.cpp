#include "ArtworkComponent.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "file/ArtworkFile.h"
#include "tevo_juce/TJEImageDecoder.h"

ArtworkComponent::ArtworkComponent(float placeholderFontHeight)
    : juce::Thread("Artwork component"), m_placeholderFontHeight(placeholderFontHeight) {}

ArtworkComponent::~ArtworkComponent() {
    signalThreadShouldExit();
    // A pass reads at most one bounded picture, so the loader leaves soon.
    while (!waitForThreadToExit(1000))
        juce::Logger::writeToLog("ArtworkComponent: waiting for the picture loader to finish");
    cancelPendingUpdate();
}

void ArtworkComponent::setFilePath(const juce::String& path) {
    bool start = false;
    {
        std::lock_guard<CCriticalSection> guard(m_lock);
        m_filePath = path;
        // The first pending request starts the loader; later ones are served by its next pass.
        start = ++m_pendingLoads == 1;
    }
    if (!start) return;
    // A loader that has just served its last request is on its way out: let it leave before
    // starting a new one, or the start would be ignored and the request lost.
    while (!waitForThreadToExit(1000))
        juce::Logger::writeToLog("ArtworkComponent: waiting for the previous loader to finish");
    startThread();
}

juce::String ArtworkComponent::getFilePath() const {
    std::lock_guard<CCriticalSection> guard(m_lock);
    return m_filePath;
}

juce::Image ArtworkComponent::getImage() const {
    std::lock_guard<CCriticalSection> guard(m_lock);
    return m_image;
}

juce::Image ArtworkComponent::loadPicture(const juce::String& path) {
    if (path.isEmpty()) return {};
    std::vector<uint8_t> bytes;
    if (!HighcrestFileUtil::ReadArtworkBytes(path.toWideCharPointer(), bytes)) return {};
    if (!HighcrestFileUtil::HasAcceptableDimensions(bytes.data(), bytes.size())) return {};
    // Decoded by readers that survive damaged data (the framework's own do not).
    return CTJEImageDecoder::Decode(bytes.data(), bytes.size());
}

void ArtworkComponent::run() {
    for (;;) {
        if (threadShouldExit()) {
            std::lock_guard<CCriticalSection> guard(m_lock);
            m_pendingLoads = 0;
            return;
        }
        juce::String path;
        {
            std::lock_guard<CCriticalSection> guard(m_lock);
            path = m_filePath;
        }
        juce::Image image = loadPicture(path);
        bool last = false;
        {
            // The finished picture is handed over under the lock that paint reads it with.
            std::lock_guard<CCriticalSection> guard(m_lock);
            m_image = image;
            last = m_pendingLoads-- == 1;
        }
        if (last) break;
    }
    triggerAsyncUpdate();
}

void ArtworkComponent::handleAsyncUpdate() { repaint(); }

void ArtworkComponent::paintEmptyImage(juce::Graphics& g) {
    g.fillAll(juce::Colour(0xff232323));
    g.setColour(juce::Colour(0xffefefef));
    g.setFont(juce::Font(m_placeholderFontHeight, juce::Font::plain));
    g.drawFittedText("NO IMAGE", 2, 0, getWidth() - 4, getHeight(), juce::Justification::centred, 1);
}

void ArtworkComponent::paint(juce::Graphics& g) {
    const juce::Image image = getImage();
    if (!image.isValid()) {
        paintEmptyImage(g);
        return;
    }
    const int W = getWidth(), H = getHeight();
    const int w = image.getWidth(), h = image.getHeight();
    int x = 0, y = 0, dw = W, dh = H;
    if (h < w) {
        dh = static_cast<int>(int64_t(h) * W / w);
        y = (H - dh) / 2;
    } else if (w < h) {
        dw = static_cast<int>(int64_t(w) * H / h);
        x = (W - dw) / 2;
    }
    g.drawImage(image, x, y, dw, dh, 0, 0, w, h);
}

bool PictureDropTarget::isInterestedInFile(const juce::StringArray& files) {
    if (files.size() != 1) return false;
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(files[0].toStdString()), error)) return false;
    const juce::String extension = std::filesystem::path(files[0].toStdString()).extension().string();
    return extension.equalsIgnoreCase(".jpg") || extension.equalsIgnoreCase(".jpeg") ||
           extension.equalsIgnoreCase(".png");
}
