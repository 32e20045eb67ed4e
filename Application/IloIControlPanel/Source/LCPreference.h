#pragma once
// Ilo I Control Panel's preference store: one counted instance over the preference base,
// opened on "org.tonehaven.iloIcontrolpanel". Holders call CreateInstance and
// ReleaseInstance; the last release synchronises, closes and deletes it. Message thread only.
#include "gfc/TPreferenceBase.h"
#include "tfc/TfcSingleton.h"
#include "util/MakerIds.h"

class LCPreference : public TPreferenceBase, public CTfcSingleton<LCPreference> {
public:
    // The program's word in its preference domain.
    static constexpr const char* kProgram = "iloIcontrolpanel";

    // The keys the control panel keeps, with their defaults.
    static constexpr const char* kVividSetlistVersionIndex = "VividSetlistVersionIndex";  // integer, 0
    static constexpr const char* kVividCurrentSetlistIndex = "VividCurrentSetlistIndex";  // integer, -1
    static constexpr const char* kVividSetlistJSON = "VividSetlistJSON";                  // text (older form)
    static constexpr const char* kSettingParameterJSON = "SettingParameterJSON";          // text
    static constexpr const char* kPeakHoldDuration = "PeakHoldDuration";                  // integer, 1000 (ms)

private:
    friend class CTfcSingleton<LCPreference>;
    LCPreference() { Open(MakerIds::PreferenceDomain(kProgram).c_str()); }
};
