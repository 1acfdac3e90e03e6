// Deadlines for the tests that wait for the program. A test waits for an event (a line on the
// screen, a window's title, a picture complete) and gives up only at a deadline far beyond what
// the event takes on an idle machine, so that a loaded machine or an emulated program is slow,
// not failed.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>

namespace tolvenik::testing {

// How many times longer than natively the deadlines are: TOLVENIK_TEST_TIME_FACTOR when it is
// set to a whole number from 1 to 100; else 4 where the program runs under an emulator (every
// instruction translated, and the emulated builds run on loaded machines), 1 elsewhere.
inline int timeFactor() {
    if (const char* set = std::getenv("TOLVENIK_TEST_TIME_FACTOR")) {
        char* end = nullptr;
        const long factor = std::strtol(set, &end, 10);
        if (end != set && *end == '\0' && factor >= 1 && factor <= 100)
            return static_cast<int>(factor);
    }
#ifdef TOLVENIK_EMULATED
    return 4;
#else
    return 1;
#endif
}

// A deadline of `ms` milliseconds on a native idle-enough machine, scaled by timeFactor().
inline int patientMs(int ms) {
    return ms * timeFactor();
}

// Asks `done` until it holds or `timeoutMs` have passed, with `between` (a wait for the
// program's output, say) after each no. Whether `done` held.
inline bool pollUntil(const std::function<bool()>& done, int timeoutMs,
                      const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        between();
    }
}

}  // namespace tolvenik::testing
