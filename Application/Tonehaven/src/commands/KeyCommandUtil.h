#pragma once
// Key presses of the browser interface. The interface never hands the application a key
// event: it writes a key command text (the browser's decimal key code, the byte 0x1E, then the
// names of the held modifier keys) to "ShortcutKey/KeyCommand", which becomes a framework key
// press here and then the command whose default key it is.
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tonehaven {

class KeyCommandUtil : public juce::DeletedAtShutdown {
public:
    KeyCommandUtil();
    ~KeyCommandUtil() override;

    // The key press of a key command text, with no text character. A text without the
    // separator (or starting with it) is read whole as the key code, and the modifier names
    // are searched in all of it. A key code the table lacks (or none) gives key code 0, which
    // matches no command. Modifiers: "altGraphKey" and "altKey" Alt, "ctrlKey" Ctrl,
    // "metaKey" the command modifier (Ctrl off macOS, as the framework has it), "shiftKey"
    // Shift. Any bytes are accepted.
    juce::KeyPress convertKeyTextToKeyPress(const std::string& text) const;

    // The browser key code's framework key code; 0 when it has none.
    int frameworkKeyCode(long long browserKeyCode) const;

    JUCE_DECLARE_SINGLETON(KeyCommandUtil, false)

private:
    std::map<int, int> m_keyCodes;
    std::vector<std::pair<std::string, int>> m_modifiers;
};

// The key dispatch: the first of the commands 1 to 62 that a target answers, that is not
// disabled now and whose default keys include the text's key press is posted to the message
// thread through the command manager; its ID, or 0 when none matched (or there is no command
// manager). Any thread.
int dispatchKeyCommandText(const std::string& text);

}  // namespace Tonehaven
