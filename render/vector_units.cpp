#include "render/vector_units.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tolvenik {

namespace {

std::atomic<bool> told{false};
VectorUnits toldUnits;

// Three cpuid leaves (the highest leaf, the features, the extended features) and the register
// state the system saves (xgetbv, which is no trap).
VectorUnits askProcessor() {
    VectorUnits units;
#if defined(__x86_64__)
    const unsigned highest = __get_cpuid_max(0, nullptr);
    if (highest < 7) return units;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return units;
    uint32_t low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const uint64_t saved = uint64_t{high} << 32 | low;
    const bool ymm = (saved & 0x6) == 0x6;    // SSE and AVX state
    const bool zmm = (saved & 0xE6) == 0xE6;  // and the mask and upper ZMM state
    __cpuid_count(7, 0, a, b, c, d);
    units.avx2 = ymm && (b & bit_AVX2);
    units.avx512f = zmm && (b & bit_AVX512F);
#endif
    return units;
}

}  // namespace

void tellVectorUnits(VectorUnits units) {
    toldUnits = units;
    told.store(true, std::memory_order_release);
}

VectorUnits vectorUnits() {
    static const VectorUnits units =
        told.load(std::memory_order_acquire) ? toldUnits : askProcessor();
    return units;
}

}  // namespace tolvenik
