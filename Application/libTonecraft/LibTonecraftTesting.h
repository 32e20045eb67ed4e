// Hooks for the tests of the interface, linked from the static library only (the shared
// library exports the C interface alone).
#pragma once

namespace Tonecraft::testing {

// The allocation of Init and Setup after the given number of further ones fails as if memory
// ran out; -1 switches that off.
void FailAllocationAfter(long allocations);

}  // namespace Tonecraft::testing
