/*
 * Checks the soft stack and address space limits of the process. A limit that cannot be read
 * counts as none, while an unknown peak under a limit counts as nearly spent.
 */
#include "platform/machine/run_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tolvenik {

std::string stackLimitShortfall() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return {};
    const unsigned long kib = static_cast<unsigned long>(limit.rlim_cur / 1024);
    // kib is rounded down, and a limit of exactly minimumStackKib passes.
    if (kib >= minimumStackKib) return {};
    return "the stack limit (ulimit -s) is " + std::to_string(kib) + " KiB: a run needs at least " +
           std::to_string(minimumStackKib) + " KiB";
}

bool addressSpaceLimited() {
    struct rlimit limit {};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

namespace {

// The process's VmPeak in bytes, 0 where /proc does not tell it.
uint64_t peakAddressSpace() {
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[8192];
    size_t length = 0;
    // A read may return only part of the text, so it repeats until the end or a full buffer,
    // keeping one byte for the terminator.
    for (ssize_t n = 0; length < sizeof text - 1; length += static_cast<size_t>(n)) {
        n = read(file, text + length, sizeof text - 1 - length);
        if (n <= 0) break;
    }
    close(file);
    text[length] = '\0';
    const char* line = std::strstr(text, "\nVmPeak:");
    if (!line) return 0;
    return std::strtoull(line + std::strlen("\nVmPeak:"), nullptr, 10) * 1024;  // in kB
}

}  // namespace

bool addressSpaceNearlySpent() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const uint64_t peak = peakAddressSpace();
    // Dividing first keeps the product from overflowing. With a limit of 4 GiB, a peak above 3 GiB
    // gives true.
    return peak == 0 || peak > limit.rlim_cur / 4 * 3;
}

}  // namespace tolvenik
