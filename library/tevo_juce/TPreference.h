#pragma once
#include <juce_core/juce_core.h>

#include "gfc/GfcPreferences.h"

// The preference store as the GUI programs speak to it: keys and texts as the framework's
// strings. Shared by the recording application and Ilo I Control Panel.
class TPreferenceIF {
public:
    virtual ~TPreferenceIF() = default;
    // The stored text; the default when nothing or an empty text is stored.
    virtual juce::String readString(const juce::String& key, const juce::String& defaultValue) = 0;
    virtual void writeString(const juce::String& key, const juce::String& value) = 0;
    // The stored integer; the default when missing or not a 32-bit integer (a text, say).
    virtual int readInteger(const juce::String& key, int defaultValue) = 0;
    virtual void writeInteger(const juce::String& key, int value) = 0;
    virtual void removeKey(const juce::String& key) = 0;
    // Writes pending changes to disk; false when closed or when the write failed.
    virtual bool sync() = 0;
};

// TPreferenceIF over its own CGfcPreferences store. The owner opens the store (Open);
// destruction synchronises and closes it.
class TPreferenceBase : public TPreferenceIF, public CGfcPreferences {
public:
    TPreferenceBase() = default;
    ~TPreferenceBase() override;

    juce::String readString(const juce::String& key, const juce::String& defaultValue) override;
    void writeString(const juce::String& key, const juce::String& value) override;
    int readInteger(const juce::String& key, int defaultValue) override;
    void writeInteger(const juce::String& key, int value) override;
    void removeKey(const juce::String& key) override;
    bool sync() override;
};
