/*
 * Reads and writes juce strings in the preference domain opened by the constructor, converting to
 * and from platform strings as UTF-8.
 */
#include "THPreferences.h"

CTHPreferences::CTHPreferences() { Open(kDomain); }

CTHPreferences::~CTHPreferences()
{
    Synchronize();
    Close();
}

juce::String CTHPreferences::ReadString(const char* key, const juce::String& defaultText) const
{
    // The returned platform string is released when it leaves this scope.
    const platform::SystemStringPtr stored = CGfcPreferences::ReadString(key);
    // A stored empty text counts as absent, so writing "" makes later reads give the default.
    if (stored == nullptr || stored->utf8().empty())
        return defaultText;
    return juce::String::fromUTF8(stored->utf8().data(), int(stored->utf8().size()));
}

void CTHPreferences::WriteString(const char* key, const juce::String& text)
{
    CGfcPreferences::WriteString(key, platform::SystemString::Create(text.toStdString()));
}
