#pragma once
// Drives the progress window: its title, message, fraction done and whether it shows. Until
// the progress window's parameters exist, every change goes to a handler that whoever shows
// the window installs (none: the changes are only kept here).
#include <juce_core/juce_core.h>

#include <functional>

namespace Tonehaven {

class CommonProgressDialog {
public:
    enum class Change { Show, Message, Progress, Hide };
    // What changed, with the dialog after the change.
    using Handler = std::function<void(Change, const CommonProgressDialog&)>;
    // Installs who hears the changes of every dialog; returns the previous handler.
    static Handler setHandler(Handler handler);

    // Clears the window's button choices, sets the title and shows the window.
    void show(const juce::String& title);
    void updateMessage(const juce::String& message);
    // Fraction done, 0 to 1.0.
    void updateProgress(float progress);
    void hide();

    const juce::String& getTitle() const { return m_title; }
    const juce::String& getMessage() const { return m_message; }
    float getProgress() const { return m_progress; }
    bool isShown() const { return m_shown; }

private:
    void report(Change change) const;

    juce::String m_title;
    juce::String m_message;
    float m_progress = 0.0f;
    bool m_shown = false;
};

}  // namespace Tonehaven
