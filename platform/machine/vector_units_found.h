// The vector units the C library found when the process started.
#pragma once

#include <optional>

#include "render/vector_units.h"

namespace tolvenik {

// AVX2 and AVX-512F as the C library judged them at start-up (the processor's and the system's
// consent both), read without a cpuid instruction; nothing where the C library does not tell
// (not glibc, not x86-64).
std::optional<VectorUnits> vectorUnitsFoundAtStart();

}  // namespace tolvenik
