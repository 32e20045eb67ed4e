/*
 * Draws one frame out of a vertical image strip and offers two ways to refresh a component from
 * another thread: repaintLocked waits for the message-manager lock, while runOnMessageThread posts
 * the work and returns.
 */
#include "gui/TfcComponent.h"

namespace Tonehaven {

void FrameStrip::draw(juce::Graphics& g, const juce::Image& strip, int frame, int frameWidth, int frameHeight,
                      int frameCount, juce::Rectangle<int> area) {
    if (!strip.isValid() || frameWidth <= 0 || frameHeight <= 0 || frameCount <= 0)
        return;
    if (frame < 0 || frame >= frameCount)
        return;
    // The product is taken in 64 bits so that a large frame index cannot overflow before the
    // height check; frame 3 at height 40 starts at y = 120.
    const juce::int64 top = static_cast<juce::int64>(frame) * frameHeight;
    if (top >= strip.getHeight() || area.isEmpty())
        return;
    g.drawImage(strip, area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0, static_cast<int>(top),
                frameWidth, frameHeight);
}

void repaintLocked(juce::Component& c) {
    const juce::MessageManagerLock lock;
    if (lock.lockWasGained())
        c.repaint();
}

void runOnMessageThread(juce::Component& c, std::function<void()> work) {
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        work();
        return;
    }
    juce::Component::SafePointer<juce::Component> target(&c);
    juce::MessageManager::callAsync([target, work = std::move(work)] {
        if (target != nullptr)
            work();
    });
}

}  // namespace Tonehaven
