#pragma once
// Where the recording application asks the user for a file or a folder. The framework's chooser
// answers unless an answerer is set: tests set one that answers from a script and records what
// was asked.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace Velna {

class FileChooserSeam {
public:
    struct Request {
        juce::String title;
        juce::File start;
        juce::String patterns;  // "" for none
        bool folder = false;    // a folder, else one existing file to open
        bool save = false;      // a file to save (the chooser warns before overwriting)
    };
    // The chosen path, or nothing when the user cancelled.
    using Answerer = std::function<std::optional<juce::File>(const Request&)>;

    // Runs the chooser modally (message thread).
    static std::optional<juce::File> choose(const Request& request);
    // An empty answerer gives the framework's chooser back.
    static void setAnswerer(Answerer answerer);
};

}  // namespace Velna
