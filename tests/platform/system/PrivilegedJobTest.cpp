// The privileged job and the restart: the command lines the system back ends run (checked
// through a recording runner, nothing is run), the reading of the unit's state, and the test
// back end that runs the job as the calling user.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "PrivilegedJob.h"
#include "support/ScopedEnv.h"
#include "SystemRestart.h"
#include "support/TestSupport.h"

namespace th_test_system_privileged_job {

using namespace platform;

namespace {

// Names the job in every call; with systemd it is also the unit name, with .service added.
const std::string kLabel = "org.tonehaven.qxaudiodevice.uninstaller.helper";

// Records every command and answers from a queue (exit 0, no output when it runs dry).
class RecordingRunner : public CommandRunner {
public:
    // Records the command before looking for an answer, so refused commands are in the list too.
    // Answers are used up in order, one per call, and a test queues only those that matter to it.
    CommandOutput run(const std::vector<std::string>& argv) override {
        commands.push_back(argv);
        if (answers.empty())
            return {0, ""};
        CommandOutput a = answers.front();
        answers.pop_front();
        return a;
    }
    // Stands for a child process that is started and not waited for. 42 is just a handle to give
    // back to poll(), and -1 reports that the start failed.
    long start(const std::vector<std::string>& argv) override {
        commands.push_back(argv);
        return startFails ? -1 : 42;
    }
    std::optional<int> poll(long handle) override {
        polled.push_back(handle);
        return childEnd;
    }
    std::vector<std::vector<std::string>> commands;
    std::deque<CommandOutput> answers;
    bool startFails = false;
    // Empty while the child is to look alive; a test sets the exit status to let it end.
    std::optional<int> childEnd;
    std::vector<long> polled;
};

using Args = std::vector<std::string>;

}  // namespace

// Compares the whole list, so an added, missing or reordered command fails the test. The second
// constructor argument chooses systemd here, and false chooses pkexec further down.
TEST(PrivilegedJob, SystemdCommandLines) {
    RecordingRunner runner;
    SystemPrivilegedJob job(runner, true);
    EXPECT_TRUE(job.authorise());
    job.remove(kLabel);
    EXPECT_TRUE(job.submit({kLabel, {"/bin/sh", "/usr/lib/tonehaven/uninstaller/Resources/Uninstall.sh"}}));
    const std::string unit = kLabel + ".service";
    // remove() both stops the unit and clears its failed state, since a unit still loaded under
    // this name would make systemd-run refuse it. RemainAfterExit keeps the finished unit loaded,
    // so that its exit status can still be read. The program and its arguments follow the double
    // dash, which keeps them from being read as options of systemd-run.
    const std::vector<Args> expected{
        {"pkcheck", "--action-id", "org.freedesktop.systemd1.manage-units", "--process", std::to_string(getpid()),
         "--allow-user-interaction"},
        {"systemctl", "stop", unit},
        {"systemctl", "reset-failed", unit},
        {"systemd-run", "--unit=" + kLabel, "--service-type=exec", "--property=RemainAfterExit=yes", "--quiet", "--",
         "/bin/sh", "/usr/lib/tonehaven/uninstaller/Resources/Uninstall.sh"},
    };
    EXPECT_EQ(runner.commands, expected);

    // A refusal of polkit or of the service manager is a refusal here.
    runner.answers = {{1, ""}, {1, ""}};
    EXPECT_FALSE(job.authorise());
    EXPECT_FALSE(job.submit({kLabel, {"/bin/sh", "/x.sh"}}));
    // Relative programs and empty jobs are never handed on.
    runner.commands.clear();
    EXPECT_FALSE(job.submit({kLabel, {"sh", "/x.sh"}}));
    EXPECT_FALSE(job.submit({kLabel, {}}));
    EXPECT_FALSE(job.submit({"", {"/bin/sh"}}));
    // The list was cleared before these calls, so its being empty shows that the job was turned
    // down before any command was run.
    EXPECT_TRUE(runner.commands.empty());
}

// Because finished units remain, "active" alone does not mean running: with SubState=exited the
// job has ended. ExecMainStatus is an exit status only when ExecMainCode is 1, so 3 is passed on,
// while the 9 beside code 2 is a signal number and becomes -1. The same -1 stands for no exit
// status while a job runs or is unknown.
TEST(PrivilegedJob, SystemdUnitStates) {
    struct Case {
        std::string shown;
        int exit;
        JobState state;
        int status;
    };
    const std::string fields = "LoadState=loaded\nActiveState=";
    const std::vector<Case> cases{
        {fields + "activating\nSubState=start\nExecMainCode=0\nExecMainStatus=0\n", 0, JobState::Running, -1},
        {fields + "active\nSubState=running\nExecMainCode=0\nExecMainStatus=0\n", 0, JobState::Running, -1},
        {fields + "active\nSubState=exited\nExecMainCode=1\nExecMainStatus=0\n", 0, JobState::Ended, 0},
        {fields + "failed\nSubState=failed\nExecMainCode=1\nExecMainStatus=3\n", 0, JobState::Ended, 3},
        {fields + "failed\nSubState=failed\nExecMainCode=2\nExecMainStatus=9\n", 0, JobState::Ended, -1},  // signal
        {"LoadState=not-found\nActiveState=inactive\nSubState=dead\n", 0, JobState::None, -1},
        {fields + "inactive\nSubState=dead\n", 0, JobState::None, -1},
        {"", 1, JobState::None, -1},  // systemctl itself failed
    };
    for (const auto& c : cases) {
        // A new runner for each case keeps the command count at one and the answer tied to its
        // row.
        RecordingRunner runner;
        runner.answers = {{c.exit, c.shown}};
        SystemPrivilegedJob job(runner, true);
        const JobStatus s = job.status(kLabel);
        EXPECT_EQ(s.state, c.state) << c.shown;
        EXPECT_EQ(s.exitStatus, c.status) << c.shown;
        ASSERT_EQ(runner.commands.size(), 1u);
        EXPECT_EQ(runner.commands[0],
                  (Args{"systemctl", "show", "--property=LoadState,ActiveState,SubState,ExecMainCode,ExecMainStatus",
                        kLabel + ".service"}));
    }
}

// Without systemd there is no unit to ask, so the job object itself has to remember its child. The
// test follows that child through its life: none, running, ended, forgotten, and last a start that
// fails.
TEST(PrivilegedJob, PkexecWithoutSystemd) {
    RecordingRunner runner;
    SystemPrivilegedJob job(runner, false);
    EXPECT_TRUE(job.authorise());
    // Index 2 is the value after --action-id; a different action is asked for because pkexec will
    // run the program.
    EXPECT_EQ(runner.commands.at(0).at(2), "org.freedesktop.policykit.exec");
    EXPECT_EQ(job.status(kLabel).state, JobState::None);
    ASSERT_TRUE(job.submit({kLabel, {"/bin/sh", "/x.sh"}}));
    EXPECT_EQ(runner.commands.back(), (Args{"pkexec", "/bin/sh", "/x.sh"}));
    // The runner would accept another start, as startFails is still false, so this refusal comes
    // from the job object.
    EXPECT_FALSE(job.submit({kLabel, {"/bin/sh", "/x.sh"}}));  // one at a time
    EXPECT_EQ(job.status(kLabel).state, JobState::Running);
    job.remove(kLabel);  // a running child is never forgotten
    EXPECT_EQ(job.status(kLabel).state, JobState::Running);
    // From now on poll() returns a status, and the next status() call turns Running into Ended
    // with exit status 0.
    runner.childEnd = 0;
    const JobStatus end = job.status(kLabel);
    EXPECT_EQ(end.state, JobState::Ended);
    EXPECT_EQ(end.exitStatus, 0);
    // The same call that left the running child alone now clears the finished one.
    job.remove(kLabel);
    EXPECT_EQ(job.status(kLabel).state, JobState::None);
    runner.startFails = true;
    EXPECT_FALSE(job.submit({kLabel, {"/bin/sh", "/x.sh"}}));
}

TEST(PrivilegedJob, RestartThroughSystemctl) {
    RecordingRunner runner;
    SystemctlRestart restart(runner);
    EXPECT_TRUE(restart.request());
    runner.answers = {{1, ""}};
    // Success means that systemctl exited with 0; with 1 the request counts as refused, and the
    // command is still recorded.
    EXPECT_FALSE(restart.request());
    EXPECT_EQ(runner.commands, (std::vector<Args>{{"systemctl", "reboot"}, {"systemctl", "reboot"}}));
}

// The test back ends run the job as this user with this environment, give its real exit
// status and record every request in order.
TEST(PrivilegedJob, TestBackEndRunsAndRecords) {
    testsupport::TempDir dir;
    const std::string record = dir.file("requests");
    // Set before the factories below are called, so that they give the test back ends and the
    // restart request further down is only recorded, not carried out.
    ScopedEnv jobs("TONEHAVEN_SYSTEM_JOBS", "test");
    ScopedEnv file("TONEHAVEN_SYSTEM_RECORD", record.c_str());
    ScopedEnv marker("H118_MARK", dir.file("ran").c_str());
    auto job = PrivilegedJob::Create();
    auto restart = SystemRestart::Create();
    // Polls up to 2000 times with 5 ms between, about ten seconds. If the job is still running
    // then, it returns Running, and the check on the state fails instead of the test hanging.
    auto waitEnd = [&] {
        for (int i = 0; i < 2000; ++i) {
            const JobStatus s = job->status(kLabel);
            if (s.state != JobState::Running)
                return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return JobStatus{JobState::Running, -1};
    };
    EXPECT_TRUE(job->authorise());
    job->remove(kLabel);
    // The shell expands H118_MARK, not this program, so the file appears only if the job received
    // this environment. Exit status 3 cannot be mistaken for a default of 0 or -1.
    ASSERT_TRUE(job->submit({kLabel, {"/bin/sh", "-c", "touch \"$H118_MARK\"; exit 3"}}));
    JobStatus s = waitEnd();
    EXPECT_EQ(s.state, JobState::Ended);
    EXPECT_EQ(s.exitStatus, 3);
    EXPECT_TRUE(std::filesystem::exists(dir.file("ran")));
    job->remove(kLabel);
    EXPECT_EQ(job->status(kLabel).state, JobState::None);
    EXPECT_TRUE(restart->request());
    {
        ScopedEnv refuse("TONEHAVEN_TEST_AUTHORISE", "refuse");
        ScopedEnv fail("TONEHAVEN_TEST_SUBMIT", "fail");
        EXPECT_FALSE(job->authorise());
        EXPECT_FALSE(job->submit({kLabel, {"/bin/true"}}));
    }
    // A missing program may be refused by submit() or be found only when the job runs; both are
    // accepted, as long as it does not end with status 0. waitEnd() is called only if the job was
    // taken.
    EXPECT_FALSE(job->submit({kLabel, {"/nonexistent/program"}}) && waitEnd().exitStatus == 0);
    std::string text(reinterpret_cast<const char*>(testsupport::readFile(record).data()),
                     testsupport::readFile(record).size());
    // Refused and failed requests are in the record too, written before their outcome is known to
    // the caller. The many status() calls leave no line, so the text does not depend on how long
    // the job took.
    EXPECT_EQ(text, "authorise\nremove " + kLabel + "\nsubmit " + kLabel + " /bin/sh -c touch \"$H118_MARK\"; exit 3\n" +
                        "remove " + kLabel + "\nrestart\nauthorise\nsubmit " + kLabel + " /bin/true\nsubmit " + kLabel +
                        " /nonexistent/program\n");
}

}  // namespace th_test_system_privileged_job
