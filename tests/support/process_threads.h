// The threads a process has now, from /proc (0 once it has gone).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace tolvenik::testing {

inline int threadsOf(int pid) {
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

}  // namespace tolvenik::testing
