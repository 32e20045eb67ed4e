#include "TPreference.h"

TPreferenceBase::~TPreferenceBase() {
    Synchronize();
    Close();
}

juce::String TPreferenceBase::readString(const juce::String& key, const juce::String& defaultValue) {
    const auto stored = ReadString(key.toRawUTF8());
    if (!stored || stored->utf8().empty()) return defaultValue;
    const std::string& text = stored->utf8();
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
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
