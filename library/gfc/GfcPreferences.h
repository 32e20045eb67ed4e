#pragma once
#include "platform/system/SystemString.h"

// Typed key-value store over the per-user preferences of one application domain
// ("org.tonehaven.Tonehaven"). Writes reach the process's copy of the domain at once and the
// disk at Synchronize, Close or destruction; nothing is cached in the object itself. Keys are
// UTF-8 texts; a key that is not valid UTF-8 is never read or written.
class CGfcPreferences {
public:
    CGfcPreferences() = default;
    virtual ~CGfcPreferences();
    CGfcPreferences(const CGfcPreferences&) = delete;
    CGfcPreferences& operator=(const CGfcPreferences&) = delete;

    // Binds the store to the domain. False, leaving the store as it was, for a null ID or one
    // that cannot name a preference domain. The registry path and the flag have no effect
    // on this platform. A store that was open synchronises its old domain first.
    bool Open(const char* appID, const char* registryPath = nullptr, bool flag = false);
    // When open: synchronises, then forgets the domain.
    void Close();
    // Writes pending changes of the domain to disk; false when closed or when the write
    // failed (the changes then stay pending).
    bool Synchronize();
    bool IsOpen() const { return m_appID != nullptr; }

    // The stored integer; the default when closed, when the key is absent, or when the value
    // is not a number or does not fit in 32 bits.
    int ReadInteger(const char* key, int defaultValue) const;
    // A new copy of the stored text, owned by the caller; null when closed, when the key is
    // absent or when the value is not a text.
    platform::SystemStringPtr ReadString(const char* key) const;

    void WriteInteger(const char* key, int value);
    // Takes ownership of the value whatever happens; a null value stores nothing.
    void WriteString(const char* key, platform::SystemStringPtr value);
    // Deletes the key's value.
    void RemoveKey(const char* key);

protected:
    platform::SystemStringPtr m_appID;  // the domain; null while closed
};
