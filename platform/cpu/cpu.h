// Processors the process may run on: the stand-in for the processor count of the system
// information, used to size worker pools.
#pragma once

namespace platform {

// The number of processors in the process's affinity mask (taskset, cgroup cpusets), at least 1.
// Falls back to the processors online when the mask cannot be read.
int ProcessorsOfProcess();

}  // namespace platform
