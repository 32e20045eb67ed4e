/*
 * Converts between the GUI library's strings and the UTF-8 texts of CGfcPreferences, which does
 * the storing. The store must be opened through the inherited Open before values are kept.
 */
#include "TPreferenceBase.h"

TPreferenceBase::~TPreferenceBase() {
    Synchronize();
    Close();
}

juce::String TPreferenceBase::readString(const juce::String& key, const juce::String& defaultValue) {
    const platform::SystemStringPtr stored = ReadString(key.toRawUTF8());
    // A text written as empty therefore reads back as the caller's default.
    if (!stored || stored->empty())
        return defaultValue;
    // The length is given in bytes, not characters.
    return juce::String::fromUTF8(stored->utf8().data(), int(stored->utf8().size()));
}

void TPreferenceBase::writeString(const juce::String& key, const juce::String& value) {
    WriteString(key.toRawUTF8(), platform::SystemString::Create(value.toStdString()));
}

int TPreferenceBase::readInteger(const juce::String& key, int defaultValue) {
    return ReadInteger(key.toRawUTF8(), defaultValue);
}

void TPreferenceBase::writeInteger(const juce::String& key, int value) { WriteInteger(key.toRawUTF8(), value); }

void TPreferenceBase::removeKey(const juce::String& key) { RemoveKey(key.toRawUTF8()); }

bool TPreferenceBase::sync() { return Synchronize(); }
