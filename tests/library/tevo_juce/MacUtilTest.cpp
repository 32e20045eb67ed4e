/*
 * Checks the CMacUtil helpers off macOS: user languages, scroll direction, free disk space,
 * launching programs and conversion between wide and system strings. Each test first sets up the
 * state a helper reads, such as environment variables, the preferences folder, a simulated volume
 * or the launcher's programs folder, then calls the helper and checks its result. Much of that
 * state is process-wide, so tests put it back at the end. Buffer sizes, null arguments and missing
 * paths get the closest attention.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstring>

#include "platform/system/FileSystem.h"
#include "platform/system/Launcher.h"
#include "platform/system/Preferences.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"
#include "tevo_juce/MacUtil.h"

namespace {
// LC_ALL and LC_MESSAGES are unset because they would take precedence over LANG. LANG must name a
// real locale, since the LANGUAGE list is ignored under "C".
class MacUtilLanguages : public ::testing::Test {
protected:
    ScopedEnv m_all{"LC_ALL", nullptr};
    ScopedEnv m_messages{"LC_MESSAGES", nullptr};
    ScopedEnv m_lang{"LANG", "en_US.UTF-8"};
    ScopedEnv m_language{"LANGUAGE", "ja:en"};
};
}  // namespace

TEST_F(MacUtilLanguages, FirstLanguageFitsTheBuffer) {
    struct Case {
        int size;
        const char* expected;
    };
    // The size includes the terminator: 3 holds "ja" in full, 2 leaves room for "j" and 1 only for
    // the empty string.
    for (const auto& c : {Case{8, "ja"}, Case{3, "ja"}, Case{2, "j"}, Case{1, ""}}) {
        // One byte more than the largest size, so that buffer[c.size] is still a valid guard byte
        // when the size is 8.
        char buffer[9];
        std::memset(buffer, 'x', sizeof buffer);
        CMacUtil::GetUserLanguage(buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer, size " << c.size;
    }
    char untouched[4] = {'x', 'x', 'x', 0};
    // With size 0 there is no room even for a terminator, so nothing may be written.
    CMacUtil::GetUserLanguage(untouched, 0);
    EXPECT_STREQ(untouched, "xxx");
}

TEST_F(MacUtilLanguages, ListIsAppendedInOrder) {
    juce::StringArray languages{"keep"};
    CMacUtil::GetUserLanguages(languages);
    EXPECT_EQ(languages, juce::StringArray({"keep", "ja", "en"}));
}

TEST(MacUtil, NoPreferredLanguageWritesNothing) {
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    // The "C" locale switches the LANGUAGE list off, so "ja" must not be reported and the buffer
    // keeps its old text.
    ScopedEnv lang("LANG", "C");
    ScopedEnv language("LANGUAGE", "ja");
    char buffer[4] = {'x', 'y', 'z', 0};
    CMacUtil::GetUserLanguage(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "xyz");
    juce::StringArray languages;
    CMacUtil::GetUserLanguages(languages);
    EXPECT_TRUE(languages.isEmpty());
}

TEST(MacUtil, NotMacOS) {
    EXPECT_EQ(CMacUtil::GetOSMinorVersion(), 0);
}

TEST(MacUtil, ScrollDirectionComesFromTheUsersSetting) {
    testsupport::TempDir dir;
    platform::Preferences::setFolder(dir.path());
    const char* kKey = "com.apple.swipescrolldirection";
    // This has to run before the loop, which stores the key in the same folder.
    EXPECT_FALSE(CMacUtil::IsScrollDirectionInverted());  // no setting, not macOS
    struct Case {
        platform::PreferenceValue value;
        bool expected;
    };
    // The setting may be stored as an integer or as text; text that is not a recognised yes counts
    // as false.
    const Case kCases[] = {{int64_t{1}, true},         {int64_t{0}, false},        {std::string("YES"), true},
                           {std::string("false"), false}, {std::string("junk"), false}};
    for (const auto& c : kCases) {
        ASSERT_TRUE(platform::Preferences::setValue(kKey, c.value, platform::kGlobalPreferencesDomain));
        EXPECT_EQ(CMacUtil::IsScrollDirectionInverted(), c.expected);
    }
    platform::Preferences::setFolder("");
}

TEST(MacUtil, FreeSizeOfTheVolume) {
    testsupport::TempDir dir;
    // 5 << 30 is 5368709120, which a float holds exactly, so comparing for equality is sound.
    platform::simulateVolume(dir.path(), platform::kExtMagic, 5ull << 30);
    EXPECT_EQ(CMacUtil::GetFreeSizeInDirectory(dir.path().c_str()), 5368709120.0f);
    platform::clearSimulatedVolumes();
    // With the simulation cleared, the same folder reports the real volume, whose free space is
    // only known to be above zero.
    EXPECT_GT(CMacUtil::GetFreeSizeInDirectory(dir.path().c_str()), 0.0f);
    EXPECT_EQ(CMacUtil::GetFreeSizeInDirectory(dir.file("missing").c_str()), 0.0f);
    EXPECT_EQ(CMacUtil::GetFreeSizeInDirectory(nullptr), 0.0f);
}

TEST(MacUtil, LaunchApplicationAsksTheLauncher) {
    testsupport::TempDir dir;
    const std::string program = dir.file("Ilo I Control Panel");
    ASSERT_TRUE(testsupport::writeFile(program, "#!/bin/sh\n"));
    // The program file needs its execute permission to stand for something that can be launched.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    platform::Launcher::setProgramsFolder(dir.path());
    platform::Launcher::setRecording(true);
    platform::Launcher::clearRecordedRequests();
    EXPECT_TRUE(CMacUtil::LaunchApplication("Ilo I Control Panel"));
    EXPECT_FALSE(CMacUtil::LaunchApplication("PX-CONV-7 Setting Tool"));
    EXPECT_FALSE(CMacUtil::LaunchApplication(nullptr));
    // Two requests for three calls: the program that was not found is recorded too, while the null
    // name never reaches the launcher.
    const auto requests = platform::Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, program);
    platform::Launcher::setRecording(false);
    platform::Launcher::setProgramsFolder("");
}

TEST(MacUtilObjCHelper, WideTextsConvertBothWays) {
    // The texts cover the empty string, plain ASCII, accented and East Asian characters, and one
    // character beyond 16 bits.
    const wchar_t* kTexts[] = {L"", L"Tonehaven", L"\u97f3\u697d \U0001F3B5", L"caf\u00e9"};
    for (const wchar_t* text : kTexts) {
        auto system = CMacUtil_ObjCHelper::WCharToNSString(text);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->utf8(), testsupport::narrow(text));
        wchar_t buffer[32];
        // The result counts wide characters without the terminator, so it must equal wcslen.
        EXPECT_EQ(CMacUtil_ObjCHelper::NSStringToWChar(system.get(), buffer, 32), static_cast<int>(std::wcslen(text)));
        EXPECT_STREQ(buffer, text);
    }
    EXPECT_EQ(CMacUtil_ObjCHelper::WCharToNSString(nullptr), nullptr);

    auto text = platform::SystemString::Create("abcdef");
    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // Of "abcdef", three characters fit in a capacity of 4, because the last place is kept for the
    // terminator.
    EXPECT_EQ(CMacUtil_ObjCHelper::NSStringToWChar(text.get(), small, 4), 3);  // capacity - 1 characters
    EXPECT_STREQ(small, L"abc");
    wchar_t cleared[3] = {L'x', L'x', L'x'};
    // A null string gives 0 and clears the buffer through its last element, not just the first.
    EXPECT_EQ(CMacUtil_ObjCHelper::NSStringToWChar(nullptr, cleared, 3), 0);
    EXPECT_EQ(cleared[0], 0);
    EXPECT_EQ(cleared[2], 0);
    EXPECT_EQ(CMacUtil_ObjCHelper::NSStringToWChar(text.get(), nullptr, 0), 0);
}
