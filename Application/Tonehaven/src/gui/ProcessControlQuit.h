#pragma once
// The end of the quit handshake with the interface: ProcessControlParameter::aboutToQuit (its
// declaration is the process-control module's) and the quit timers it starts.

namespace Tonehaven {

// The command a quit timer posts once the interface has let go: the framework's quit.
constexpr int kFrameworkQuitCommand = 4097;
// Quit timers still ticking (each aboutToQuit starts one).
int numRunningQuitTimers();
// Stops and deletes every quit timer (on the message thread, before the message manager goes).
void deleteQuitTimers();

}  // namespace Tonehaven
