#pragma once
// The recording application's preference singleton on "org.tonehaven.TonehavenRecordingStudio";
// it also decides developer mode.
#include "TJESingleton.h"
#include "gfc/TPreferenceBase.h"

class Preference : public TPreferenceBase, public CTJESingleton<Preference> {
public:
    // The recording application's preference domain.
    static const char* domain();
    // Developer mode is on when "DeveloperMode" holds exactly this text. It only offers one
    // more device; it is a convenience, not a protection.
    static constexpr const char* kDeveloperAccessCode = "Wm4vRtPx7KbNcYeH";

    bool isDeveloperMode() const { return m_developerMode != 0; }

private:
    friend class CTJESingleton<Preference>;
    Preference();
    ~Preference() override = default;

    int m_developerMode = 0;
};
