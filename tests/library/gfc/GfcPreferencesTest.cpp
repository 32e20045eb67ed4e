/*
 * Exercises a preference store that keeps integers and strings by key within a domain, one XML
 * file per domain. The fixture points the process-wide Preferences folder at a temporary
 * directory, so the tests can look at the files as well as at the values read back. Writes are
 * visible to reads at once, but reach the disk on Synchronize, on closing or when the store opens
 * another domain. Unusable names, keys and values are expected to store nothing, with reads
 * falling back to the caller's default or null.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "gfc/GfcPreferences.h"
#include "platform/system/Preferences.h"
#include "support/TestSupport.h"
#include "util/MakerIds.h"

using platform::SystemString;

namespace {

class GfcPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Preferences::setFolder(m_dir.path()); }
    // Both settings are static and would carry over into the next test. They are reset here,
    // before the fixture's members are destroyed and the temporary directory goes with them.
    // Passing -1 turns the simulated write failure off.
    void TearDown() override {
        platform::Preferences::setWriteFailureAfterBytes(-1);
        platform::Preferences::setFolder("");
    }
    bool folderIsEmpty() const { return std::filesystem::is_empty(m_dir.path()); }
    std::string file() const { return m_dir.file(m_domain + ".xml"); }

    testsupport::TempDir m_dir;
    const std::string m_domain = MakerIds::PreferenceDomain("Tonehaven");
};

}  // namespace

TEST_F(GfcPreferencesTest, DomainIsTheMakersNameAndTheProgram) {
    EXPECT_EQ(m_domain, "org.tonehaven.Tonehaven");
}

TEST_F(GfcPreferencesTest, ValuesSurviveCloseAndReopen) {
    {
        CGfcPreferences prefs;
        ASSERT_TRUE(prefs.Open(m_domain.c_str(), "ignored", true));
        prefs.WriteInteger("PlayerMode", 2);
        // The lowest int is spelled as a subtraction because 2147483648 does not fit an int, so
        // negating it would not give an int expression.
        prefs.WriteInteger("Negative", -2147483647 - 1);
        // The three escaped bytes are one UTF-8 dash, which checks that text outside ASCII
        // survives the file.
        prefs.WriteString("AudioDevice", SystemString::Create("TH-DAC \xE2\x80\x94 USB"));
        EXPECT_EQ(prefs.ReadInteger("PlayerMode", 0), 2);  // seen before any synchronisation
    }  // the destructor synchronises and closes
    EXPECT_TRUE(std::filesystem::exists(file()));
    platform::Preferences::setFolder(m_dir.path());  // as a new process

    CGfcPreferences prefs;
    ASSERT_TRUE(prefs.Open(m_domain.c_str()));
    EXPECT_EQ(prefs.ReadInteger("PlayerMode", 0), 2);
    EXPECT_EQ(prefs.ReadInteger("Negative", 0), -2147483647 - 1);
    auto device = prefs.ReadString("AudioDevice");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->utf8(), "TH-DAC \xE2\x80\x94 USB");

    // The removal must show at once and also after a reopen, so the key may not come back from the
    // file written earlier.
    prefs.RemoveKey("PlayerMode");
    EXPECT_EQ(prefs.ReadInteger("PlayerMode", 7), 7);
    prefs.Close();
    EXPECT_FALSE(prefs.IsOpen());
    ASSERT_TRUE(prefs.Open(m_domain.c_str()));
    EXPECT_EQ(prefs.ReadInteger("PlayerMode", 7), 7);
}

TEST_F(GfcPreferencesTest, ReadsOfTheWrongKindGiveTheDefaultOrNull) {
    CGfcPreferences prefs;
    ASSERT_TRUE(prefs.Open(m_domain.c_str()));
    prefs.WriteString("Text", SystemString::Create("42"));
    prefs.WriteInteger("Number", 42);
    // These two go in through Preferences directly because they need 64 bits. Cut down to 32 bits,
    // 1 << 40 would read as 0; the expected answer is the default instead.
    ASSERT_TRUE(platform::Preferences::setValue("Huge", int64_t{1} << 40, m_domain));
    ASSERT_TRUE(platform::Preferences::setValue("Small", -(int64_t{1} << 40), m_domain));

    struct IntCase {
        const char* key;
        int expected;
    };
    // The text "42" is not parsed as a number, and "number" misses "Number" because keys are
    // case-sensitive.
    for (const auto& c : {IntCase{"Text", -1}, IntCase{"Absent", -1}, IntCase{"Huge", -1}, IntCase{"Small", -1},
                          IntCase{"Number", 42}, IntCase{"number", -1}})
        EXPECT_EQ(prefs.ReadInteger(c.key, -1), c.expected) << c.key;
    EXPECT_EQ(prefs.ReadString("Absent"), nullptr);
    EXPECT_EQ(prefs.ReadString("Number"), nullptr);
    ASSERT_NE(prefs.ReadString("Text"), nullptr);
    EXPECT_EQ(prefs.ReadString("Text")->utf8(), "42");
}

TEST_F(GfcPreferencesTest, StoreThatIsNotOpenAnswersDefaultsAndWritesNothing) {
    CGfcPreferences prefs;
    // The domain becomes a file name, so a null name and names containing a slash are refused and
    // the store stays closed.
    EXPECT_FALSE(prefs.Open(nullptr));
    EXPECT_FALSE(prefs.Open("../outside"));
    EXPECT_FALSE(prefs.Open("org.tonehaven/evil"));
    EXPECT_FALSE(prefs.IsOpen());
    prefs.WriteInteger("A", 1);
    prefs.WriteString("B", SystemString::Create("x"));
    prefs.RemoveKey("A");
    // Getting 5 rather than 1 shows that the write was dropped, not held for a later Open.
    EXPECT_EQ(prefs.ReadInteger("A", 5), 5);
    EXPECT_EQ(prefs.ReadString("B"), nullptr);
    EXPECT_FALSE(prefs.Synchronize());
    prefs.Close();
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(GfcPreferencesTest, StoreNeverWrittenWritesNoFile) {
    {
        CGfcPreferences prefs;
        ASSERT_TRUE(prefs.Open(m_domain.c_str()));
        // Reading with a default must not store that default. Synchronize then succeeds with
        // nothing to write and creates no file.
        EXPECT_EQ(prefs.ReadInteger("AutoUpdate", 1), 1);
        EXPECT_TRUE(prefs.Synchronize());
    }
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(GfcPreferencesTest, BadKeysAndNullValuesStoreNothing) {
    CGfcPreferences prefs;
    ASSERT_TRUE(prefs.Open(m_domain.c_str()));
    prefs.WriteInteger(nullptr, 1);
    // These two bytes can never occur in UTF-8, so they cannot form a valid key.
    prefs.WriteInteger("\xFF\xFE", 1);
    prefs.WriteString("Null", nullptr);
    prefs.WriteString(nullptr, SystemString::Create("x"));
    EXPECT_EQ(prefs.ReadInteger(nullptr, 3), 3);
    EXPECT_EQ(prefs.ReadString("Null"), nullptr);
    EXPECT_TRUE(prefs.Synchronize());
    EXPECT_TRUE(folderIsEmpty());
}

TEST_F(GfcPreferencesTest, StoresOfOneDomainShareTheirValues) {
    CGfcPreferences a, b, other;
    ASSERT_TRUE(a.Open(m_domain.c_str()));
    ASSERT_TRUE(b.Open(m_domain.c_str()));
    ASSERT_TRUE(other.Open(MakerIds::PreferenceDomain("Velna").c_str()));
    // The second store sees 11 with no Synchronize in between, so the values belong to the domain
    // and not to the object.
    a.WriteInteger("Shared", 11);
    EXPECT_EQ(b.ReadInteger("Shared", 0), 11);
    EXPECT_EQ(other.ReadInteger("Shared", 0), 0);

    // Opening another domain puts the old one's changes on disk first.
    ASSERT_TRUE(a.Open(MakerIds::PreferenceDomain("Velna").c_str()));
    EXPECT_TRUE(std::filesystem::exists(file()));
    // The same object now reads the other domain, where the key was never written.
    EXPECT_EQ(a.ReadInteger("Shared", 0), 0);
}

TEST_F(GfcPreferencesTest, FailedSynchronizeIsReportedAndKeepsTheStoredFile) {
    CGfcPreferences prefs;
    ASSERT_TRUE(prefs.Open(m_domain.c_str()));
    prefs.WriteInteger("Volume", 1);
    ASSERT_TRUE(prefs.Synchronize());
    const auto before = testsupport::readFile(file());

    prefs.WriteString("Long", SystemString::Create(std::string(10000, 'x')));
    // The 10000-character value makes the new content far longer than 64 bytes, so the write is
    // certain to break off partway.
    platform::Preferences::setWriteFailureAfterBytes(64);
    EXPECT_FALSE(prefs.Synchronize());
    // A failed write must leave the earlier file byte for byte as it was.
    EXPECT_EQ(testsupport::readFile(file()), before);
    platform::Preferences::setWriteFailureAfterBytes(-1);
    // Nothing is written again before this call, so the change that failed to reach the disk must
    // still be pending.
    EXPECT_TRUE(prefs.Synchronize());
    EXPECT_NE(testsupport::readFile(file()), before);
}
