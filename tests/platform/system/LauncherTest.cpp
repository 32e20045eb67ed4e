/*
 * Checks how a program name becomes an executable path and how that program is started. Small
 * shell scripts in temporary folders stand in for programs, and the files they write show whether
 * they ran and with which arguments. The launcher keeps its folder, recording switch and recorded
 * requests in static state, so the fixture sets these up before a test and resets them afterwards.
 * Several tests also change the current folder, to expose lookups or shell commands that depend on
 * it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/ScopedEnv.h"
#include "platform/system/Launcher.h"
#include "support/TestSupport.h"

namespace th_test_system_launcher {

using platform::Launcher;

namespace {

// The mode is set by chmod because it is then exact, whatever the umask is. Passing 0644 makes a
// file that is present but cannot be run.
void writeProgram(const std::string& path, const std::string& body, mode_t mode = 0755) {
    ASSERT_TRUE(testsupport::writeFile(path, body));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Waits (boundedly) for a file the launched program writes when it is done.
std::string waitForFile(const std::string& path) {
    // At most 1000 waits of 10 ms, so about 10 seconds. Existence alone is the signal, so the
    // program must put the finished file in place in one step.
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(m_programs);
        std::filesystem::create_directory(m_bin);
        Launcher::setProgramsFolder(m_programs);
        Launcher::clearRecordedRequests();
    }
    void TearDown() override {
        // Leaves the temporary folder before m_dir removes it; otherwise the process would be left
        // in a deleted folder.
        std::filesystem::current_path(m_cwd);
        Launcher::setRecording(false);
        Launcher::clearRecordedRequests();
        Launcher::setProgramsFolder("");
    }

    // Members are initialised in this order: the starting folder is noted before a test can change
    // it, and m_dir must exist before the two paths built from it.
    const std::filesystem::path m_cwd = std::filesystem::current_path();
    testsupport::TempDir m_dir;
    std::string m_programs = m_dir.file("programs");
    std::string m_bin = m_dir.file("bin");
};

}  // namespace

TEST_F(LauncherTest, NamesResolveInTheProgramsFolderThenOnPath) {
    writeProgram(m_programs + "/Ilo I Control Panel", "#!/bin/sh\n");
    writeProgram(m_bin + "/Ilo I Control Panel", "#!/bin/sh\n");
    writeProgram(m_bin + "/helper", "#!/bin/sh\n");
    // The same name is runnable in m_bin, so a lookup has to pass over this one and go on to PATH.
    writeProgram(m_programs + "/notexec", "#!/bin/sh\n", 0644);
    writeProgram(m_bin + "/notexec", "#!/bin/sh\n");
    std::filesystem::create_directory(m_programs + "/folder");
    std::filesystem::create_directory(m_programs + "/Uninstall Tool");
    // A folder counts as a program only if it holds an executable of its own name; the file inside
    // this one is called something else.
    std::filesystem::create_directory(m_programs + "/Other");
    writeProgram(m_programs + "/Uninstall Tool/Uninstall Tool", "#!/bin/sh\n");  // a program folder
    writeProgram(m_programs + "/Other/Wrong name", "#!/bin/sh\n");
    writeProgram(m_dir.file("relative-only"), "#!/bin/sh\n");
    // Besides m_bin, PATH has a relative entry, an empty one, which by convention means the
    // current folder, and one that does not exist. Only the absolute, existing one may give a
    // result.
    ScopedEnv path("PATH", ("relative:" + m_bin + "::/nonexistent").c_str());
    std::filesystem::current_path(m_dir.path());  // a relative PATH entry would find "relative-only" here

    struct Case {
        std::string name;
        std::optional<std::string> expected;
    };
    // The empty name and ".." would lead to existing folders if simply joined to the programs
    // folder, yet they give nothing. A full path skips the search but must still be executable.
    const Case kCases[] = {
        {"Ilo I Control Panel", m_programs + "/Ilo I Control Panel"},  // programs folder wins
        {"helper", m_bin + "/helper"},                                 // then PATH
        {"notexec", m_bin + "/notexec"},                               // not executable: skipped
        {"folder", std::nullopt},
        {"Uninstall Tool", m_programs + "/Uninstall Tool/Uninstall Tool"},  // in its own folder
        {"Other", std::nullopt},
        {"relative-only", std::nullopt},
        {"missing", std::nullopt},
        {"", std::nullopt},
        {"..", std::nullopt},
        {m_bin + "/helper", m_bin + "/helper"},  // a path is taken as it is
        {m_programs + "/notexec", std::nullopt},
    };
    for (const auto& c : kCases) EXPECT_EQ(Launcher::resolve(c.name), c.expected) << c.name;
}

TEST_F(LauncherTest, RecordingKeepsTheRequestAndStartsNothing) {
    const std::string marker = m_dir.file("started");
    writeProgram(m_programs + "/Tool", "#!/bin/sh\ntouch " + testsupport::shellQuote(marker) + "\n");
    Launcher::setRecording(true);
    EXPECT_TRUE(Launcher::launch("Tool", {"--x"}));
    // A name that cannot be resolved still returns false while recording, and its request is kept
    // with an empty path.
    EXPECT_FALSE(Launcher::launch("Absent"));
    const auto requests = Launcher::recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].name, "Tool");
    EXPECT_EQ(requests[0].path, m_programs + "/Tool");
    EXPECT_EQ(requests[0].arguments, std::vector<std::string>{"--x"});
    EXPECT_EQ(requests[1].name, "Absent");
    EXPECT_EQ(requests[1].path, "");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LauncherTest, StartsTheProgramWithArgumentsVerbatim) {
    const std::string out = m_dir.file("out");
    // The program writes its arguments one per line, then renames the file into place.
    writeProgram(m_programs + "/Echo Args",
                 "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + testsupport::shellQuote(out) +
                     ".tmp\nmv " + testsupport::shellQuote(out) + ".tmp " + testsupport::shellQuote(out) + "\n");
    // A shell would split, expand or run these; the program must get them as five unchanged
    // arguments.
    const std::vector<std::string> args = {"plain", "two words", "$(touch pwned)", "; rm -rf x", "'\"`"};
    // Were the substitution run, its relative "pwned" would be created here, where the last check
    // looks.
    std::filesystem::current_path(m_dir.path());
    ASSERT_TRUE(Launcher::launch("Echo Args", args));
    EXPECT_EQ(waitForFile(out), "plain\ntwo words\n$(touch pwned)\n; rm -rf x\n'\"`\n");
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("pwned")));
}

TEST_F(LauncherTest, NamesAreNeverShellCommands) {
    const std::string marker = m_dir.file("pwned");
    ScopedEnv path("PATH", "/usr/bin:/bin");
    std::filesystem::current_path(m_dir.path());
    // Each name embeds a command that would leave a file if a shell saw it. They must fail as
    // plain names, although true and sh themselves can be found on this PATH.
    for (const std::string& name : {"true; touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                   std::string("true;touch pwned"), std::string("sh -c 'touch pwned'")})
        EXPECT_FALSE(Launcher::launch(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LauncherTest, ProgramThatCannotBeExecutedIsReported) {
    // The file is executable by mode and starts like an ELF binary, so it resolves, and the
    // failure comes only when the system tries to run it. The literal is split because the E would
    // otherwise be read as part of the hex escape.
    writeProgram(m_programs + "/Garbage", std::string("\x7F" "ELF broken", 10));
    EXPECT_FALSE(Launcher::launch("Garbage"));
    EXPECT_FALSE(Launcher::launch("Missing Program"));
}

TEST(LauncherFolder, ComesFromTheSetFolderThenTheEnvironmentThenTheExecutable) {
    Launcher::setProgramsFolder("");
    {
        ScopedEnv env("TONEHAVEN_PROGRAMS", nullptr);
        // On Linux this link points to the running executable, so its parent is the folder
        // expected when nothing else is set.
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
        EXPECT_EQ(Launcher::programsFolder(), exe);
        // This override nests inside the unset one above, and the two are undone in reverse order
        // when the block ends.
        ScopedEnv set("TONEHAVEN_PROGRAMS", "/opt/tonehaven");
        EXPECT_EQ(Launcher::programsFolder(), "/opt/tonehaven");
        Launcher::setProgramsFolder("/set");
        EXPECT_EQ(Launcher::programsFolder(), "/set");
    }
    // This test has no fixture to reset the static folder, so it does so itself.
    Launcher::setProgramsFolder("");
}

}  // namespace th_test_system_launcher
