#pragma once
// The application's handle on the interface's progress window: long operations show it with a
// title, update its message and fraction done, and their owner hides it at the end. The window
// is the interface's rendering of the "ProgressWindow/" parameters; every change is written
// there (when the registry holds them) and also handed to an installable handler, which tests
// and tools without the interface use to follow an operation.
#include <juce_core/juce_core.h>

#include <functional>
#include <string>

class THParameter;

namespace Tonehaven {

class CommonProgressDialog {
public:
    enum class Change { Show, Message, Progress, Hide };
    // What changed, with the dialog after the change.
    using Handler = std::function<void(Change, const CommonProgressDialog&)>;
    // Installs who hears the changes of every dialog; returns the previous handler.
    static Handler setHandler(Handler handler);

    CommonProgressDialog() = default;
    virtual ~CommonProgressDialog() = default;

    // Empties the window's button choices (min 0, max -1), sets the title and shows the window.
    virtual void show(const juce::String& title);
    void updateMessage(const juce::String& message);
    // Fraction done; held within 0 to 1.
    void updateProgress(float progress);
    // Hides the window ("ProgressWindow/ShowProgressWindow" 0); the operation's owner calls it.
    void hide();
    // Whether the window is shown now: "ProgressWindow/ShowProgressWindow" holds the integer 1.
    // False without the parameter.
    bool isProcessing() const;

    const juce::String& getTitle() const { return m_title; }
    const juce::String& getMessage() const { return m_message; }
    float getProgress() const { return m_progress; }
    // Shown by this dialog and not hidden by it since.
    bool isShown() const { return m_shown; }

protected:
    // The registered parameter at the address, or null (no registry, or not registered).
    // Looked up at each use, so a dialog never holds a parameter of a registry that is gone.
    static THParameter* parameter(const std::string& address);
    // Sets the title and shows the window, leaving the buttons alone.
    void setTitleAndShow(const juce::String& title);

private:
    void report(Change change) const;

    juce::String m_title;
    juce::String m_message;
    float m_progress = 0.0f;
    bool m_shown = false;
};

}  // namespace Tonehaven
