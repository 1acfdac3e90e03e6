#include "platform/machine/usable_cores.h"

#include <sched.h>

#include <thread>

namespace tolvenik {

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // A mask larger than cpu_set_t (over 1024 processors), or none to be had.
    const unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

}  // namespace tolvenik
