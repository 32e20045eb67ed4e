// Hooks for the tests of the interface, linked from the static library only (the shared
// library exports the C interface alone).
#pragma once
#include <cstdint>

namespace Tonecraft::testing {

// The allocation of Init and Setup after the given number of further ones fails as if memory
// ran out; -1 switches that off.
void FailAllocationAfter(long allocations);

// Handles initialised afterwards take blocks of this many frames (outputs up to 8 times as
// many, engines of 64 blocks) in place of 4096; 0 restores 4096. Keeps the fuzzing of the
// calls quick: the engines always run a whole block, whatever a call hands them.
void SetBlockFrameCount(uint32_t frames);

}  // namespace Tonecraft::testing
