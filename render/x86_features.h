// Whether the processor, with the system's consent, runs AVX2 or AVX-512F instructions.
//
// The C library has asked the processor at start-up already (its own string functions are chosen
// by the same answers) and keeps what it found; reading that takes no cpuid instruction, which a
// virtual machine traps to its hypervisor, and spares the compiler's run-time its own round of
// them before main. Where the C library does not tell, that run-time is asked.
#pragma once

#if defined(__x86_64__)
#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TOLVENIK_LIBC_CPU_FEATURES 1
#endif
#endif

namespace tolvenik {

inline bool cpuRunsAvx2() {
#if defined(TOLVENIK_LIBC_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    return __builtin_cpu_supports("avx2");
#endif
}

inline bool cpuRunsAvx512f() {
#if defined(TOLVENIK_LIBC_CPU_FEATURES)
    return CPU_FEATURE_ACTIVE(AVX512F);
#else
    return __builtin_cpu_supports("avx512f");
#endif
}

}  // namespace tolvenik
#endif
