// The run-time error an operation raises, for tests that expect one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/errors.h"

namespace tolvenik::testing {

// The number of the RunTimeError `step` raises; nothing when it raises none.
inline std::optional<uint16_t> errorOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunTimeError& e) {
        return e.number;
    }
    return std::nullopt;
}

}  // namespace tolvenik::testing
