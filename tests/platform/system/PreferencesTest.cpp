/*
 * Checks the preference store: values are held in memory per domain and reach an XML file named
 * after the domain when synchronize() is called. Each fixture test works in its own temporary
 * folder, and restart() drops the copy in memory so that the next read must come from the file.
 * The tests cover merging with changes made by another process, failed writes, damaged files and
 * refused names. Folder and failure limit are state of the whole process, so each test has to put
 * them back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/ScopedEnv.h"
#include "platform/system/Preferences.h"
#include "support/TestSupport.h"

namespace th_test_system_preferences {

using platform::Preferences;
using platform::PreferenceValue;

namespace {

constexpr const char* kDomain = "org.tonehaven.Test";

// The test framework builds a new fixture object for each test, so files never carry over from one
// test to the next.
class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { Preferences::setFolder(m_dir.path()); }
    // Both settings outlive the fixture, and without this reset a later test would fail its writes
    // or use a folder that belonged to this one.
    void TearDown() override {
        Preferences::setWriteFailureAfterBytes(-1);
        Preferences::setFolder("");
    }

    std::string file() const { return m_dir.file(std::string(kDomain) + ".xml"); }
    std::string contents() const {
        const auto bytes = testsupport::readFile(file());
        return std::string(bytes.begin(), bytes.end());
    }
    // Counts everything in the folder, so that temporary files left by a write are noticed
    // whatever their names are.
    size_t entriesInFolder() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(m_dir.path())) ++n;
        return n;
    }
    // Forgets the process's copy, as a new process would start.
    void restart() const { Preferences::setFolder(m_dir.path()); }

    testsupport::TempDir m_dir;
};

}  // namespace

// Reads are answered from memory before anything is on disk. After each synchronize() a restart()
// follows; without it the checks would pass from memory even if the file were wrong. A removal has
// to reach the file in the same way as a new value.
TEST_F(PreferencesTest, ValuesAreSeenAtOnceAndReachTheFileAtSynchronize) {
    EXPECT_TRUE(Preferences::setValue("PlayerMode", int64_t{3}, kDomain));
    EXPECT_TRUE(Preferences::setValue("AudioDevice", std::string("TH-DAC"), kDomain));
    EXPECT_EQ(Preferences::copyValue("PlayerMode", kDomain), PreferenceValue(int64_t{3}));
    EXPECT_FALSE(std::filesystem::exists(file()));

    ASSERT_TRUE(Preferences::synchronize(kDomain));
    restart();
    EXPECT_EQ(Preferences::copyValue("PlayerMode", kDomain), PreferenceValue(int64_t{3}));
    EXPECT_EQ(Preferences::copyValue("AudioDevice", kDomain), PreferenceValue(std::string("TH-DAC")));
    EXPECT_FALSE(Preferences::copyValue("Missing", kDomain).has_value());

    EXPECT_TRUE(Preferences::removeValue("PlayerMode", kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    restart();
    EXPECT_FALSE(Preferences::copyValue("PlayerMode", kDomain).has_value());
    EXPECT_TRUE(Preferences::copyValue("AudioDevice", kDomain).has_value());
}

// Reading a missing key must not count as a change, so synchronize() succeeds and creates nothing.
TEST_F(PreferencesTest, DomainWithoutChangesWritesNoFile) {
    EXPECT_FALSE(Preferences::copyValue("Anything", kDomain).has_value());
    EXPECT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_EQ(entriesInFolder(), 0u);
}

TEST_F(PreferencesTest, SynchronizeKeepsOtherProcessesKeysAndTakesUpTheirChanges) {
    ASSERT_TRUE(Preferences::setValue("Mine", int64_t{1}, kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    // Another process rewrites the file meanwhile.
    ASSERT_TRUE(testsupport::writeFile(
        file(), "<preferences><integer key=\"Mine\">1</integer><string key=\"Theirs\">x</string></preferences>"));
    // Only this key is pending. Synchronizing lays it over what the file holds now, so Mine
    // becomes 2 and Theirs survives, although this process had never read it. Writing out the copy
    // in memory alone would lose it.
    ASSERT_TRUE(Preferences::setValue("Mine", int64_t{2}, kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_EQ(Preferences::copyValue("Theirs", kDomain), PreferenceValue(std::string("x")));
    EXPECT_EQ(Preferences::copyValue("Mine", kDomain), PreferenceValue(int64_t{2}));

    // Without pending changes synchronize re-reads the file.
    ASSERT_TRUE(testsupport::writeFile(file(), "<preferences><integer key=\"Mine\">9</integer></preferences>"));
    // With nothing pending the file wins: Mine goes from 2 to 9, and Theirs disappears because the
    // file no longer has it.
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_EQ(Preferences::copyValue("Mine", kDomain), PreferenceValue(int64_t{9}));
    EXPECT_FALSE(Preferences::copyValue("Theirs", kDomain).has_value());
}

TEST_F(PreferencesTest, FailedWriteIsReportedAndLeavesTheOldFileWhole) {
    ASSERT_TRUE(Preferences::setValue("Kept", std::string("old"), kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    const std::string before = contents();

    // At 4000 characters the new file is longer than each limit below, so the write breaks off at
    // the start, after 10 bytes or after 100, and never completes.
    ASSERT_TRUE(Preferences::setValue("Kept", std::string(4000, 'n'), kDomain));
    for (int64_t limit : {int64_t{0}, int64_t{10}, int64_t{100}}) {
        Preferences::setWriteFailureAfterBytes(limit);
        EXPECT_FALSE(Preferences::synchronize(kDomain)) << limit;
        // The old content has to survive byte for byte, which rules out writing over the file in
        // place.
        EXPECT_EQ(contents(), before) << limit;
        EXPECT_EQ(entriesInFolder(), 1u) << "temporary file left behind, limit " << limit;
    }
    // The change stayed pending and goes out once writing works again.
    Preferences::setWriteFailureAfterBytes(-1);
    EXPECT_TRUE(Preferences::synchronize(kDomain));
    restart();
    EXPECT_EQ(Preferences::copyValue("Kept", kDomain), PreferenceValue(std::string(4000, 'n')));
}

TEST_F(PreferencesTest, UnwritableLocationsAreReported) {
    // The store's file name is taken by a folder: the rename fails.
    std::filesystem::create_directory(file());
    ASSERT_TRUE(Preferences::setValue("A", int64_t{1}, kDomain));
    EXPECT_FALSE(Preferences::synchronize(kDomain));
    // The one entry is the folder made above; the temporary file must be gone although the rename
    // failed.
    EXPECT_EQ(entriesInFolder(), 1u);
    std::filesystem::remove(file());

    // The preferences folder is a file.
    const std::string notAFolder = m_dir.file("plain");
    ASSERT_TRUE(testsupport::writeFile(notAFolder, "x"));
    // A folder cannot be created below a plain file, so this failure comes before any file is
    // written. The value is set again because changing the folder drops what was pending.
    Preferences::setFolder(notAFolder + "/prefs");
    ASSERT_TRUE(Preferences::setValue("A", int64_t{1}, kDomain));
    EXPECT_FALSE(Preferences::synchronize(kDomain));
}

TEST_F(PreferencesTest, MissingFolderIsCreated) {
    Preferences::setFolder(m_dir.file("a/b/c"));
    ASSERT_TRUE(Preferences::setValue("A", int64_t{1}, kDomain));
    EXPECT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_TRUE(std::filesystem::exists(m_dir.file("a/b/c/org.tonehaven.Test.xml")));
}

TEST_F(PreferencesTest, BrokenOrOversizedFileReadsAsEmptyAndIsReplaced) {
    // The closing root tag is missing, so the file is refused as a whole and even the complete
    // entry for A is not used.
    const std::string broken = "<preferences><integer key=\"A\">1</integer>";
    ASSERT_TRUE(testsupport::writeFile(file(), broken));
    restart();
    EXPECT_FALSE(Preferences::copyValue("A", kDomain).has_value());
    ASSERT_TRUE(Preferences::setValue("B", int64_t{2}, kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_NE(contents().find("key=\"B\""), std::string::npos);
    // What the damaged file held is kept beside it, a second damaged one under the next name.
    const auto aside = testsupport::readFile(file() + ".damaged");
    EXPECT_EQ(std::string(aside.begin(), aside.end()), broken);
    // The literal is split because b is a hex digit and would otherwise become part of the escape.
    ASSERT_TRUE(testsupport::writeFile(file(), "\x01" "binary"));
    restart();
    ASSERT_TRUE(Preferences::setValue("C", int64_t{3}, kDomain));
    ASSERT_TRUE(Preferences::synchronize(kDomain));
    // A numbered name is taken when the first is in use, so the earlier damaged copy is not
    // overwritten.
    const auto second = testsupport::readFile(file() + ".damaged.1");
    EXPECT_EQ(std::string(second.begin(), second.end()), "\x01" "binary");

    ASSERT_EQ(::truncate(file().c_str(), 17 << 20), 0);
    restart();
    EXPECT_FALSE(Preferences::copyValue("B", kDomain).has_value());
}

// A domain becomes part of a file name, hence no slashes, leading dot, double dots, blanks or line
// ends. Every call has to refuse such a name by itself, as callers need not ask isValidDomain()
// first.
TEST_F(PreferencesTest, DomainsAndKeysThatCouldEscapeOrBreakTheFileAreRefused) {
    for (const char* domain : {"", "../evil", "a/b", ".hidden", "org..x", "org.tonehaven.Test\n", "x y"}) {
        EXPECT_FALSE(Preferences::isValidDomain(domain)) << domain;
        EXPECT_FALSE(Preferences::setValue("A", int64_t{1}, domain)) << domain;
        EXPECT_FALSE(Preferences::synchronize(domain)) << domain;
    }
    EXPECT_TRUE(Preferences::isValidDomain("org.tonehaven.IloI_Control-Panel"));
    for (std::string key : {std::string(), std::string("a\nb"), std::string("\xFF"), std::string(1025, 'k')})
        EXPECT_FALSE(Preferences::setValue(key, int64_t{1}, kDomain));
    // C3 opens a two-byte UTF-8 character but the bracket cannot continue it, so the value is
    // refused like the broken key above.
    EXPECT_FALSE(Preferences::setValue("A", std::string("\xC3("), kDomain));
    // Refused settings leave nothing pending, so this succeeds without writing a file.
    EXPECT_TRUE(Preferences::synchronize(kDomain));
    EXPECT_EQ(entriesInFolder(), 0u);
}

// Goes up the order of precedence one step at a time: HOME with .config added, then
// XDG_CONFIG_HOME, then TONEHAVEN_PREFERENCES, then setFolder(). Each step leaves the weaker
// sources set, so the result shows which one wins. An empty string given to setFolder() takes the
// override away, which is needed first because it would hide the environment, and last because no
// fixture cleans up here.
TEST(PreferencesFolder, ComesFromTheSetFolderThenTheEnvironment) {
    Preferences::setFolder("");
    {
        ScopedEnv tonehaven("TONEHAVEN_PREFERENCES", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(Preferences::folder(), "/home/someone/.config");
        {
            ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");  // ignored: not absolute
            EXPECT_EQ(Preferences::folder(), "/home/someone/.config");
        }
        ScopedEnv xdgSet("XDG_CONFIG_HOME", "/xdg");
        EXPECT_EQ(Preferences::folder(), "/xdg");
        EXPECT_EQ(Preferences::fileOf("org.tonehaven.Tonehaven"), "/xdg/org.tonehaven.Tonehaven.xml");
        ScopedEnv tonehavenSet("TONEHAVEN_PREFERENCES", "/tests");
        EXPECT_EQ(Preferences::folder(), "/tests");
        Preferences::setFolder("/set");
        EXPECT_EQ(Preferences::folder(), "/set");
        Preferences::setFolder("");
    }
}

}  // namespace th_test_system_preferences
