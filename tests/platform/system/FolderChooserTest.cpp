// The folder dialog's back ends against stand-ins: a fake desktop portal (python3-dbus) on a
// private session bus of our own dbus-daemon, and a fake zenity on PATH.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FolderChooser.h"
#include "support/TestSupport.h"

// POSIX leaves this declaration to the program. Handing it to posix_spawnp gives a child the
// environment as it stands at that moment, including what ScopedEnv has set.
extern char** environ;

namespace th_test_system_folder_chooser {

namespace {

using platform::FolderChooser;
using Outcome = FolderChooser::Outcome;

// Sets one environment variable for the lifetime of the object, then puts back what was there. The
// change holds for the whole process, so overrides of the same variable must end in reverse order,
// as nested scopes do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        // A variable that was unset is removed again, since an empty value is not the same as
        // none.
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Starts a program found on PATH and returns its process id, or -1 if it could not be started. The
// caller owns the child and must pass the id to end(), or it is left running.
pid_t spawn(const std::vector<std::string>& args, int stdoutFd = -1)
{
    std::vector<char*> argv;
    // argv needs writable char pointers, so they point into this copy. It must not be resized once
    // the pointers are taken, and it has to live until the spawn call returns.
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirection takes place in the child only; the test's own stdout stays as it is.
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    pid_t pid = -1;
    // The result is an error number, not -1 with errno, so success is tested as 0.
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return r == 0 ? pid : -1;
}

// Stops a child and collects its exit status, so no zombie is left. The id is reset to -1 through
// the reference, which makes a second call harmless.
void end(pid_t& pid)
{
    // The guard is vital: kill with 0 signals the whole process group, and with -1 every process
    // the user may signal.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// Waits up to 20 s for the condition, checking every 10 ms.
template <class F>
bool waitFor(F condition)
{
    // A steady clock keeps the limit right even if the system time is changed during the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string readText(const std::string& path)
{
    const std::vector<uint8_t> bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// A private session bus (no service activation, so no real portal can start on it), a fake
// zenity folder put first on PATH, and the folders a person picks.
class FolderChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The umlaut, the check mark, the spaces and the percent sign all need escaping in a file
        // URI, where "100%" becomes "100%25". A back end that skips or doubles the decoding
        // returns another path.
        chosen = dir.file("Ausgabe für Lieder ✓ 100%");
        ASSERT_EQ(::mkdir(chosen.c_str(), 0755), 0);
        start = dir.file("Anfang");
        ASSERT_EQ(::mkdir(start.c_str(), 0755), 0);
        bin = dir.file("bin");
        ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
        // The bin folder leads, so a zenity script placed there wins over an installed one, while
        // the system folders still supply dbus-daemon and sleep.
        path.emplace("PATH", bin + ":/usr/bin:/bin");
        record = dir.file("record");
    }

    // The portal is a client of the bus, so it ends first. Both calls do nothing in tests that
    // never started these processes.
    void TearDown() override
    {
        end(portal);
        end(daemon);
    }

    // Starts the daemon, learns its address through a pipe and points the session bus variable at
    // it. An ASSERT in a helper leaves only the helper, so a test goes on after a failure here.
    void startBus()
    {
        const std::string config = dir.file("bus.conf");
        ASSERT_TRUE(testsupport::writeFile(config, "<busconfig><type>session</type><listen>unix:dir=" + dir.path() +
                                                       "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                                       "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>"));
        // The daemon prints its address to stdout, which is the pipe's write end. The parent
        // closes its own copy after the spawn; otherwise the read below would never see the end of
        // the stream if the daemon died early.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        daemon = spawn({"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"}, out[1]);
        ::close(out[1]);
        ASSERT_GT(daemon, 0);
        std::string address;
        char c;
        // This blocks until the address line is complete, so no separate wait for the daemon is
        // needed. If it exits without printing, the address stays empty and the next check fails.
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        ASSERT_FALSE(address.empty());
        bus.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    }

    // Needs its own bus, so it must not be combined with startBus() in one test. The mode selects
    // how the script answers, and the script gets the record file and the folder to answer with.
    void startPortal(const std::string& mode)
    {
        startBus();
        portal = spawn({testsupport::python(), std::string(thSourceDir) + "/tests/platform/system/scripts/fake_portal.py",
                        mode, record, chosen});
        ASSERT_GT(portal, 0);
        // Waiting for the ready mark keeps a test from asking before the script can answer.
        ASSERT_TRUE(waitFor([&] { return readText(record).find("\"ready\"") != std::string::npos; }))
            << "the fake portal did not start";
    }

    // A zenity that records its arguments, then runs the body.
    void fakeZenity(const std::string& body)
    {
        // The arguments are written before the body runs, so zenity-args exists even when the body
        // fails. Tests use the file both as proof that zenity ran and to check what it was given.
        const std::string script = bin + "/zenity";
        ASSERT_TRUE(testsupport::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.file("zenity-args") +
                                                       "'\n" + body + "\n"));
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    }

    FolderChooser::Request request() const { return {"Output folder", start}; }

    // Declared first and so destroyed last: the environment overrides below are undone before the
    // folder they point into is removed.
    testsupport::TempDir dir;
    std::string chosen, start, bin, record;
    std::optional<ScopedEnv> path, bus;
    pid_t daemon = -1, portal = -1;
};

TEST(FolderChooserUri, FileUrisBecomeLocalPaths)
{
    // An empty result means refusal. Only an empty host or localhost is local, and broken escapes,
    // an encoded NUL and a query are turned down. A trailing slash goes, except for the root
    // itself. "%C3%89" decodes to the two UTF-8 bytes of one letter.
    const std::pair<const char*, const char*> cases[] = {
        {"file:///tmp/a%20b", "/tmp/a b"},
        {"file://localhost/srv/music/", "/srv/music"},
        {"file:///t/%C3%89t%C3%A9%25", "/t/\xC3\x89t\xC3\xA9%"},
        {"file:///", "/"},
        {"http://example.org/x", ""},
        {"file://otherhost/x", ""},
        {"file:///a%2", ""},
        {"file:///a%zz", ""},
        {"file:///a%00b", ""},
        {"file:///a?b", ""},
        {"file:relative", ""},
        {"file://", ""},
    };
    for (const auto& [uri, path] : cases)
        EXPECT_EQ(FolderChooser::pathFromFileUri(uri), path) << uri;
}

TEST_F(FolderChooserTest, PortalAnswersAFolderWithANonAsciiName)
{
    startPortal("folder");
    const FolderChooser::Answer answer = FolderChooser::choose(request(), FolderChooser::Backend::automatic);
    EXPECT_EQ(answer.outcome, Outcome::chosen) << answer.detail;
    EXPECT_EQ(answer.path, chosen);
    // On success the detail names the back end that answered, which shows that automatic took the
    // portal.
    EXPECT_EQ(answer.detail, "portal");
    const std::string asked = readText(record);
    EXPECT_NE(asked.find("\"directory\": true"), std::string::npos) << asked;
    EXPECT_NE(asked.find("\"title\": \"Output folder\""), std::string::npos) << asked;
    EXPECT_NE(asked.find("\"current_folder\": \"" + start + "\""), std::string::npos) << asked;
}

TEST_F(FolderChooserTest, PortalCancelChoosesNothingAndZenityIsNotAsked)
{
    // This zenity would succeed with /tmp, so falling through to it after the cancel would change
    // the outcome and leave zenity-args behind.
    fakeZenity("echo /tmp; exit 0");
    startPortal("cancel");
    const FolderChooser::Answer answer = FolderChooser::choose(request(), FolderChooser::Backend::automatic);
    EXPECT_EQ(answer.outcome, Outcome::cancelled) << answer.detail;
    EXPECT_EQ(answer.path, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("zenity-args")));
}

// Without a portal on the bus (or without a bus), zenity answers: its folder, its cancel (exit
// status 1), a failure; with neither, the answer is "unavailable".
TEST_F(FolderChooserTest, ZenityAnswersWhenNoPortalDoes)
{
    struct Case {
        const char* name;
        bool withBus;
        const char* zenity;  // the script's body; null: no zenity at all
        FolderChooser::Backend backend;
        Outcome outcome;
        bool chosenPath;
    };
    // Exit status 1 and a success without output both count as cancelled, while status 5 is a
    // failure. The last two rows have a working zenity that must not be used, because the chosen
    // back end excludes it.
    const Case cases[] = {
        {"folder, empty bus", true, "printf '%s\\n' \"$ANSWER\"", FolderChooser::Backend::automatic, Outcome::chosen, true},
        {"folder, no bus", false, "printf '%s\\n' \"$ANSWER\"", FolderChooser::Backend::automatic, Outcome::chosen, true},
        {"zenity asked alone", false, "printf '%s\\n' \"$ANSWER\"", FolderChooser::Backend::zenity, Outcome::chosen, true},
        {"cancel", true, "exit 1", FolderChooser::Backend::automatic, Outcome::cancelled, false},
        {"failure", true, "exit 5", FolderChooser::Backend::automatic, Outcome::unavailable, false},
        {"nothing printed", true, "exit 0", FolderChooser::Backend::automatic, Outcome::cancelled, false},
        {"no zenity", true, nullptr, FolderChooser::Backend::automatic, Outcome::unavailable, false},
        {"portal asked alone", true, "printf '%s\\n' \"$ANSWER\"", FolderChooser::Backend::portal, Outcome::unavailable, false},
        {"none", true, "printf '%s\\n' \"$ANSWER\"", FolderChooser::Backend::none, Outcome::unavailable, false},
    };
    startBus();
    // The scripts read the folder from the environment, so its unusual name needs no quoting
    // inside the script text.
    ScopedEnv answerEnv("ANSWER", chosen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before the next case, so neither an old script nor old arguments can
        // affect it.
        std::filesystem::remove(bin + "/zenity");
        std::filesystem::remove(dir.file("zenity-args"));
        if (c.zenity != nullptr)
            fakeZenity(c.zenity);
        // Declared outside the if so that the override lasts for the whole case; its end brings
        // back the address of the running bus.
        std::optional<ScopedEnv> noBus;
        if (!c.withBus)
            noBus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.file("no-bus-here"));
        const FolderChooser::Answer answer = FolderChooser::choose(request(), c.backend);
        EXPECT_EQ(answer.outcome, c.outcome) << answer.detail;
        EXPECT_EQ(answer.path, c.chosenPath ? chosen : "");
        if (c.outcome == Outcome::unavailable) {
            EXPECT_FALSE(answer.detail.empty());
        }
        if (c.chosenPath) {
            // An argument vector, never a shell line: the start folder arrives as one argument.
            EXPECT_EQ(readText(dir.file("zenity-args")),
                      "--file-selection\n--directory\n--title=Output folder\n--filename=" + start + "/\n");
        }
    }
}

TEST_F(FolderChooserTest, EnvironmentNamesTheBackend)
{
    // An unknown name such as kdialog falls back to automatic instead of failing.
    const std::pair<const char*, FolderChooser::Backend> cases[] = {
        {"portal", FolderChooser::Backend::portal}, {"zenity", FolderChooser::Backend::zenity},
        {"none", FolderChooser::Backend::none}, {"kdialog", FolderChooser::Backend::automatic}};
    for (const auto& [text, backend] : cases) {
        ScopedEnv choice("TONEHAVEN_FOLDER_CHOOSER", text);
        EXPECT_EQ(FolderChooser::backendFromEnvironment(), backend) << text;
    }
}

// The dialog runs on its own thread: start returns at once, a second start is refused while it
// is open, and closing the chooser closes the dialog (the portal's request, the zenity process).
TEST_F(FolderChooserTest, AnOpenDialogIsClosedWithTheChooser)
{
    startPortal("wait");
    // With exec the sleeping process replaces the shell, so ending the process that was started
    // leaves no child behind.
    fakeZenity("exec sleep 600");
    for (const FolderChooser::Backend backend : {FolderChooser::Backend::portal, FolderChooser::Backend::zenity}) {
        // The callback may run on the dialog's thread, hence the lock. Both objects are declared
        // before the chooser, so they outlive it and anything it still reports.
        std::mutex mutex;
        std::vector<FolderChooser::Answer> answers;
        FolderChooser chooser;
        ASSERT_TRUE(chooser.start(request(), [&](const FolderChooser::Answer& a) {
            std::lock_guard<std::mutex> lock(mutex);
            answers.push_back(a);
        }, backend));
        EXPECT_TRUE(chooser.isOpen());
        EXPECT_FALSE(chooser.start(request(), nullptr, backend));
        // Closing is only a real test once the back end has been asked, so wait for its trace: the
        // request in the portal's record, or the arguments file of zenity.
        if (backend == FolderChooser::Backend::portal)
            ASSERT_TRUE(waitFor([&] { return readText(record).find("\"directory\"") != std::string::npos; }));
        else
            ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.file("zenity-args")); }));
        chooser.close();
        EXPECT_FALSE(chooser.isOpen());
        std::lock_guard<std::mutex> lock(mutex);
        // Closing delivers exactly one answer, a cancel, and does so before close() returns; the
        // refused second start adds none.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].outcome, Outcome::cancelled) << answers[0].detail;
    }
    // The portal is another process and may note the close a little later, so this polls instead
    // of checking once.
    EXPECT_TRUE(waitFor([&] { return readText(record).find("\"closed\": true") != std::string::npos; }))
        << "the portal's request was not closed";
}

}  // namespace

}  // namespace th_test_system_folder_chooser
