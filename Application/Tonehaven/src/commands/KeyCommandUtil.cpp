/*
 * Turns the key text written by the browser interface into a command. The text is split into a
 * browser key code and modifier names, the code is translated through a map built once in the
 * constructor, and the resulting key press is compared with the default keys that the command
 * manager reports for each command. The first enabled match is posted to the message thread.
 */
#include "commands/KeyCommandUtil.h"

#include <algorithm>
#include <climits>

#include "commands/CommandManager.h"

namespace Tonehaven {

JUCE_IMPLEMENT_SINGLETON(KeyCommandUtil)

KeyCommandUtil::KeyCommandUtil()
{
    using K = juce::KeyPress;
    // The digit keys stand for the number pad's digits.
    const int numberPad[] = {K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3, K::numberPad4,
                             K::numberPad5, K::numberPad6, K::numberPad7, K::numberPad8, K::numberPad9};
    // Browser codes 48 to 57 are the digits and 65 to 90 the letters. Letters map to lower case,
    // as the command table stores them: 79 is 65 + 14 and gives 'o'.
    for (int digit = 0; digit < 10; ++digit)
        m_keyCodes[48 + digit] = numberPad[digit];
    for (int letter = 0; letter < 26; ++letter)
        m_keyCodes[65 + letter] = 'a' + letter;
    m_keyCodes[32] = K::spaceKey;
    m_keyCodes[27] = K::escapeKey;
    m_keyCodes[13] = K::returnKey;
    m_keyCodes[9] = K::tabKey;
    m_keyCodes[8] = K::deleteKey;  // the browser's Backspace
    m_keyCodes[45] = K::insertKey;
    m_keyCodes[38] = K::upKey;
    m_keyCodes[40] = K::downKey;
    m_keyCodes[37] = K::leftKey;
    m_keyCodes[39] = K::rightKey;
    m_keyCodes[33] = K::pageUpKey;
    m_keyCodes[34] = K::pageDownKey;
    m_keyCodes[36] = K::homeKey;
    m_keyCodes[35] = K::endKey;
    const int functionKeys[] = {K::F1Key,  K::F2Key,  K::F3Key,  K::F4Key,  K::F5Key,  K::F6Key,  K::F7Key,  K::F8Key,
                                K::F9Key,  K::F10Key, K::F11Key, K::F12Key, K::F13Key, K::F14Key, K::F15Key, K::F16Key};
    for (int i = 0; i < 16; ++i)
        m_keyCodes[112 + i] = functionKeys[i];
    m_keyCodes[188] = ',';

    m_modifiers = {{"altGraphKey", juce::ModifierKeys::altModifier},
                   {"altKey", juce::ModifierKeys::altModifier},
                   {"ctrlKey", juce::ModifierKeys::ctrlModifier},
                   {"metaKey", juce::ModifierKeys::commandModifier},
                   {"shiftKey", juce::ModifierKeys::shiftModifier}};
}

// The framework deletes this object at shutdown, so the singleton pointer has to be cleared here
// or it would dangle.
KeyCommandUtil::~KeyCommandUtil() { clearSingletonInstance(); }

int KeyCommandUtil::frameworkKeyCode(long long browserKeyCode) const
{
    // Checked before the narrowing below, which could otherwise turn a huge number into a real
    // key: 4294967361 would typically wrap to 65, the letter A.
    if (browserKeyCode < INT_MIN || browserKeyCode > INT_MAX)
        return 0;
    const auto found = m_keyCodes.find(int(browserKeyCode));
    return found != m_keyCodes.end() ? found->second : 0;
}

juce::KeyPress KeyCommandUtil::convertKeyTextToKeyPress(const std::string& text) const
{
    // For 79, the byte 0x1E and "ctrlKeyshiftKey", the number part is "79" and the rest holds both
    // names, giving 'o' with Ctrl and Shift.
    const size_t separator = text.find('\x1e');
    const bool whole = separator == std::string::npos || separator == 0;
    const std::string number = whole ? text : text.substr(0, separator);
    const std::string names = whole ? text : text.substr(separator);

    // The leading decimal digits (with an optional sign); 0 when the text starts otherwise.
    // Long runs of digits saturate instead of overflowing: no key has such a code.
    long long code = 0;
    size_t i = 0;
    bool negative = false;
    if (i < number.size() && (number[i] == '-' || number[i] == '+'))
        negative = number[i++] == '-';
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
        code = std::min(code * 10 + (number[i] - '0'), (long long)INT_MAX + 1);
    if (negative)
        code = -code;

    int modifiers = 0;
    for (const auto& [name, flag] : m_modifiers)
        if (names.find(name) != std::string::npos)
            modifiers |= flag;
    return juce::KeyPress(frameworkKeyCode(code), juce::ModifierKeys(modifiers), 0);
}

int dispatchKeyCommandText(const std::string& text)
{
    const juce::KeyPress press = KeyCommandUtil::getInstance()->convertKeyTextToKeyPress(text);
    CommandManager* commands = CommandManager::GetInstance();
    if (!press.isValid() || commands == nullptr)
        return 0;
    // The hold-time commands above 62 have no default keys, so they are not searched.
    for (int id = 1; id <= 62; ++id) {
        juce::ApplicationCommandInfo info(id);
        if (commands->getTargetForCommand(id, info) == nullptr)
            continue;
        // The search goes on after a disabled command, so a later enabled one with the same key
        // can still match.
        if ((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0)
            continue;
        // Modifiers must match exactly: 'o' with Ctrl and Shift does not trigger a command on Ctrl
        // and 'o'. Only default keys are compared here.
        for (const juce::KeyPress& key : info.defaultKeypresses) {
            if (key == press) {
                commands->invokeInMessageThread(id);
                return id;
            }
        }
    }
    return 0;
}

}  // namespace Tonehaven
