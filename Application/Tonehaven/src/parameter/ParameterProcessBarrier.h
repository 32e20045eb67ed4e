#pragma once
// Whether parameter notifications announce their calls without a locked instruction, relying on
// RemoveListener making every thread pass a memory barrier (membarrier). False where the kernel
// refuses that or TONEHAVEN_NO_MEMBARRIER is set; decided once per process.
bool ParameterNotificationsUseProcessBarrier();
