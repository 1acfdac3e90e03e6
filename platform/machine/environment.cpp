/*
 * Reads variables through getenv and copies a value out, so callers hold no pointer into the
 * environment.
 */
#include "platform/machine/environment.h"

#include <cstdlib>

namespace tolvenik {

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace tolvenik
