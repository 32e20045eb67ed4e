/*
 * Builds the main window around one content component and routes key presses, commands, document
 * opening and quit requests to it. Construction runs in a fixed order: the content is made, OpenGL
 * is attached unless a preference disables it, the window takes the content and its size, and then
 * that size is limited by the displays' user areas. Destruction stops drawing first, then unhooks
 * the listeners before the content is deleted.
 */
#include "VelnaWindow.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <iostream>

#include "LookAndFeel/LookAndFeels.h"
#include "Preference.h"
#include "VelnaApplication.h"
#include "VelnaComponent.h"

namespace Velna {

VelnaWindow::OpenGLAttacher& VelnaWindow::openGLAttacher() {
    // Created on the first call and returned by reference, so assigning to the result changes what
    // windows constructed afterwards use.
    static OpenGLAttacher attacher;
    return attacher;
}

// Says once, on the OpenGL thread, which renderer draws the window (the components are painted
// by the context itself; this draws nothing of its own).
struct VelnaWindow::GLReporter : juce::OpenGLRenderer {
    void newOpenGLContextCreated() override {
        // glGetString needs a current context, which this callback has on the OpenGL thread; it
        // can return null, hence the fallback text below.
        const auto* renderer = reinterpret_cast<const char*>(juce::gl::glGetString(juce::gl::GL_RENDERER));
        juce::String line;
        line << VelnaApplication::kApplicationName << ": OpenGL drawing through "
             << (renderer != nullptr ? renderer : "an unnamed renderer") << "\n";
        std::cerr << line.toStdString() << std::flush;
    }
    void renderOpenGL() override {}
    void openGLContextClosing() override {}
};

void VelnaWindow::attachOpenGL() {
    m_glReporter = std::make_unique<GLReporter>();
    m_glContext = std::make_unique<juce::OpenGLContext>();
    // The renderer and component painting have to be set before attachTo, because JUCE does not
    // allow changing them on an attached context. With continuous repainting off, frames are drawn
    // only when something asks for a repaint.
    m_glContext->setRenderer(m_glReporter.get());
    m_glContext->setComponentPaintingEnabled(true);
    m_glContext->setContinuousRepainting(false);
    m_glContext->attachTo(*getTopLevelComponent());
}

juce::Point<int> VelnaWindow::maximumSize(const std::vector<juce::Rectangle<int>>& userAreas) {
    // Starting from the minimum covers an empty list and small displays. Areas of 1920x1040 and
    // 1080x1880 give 1920x1880, a size that neither display has.
    int width = kMinWidth, height = kMinHeight;
    for (const auto& area : userAreas) {
        width = std::max(width, area.getWidth());
        height = std::max(height, area.getHeight());
    }
    return {width, height};
}

juce::Point<int> VelnaWindow::initialSize(juce::Point<int> current, juce::Rectangle<int> mainUserArea) {
    // For a current size of 1600x900 and a user area of 1366x600, the width becomes min(1600,
    // 1366) = 1366 and the height min(900, max(640, 600)) = 640, so the window may be taller than
    // the display.
    return {std::min(current.x, std::max(kMinWidth, mainUserArea.getWidth())),
            std::min(current.y, std::max(kMinHeight, mainUserArea.getHeight()))};
}

VelnaWindow::VelnaWindow(const juce::String& title, juce::ApplicationCommandManager* commands,
                         const ContentFactory& makeContent)
    : juce::DocumentWindow(title, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true),
      m_commands(commands) {
    setLookAndFeel(&LookAndFeels::getInstance()->getApplicationLookAndFeel());
    VelnaComponent* content = makeContent ? makeContent() : new VelnaComponent();
    setUsingNativeTitleBar(true);
    // Any text at all, "0" included, turns OpenGL off.
    juce::String disable;
    if (Preference* preference = Preference::GetInstance())
        disable = preference->readString("DisableOpenGL", {});
    if (disable.isEmpty()) {
        m_openGL = true;
        if (const OpenGLAttacher& attach = openGLAttacher())
            attach(*getTopLevelComponent());
        else
            attachOpenGL();
    }
    // Ownership of the content passes to the window here, and the window resizes itself to fit it;
    // the size calculation further down reads that result.
    setContentOwned(content, true);
    setResizable(true, true);

    std::vector<juce::Rectangle<int>> areas;
    const juce::Displays& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& display : displays.displays)
        areas.push_back(display.userArea);
    const juce::Point<int> largest = maximumSize(areas);
    setResizeLimits(kMinWidth, kMinHeight, largest.x, largest.y);

    // Without a primary display the area stays empty, and initialSize then caps the window at the
    // minimum size.
    juce::Rectangle<int> mainArea;
    if (const juce::Displays::Display* main = displays.getPrimaryDisplay()) mainArea = main->userArea;
    const juce::Point<int> size = initialSize({getWidth(), getHeight()}, mainArea);
    centreWithSize(size.x, size.y);
    setVisible(true);

    if (m_commands != nullptr) {
        m_commands->registerAllCommandsForTarget(this);
        addKeyListener(m_commands->getKeyMappings());
    }
    addKeyListener(static_cast<juce::KeyListener*>(content));
}

VelnaWindow::~VelnaWindow() {
    // The context's thread stops before anything it paints goes away.
    if (m_glContext) m_glContext->detach();
    setMenuBar(nullptr);
    if (m_commands != nullptr) removeKeyListener(m_commands->getKeyMappings());
    // The content is still needed as a pointer here, so its listener is removed before
    // clearContentComponent deletes it.
    if (auto* content = component()) removeKeyListener(static_cast<juce::KeyListener*>(content));
    clearContentComponent();
    setLookAndFeel(nullptr);
}

VelnaComponent* VelnaWindow::component() const { return dynamic_cast<VelnaComponent*>(getContentComponent()); }

bool VelnaWindow::openDocumentFile(const juce::String& path) {
    VelnaComponent* content = component();
    if (content == nullptr || path.isEmpty()) return false;
    return content->openDocumentFile(path);
}

bool VelnaWindow::confirmToQuit(bool askToSave) {
    VelnaComponent* content = component();
    // A window without a component has nothing to ask about and agrees to quit; otherwise the
    // component's shutdown decides.
    return content == nullptr || content->shutdown(askToSave);
}

void VelnaWindow::resized() { juce::DocumentWindow::resized(); }

void VelnaWindow::closeButtonPressed() {
    // The window stays open here and leaves the decision to the application's quit handling.
    if (auto* app = juce::JUCEApplicationBase::getInstance()) app->systemRequestedQuit();
}

juce::ApplicationCommandTarget* VelnaWindow::getNextCommandTarget() {
    return static_cast<juce::ApplicationCommandTarget*>(component());
}

}  // namespace Velna
