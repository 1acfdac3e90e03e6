#include "platform/machine/run_limits.h"

#include <sys/resource.h>

namespace tolvenik {

std::string stackLimitShortfall() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const unsigned long kib = static_cast<unsigned long>(limit.rlim_cur / 1024);
    if (kib >= minimumStackKib) return {};
    return "the stack limit (ulimit -s) is " + std::to_string(kib) + " KiB: a run needs at least " +
           std::to_string(minimumStackKib) + " KiB";
}

bool addressSpaceLimited() {
    struct rlimit limit {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

}  // namespace tolvenik
