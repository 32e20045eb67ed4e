#pragma once
// The default key presses of the recording application's commands, for the US layout and
// the Japanese (JIS) layout.
#include <juce_gui_basics/juce_gui_basics.h>

class KeyboardShortcut {
public:
    static constexpr int kKeyboardTypeJIS = 1;  // every other value is the US layout

    // The keypad's Enter key (the framework names no such key code): the keypad flag of the
    // framework's keypad codes with the X key symbol's low byte.
    static const int kNumberPadEnter;

    // Appends the command's default key presses to the info.
    static void addKeypress(int keyboardType, juce::CommandID command, juce::ApplicationCommandInfo& info);
    // The character key of the four fine-jump commands (',', '.', 'm', '/'); 0 for any other.
    static int keyCode(int keyboardType, juce::CommandID command);
    // The keys as a menu line shows them, in the framework's words for every key ("ctrl + Z"),
    // a plain letter as itself and the keypad's Enter as "numpad enter"; several are joined
    // with ", ".
    static juce::String menuText(const juce::Array<juce::KeyPress>& keys);
};
