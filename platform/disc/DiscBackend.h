#pragma once
// Which drives the disc layer shows: the machine's optical drives (through libcdio, cdrdao and
// xorriso) on a program run, or the simulation (audio CDs as folders of track files, drives
// that tests script) when TONEHAVEN_DISC=sim, as the test environment sets. The choice is
// read once, at first use.
#include <optional>
#include <string>
#include <vector>

namespace platform {

bool discSimulated();

namespace detail {
// Tests: force the choice (nullopt: back to the environment's).
void setDiscSimulated(std::optional<bool> simulated);
}  // namespace detail

}  // namespace platform
