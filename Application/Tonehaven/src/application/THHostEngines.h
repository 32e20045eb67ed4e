#pragma once
// The host's players, recorders and monitors, made ahead of the host. Their rings and buffers
// (about 50 MB, every page written at their making) need nothing else of the program, so the
// start-up's other steps run while they are made on threads of their own; the host made later
// takes them instead of making its own. Without prepare() the host makes them itself.
namespace THHostEngines {

// Starts making the engines (once; a later call while they wait for a host does nothing).
void prepare();
// Ends engines prepared for a host that was never made (a start ended early).
void discardPrepared();

}  // namespace THHostEngines
