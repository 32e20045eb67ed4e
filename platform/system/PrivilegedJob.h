#pragma once
#include <memory>
#include <string>
#include <vector>

#include "CommandRunner.h"

namespace platform {

// One job for the administrator's account: a label that names it and the program with its
// arguments (the first argument is the program's absolute path).
struct JobRequest {
    std::string label;
    std::vector<std::string> arguments;
};

enum class JobState { None, Running, Ended };

struct JobStatus {
    JobState state = JobState::None;
    int exitStatus = -1;  // once ended: the program's exit status, -1 when unknown or killed
};

// Runs a program with administrator rights, outside the calling program.
class PrivilegedJob {
public:
    virtual ~PrivilegedJob() = default;
    // Asks the system for the right to run jobs as the administrator; the system asks the user
    // for the administrator's password. False when refused, cancelled or impossible.
    virtual bool authorise() = 0;
    // Stops and forgets the job of that label (nothing when there is none).
    virtual void remove(const std::string& label) = 0;
    // Starts the job; false when the system did not take it.
    virtual bool submit(const JobRequest& job) = 0;
    virtual JobStatus status(const std::string& label) = 0;

    // The machine's own: TONEHAVEN_SYSTEM_JOBS=test selects the test back end (below).
    static std::unique_ptr<PrivilegedJob> Create();
};

// A transient system unit named after the label through systemd-run, polkit asking for the
// password ("systemctl stop" and "reset-failed" remove it); where systemd is absent, pkexec
// runs the program as a child. Every command goes through the runner.
class SystemPrivilegedJob : public PrivilegedJob {
public:
    SystemPrivilegedJob(CommandRunner& runner, bool withSystemd);
    bool authorise() override;
    void remove(const std::string& label) override;
    bool submit(const JobRequest& job) override;
    JobStatus status(const std::string& label) override;

    // Whether this machine runs systemd as its service manager.
    static bool SystemdRunning();
    static std::string UnitName(const std::string& label) { return label + ".service"; }

private:
    CommandRunner& m_runner;
    const bool m_systemd;
    std::string m_childLabel;  // without systemd: the job started as a child of this process
    long m_child = -1;
    JobStatus m_childEnd;
};

// For tests: runs the job as the calling user (environment inherited, so an install root
// given in TONEHAVEN_INSTALL_ROOT holds) and appends each request as a line to the file that
// TONEHAVEN_SYSTEM_RECORD names ("authorise", "remove <label>", "submit <label> <arg>...",
// "status <label>" is not recorded). TONEHAVEN_TEST_AUTHORISE=refuse refuses the
// authorisation, TONEHAVEN_TEST_SUBMIT=fail refuses the job.
class TestPrivilegedJob : public PrivilegedJob {
public:
    explicit TestPrivilegedJob(CommandRunner& runner = CommandRunner::System());
    bool authorise() override;
    void remove(const std::string& label) override;
    bool submit(const JobRequest& job) override;
    JobStatus status(const std::string& label) override;

private:
    CommandRunner& m_runner;
    std::string m_label;
    long m_child = -1;
    JobStatus m_end;
};

// Appends one line to the file TONEHAVEN_SYSTEM_RECORD names (nothing when unset).
void RecordSystemRequest(const std::string& line);

}  // namespace platform
