/*
 * Runs a command with administrator rights and reports how it ended, either as a transient systemd
 * unit or, without systemd, as a child of pkexec. The environment decides at creation whether
 * callers get these back ends or test ones, which run the command directly and note each request
 * in a record file. A job is submitted under a label, watched with status and cleared with remove.
 * The child-based paths handle one job at a time and learn of its end only when status or remove
 * polls it.
 */
#include "PrivilegedJob.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "SystemRestart.h"

namespace platform {
namespace {

// Looked at on each Create call, so objects that already exist keep their kind.
bool TestBackEnds() {
    const char* choice = std::getenv("TONEHAVEN_SYSTEM_JOBS");
    return choice && std::strcmp(choice, "test") == 0;
}

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// "systemctl show" answers lines of "Name=value".
std::string Field(const std::string& text, const std::string& name) {
    // The '=' is part of the comparison, so a name that is only the beginning of a longer one does
    // not match. A missing field gives an empty string.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return line.substr(name.size() + 1);
    return {};
}

// Ends the bookkeeping of a child: its end once, then "none".
JobStatus ChildStatus(CommandRunner& runner, long& child, JobStatus& end) {
    // The runner is polled only while child is positive. Once an exit code arrives, child becomes
    // -1 and the result stays in end, so repeated calls give the same answer until the caller
    // clears end.
    if (child > 0) {
        if (auto code = runner.poll(child)) {
            end = {JobState::Ended, *code};
            child = -1;
        } else {
            return {JobState::Running, -1};
        }
    }
    return end;
}

// Reports success without restarting anything; the record is the only effect.
class TestRestart : public SystemRestart {
public:
    bool request() override {
        RecordSystemRequest("restart");
        return true;
    }
};

}  // namespace

// Does nothing unless the variable names a file, and ignores errors, so recording cannot change
// the outcome of a request.
void RecordSystemRequest(const std::string& line) {
    const char* path = std::getenv("TONEHAVEN_SYSTEM_RECORD");
    if (!path || !*path)
        return;
    // O_APPEND puts each line at the current end of the file even if several processes record, and
    // O_CLOEXEC keeps the descriptor out of commands started meanwhile.
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(fd, text.data(), text.size());
    close(fd);
}

std::unique_ptr<PrivilegedJob> PrivilegedJob::Create() {
    if (TestBackEnds())
        return std::make_unique<TestPrivilegedJob>();
    return std::make_unique<SystemPrivilegedJob>(CommandRunner::System(), SystemPrivilegedJob::SystemdRunning());
}

std::unique_ptr<SystemRestart> SystemRestart::Create() {
    if (TestBackEnds())
        return std::make_unique<TestRestart>();
    return std::make_unique<SystemctlRestart>(CommandRunner::System());
}

// ---- systemd and polkit ------------------------------------------------------------------

SystemPrivilegedJob::SystemPrivilegedJob(CommandRunner& runner, bool withSystemd)
    : m_runner(runner), m_systemd(withSystemd) {}

bool SystemPrivilegedJob::SystemdRunning() {
    struct stat st;
    // systemd creates this directory early at boot when it is the init system, so merely having it
    // installed does not count. lstat does not follow a symbolic link, so a link here gives false.
    return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemPrivilegedJob::authorise() {
    // polkit asks for the administrator's password for this process and, with its usual
    // "auth_admin_keep", remembers the answer for the commands that follow.
    const char* action = m_systemd ? "org.freedesktop.systemd1.manage-units" : "org.freedesktop.policykit.exec";
    // pkcheck exits with 0 only when authorised, so a refusal and a dismissed dialog both give
    // false.
    return m_runner
               .run({"pkcheck", "--action-id", action, "--process", std::to_string(getpid()),
                     "--allow-user-interaction"})
               .exitStatus == 0;
}

void SystemPrivilegedJob::remove(const std::string& label) {
    if (m_systemd) {
        const std::string unit = UnitName(label);
        // A unit whose program ended well still counts as active because of RemainAfterExit, and
        // stop releases it. A failed one stays loaded until reset-failed. Both must be gone before
        // the label can be used again. The results are ignored, since either command may find
        // nothing to do.
        m_runner.run({"systemctl", "stop", unit});
        m_runner.run({"systemctl", "reset-failed", unit});
        return;
    }
    // pkexec's child runs as root: it cannot be stopped from here, only forgotten once ended.
    if (label == m_childLabel && ChildStatus(m_runner, m_child, m_childEnd).state != JobState::Running) {
        m_childLabel.clear();
        m_childEnd = {};
    }
}

bool SystemPrivilegedJob::submit(const JobRequest& job) {
    // An absolute path avoids any search for the program, and its leading '/' keeps pkexec from
    // reading it as an option.
    if (job.label.empty() || job.arguments.empty() || job.arguments[0].empty() || job.arguments[0][0] != '/')
        return false;
    if (m_systemd) {
        // The unit stays after the program ends (RemainAfterExit), so its exit status can be
        // read; a unit starts with an empty environment.
        std::vector<std::string> command{"systemd-run", "--unit=" + job.label, "--service-type=exec",
                                         "--property=RemainAfterExit=yes", "--quiet", "--"};
        command.insert(command.end(), job.arguments.begin(), job.arguments.end());
        return m_runner.run(command).exitStatus == 0;
    }
    // Holds for other labels as well. A child that has ended still blocks here until status or
    // remove has polled it.
    if (m_child > 0)
        return false;
    std::vector<std::string> command{"pkexec"};
    command.insert(command.end(), job.arguments.begin(), job.arguments.end());
    m_child = m_runner.start(command);
    if (m_child <= 0)
        return false;
    m_childLabel = job.label;
    // Clears the previous job's result, which status would otherwise report once this child is
    // done.
    m_childEnd = {};
    return true;
}

JobStatus SystemPrivilegedJob::status(const std::string& label) {
    if (!m_systemd) {
        if (label != m_childLabel)
            return {};
        return ChildStatus(m_runner, m_child, m_childEnd);
    }
    const CommandOutput shown = m_runner.run(
        {"systemctl", "show", "--property=LoadState,ActiveState,SubState,ExecMainCode,ExecMainStatus",
         UnitName(label)});
    if (shown.exitStatus != 0)
        return {};
    const std::string load = Field(shown.output, "LoadState");
    const std::string active = Field(shown.output, "ActiveState");
    const std::string sub = Field(shown.output, "SubState");
    // systemctl show also succeeds for an unknown unit, with a LoadState other than "loaded", so
    // the exit status alone does not prove that the job exists.
    if (load != "loaded" || active == "inactive")
        return {};
    if ((active == "active" && sub == "exited") || active == "failed") {
        // ExecMainCode 1 (CLD_EXITED): ExecMainStatus is the exit status; otherwise a signal.
        const bool exited = Field(shown.output, "ExecMainCode") == "1";
        // A program ending with 3 leaves the unit failed with code 1 and status 3, which gives
        // Ended and 3. One killed by signal 9 has another code, so the 9 is not passed off as an
        // exit status and -1 is returned.
        return {JobState::Ended, exited ? std::atoi(Field(shown.output, "ExecMainStatus").c_str()) : -1};
    }
    // Covers the remaining states, such as a unit that is still starting or stopping. The -1 is
    // only a filler here.
    return {JobState::Running, -1};
}

// ---- the test back end ---------------------------------------------------------------------

TestPrivilegedJob::TestPrivilegedJob(CommandRunner& runner) : m_runner(runner) {}

bool TestPrivilegedJob::authorise() {
    // Recorded before the answer is chosen, so a refused request shows up as well.
    RecordSystemRequest("authorise");
    return !EnvIs("TONEHAVEN_TEST_AUTHORISE", "refuse");
}

void TestPrivilegedJob::remove(const std::string& label) {
    RecordSystemRequest("remove " + label);
    // Must come before the fields are cleared. ChildStatus also takes up the end of a finished
    // child, which frees submit for the next job.
    if (label == m_label && ChildStatus(m_runner, m_child, m_end).state == JobState::Running)
        RecordSystemRequest("removed a running job " + label);
    if (label == m_label) {
        m_label.clear();
        m_end = {};
    }
}

bool TestPrivilegedJob::submit(const JobRequest& job) {
    std::string line = "submit " + job.label;
    for (const auto& a : job.arguments)
        line += " " + a;
    // Written before the checks, so failed submissions are recorded too. Label "demo" with the
    // arguments "/bin/true" and "x" gives "submit demo /bin/true x".
    RecordSystemRequest(line);
    if (EnvIs("TONEHAVEN_TEST_SUBMIT", "fail") || job.arguments.empty() || m_child > 0)
        return false;
    // Starts the command as it is, without pkexec or systemd, so it runs with the rights of this
    // process.
    m_child = m_runner.start(job.arguments);
    if (m_child <= 0)
        return false;
    m_label = job.label;
    m_end = {};
    return true;
}

JobStatus TestPrivilegedJob::status(const std::string& label) {
    if (label != m_label)
        return {};
    return ChildStatus(m_runner, m_child, m_end);
}

}  // namespace platform
