/*
 * Reports the C library's CPU feature flags, if its x86 header exists at compile time.
 */
#include "platform/machine/vector_units_found.h"

#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TOLVENIK_C_LIBRARY_CPU_FEATURES 1
#endif
#endif

namespace tolvenik {

std::optional<VectorUnits> vectorUnitsFoundAtStart() {
#if defined(TOLVENIK_C_LIBRARY_CPU_FEATURES)
    VectorUnits units;
    units.avx2 = CPU_FEATURE_ACTIVE(AVX2);
    units.avx512f = CPU_FEATURE_ACTIVE(AVX512F);
    return units;
#else
    // Unknown, which differs from a VectorUnits with both flags false.
    return std::nullopt;
#endif
}

}  // namespace tolvenik
