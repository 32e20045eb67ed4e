/*
 * Gives each set-list test its own preferences folder, data folder and logger, and puts the global
 * settings back afterwards. The folder and logger settings belong to the whole process, so SetUp
 * must run before a store is built and TearDown after it has ended, which holds for stores local
 * to a test body. The helpers reach the same state from both ends: through the counted preference
 * instance, and through the raw bytes of the set-list file.
 */
#pragma once
// The set-list store in a folder of its own: preferences and application-data folder in a
// fresh temporary folder (with a non-ASCII name), and the store's log lines caught.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Application/libTonecraft/libtonecraft.h"
#include "LCPreference.h"
#include "VIVID/VividSetlist.h"
#include "platform/system/Preferences.h"
#include "support/TestSupport.h"

namespace setlisttest {

class CaughtLog : public juce::Logger {
public:
    std::vector<juce::String> lines;
    void logMessage(const juce::String& message) override { lines.push_back(message); }
    // Counts lines, not occurrences: a line holding the part twice adds 1.
    size_t count(const juce::String& part) const {
        size_t n = 0;
        for (const juce::String& line : lines)
            n += line.contains(part);
        return n;
    }
};

class SetlistFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the preferences folder is made here. The data folder is left for the store to
        // create when it first writes.
        std::filesystem::create_directories(prefs);
        platform::Preferences::setFolder(prefs);
        VividSetlist::setApplicationDataFolder(juce::File(juce::String::fromUTF8(data.c_str())));
        juce::Logger::setCurrentLogger(&log);
    }
    void TearDown() override {
        // JUCE keeps a plain pointer to the logger and does not own it, so it must be cleared
        // before the log member is destroyed.
        juce::Logger::setCurrentLogger(nullptr);
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
        VividSetlist::setApplicationDataFolder(juce::File());
    }
    // A new run of the program: preferences read again from their file.
    void restart() const { platform::Preferences::setFolder(prefs); }
    std::string file() const { return VividSetlist::setlistFile().getFullPathName().toStdString(); }
    std::string bad() const { return file() + ".bad"; }
    std::string text() const {
        const std::vector<uint8_t> bytes = testsupport::readFile(file());
        return std::string(bytes.begin(), bytes.end());
    }
    // An ASSERT in a helper leaves only the helper. The test goes on, though it is marked as
    // failed.
    void writeSetlistFile(const std::string& contents) const {
        std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
        ASSERT_TRUE(testsupport::writeFile(file(), contents));
    }
    // Takes a reference and gives it back. When nobody else holds one, the release is the last and
    // writes the value to the file.
    void setPreference(const char* key, int value) const {
        LCPreference::CreateInstance()->writeInteger(key, value);
        LCPreference::ReleaseInstance();
    }
    void setPreference(const char* key, const std::string& value) const {
        LCPreference::CreateInstance()->writeString(key, juce::String::fromUTF8(value.c_str()));
        LCPreference::ReleaseInstance();
    }
    int preference(const char* key, int fallback) const {
        // Copied before the release, which may end the instance.
        const int value = LCPreference::CreateInstance()->readInteger(key, fallback);
        LCPreference::ReleaseInstance();
        return value;
    }
    static VividSetlist::VividSetlistParameter setlist(const char* name, float level, int preset, float low,
                                                      float tone1, float high) {
        VividSetlist::VividSetlistParameter p;
        p.name = juce::String::fromUTF8(name);
        p.inputLevel = level;
        p.presetType = preset;
        p.eqLow = low;
        p.eqTone1 = tone1;
        p.eqHigh = high;
        return p;
    }
    static std::vector<juce::String> names(const VividSetlist& store) {
        std::vector<juce::String> out;
        for (const auto& s : store.m_setlists)
            out.push_back(s.name);
        return out;
    }

    // Must stay ahead of prefs and data, whose initialisers use its path: members are initialised
    // in the order they are declared.
    testsupport::TempDir dir;
    std::string prefs = dir.path() + "/prefs";
    std::string data = dir.path() + "/Dätä ♪";
    CaughtLog log;
};

}  // namespace setlisttest
