// How many processors this process may run on.
#pragma once

namespace tolvenik {

// The processors in the process's affinity mask (sched_getaffinity: taskset, cpusets), which
// std::thread::hardware_concurrency does not heed; at least 1.
unsigned usableCores();

}  // namespace tolvenik
