#pragma once
// The recording studio's single document window. It owns the main component, decides the
// window's size limits and whether drawing goes through OpenGL, hooks the application's key
// mappings into its key handling and forwards the application object's three requests to the
// component: open a project, confirm quitting, and the close button (a quit request).
// The window owns no commands: every command is found in the component.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace juce {
class OpenGLContext;
}

namespace Velna {

class VelnaComponent;

class VelnaWindow : public juce::DocumentWindow, public juce::ApplicationCommandTarget {
public:
    static constexpr int kMinWidth = 1200;
    static constexpr int kMinHeight = 640;

    // Makes the content (a VelnaComponent unless given: tests record its dialogs).
    using ContentFactory = std::function<VelnaComponent*()>;
    // Attaches OpenGL drawing to the window's top-level component in place of the window's own
    // OpenGL context (used while this is empty, as it is by default); tests set it to see
    // whether the window asked.
    using OpenGLAttacher = std::function<void(juce::Component&)>;
    static OpenGLAttacher& openGLAttacher();

    VelnaWindow(const juce::String& title, juce::ApplicationCommandManager* commands,
                const ContentFactory& makeContent = {});
    ~VelnaWindow() override;

    bool openDocumentFile(const juce::String& path);
    bool confirmToQuit(bool askToSave = true);
    VelnaComponent* component() const;
    bool usesOpenGL() const { return m_openGL; }

    // The largest width and the largest height among the displays' user areas, each taken on
    // its own (they may come from different displays); never below the minimum size.
    static juce::Point<int> maximumSize(const std::vector<juce::Rectangle<int>>& userAreas);
    // The first size: the component's size, shrunk to the main display's user area but never
    // below the minimum size.
    static juce::Point<int> initialSize(juce::Point<int> current, juce::Rectangle<int> mainUserArea);

    void resized() override;
    void closeButtonPressed() override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }

private:
    void attachOpenGL();

    juce::ApplicationCommandManager* m_commands = nullptr;
    bool m_openGL = false;
    struct GLReporter;
    std::unique_ptr<GLReporter> m_glReporter;
    std::unique_ptr<juce::OpenGLContext> m_glContext;  // attached to the window while it exists
};

}  // namespace Velna
