#pragma once
// Preferences in the GUI library's texts: TPreferenceIF is what the programs' code calls,
// TPreferenceBase implements it over its own CGfcPreferences store.
#include <juce_core/juce_core.h>

#include "GfcPreferences.h"

class TPreferenceIF {
public:
    virtual ~TPreferenceIF() = default;
    // The stored text, or the default when nothing or an empty text is stored.
    virtual juce::String readString(const juce::String& key, const juce::String& defaultValue) = 0;
    virtual void writeString(const juce::String& key, const juce::String& value) = 0;
    // The stored integer, or the default when none is stored or it is not a number.
    virtual int readInteger(const juce::String& key, int defaultValue) = 0;
    virtual void writeInteger(const juce::String& key, int value) = 0;
    virtual void removeKey(const juce::String& key) = 0;
    // Writes the pending values out; false when that failed or the store is closed.
    virtual bool sync() = 0;
};

class TPreferenceBase : public TPreferenceIF, public CGfcPreferences {
public:
    TPreferenceBase() = default;
    // Synchronises, then closes the store.
    ~TPreferenceBase() override;

    juce::String readString(const juce::String& key, const juce::String& defaultValue) override;
    void writeString(const juce::String& key, const juce::String& value) override;
    int readInteger(const juce::String& key, int defaultValue) override;
    void writeInteger(const juce::String& key, int value) override;
    void removeKey(const juce::String& key) override;
    bool sync() override;
};
