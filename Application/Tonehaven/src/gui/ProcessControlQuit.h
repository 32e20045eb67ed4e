#pragma once
// The end of the quit handshake with the interface: ProcessControlParameter::aboutToQuit (its
// declaration is the process-control module's) and the one quit timer it starts.

namespace Tonehaven {

// The command a quit timer posts once the interface has let go: the framework's quit.
constexpr int kFrameworkQuitCommand = 4097;
// Whether the quit timer ticks (1) or not (0): aboutToQuit starts the one timer.
int numRunningQuitTimers();
// Stops and deletes the quit timer (on the message thread, before the message manager goes).
void deleteQuitTimers();

}  // namespace Tonehaven
