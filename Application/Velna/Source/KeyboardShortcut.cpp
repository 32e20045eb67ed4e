/*
 * Maps command ids to their default keys and turns key presses into menu text. Most bindings are
 * handed to the framework through addKeypress, while the four fine-jump commands are answered by
 * keyCode and get no default press. The keyboard type changes only the punctuation keys. menuText
 * shares the keypad Enter code with the bindings, so it can recognise that key and name it.
 */
#include "KeyboardShortcut.h"

using juce::KeyPress;
using juce::ModifierKeys;

const int KeyboardShortcut::kNumberPadEnter = (KeyPress::numberPad0 & ~0xff) | 0x8d;

// The ids are matched as plain numbers, so a changed command id must be changed here too. A
// command may get several presses, each added by its own call, and an id without a case leaves the
// info untouched.
void KeyboardShortcut::addKeypress(int keyboardType, juce::CommandID command, juce::ApplicationCommandInfo& info) {
    const bool jis = keyboardType == kKeyboardTypeJIS;
    // The framework's command modifier is Cmd on macOS and Ctrl on other systems.
    const int cmd = ModifierKeys::commandModifier;
    const int shift = ModifierKeys::shiftModifier;
    const int option = ModifierKeys::altModifier;
    auto add = [&info](int key, int modifiers = 0) { info.addDefaultKeypress(key, ModifierKeys(modifiers)); };
    switch (command) {
        case 0x200001: add('n', cmd); break;                                      // Menu_NewProject
        case 0x200003: add('o', cmd); break;                                      // Menu_OpenProject
        case 0x200005: add('s', cmd); break;                                      // Menu_SaveProject
        case 0x201000: add('z', cmd); break;                                      // Menu_Undo
        case 0x201001: add('z', cmd | shift); break;                              // Menu_Redo
        case 0x201002: add('b'); add(kNumberPadEnter); break;                     // Menu_SplitSong
        case 0x201004: add('a'); break;                                           // setStartOfFirstSong
        case 0x201005: add('s'); break;                                           // setEndOfLastSong
        case 0x201006: add('d'); break;                                           // setEndOfFadeIn
        case 0x201007: add('g'); break;                                           // setStartOfFadeOut
        // The zoom keys are chosen by position: on a JIS keyboard '@' and '[' sit to the right of
        // P, where a US keyboard has '[' and ']'. Testing for '[' alone would therefore be
        // ambiguous, since it expands on one layout and shrinks on the other.
        case 0x202001: add('t'); add(jis ? '@' : '[', cmd); break;                // Menu_ExpandWave
        case 0x202002: add('r'); add(jis ? '[' : ']', cmd); break;                // Menu_ShrinkWave
        case 0x202003: add(jis ? '@' : '[', cmd | option); break;                 // Menu_ExpandTrackHeight
        case 0x202004: add(jis ? '[' : ']', cmd | option); break;                 // Menu_ShrinkTrackHeight
        case 0x204000: add(KeyPress::spaceKey); add(KeyPress::numberPad0); break; // startstop
        case 0x204002: add(KeyPress::spaceKey, cmd); add(KeyPress::numberPad3); break;  // recstart
        case 0x204003: add('6'); break;                                           // playTo
        case 0x204004: add('7'); break;                                           // playFrom
        case 0x204005: add(KeyPress::returnKey); break;                           // jumpToTop
        case 0x204006: add(KeyPress::returnKey, option); break;                   // jumpToEnd
        case 0x204007: add('l'); break;                                           // jumpToPrev
        // Here only the modifier separates this command from the previous one, as with the space
        // key above; dropping it would give both commands the same press.
        case 0x204008: add(jis ? ':' : '\''); break;                              // jumpToNext
        case 0x205004: add(KeyPress::pageUpKey); break;                           // vertScrollUp
        case 0x205005: add(KeyPress::pageDownKey); break;                         // vertScrollDown
        default: break;
    }
}

// The layout is ignored because these four characters are the same for both. These ids have no
// case in addKeypress, so a caller has to ask here for their keys.
int KeyboardShortcut::keyCode(int /*keyboardType*/, juce::CommandID command) {
    switch (command) {
        case 0x204009: return ',';
        case 0x20400a: return '.';
        case 0x20400b: return 'm';
        case 0x20400c: return '/';
        default: return 0;
    }
}

juce::String KeyboardShortcut::menuText(const juce::Array<juce::KeyPress>& keys) {
    juce::StringArray words;
    for (const juce::KeyPress& key : keys) {
        if (key.getKeyCode() == kNumberPadEnter) {
            // The framework has no name for it and would show its raw code.
            const juce::String plain = juce::KeyPress(KeyPress::numberPad0, key.getModifiers(), 0).getTextDescription();
            // The description of keypad 0 with the same modifiers ends in "0"; swapping that one
            // character for "enter" keeps the modifier words and the "numpad " prefix in the
            // framework's own style.
            words.add(plain.dropLastCharacters(1) + "enter");
        } else {
            words.add(key.getTextDescription());
        }
    }
    return words.joinIntoString(", ");
}
