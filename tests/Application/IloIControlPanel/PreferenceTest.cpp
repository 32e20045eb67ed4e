// The control panel's preference store: its domain, reads that fall back to their defaults,
// writing out at the last release (checked in the file with xmllint), and preference files
// that are hostile or broken.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LCPreference.h"
#include "platform/system/Preferences.h"
#include "support/TestSupport.h"

namespace {

// The domain is spelled out here, not taken from MakerIds, so that the first test can check the
// derived name against it. The path of the preference file checked below follows from it as well.
const std::string kDomain = "org.tonehaven.iloIcontrolpanel";

class LCPreferenceTest : public ::testing::Test {
protected:
    // Setting the folder also makes the process drop the preferences it holds in memory. The tests
    // rely on that later, when they set the same folder again to force a fresh read.
    void SetUp() override { platform::Preferences::setFolder(dir.path()); }
    void TearDown() override {
        // The instance is counted, and a failed ASSERT can leave a test with references still
        // held, so this releases until none is left. It has to come before the folder is reset,
        // because the last release writes the file and must still find the temporary folder.
        while (LCPreference::GetInstance() != nullptr)
            LCPreference::ReleaseInstance();
        platform::Preferences::setFolder("");
    }
    std::string file() const { return platform::Preferences::fileOf(kDomain); }
    // What xmllint finds at the path, or "" when the file is missing.
    std::string xpath(const std::string& expression) const {
        // A key that is absent also gives "", so an empty result alone does not tell a missing
        // file from a missing key.
        if (!std::filesystem::exists(file()))
            return "";
        std::string out = testsupport::run("xmllint --xpath " + testsupport::shellQuote(expression) + " " +
                                           testsupport::shellQuote(file()) + " 2>/dev/null")
                              .output;
        // xmllint ends its output with a newline, which would spoil the exact comparisons.
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    testsupport::TempDir dir;
};

TEST_F(LCPreferenceTest, OneCountedStoreWrittenOutAtTheLastRelease) {
    ASSERT_TRUE(testsupport::haveProgram("xmllint"));
    EXPECT_EQ(MakerIds::PreferenceDomain(LCPreference::kProgram), kDomain);
    LCPreference* first = LCPreference::CreateInstance();
    LCPreference* second = LCPreference::CreateInstance();
    ASSERT_EQ(first, second);
    EXPECT_EQ(LCPreference::GetReferenceCount(), 2);

    // The defaults of a fresh store.
    EXPECT_EQ(first->readInteger(LCPreference::kPeakHoldDuration, 1000), 1000);
    EXPECT_EQ(first->readInteger(LCPreference::kVividCurrentSetlistIndex, -1), -1);
    EXPECT_EQ(first->readString(LCPreference::kSettingParameterJSON, "{}"), "{}");

    // Nothing here touches the disk yet. The reads that follow are answered from the store's own
    // memory.
    first->writeInteger(LCPreference::kPeakHoldDuration, 2500);
    first->writeString(LCPreference::kSettingParameterJSON, juce::String::fromUTF8("{\"name\":\"Bühne ♪\"}"));
    first->writeString(LCPreference::kVividSetlistJSON, "");      // empty: reads as the default
    first->writeString(LCPreference::kVividCurrentSetlistIndex, "7");  // text under an integer key
    EXPECT_EQ(first->readInteger(LCPreference::kPeakHoldDuration, 1000), 2500);
    EXPECT_EQ(first->readString(LCPreference::kVividSetlistJSON, "legacy"), "legacy");
    EXPECT_EQ(first->readInteger(LCPreference::kVividCurrentSetlistIndex, -1), -1);
    first->writeInteger("Removed", 1);
    first->removeKey("Removed");
    EXPECT_EQ(first->readInteger("Removed", 5), 5);

    // The count goes from 2 to 1, so the store stays alive and the file must not hold the value
    // yet. Only the second release brings it to 0.
    LCPreference::ReleaseInstance();
    EXPECT_EQ(xpath("string(//integer[@key='PeakHoldDuration'])"), "");  // not before the last release
    LCPreference::ReleaseInstance();
    EXPECT_EQ(LCPreference::GetInstance(), nullptr);
    EXPECT_EQ(xpath("string(//integer[@key='PeakHoldDuration'])"), "2500");
    EXPECT_EQ(xpath("string(//string[@key='SettingParameterJSON'])"), "{\"name\":\"Bühne ♪\"}");
    EXPECT_EQ(xpath("count(//*[@key='Removed'])"), "0");

    // A new instance reads what the last one wrote.
    platform::Preferences::setFolder(dir.path());  // forget the process's copy
    // With the process's copy dropped, 2500 and the non-ASCII text can only come from the file,
    // which proves the round trip and not just the memory.
    LCPreference* again = LCPreference::CreateInstance();
    EXPECT_EQ(again->readInteger(LCPreference::kPeakHoldDuration, 1000), 2500);
    EXPECT_EQ(again->readString(LCPreference::kSettingParameterJSON, ""), juce::String::fromUTF8("{\"name\":\"Bühne ♪\"}"));
}

TEST_F(LCPreferenceTest, HostileOrBrokenFilesGiveTheDefaults) {
    // 1 << 20 is 1,048,576 characters, used below as a number, as a key and finally as a valid
    // value.
    const std::string huge(1 << 20, 'x');
    // Every case must read as if the keys were absent. In the first, text stands under an integer
    // key, an integer under a text key, and 99999999999999 is beyond the 2147483647 a 32-bit int
    // can hold. The binary case passes its length of 16 (3 bytes and the 13 of the tag), since its
    // leading zero byte would otherwise end the string at once.
    const struct {
        const char* what;
        std::string xml;
    } files[] = {
        {"wrong types",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><preferences><string key=\"PeakHoldDuration\">soon</string>"
         "<integer key=\"SettingParameterJSON\">12</integer><integer key=\"VividCurrentSetlistIndex\">"
         "99999999999999</integer></preferences>"},
        {"a huge text", "<?xml version=\"1.0\"?><preferences><integer key=\"PeakHoldDuration\">" + huge +
                            "</integer><string key=\"" + huge + "\">x</string></preferences>"},
        {"not XML", "<preferences><integer key=\"PeakHoldDuration\">5</integer"},
        {"an entity", "<!DOCTYPE p [<!ENTITY e \"5\">]><preferences><integer key=\"PeakHoldDuration\">&e;</integer>"
                      "</preferences>"},
        {"binary", std::string("\0\xff\xfe<preferences>", 16)},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(testsupport::writeFile(file(), std::vector<uint8_t>(f.xml.begin(), f.xml.end())));
        platform::Preferences::setFolder(dir.path());  // read the file anew
        LCPreference* store = LCPreference::CreateInstance();
        EXPECT_EQ(store->readInteger(LCPreference::kPeakHoldDuration, 1000), 1000) << f.what;
        EXPECT_EQ(store->readString(LCPreference::kSettingParameterJSON, "none"), "none") << f.what;
        EXPECT_EQ(store->readInteger(LCPreference::kVividCurrentSetlistIndex, -1), -1) << f.what;
        // This drops the only reference, so the next round builds a new store and does not go on
        // with the values of this one.
        LCPreference::ReleaseInstance();
    }

    // A huge text value is kept whole.
    platform::Preferences::setFolder(dir.path());
    LCPreference* store = LCPreference::CreateInstance();
    store->writeString(LCPreference::kSettingParameterJSON, juce::String(huge));
    // The release writes the text out, and the folder set again after it forces the next instance
    // to load it from the file. The old pointer is dead from here on and is assigned anew. The
    // last instance is left to TearDown.
    LCPreference::ReleaseInstance();
    platform::Preferences::setFolder(dir.path());
    store = LCPreference::CreateInstance();
    EXPECT_EQ(store->readString(LCPreference::kSettingParameterJSON, "").length(), 1 << 20);
}

}  // namespace
