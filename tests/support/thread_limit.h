// A thread starter for OrderedSweep that the system refuses after a number of threads, as under
// a process limit: each later start raises std::system_error (EAGAIN), as std::thread does. Make
// a new one for each sweep.
#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "render/ordered_sweep.h"

namespace tolvenik::testing {

inline ThreadStarter threadsRefusedAfter(unsigned allowed) {
    auto started = std::make_shared<unsigned>(0);
    return [allowed, started](std::function<void()> body) {
        if (*started >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread refused");
        ++*started;
        return std::thread(std::move(body));
    };
}

}  // namespace tolvenik::testing
