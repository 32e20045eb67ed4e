#pragma once
// Named system notifications delivered to message ports: a registration makes a port and a
// token; a post of the name sends each registered port a message whose identifier is its
// token. The audio server's plug-in watches the user's logout this way; the audio server (or a
// test) posts it.
#include <string>

#include "IOKitUserClient.h"

namespace platform {

constexpr const char* kLogoutNoReturnNotification = "com.apple.loginwindow.logoutNoReturn";
constexpr UInt32 NOTIFY_STATUS_OK = 0;
constexpr UInt32 NOTIFY_STATUS_FAILED = 1000000;

// The message a post sends: a message header whose last word is the registration's token.
struct NotifyMessage {
    UInt32 bits;
    UInt32 size;
    UInt32 remotePort;
    UInt32 localPort;
    UInt32 voucher;
    int32_t id;  // the token
};
static_assert(sizeof(NotifyMessage) == 24);

// Makes a port (the caller destroys it) and registers it for the name.
UInt32 notify_register_mach_port(const char* name, mach_port_t* port, int flags, int* token);
// Ends a registration; its port is left to its owner.
UInt32 notify_cancel(int token);
// Tells every registration of the name.
UInt32 notify_post(const char* name);

namespace sim {
// The next registrations fail (NOTIFY_STATUS_FAILED).
void NotifyFailRegistration(int times = 1);
}  // namespace sim

}  // namespace platform
