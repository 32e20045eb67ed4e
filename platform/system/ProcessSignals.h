#pragma once
// What every program of the suite sets up about signals before anything else runs.

namespace platform {

// A file-size limit (RLIMIT_FSIZE, as `ulimit -f` or `prlimit --fsize` set it) would otherwise
// end the whole program with SIGXFSZ at the first write past it. Ignored, the write fails with
// EFBIG instead, and the writer's own error handling reports it and cleans up, as for a full
// disk. Programs started from here inherit the setting. Returns false when it cannot be set.
bool ignoreFileSizeLimitSignal();

}  // namespace platform
