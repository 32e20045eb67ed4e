#pragma once
// Keeps the display awake while the recording studio runs: one display-sleep assertion, made
// when the singleton is made and released when it is deleted (when a quit is allowed). A
// failed request leaves the program running without it, unreported.
#include <cstdint>

class PowerManager {
public:
    static constexpr const char* reasonForActivity = "Firstrow PowerManager";
    static constexpr const char* kAssertionType = "NoDisplaySleepAssertion";
    static constexpr int kLevelOn = 255;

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
