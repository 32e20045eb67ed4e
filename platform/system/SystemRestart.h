#pragma once
#include <memory>

#include "CommandRunner.h"

namespace platform {

// Asks the system to restart the computer.
class SystemRestart {
public:
    virtual ~SystemRestart() = default;
    // True when the system took the request.
    virtual bool request() = 0;

    // "systemctl reboot" through the system's runner; TONEHAVEN_SYSTEM_JOBS=test records a
    // line "restart" instead (see TestPrivilegedJob).
    static std::unique_ptr<SystemRestart> Create();
};

class SystemctlRestart : public SystemRestart {
public:
    explicit SystemctlRestart(CommandRunner& runner) : m_runner(runner) {}
    bool request() override { return m_runner.run({"systemctl", "reboot"}).exitStatus == 0; }

private:
    CommandRunner& m_runner;
};

}  // namespace platform
