/*
 * Checks two things about resource files: which folder they come from, and how one is found by
 * name, type and language. Each test first fixes the environment variables its lookup reads, since
 * the answer depends on them. The lookup test works on real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/ScopedEnv.h"
#include "platform/system/Resources.h"
#include "support/TestSupport.h"

namespace th_test_system_resources {

TEST(Resources, FolderIsSetThenFromTheEnvironmentThenNextToTheExecutable) {
    // The chosen folder is process-wide state, so it is reset here and again at the end to keep
    // this test independent of others.
    platform::setResourcesFolder("");
    ScopedEnv env("TONEHAVEN_RESOURCES", nullptr);
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    EXPECT_EQ(platform::executableFolder(), exe);
    EXPECT_EQ(platform::resourcesFolder(), exe + "/Resources");
    {
        ScopedEnv set("TONEHAVEN_RESOURCES", "/opt/res");
        EXPECT_EQ(platform::resourcesFolder(), "/opt/res");
        // The variable still says /opt/res here, so this shows that an explicitly set folder beats
        // the environment.
        platform::setResourcesFolder("/test/res");
        EXPECT_EQ(platform::resourcesFolder(), "/test/res");
    }
    platform::setResourcesFolder("");
}

TEST(Resources, LanguageCopyWinsAndNamesCannotLeaveTheFolder) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir.file("ja.lproj"));
    std::filesystem::create_directories(dir.file("sub"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("Strings.xml"), "en"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("ja.lproj/Strings.xml"), "ja"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("Plain"), "no type"));
    ASSERT_TRUE(testsupport::writeFile(dir.file("sub/Inner.xml"), "x"));
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", nullptr);
    ScopedEnv lang("LANG", "en_US.UTF-8");
    {
        // There is no fr.lproj, so the search moves on to ja and takes its copy before the one at
        // the top. LANG is English and is overruled.
        ScopedEnv language("LANGUAGE", "fr:ja:en");
        EXPECT_EQ(platform::findResource(dir.path(), "Strings", "xml"), dir.file("ja.lproj/Strings.xml"));
    }
    // With LANG alone the language is English; no folder exists for it, so the top copy is found.
    ScopedEnv language("LANGUAGE", nullptr);
    EXPECT_EQ(platform::findResource(dir.path(), "Strings", "xml"), dir.file("Strings.xml"));
    // No Plain.xml exists, so the file with the bare name is accepted.
    EXPECT_EQ(platform::findResource(dir.path(), "Plain", "xml"), dir.file("Plain"));
    // sub/Inner.xml does exist, so its refusal comes from the separator in the name. The folder
    // sub exists too, but a folder is no resource.
    for (auto [name, type] : {std::pair<const char*, const char*>{"sub/Inner", "xml"}, {"..", ""}, {"Strings", "/xml"},
                              {"", "xml"}, {"Missing", "xml"}, {"sub", ""}})
        EXPECT_FALSE(platform::findResource(dir.path(), name, type).has_value()) << name << "." << type;
}

}  // namespace th_test_system_resources
