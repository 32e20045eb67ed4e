/*
 * Reads and writes typed values in the system preferences under the domain held in m_appID, which
 * also serves as the open flag. Each access checks that the store is open, converts the key
 * through makeKey and then calls the platform; reads also check the type of what they find. Open
 * must succeed first, otherwise reads give their defaults and writes do nothing.
 */
#include "GfcPreferences.h"

#include <climits>

#include "platform/system/Preferences.h"

namespace {
// The key as a system text; null (the key is skipped) when it is missing or not UTF-8.
platform::SystemStringPtr makeKey(const char* key) {
    if (key == nullptr) return nullptr;
    auto text = platform::SystemString::Create(key);
    if (text && !platform::isValidPreferenceKey(text->utf8())) return nullptr;
    return text;
}
}  // namespace

CGfcPreferences::~CGfcPreferences() { Close(); }

bool CGfcPreferences::Open(const char* appID, const char* /*registryPath*/, bool /*flag*/) {
    if (appID == nullptr) return false;
    auto domain = platform::SystemString::Create(appID);
    // Both checks come before Close, so a refused ID leaves the store on its old domain.
    if (!domain || !platform::Preferences::isValidDomain(domain->utf8())) return false;
    Close();  // a store opened again first puts away what it holds for its old domain
    m_appID = std::move(domain);
    return true;
}

void CGfcPreferences::Close() {
    // Makes a second Close harmless, as when a derived destructor has already closed the store.
    if (!m_appID) return;
    // Must come before the reset, since Synchronize needs the domain.
    Synchronize();
    m_appID.reset();
}

bool CGfcPreferences::Synchronize() {
    if (!m_appID) return false;
    return platform::Preferences::synchronize(m_appID->utf8());
}

int CGfcPreferences::ReadInteger(const char* key, int defaultValue) const {
    if (!m_appID) return defaultValue;
    const auto k = makeKey(key);
    if (!k) return defaultValue;
    const auto value = platform::Preferences::copyValue(k->utf8(), m_appID->utf8());
    if (!value) return defaultValue;
    const auto* number = std::get_if<int64_t>(&*value);
    // The range is checked before narrowing: 2147483648 gives the default rather than wrapping to
    // a negative number.
    if (number == nullptr || *number < INT_MIN || *number > INT_MAX) return defaultValue;
    return static_cast<int>(*number);
}

platform::SystemStringPtr CGfcPreferences::ReadString(const char* key) const {
    if (!m_appID) return nullptr;
    const auto k = makeKey(key);
    if (!k) return nullptr;
    const auto value = platform::Preferences::copyValue(k->utf8(), m_appID->utf8());
    if (!value) return nullptr;
    const auto* text = std::get_if<std::string>(&*value);
    if (text == nullptr) return nullptr;
    return platform::SystemString::Create(*text);
}

void CGfcPreferences::WriteInteger(const char* key, int value) {
    if (!m_appID) return;
    // The cast stores the value as int64_t, the type ReadInteger looks for.
    if (const auto k = makeKey(key))
        platform::Preferences::setValue(k->utf8(), static_cast<int64_t>(value), m_appID->utf8());
}

void CGfcPreferences::WriteString(const char* key, platform::SystemStringPtr value) {
    // The value is released when this function returns, stored or not.
    if (!m_appID || !value) return;
    if (const auto k = makeKey(key)) platform::Preferences::setValue(k->utf8(), value->utf8(), m_appID->utf8());
}

void CGfcPreferences::RemoveKey(const char* key) {
    if (!m_appID) return;
    if (const auto k = makeKey(key)) platform::Preferences::removeValue(k->utf8(), m_appID->utf8());
}
