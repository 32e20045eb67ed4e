/*
 * Opens the application's preference store and reads the developer-mode entry once, during
 * construction.
 */
#include "Preference.h"

#include <string>

#include "util/MakerIds.h"

const char* Preference::domain() {
    // Static, so the returned pointer stays valid after the call.
    static const std::string name = MakerIds::PreferenceDomain("TonehavenRecordingStudio");
    return name.c_str();
}

Preference::Preference() {
    Open(domain(), "Software/TEVO/TonehavenRecordingStudio");
    m_developerMode = readString("DeveloperMode", "") == kDeveloperAccessCode ? 1 : 0;
}
