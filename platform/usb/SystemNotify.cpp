#include "SystemNotify.h"

#include <atomic>
#include <map>
#include <mutex>

namespace platform {
namespace {
struct Registration {
    std::string name;
    mach_port_t port;
};
struct NotifyRegistry {
    std::mutex mutex;
    std::map<int, Registration> registrations;
    int nextToken = 1;
};
NotifyRegistry& notifyRegistry() {
    static NotifyRegistry* r = new NotifyRegistry;  // lives as long as the process
    return *r;
}
std::atomic<int> s_failRegistration{0};
}  // namespace

UInt32 notify_register_mach_port(const char* name, mach_port_t* port, int, int* token) {
    if (!name || !port || !token)
        return NOTIFY_STATUS_FAILED;
    int fail = s_failRegistration.load();
    while (fail > 0 && !s_failRegistration.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0)
        return NOTIFY_STATUS_FAILED;
    NotifyRegistry& r = notifyRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    *port = MachPortCreate();
    *token = r.nextToken++;
    r.registrations[*token] = {name, *port};
    return NOTIFY_STATUS_OK;
}

UInt32 notify_cancel(int token) {
    NotifyRegistry& r = notifyRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.registrations.erase(token) ? NOTIFY_STATUS_OK : NOTIFY_STATUS_FAILED;
}

UInt32 notify_post(const char* name) {
    if (!name)
        return NOTIFY_STATUS_FAILED;
    NotifyRegistry& r = notifyRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& [token, registration] : r.registrations)
        if (registration.name == name) {
            NotifyMessage message{0, sizeof(NotifyMessage), registration.port, 0, 0, token};
            MachPortSend(registration.port, &message, sizeof message);
        }
    return NOTIFY_STATUS_OK;
}

namespace sim {
void NotifyFailRegistration(int times) { s_failRegistration = times; }
}  // namespace sim

}  // namespace platform
