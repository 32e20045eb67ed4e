#pragma once
// The application's preference store: the per-user preferences of "org.tonehaven.Tonehaven",
// opened when the singleton is created. Its release synchronises and closes the store, so
// what is written during shutdown reaches the disk.
#include <juce_core/juce_core.h>

#include "gfc/GfcPreferences.h"
#include "tevo_juce/TJESingleton.h"

class CTHPreferences : public CGfcPreferences, public CTJESingleton<CTHPreferences> {
public:
    static constexpr const char* kDomain = "org.tonehaven.Tonehaven";

    ~CTHPreferences() override;

    using CGfcPreferences::ReadString;
    // The stored text of the key; the default when it is absent, empty or not a text.
    juce::String ReadString(const char* key, const juce::String& defaultText) const;
    void WriteString(const char* key, const juce::String& text);

private:
    friend class CTJESingleton<CTHPreferences>;
    CTHPreferences();
};
