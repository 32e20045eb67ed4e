#pragma once
// Keeps the display awake while the recording studio runs: one display-sleep assertion, made
// when the singleton is made and released when it is deleted (when a quit is allowed); the
// desktop's screen saver (or logind) holds it in the studio's name. A failed request leaves
// the program running without it.
#include <cstdint>

class PowerManager {
public:
    static constexpr const char* reasonForActivity = "Firstrow PowerManager";
    static constexpr const char* kAssertionType = "NoDisplaySleepAssertion";
    static constexpr int kLevelOn = 255;
    // Who asks, as the desktop lists it.
    static constexpr const char* kRequester = "Tonehaven Recording Studio";

    static PowerManager* theInstance;
    // Makes the singleton unless one exists.
    static PowerManager* createInstance();
    static void deleteInstance();

    PowerManager();
    ~PowerManager();
    PowerManager(const PowerManager&) = delete;
    PowerManager& operator=(const PowerManager&) = delete;

    bool isAssertionCreated() const { return m_assertionCreated; }

private:
    bool m_assertionCreated = false;
    uint32_t m_assertionId = 0;
};
