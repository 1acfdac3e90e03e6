// The process's environment: every variable the program looks at is read through here.
#pragma once

#include <optional>
#include <string>

namespace tolvenik {

// The variable's value; nothing where it is not set.
std::optional<std::string> environmentValue(const char* name);
// Set, and not empty.
bool environmentSet(const char* name);

}  // namespace tolvenik
