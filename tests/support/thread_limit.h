// A thread starter for a WorkerPool that the system refuses after a number of threads, as under
// a process limit: each later start raises std::system_error (EAGAIN), as std::thread does. Make
// a new one for each pool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "render/ordered_sweep.h"

namespace tolvenik::testing {

inline ThreadStarter threadsRefusedAfter(unsigned allowed) {
    // Counted atomically: a spreading pool's threads start threads side by side.
    auto started = std::make_shared<std::atomic<unsigned>>(0);
    return [allowed, started](std::function<void()> body) {
        if (started->fetch_add(1) >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread refused");
        return std::thread(std::move(body));
    };
}

}  // namespace tolvenik::testing
