#include "RealTime.h"

namespace platform::detail {
thread_local int t_realTimeDepth __attribute__((tls_model("initial-exec"))) = 0;
}
