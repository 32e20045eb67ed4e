#pragma once
// How the main component's dialog sequences reach their bodies, and the stand-in bodies they
// show until each dialog's own window is built.
//
// A sequence never names a body class: it holds a DialogBody (the component it shows, the
// close confirmer, the setup call it makes and the result it reads) or a LauncherBody. A real
// body is plugged in with DialogBody<...>::of(std::make_unique<TheBody>()), which binds the
// body's own setup(...) and getResult(). The stand-ins below are marked as such on screen.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/VelnaConfirmingDialogWindow.h"

class AudioSetting;
class VelnaDocument;

namespace Velna {

template <typename... SetupArgs>
struct DialogBody {
    std::unique_ptr<juce::Component> component;
    CCloseConfirmer* confirmer = nullptr;
    std::function<void(SetupArgs...)> setup;
    std::function<int()> result;

    explicit operator bool() const { return component != nullptr; }

    // Binds a body that has setup(SetupArgs...) and getResult(); a body that is a
    // CCloseConfirmer confirms its own closing.
    template <typename Body>
    static DialogBody of(std::unique_ptr<Body> body) {
        DialogBody bound;
        Body* b = body.get();
        if constexpr (std::is_base_of_v<CCloseConfirmer, Body>) bound.confirmer = b;
        bound.setup = [b](SetupArgs... args) { b->setup(std::forward<SetupArgs>(args)...); };
        bound.result = [b] { return b->getResult(); };
        bound.component = std::move(body);
        return bound;
    }
};

// The start-up launcher as its sequence sees it: made for one showing.
struct LauncherBody {
    std::unique_ptr<juce::Component> component;
    CCloseConfirmer* confirmer = nullptr;
    std::function<bool(AudioSetting*)> setupAudioSetting;
    std::function<void(int page)> selectPage;

    template <typename Body>
    static LauncherBody of(std::unique_ptr<Body> body) {
        LauncherBody bound;
        Body* b = body.get();
        if constexpr (std::is_base_of_v<CCloseConfirmer, Body>) bound.confirmer = b;
        bound.setupAudioSetting = [b](AudioSetting* s) { return b->setupAudioSetting(s); };
        bound.selectPage = [b](int page) { b->selectPage(page); };
        bound.component = std::move(body);
        return bound;
    }
};

// A dark body of fixed size with a caption, a line of text and OK / Cancel (Cancel may be
// hidden). OK stores 1 and Cancel 0, then the window closes; Escape leaves the result 0.
class PlaceholderDialogBody : public juce::Component, public juce::Button::Listener, public CCloseConfirmer {
public:
    PlaceholderDialogBody(const juce::String& caption, bool withCancel);
    ~PlaceholderDialogBody() override;

    int getResult() const { return result; }
    int getSetupCount() const { return setupCount; }
    void setText(const juce::String& text);
    juce::String getText() const { return m_text.getText(); }

    bool shouldBeClosed() override { return true; }
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    int result = 0;

protected:
    // Closes the window that shows this body (through its close button, so a confirmer runs).
    void closeWindow();
    int setupCount = 0;

private:
    juce::Label m_caption, m_text;
    juce::TextButton m_ok, m_cancel;
};

// A stand-in with the setup signature of the body it stands for.
template <typename... SetupArgs>
class PlaceholderBody : public PlaceholderDialogBody {
public:
    using PlaceholderDialogBody::PlaceholderDialogBody;
    void setup(SetupArgs...) {
        ++setupCount;
        result = 0;
    }
};

// The drop-out list's stand-in lists the positions as times.
class PlaceholderDropListBody : public PlaceholderDialogBody {
public:
    PlaceholderDropListBody();
    void setup(VelnaDocument* document, const std::vector<int64_t>& positions);
};

// The launcher's stand-in: it never closes by its window; OK closes it, Cancel first puts the
// audio device set-up back to the undo point taken before it opened.
class PlaceholderLauncherBody : public PlaceholderDialogBody {
public:
    PlaceholderLauncherBody();
    bool setupAudioSetting(AudioSetting* setting);
    void selectPage(int page);
    int getPage() const { return m_page; }
    bool shouldBeClosed() override { return false; }
    void buttonClicked(juce::Button* button) override;

private:
    AudioSetting* m_setting = nullptr;
    int m_page = -1;
};

}  // namespace Velna
